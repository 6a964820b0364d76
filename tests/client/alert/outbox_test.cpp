// The outbox without a network: the store's triggers, the quiet interval, the claims and the
// retry waits, the readiness watch and the texts.
#include <gtest/gtest.h>

#include "client/alert/alert_outbox.h"
#include "client/alert/alert_service.h"
#include "client/alert/alert_texts.h"
#include "client/alert/export_alerts.h"
#include "client/store/settings_keys.h"
#include "client/store/tdm_main.h"
#include "tests/client/pipeline/pipeline_fixture.h"
#include "tests/support/files_row.h"
#include "tests/support/temp_dir.h"

namespace fiscora::client::alert {
namespace {

using pipeline::fixture::PipelineEnv;
using std::chrono::minutes;
using std::chrono::seconds;

// All times in the tests are offsets from this fixed instant, so no result depends on the real
// clock. The parsed optional is dereferenced unchecked, so the literal must stay in the store's
// timestamp format.
const UtcTime kT0 = *parseStoreTimestamp("2026-03-02 10:00:00.000");

// The funcCode here is OK although the invoice was aborted, so the reason has to come from the
// validation message. The tests expect "ERROR INVALID_LINE: A sor hibás" from it.
constexpr const char* kAbortedReply =
    "<QueryInvoiceStatusResponse xmlns=\"http://schemas.nav.gov.hu/OSA/1.0/api\"><result><funcCode>OK"
    "</funcCode></result><processingResults><processingResult><index>1</index><invoiceStatus>ABORTED"
    "</invoiceStatus><businessValidationMessages><validationResultCode>ERROR</validationResultCode>"
    "<validationErrorCode>INVALID_LINE</validationErrorCode><message>A sor hibás</message>"
    "</businessValidationMessages></processingResult></processingResults></QueryInvoiceStatusResponse>";

// Same message elements as above but under another root and without a namespace; the WARN result
// code is what makes the DONE row a warning.
constexpr const char* kWarnReply =
    "<r><processingResults><processingResult><invoiceStatus>DONE</invoiceStatus>"
    "<businessValidationMessages><validationResultCode>WARN</validationResultCode>"
    "<validationErrorCode>CHECK_VAT</validationErrorCode><message>Ellenőrizze az áfát</message>"
    "</businessValidationMessages></processingResult></processingResults></r>";

// GoogleTest builds a new fixture object for each test, so settings changed in one test do not
// reach the next.
class OutboxTest : public ::testing::Test
{
protected:
    OutboxTest()
    {
        settings.webhookUrl = "https://127.0.0.1:9/alerts"; // a channel, never reached here
        // The boundary checks at 59 and 60 minutes in the quiet interval test rest on this value.
        settings.quietMinutes = 60;
    }

    // Adds an invoice row with no status set and returns its id, which the tests use to build the
    // expected "KIND:id" strings. Only the file name and the invoice number differ between rows.
    std::int64_t invoice(const std::string& number)
    {
        store::InvoiceFile row;
        row.filename = "C-12345678-" + number + ".xml";
        row.command = "C";
        row.file = "<InvoiceData/>";
        row.hash = "1";
        row.taxNumber = "12345678";
        row.invoiceNumber = number;
        return fiscora::test::insertFilesRow(env.dm(), row);
    }

    // Runs one update in a committed transaction of its own, as a status pass would, so the
    // triggers fire and their events stay. The guard is declared before the transaction and is
    // therefore released only after the transaction has ended.
    void exec(const std::string& sql, std::int64_t id, const std::string& text = {})
    {
        const auto guard = env.dm().lock();
        store::Transaction tx(env.dm().db());
        auto st = env.dm().db().prepare(sql);
        st.bindInt(":id", id);
        // The text is bound only where the SQL names the parameter, so updates without a reply can
        // use the same helper.
        if (sql.find(":text") != std::string::npos)
            st.bindText(":text", text);
        st.execute();
        tx.commit();
    }

    // Gives the recorded events in the order they were written, as "ABORTED:5" for an invoice or
    // "NOT_READY:-" for an event without one. It takes the store's lock itself, and the tests call
    // it while holding no guard of their own.
    std::vector<std::string> events()
    {
        std::vector<std::string> list;
        const auto guard = env.dm().lock();
        auto st = env.dm().db().prepare(
            "select kind || ':' || coalesce(file_id, '-') from alert_events order by id");
        while (st.step())
            list.push_back(st.text(0));
        return list;
    }

    // This is not a plain read: it claims what it returns, so a second call for the same moment
    // comes back empty. Keep the result if it is needed again.
    std::vector<OutboxMessage> allDue(UtcTime now) { return claimDue(env.dm(), now, 100); }

    PipelineEnv env;
    AlertSettings settings;
};

// Drives the triggers with plain updates, with no alert code in between: five invoices end in four
// events, because the accepted one without a warning records nothing.
TEST_F(OutboxTest, TheStoreRecordsEachInvoiceEventOnceInTheStatusChangesOwnTransaction)
{
    const auto aborted = invoice("AB-1");
    const auto warned = invoice("WA-1");
    const auto refused = invoice("RE-1");
    const auto converted = invoice("CO-1");
    const auto plain = invoice("OK-1");

    // The status pass's own update; the store's warning trigger sets `warning` after it.
    exec("update files set send_status = 'OK', query_status = 'ABORTED', query_reply_xml = :text where id = "
         ":id",
         aborted,
         kAbortedReply);
    exec("update files set send_status = 'OK', query_status = 'DONE', query_reply_xml = :text where id = :id",
         warned,
         "<x><validationResultCode>WARN</validationResultCode></x>");
    // The reply is a bare letter, so the refusal has to follow from the send status alone and not
    // from readable XML.
    exec("update files set send_status = 'ERROR', send_reply_xml = :text where id = :id", refused, "E");
    // A document that cannot be converted: refused and aborted in one update, told once.
    exec("update files set send_status = 'ERROR', query_status = 'ABORTED' where id = :id", converted);
    exec(
        "update files set send_status = 'OK', query_status = 'DONE', query_reply_xml = '<x/>' where id = :id",
        plain);
    // The same states written again (a repeated status query) add nothing.
    exec("update files set query_status = 'ABORTED', query_reply_xml = :text where id = :id",
         aborted,
         kAbortedReply);
    // Here the warning flag is written directly over the one already set, which must not count as
    // a new warning.
    exec("update files set query_status = 'DONE', warning = 1 where id = :id", warned);
    exec("update files set send_status = 'ERROR' where id = :id", refused);

    // The order is that of the first updates. The last invoice got both send status ERROR and
    // query status ABORTED, yet shows up only as REFUSED.
    EXPECT_EQ(events(),
              (std::vector<std::string>{"ABORTED:" + std::to_string(aborted),
                                        "WARN:" + std::to_string(warned),
                                        "REFUSED:" + std::to_string(refused),
                                        "REFUSED:" + std::to_string(converted)}));

    // A rolled-back status change leaves no event behind.
    const auto rolledBack = invoice("RB-1");
    {
        // The transaction goes out of scope without a commit, which undoes the update together
        // with the event its trigger wrote. The exec helper cannot be used here because it
        // commits.
        const auto guard = env.dm().lock();
        store::Transaction tx(env.dm().db());
        env.dm()
            .db()
            .prepare("update files set query_status = 'ABORTED' where id = :id")
            .bindInt(":id", rolledBack)
            .execute();
    }
    EXPECT_EQ(events().size(), 4u);
}

// Follows one kind through a whole interval: sent at once, held back, then merged. The interval is
// kept per kind, so a warning is not delayed by an earlier abort.
TEST_F(OutboxTest, AQuietIntervalMergesTheEventsOfOneKindIntoOneMessage)
{
    const auto first = invoice("Q-1");
    exec("update files set query_status = 'ABORTED', query_reply_xml = :text where id = :id",
         first,
         kAbortedReply);

    // The first event after a quiet spell goes out at once.
    EXPECT_EQ(composeMessages(env.dm(), settings, kT0), 1);
    auto due = allDue(kT0);
    ASSERT_EQ(due.size(), 1u);
    // A message about a single invoice carries its number in the subject; one about several
    // carries their count instead, as checked further down.
    EXPECT_EQ(due[0].subject,
              std::string(text::kSubjectPrefix) + std::string(text::kAbortedSubject) + ": Q-1");
    EXPECT_NE(due[0].body.find("Számlaszám: Q-1"), std::string::npos) << due[0].body;
    EXPECT_NE(due[0].body.find("Adószám: 12345678"), std::string::npos);
    EXPECT_NE(due[0].body.find("A NAV válasza: ERROR INVALID_LINE: A sor hibás"), std::string::npos)
        << due[0].body;
    EXPECT_NE(due[0].body.find(text::kAbortedAdvice), std::string::npos);
    // Takes the first message out of the outbox. Left undelivered, it could come due again once
    // its claim ran out and upset the count of two below.
    markDelivered(env.dm(), due[0].id, Channel::Webhook);

    // Three more within the interval wait; a different kind does not.
    for (const char* number : {"Q-2", "Q-3", "Q-4"})
        exec("update files set query_status = 'ABORTED' where id = :id", invoice(number));
    const auto warned = invoice("W-1");
    exec(
        "update files set query_status = 'DONE', query_reply_xml = :text where id = :id", warned, kWarnReply);
    EXPECT_EQ(composeMessages(env.dm(), settings, kT0 + minutes(1)), 1); // the warning alone
    // The abort message was composed at kT0, so at minute 59 its 60 minutes are not yet over and
    // the three events stay pending.
    EXPECT_EQ(composeMessages(env.dm(), settings, kT0 + minutes(59)), 0);

    // At the end of the interval, one message lists all three.
    EXPECT_EQ(composeMessages(env.dm(), settings, kT0 + minutes(60)), 1);
    due = allDue(kT0 + minutes(60));
    // The warning composed at minute 1 was never claimed, so it is due here together with the
    // merged message and comes first as the older one.
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].kind, "WARN");
    EXPECT_NE(due[0].body.find("WARN CHECK_VAT: Ellenőrizze az áfát"), std::string::npos) << due[0].body;
    EXPECT_EQ(due[1].kind, "ABORTED");
    EXPECT_EQ(due[1].subject,
              std::string(text::kSubjectPrefix) + std::string(text::kAbortedSubject) + " (3 számla)");
    for (const char* number : {"Q-2", "Q-3", "Q-4"})
        EXPECT_NE(due[1].body.find(std::string("Számlaszám: ") + number), std::string::npos) << number;
    // The merged message must not repeat what was already told. This is a substring search, so an
    // invoice numbered Q-10 in this test would break it.
    EXPECT_EQ(due[1].body.find("Q-1"), std::string::npos);
    EXPECT_NE(due[1].invoicesJson.find("\"invoiceNumber\":\"Q-3\""), std::string::npos);
}

// Composing uses up events even when it makes no message of them, whether their kind is switched
// off or no channel is set.
TEST_F(OutboxTest, EventsThatAreNotToBeSentMakeNoMessage)
{
    exec("update files set query_status = 'ABORTED' where id = :id", invoice("N-1"));
    AlertSettings onlyWarnings = settings;
    onlyWarnings.events = {AlertKind::Warn};
    EXPECT_EQ(composeMessages(env.dm(), onlyWarnings, kT0), 0);
    // Default settings have no webhook or mail server, so there is nowhere to send to.
    AlertSettings noChannel;
    exec("update files set query_status = 'ABORTED' where id = :id", invoice("N-2"));
    EXPECT_EQ(composeMessages(env.dm(), noChannel, kT0), 0);
    // Nothing waits any more: setting a channel later does not send old events.
    EXPECT_EQ(composeMessages(env.dm(), settings, kT0 + minutes(1)), 0);
    EXPECT_TRUE(allDue(kT0 + minutes(1)).empty());
}

// Walks one message through claim, expiry, takeover, two failures and delivery. The times build on
// each other, so moving one step shifts the ones after it.
TEST_F(OutboxTest, AClaimedMessageIsLeftToItsSenderAndAFailureWaitsLongerEachTime)
{
    // An event without an invoice, so no row in the files table is needed to get a message.
    recordEvent(env.dm(), AlertKind::ClientEnd, "Ok: teszt");
    ASSERT_EQ(composeMessages(env.dm(), settings, kT0), 1);
    auto due = allDue(kT0);
    ASSERT_EQ(due.size(), 1u);
    const std::int64_t id = due[0].id;
    // Claimed: another sender does not take it while the claim holds, but does after it ran out.
    EXPECT_TRUE(allDue(kT0 + seconds(1)).empty());
    // The claim ends exactly at kClaimTime, and this call starts a new one from that moment.
    EXPECT_EQ(allDue(kT0 + kClaimTime).size(), 1u);
    // A claim of a process that no longer runs is taken over at once.
    {
        const auto guard = env.dm().lock();
        store::Transaction tx(env.dm().db());
        // The claim renewed just above would still hold one second later, so only the changed
        // owner can make the message due in the next check.
        env.dm().db().exec("update alert_messages set lease_owner = 2147483646");
        tx.commit();
    }
    EXPECT_EQ(allDue(kT0 + kClaimTime + seconds(1)).size(), 1u);

    // The first failure waits the base of 30 seconds from the time passed in: not due at 29, due
    // at 30.
    markFailed(env.dm(), id, "down", kT0 + kClaimTime, 30);
    EXPECT_TRUE(allDue(kT0 + kClaimTime + seconds(29)).empty());
    ASSERT_EQ(allDue(kT0 + kClaimTime + seconds(30)).size(), 1u);
    // The second failure comes at second 30 and waits twice as long, 60 seconds, so the message is
    // due at second 90 and not at 89.
    markFailed(env.dm(), id, "down", kT0 + kClaimTime + seconds(30), 30);
    EXPECT_TRUE(allDue(kT0 + kClaimTime + seconds(89)).empty());
    ASSERT_EQ(allDue(kT0 + kClaimTime + seconds(90)).size(), 1u);
    markDelivered(env.dm(), id, Channel::Webhook);
    // Well past any wait used here, a delivered message must neither come due again nor count as
    // undelivered.
    EXPECT_TRUE(allDue(kT0 + minutes(100)).empty());
    EXPECT_EQ(countUndelivered(env.dm()), 0);
}

// With a base of 30 the wait is 30 times 2 to the power of attempts minus one: attempt 6 gives
// 960, and attempt 7 would give 1920 but is cut to 1800. Attempt 40 checks that the cap also holds
// where plain doubling would no longer fit in 32 bits.
TEST(AlertRetry, TheWaitDoublesUpToHalfAnHour)
{
    const std::pair<int, int> cases[] = {{1, 30}, {2, 60}, {3, 120}, {6, 960}, {7, 1800}, {40, 1800}};
    for (const auto& [attempts, wait] : cases)
        EXPECT_EQ(retryDelay(attempts, 30), seconds(wait)) << attempts;
}

// Covers each form of reply: validation messages, a general error with its code, plain text and
// broken XML, which come back unchanged, and an empty reply, which gives an empty reason. The line
// break inside a message becomes a single space, so the reason stays on one line.
TEST(AlertReason, WhatTheAuthoritySaidInOneLine)
{
    const std::pair<std::string, std::string> cases[] = {
        {kAbortedReply, "ERROR INVALID_LINE: A sor hibás"},
        {"<r><result><funcCode>ERROR</funcCode><errorCode>INVALID_SECURITY_USER</errorCode>"
         "<message>Hibás\n felhasználó</message></result></r>",
         "INVALID_SECURITY_USER: Hibás felhasználó"},
        {"A számla nem alakítható át: hiányzó mező", "A számla nem alakítható át: hiányzó mező"},
        {"<broken", "<broken"},
        {"", ""},
    };
    for (const auto& [reply, reason] : cases)
        EXPECT_EQ(authorityReason(reply), reason) << reply;
}

// Feeds the watch a series of ticks with made-up times. An event needs 30 minutes of trouble
// without a break, and a return is reported only if the trouble itself was.
TEST_F(OutboxTest, ReadinessIsReportedOnceAfterTheSetTimeAndItsReturnOnce)
{
    settings.notReadyMinutes = 30;
    const TickFacts notReady{.ready = false,
                             .readinessMessage = "A számlák könyvtára nem létezik!",
                             .commError = false,
                             .exchanged = false};
    const TickFacts ready{.ready = true, .readinessMessage = {}, .commError = false, .exchanged = false};
    {
        // The inner scope destroys the first watch, so the next one can know what was told only
        // from the store.
        ReadinessWatch watch(env.dm());
        watch.observe(notReady, settings, kT0);
        watch.observe(notReady, settings, kT0 + minutes(29));
        EXPECT_TRUE(events().empty());
        // Exactly 30 minutes after the first bad tick the event is recorded; the tick at minute 40
        // belongs to the same spell and adds nothing.
        watch.observe(notReady, settings, kT0 + minutes(30));
        watch.observe(notReady, settings, kT0 + minutes(40));
        EXPECT_EQ(events(), std::vector<std::string>{"NOT_READY:-"});
    }
    // A restart remembers that it was told: no second NOT_READY, and READY once it works.
    ReadinessWatch restarted(env.dm());
    restarted.observe(notReady, settings, kT0 + minutes(50));
    restarted.observe(ready, settings, kT0 + minutes(51));
    restarted.observe(ready, settings, kT0 + minutes(52));
    EXPECT_EQ(events(), (std::vector<std::string>{"NOT_READY:-", "READY:-"}));

    // A short spell says nothing, neither going nor coming back.
    restarted.observe(notReady, settings, kT0 + minutes(60));
    restarted.observe(ready, settings, kT0 + minutes(61));
    EXPECT_EQ(events().size(), 2u);

    // An unreachable authority counts from the failed exchange until an exchange succeeds; a tick
    // without any exchange does not end it.
    const TickFacts failed{.ready = true, .readinessMessage = {}, .commError = true, .exchanged = false};
    const TickFacts worked{.ready = true, .readinessMessage = {}, .commError = false, .exchanged = true};
    restarted.observe(failed, settings, kT0 + minutes(100));
    // 31 minutes after the failed exchange, this tick is what records the second NOT_READY. Had it
    // ended the spell, as a ready tick does for a local problem, neither of the last two events
    // would exist.
    restarted.observe(ready, settings, kT0 + minutes(131));
    restarted.observe(worked, settings, kT0 + minutes(132));
    EXPECT_EQ(events(), (std::vector<std::string>{"NOT_READY:-", "READY:-", "NOT_READY:-", "READY:-"}));
    const auto guard = env.dm().lock();
    // Event ids start at 1 in the test's new store, so id 3 is the second NOT_READY, the one that
    // must name the authority and not the folder.
    auto st = env.dm().db().prepare("select detail from alert_events where id = 3");
    ASSERT_TRUE(st.step());
    EXPECT_NE(st.text(0).find(text::kAuthorityUnreachable), std::string::npos) << st.text(0);
}

// At kT0, 10:00, the first invoice has waited 120 minutes and the last one 30, against a limit of
// 60. The one with query status DONE is just as old as the first but no longer waiting.
TEST_F(OutboxTest, InvoicesWaitingTooLongAreToldOnceEach)
{
    settings.waitingMinutes = 60;
    const auto waiting = invoice("WT-1");
    const auto done = invoice("WT-2");
    const auto fresh = invoice("WT-3");
    // The load time is set by hand so that the age is measured against kT0 and not against the
    // moment the test runs.
    exec("update files set load_timestamp = '2026-03-02 08:00:00.000' where id = :id", waiting);
    exec("update files set load_timestamp = '2026-03-02 08:00:00.000', query_status = 'DONE' where id = :id",
         done);
    exec("update files set load_timestamp = '2026-03-02 09:30:00.000' where id = :id", fresh);
    EXPECT_EQ(recordWaitingInvoices(env.dm(), settings, kT0), 1);
    EXPECT_EQ(recordWaitingInvoices(env.dm(), settings, kT0 + minutes(10)), 0);
    // At 10:31 the invoice loaded at 09:30 has waited 61 minutes and is told; the older one was
    // told already, so the count is 1.
    EXPECT_EQ(recordWaitingInvoices(env.dm(), settings, kT0 + minutes(31)), 1);
    EXPECT_EQ(
        events(),
        (std::vector<std::string>{"WAITING:" + std::to_string(waiting), "WAITING:" + std::to_string(fresh)}));
}

// The day and the hour follow the local time zone, so the test pins it to UTC; kT0 plus 8 hours is
// then 18:00 on any machine.
TEST_F(OutboxTest, TheDigestListsTheDaysWrongAndWarnedInvoicesOncePerDay)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    settings.digestHour = 18;
    const auto aborted = invoice("DG-1");
    const auto warned = invoice("DG-2");
    const auto yesterday = invoice("DG-3");
    exec("update files set query_status = 'ABORTED', query_timestamp = '2026-03-02 09:00:00.000' where id = "
         ":id",
         aborted);
    exec("update files set query_status = 'DONE', warning = 1, query_timestamp = '2026-03-02 11:00:00.000' "
         "where id = :id",
         warned);
    // One day earlier but otherwise like the first invoice, so only its query date can keep it out
    // of the digest.
    exec("update files set query_status = 'ABORTED', query_timestamp = '2026-03-01 11:00:00.000' where id = "
         ":id",
         yesterday);
    EXPECT_FALSE(queueDigestWhenDue(env.dm(), settings, kT0 + std::chrono::hours(7))); // 17:00
    EXPECT_TRUE(queueDigestWhenDue(env.dm(), settings, kT0 + std::chrono::hours(8)));  // 18:00
    EXPECT_FALSE(queueDigestWhenDue(env.dm(), settings, kT0 + std::chrono::hours(9))); // once a day
    const auto due = allDue(kT0 + std::chrono::hours(9));
    // The digest goes into the outbox directly. The abort and warning events of these invoices are
    // never composed here, so it is the only message due.
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].kind, "DIGEST");
    EXPECT_NE(due[0].body.find("Számlaszám: DG-1"), std::string::npos) << due[0].body;
    EXPECT_NE(due[0].body.find("Számlaszám: DG-2"), std::string::npos);
    EXPECT_EQ(due[0].body.find("DG-3"), std::string::npos);
    ::unsetenv("TZ");
    ::tzset();
}

// The export side opens the same store through the folders, so its events can be read with the
// fixture's helper. Failure is remembered per database: told once, and told again only after a
// good pass in between.
TEST_F(OutboxTest, TheExportServiceTellsAFailingDatabaseOnceAndItsStop)
{
    ExportAlerts exportAlerts(env.programFolder(), env.keyFolder());
    ASSERT_TRUE(exportAlerts.active());
    exportAlerts.passEnded("srv:/erp/a.fdb", false, 0, "A kapcsolat nem jött létre");
    exportAlerts.passEnded("srv:/erp/a.fdb", false, 0, "A kapcsolat nem jött létre"); // still failing
    // A good pass of a database that had not failed records nothing.
    exportAlerts.passEnded("srv:/erp/b.fdb", true, 0, {});
    exportAlerts.passEnded("srv:/erp/a.fdb", true, 0, {});                       // fine again
    // The pass itself succeeded, but two invoices were not handed over, which counts as a failure
    // too and is reported with the number.
    exportAlerts.passEnded("srv:/erp/a.fdb", true, 2, "Az átadás nem sikerült"); // refused hand-over
    exportAlerts.stopped({}, std::chrono::seconds(0));
    EXPECT_EQ(events(), (std::vector<std::string>{"EXPORT_FAILED:-", "EXPORT_FAILED:-", "EXPORT_STOPPED:-"}));
    const auto guard = env.dm().lock();
    auto st = env.dm().db().prepare("select detail from alert_events order by id");
    ASSERT_TRUE(st.step());
    // The first failure had a count of 0, so its text has no line about invoices; the second shows
    // that line with 2.
    EXPECT_EQ(st.text(0), "Adatbázis: srv:/erp/a.fdb\nOk: A kapcsolat nem jött létre");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "Adatbázis: srv:/erp/a.fdb\nÁt nem adott számlák: 2\nOk: Az átadás nem sikerült");
}

// With an empty folder there is no store to write to, so the alerts stay inactive, and reporting a
// failure must neither throw nor create the database file.
TEST(ExportAlertsWithoutStore, TheExportServiceNeverCreatesTheClientsStore)
{
    fiscora::test::TempDir folder;
    fiscora::test::TempDir keys;
    ExportAlerts exportAlerts(folder.path(), keys.path());
    EXPECT_FALSE(exportAlerts.active());
    exportAlerts.passEnded("db", false, 0, "x");
    EXPECT_FALSE(std::filesystem::exists(folder / "Fiscora.db"));
}

// Each row is a setting, a value and whether it is accepted; a refusal is a std::runtime_error.
// Event names and the security mode may be in either case, lists may have spaces after the comma,
// and one unknown event refuses the whole list. A line break in an address is refused because it
// would start a new mail header. The last row shows that a setting without a rule here passes with
// any text.
TEST(AlertSettingsCheck, ValuesThatCannotWorkAreRefusedBeforeTheyAreStored)
{
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"WEBHOOK_URL", "https://hooks.example/x", true},
        {"WEBHOOK_URL", "http://hooks.example/x", false},
        {"WEBHOOK_URL", "", true},
        {"SMTP_SECURITY", "starttls", true},
        {"SMTP_SECURITY", "TLS", true},
        {"SMTP_SECURITY", "none", false},
        {"EVENTS", "ABORTED, warn", true},
        {"EVENTS", "ABORTED,EVERYTHING", false},
        {"MAIL_TO", "a@b.hu, c@d.hu", true},
        {"MAIL_TO", "a@b.hu\r\nBcc: x@y.hu", false},
        {"MAIL_FROM", "<a@b.hu>", false},
        {"QUIET_MINUTES", "anything", true},
    };
    for (const auto& [name, value, ok] : cases) {
        if (ok)
            EXPECT_NO_THROW(checkAlertSetting(name, value)) << name << " " << value;
        else
            EXPECT_THROW(checkAlertSetting(name, value), std::runtime_error) << name << " " << value;
    }
}

} // namespace
} // namespace fiscora::client::alert
