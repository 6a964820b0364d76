// The alerts on their way: a real SMTP server (STARTTLS, AUTH) and an HTTPS webhook that checks
// the signature, both started by the test on 127.0.0.1, behind a client that works against navsim.
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/alert/alert_outbox.h"
#include "client/alert/alert_senders.h"
#include "client/alert/alert_service.h"
#include "client/alert/alert_texts.h"
#include "client/alert/cycle_binding.h"
#include "client/pipeline/invoice_cycle.h"
#include "client/store/settings_keys.h"
#include "tests/client/alert/alert_receivers.h"
#include "tests/client/pipeline/cycle_fixture.h"
#include "tests/support/files_row.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tools/navsim/test_certificates.h"

namespace fiscora::client::alert {
namespace {

using store::SettingId;
using test::Received;
using test::ReceiverProcess;
using tools::navsim::NavsimProcess;
using tools::navsim::SimUser;

const SimUser kUser = NavsimProcess::sampleUser("testuser1", "12345678");
// This password and the webhook secret below are also searched for in mails, request bodies,
// failure texts and the log, so they must be texts that would not turn up there by chance.
constexpr const char* kSmtpPassword = "Smtp-Jelszo-42";
constexpr const char* kHookSecret = "hook-secret-7f3a";
// An upper limit, not a fixed pause: the waits that use it end as soon as their condition holds.
constexpr auto kWait = std::chrono::seconds(60);

// A missing field reads as an empty text, so a comparison fails with a readable message instead of
// an exception.
std::string field(const Received& item, const std::string& name)
{
    const auto it = item.fields.find(name);
    return it == item.fields.end() ? std::string() : it->second;
}

// A multiset ignores the order of arrival but counts duplicates, so an alert delivered twice makes
// the comparison fail.
std::multiset<std::string> kindsOf(const std::vector<Received>& items, const std::string& name)
{
    std::multiset<std::string> kinds;
    for (const Received& item : items)
        kinds.insert(field(item, name));
    return kinds;
}

// The "kind" of a webhook body.
std::string hookKind(const Received& item)
{
    const auto at = item.body.find("\"kind\":\"");
    if (at == std::string::npos)
        return {};
    // Eight is the length of "kind":" with its three quotes and the colon. In "kind":"WARN" found
    // at 0, the value starts at 8 and the next quote at 12, which leaves four characters.
    const auto start = at + 8;
    return item.body.substr(start, item.body.find('"', start) - start);
}

// Adds to the cycle fixture the two receivers, the alert settings and one output folder for each
// channel, so that mails and webhook requests can be counted apart. The certificates come from
// navsim, so one CA file covers navsim and the receivers. The base class is built before the
// members, which is why the certificate paths can already use navsim and env.
class AlertDeliveryTest : public pipeline::fixture::CycleFixture
{
protected:
    // WARNME and ABORTME are the texts by which navsim picks the invoices to warn about and to
    // abort; the tests find the results on CY-2 and CY-3. With the frozen clock, simulated time
    // moves on when runSampleInvoices() advances it.
    AlertDeliveryTest()
        : CycleFixture(
            {.navsimUsers = {kUser},
             .navsimArguments =
                 {"--delays", "10,10", "--frozen-clock", "--warn-if", "WARNME", "--abort-if", "ABORTME"},
             .clientUsers = {kUser}})
        , certificates{.caCertificate = navsim.caFile(),
                       .serverCertificate = env.programFolder() / "navsim-cert" / "server.pem",
                       .serverKey = env.programFolder() / "navsim-cert" / "server.key"}
    {}

    // Port 0 takes a free port. A test that needs the server to come back where the client expects
    // it passes the port of an earlier receiver.
    std::unique_ptr<ReceiverProcess> startSmtp(int port = 0, bool implicitTls = false)
    {
        return std::make_unique<ReceiverProcess>(ReceiverProcess::Options{.mode = "smtp",
                                                                          .out = mails.path(),
                                                                          .certificates = certificates,
                                                                          .port = port,
                                                                          .password = kSmtpPassword,
                                                                          .implicitTls = implicitTls});
    }

    // The first failFirst requests get a 503, which makes the client try again without the
    // receiver being stopped.
    std::unique_ptr<ReceiverProcess> startWebhook(int port = 0, int failFirst = 0)
    {
        return std::make_unique<ReceiverProcess>(ReceiverProcess::Options{.mode = "webhook",
                                                                          .out = hooks.path(),
                                                                          .certificates = certificates,
                                                                          .port = port,
                                                                          .secret = kHookSecret,
                                                                          .failFirst = failFirst});
    }

    // Points both channels of the client at the receivers. It returns void because the ASSERT_
    // macros leave the function with a plain return.
    void configure(int smtpPort, int hookPort)
    {
        store::TdmMain& dm = env.dm();
        // Two recipients, to show that the list is split: the receiver reports them joined by a
        // comma without the blank.
        ASSERT_TRUE(dm.setTextSetting(SettingId::AlertMailTo, "konyvelo@example.hu, fonok@example.hu"));
        ASSERT_TRUE(dm.setTextSetting(SettingId::AlertMailFrom, "fiscora@example.hu"));
        ASSERT_TRUE(dm.setTextSetting(SettingId::AlertSmtpServer, "127.0.0.1"));
        ASSERT_TRUE(dm.setIntSetting(SettingId::AlertSmtpPort, smtpPort));
        ASSERT_TRUE(dm.setTextSetting(SettingId::AlertSmtpUser, "alerts"));
        ASSERT_TRUE(dm.setTextSetting(SettingId::AlertSmtpPassword, kSmtpPassword));
        ASSERT_TRUE(dm.setTextSetting(SettingId::AlertWebhookUrl,
                                      "https://127.0.0.1:" + std::to_string(hookPort) + "/fiscora"));
        ASSERT_TRUE(dm.setTextSetting(SettingId::AlertWebhookSecret, kHookSecret));
        ASSERT_TRUE(dm.setIntSetting(SettingId::AlertQuietMinutes, 0));
        ASSERT_TRUE(dm.setIntSetting(SettingId::AlertNotReadyMinutes, 0));
        // The waiting invoice of the first test is dated two hours back, well past these 60
        // minutes.
        ASSERT_TRUE(dm.setIntSetting(SettingId::AlertWaitingMinutes, 60));
        // Keeps the digest out of the counts until a test asks for it. The first test later sets
        // hour 0, which has been reached at whatever time of day the test runs.
        ASSERT_TRUE(dm.setIntSetting(SettingId::AlertDigestHour, -1));
        // A short retry time lets the tests with a receiver that is down see the repeated delivery
        // within their limits.
        ASSERT_TRUE(dm.setIntSetting(SettingId::AlertRetrySeconds, 1));
    }

    // Ticks until every sample invoice has its final status (a status pass every fifth tick).
    void runSampleInvoices(pipeline::InvoiceCycle& cycle)
    {
        dropSampleInvoices();
        // The clock is advanced at ticks 5, 10 and so on up to 30, so the invoices get at most six
        // steps of ten simulated seconds to reach their final status.
        for (int tick = 1; tick <= 30; ++tick) {
            cycle.tick();
            if (tick % 5 == 0)
                navsim.control("/navsim/advance?seconds=10"); // RECEIVED, PROCESSING, then final
            auto rows = rowsByNumber();
            // An invoice that has no row or no status yet compares unequal, so the loop simply
            // goes on.
            if (rows["CY-1"].queryStatus == "DONE" && rows["CY-2"].queryStatus == "DONE"
                && rows["CY-3"].queryStatus == "ABORTED")
                return;
        }
        // Lists each invoice as number=send status/query status, with "-" for a status not yet
        // set, so that a failure shows where the cycle got stuck.
        std::string states;
        for (const auto& [number, row] : rowsByNumber())
            states += number + "=" + row.sendStatus.value_or("-") + "/" + row.queryStatus.value_or("-") + " ";
        FAIL() << "the sample invoices did not reach their final status: " << states;
    }

    void expectNoSecretIn(const std::string& text)
    {
        EXPECT_EQ(text.find(kSmtpPassword), std::string::npos) << text;
        EXPECT_EQ(text.find(kHookSecret), std::string::npos) << text;
    }

    // Joins the log rows into one text, one row per line. Tests search it for secrets and also use
    // it to notice that a mail has failed.
    std::string logText()
    {
        std::string all;
        // Held until the text is complete, because the alert worker may be using the same store on
        // its own thread.
        const auto guard = env.dm().lock();
        // Joining a null description would make the whole SQL expression null and lose the row's
        // other texts, hence the coalesce.
        auto st = env.dm().db().prepare("select module || function || coalesce(description, '') from log");
        while (st.step())
            all += st.text(0) + "\n";
        return all;
    }

    tools::navsim::TestCertificates certificates;
    fiscora::test::TempDir mails;
    fiscora::test::TempDir hooks;
};

TEST_F(AlertDeliveryTest, EachEventKindArrivesOnceByMailAndWebhookWithWhatTheBookkeeperNeeds)
{
    auto smtp = startSmtp();
    auto webhook = startWebhook();
    configure(smtp->port(), webhook->port());

    // An invoice of a company without technical user waits; one refused for good at submission.
    store::InvoiceFile waiting;
    waiting.filename = "C-99999999-9.xml";
    waiting.command = "C";
    waiting.file = "<x/>";
    waiting.hash = "9";
    // No user of the client has this tax number, so the invoice cannot be submitted and stays
    // waiting.
    waiting.taxNumber = "99999999";
    waiting.invoiceNumber = "VAR-9";
    // Two hours old against the 60 minutes set in configure(), so the invoice is overdue from the
    // first run of the alerts.
    waiting.loadTimestamp = formatStoreTimestamp(nowUtc() - std::chrono::hours(2));
    fiscora::test::insertFilesRow(env.dm(), waiting);
    // Copies the waiting row and overrides what differs. The load time is cleared so that the
    // copied age of two hours does not carry over.
    store::InvoiceFile refused = waiting;
    refused.invoiceNumber = "REF-1";
    refused.taxNumber = "12345678";
    refused.loadTimestamp = {};
    refused.sendStatus = "ERROR";
    refused.sendTimestamp = formatStoreTimestamp(nowUtc());
    // The mail is expected to show the code and the message of this reply as "INVALID_REQUEST:
    // Hibás kérés".
    refused.sendReplyXml = "<r><result><funcCode>ERROR</funcCode><errorCode>INVALID_REQUEST</errorCode>"
                           "<message>Hibás kérés</message></result></r>";
    const std::int64_t refusedId = fiscora::test::insertFilesRow(env.dm(), refused);
    {
        // The refusal as the submission stores it: an update of the row.
        const auto guard = env.dm().lock();
        // The status is emptied first so that the second update is a real change from no status to
        // ERROR, as when a submission is refused. The row was inserted with ERROR already, and
        // setting the same value again would change nothing. Both updates are committed together.
        store::Transaction tx(env.dm().db());
        env.dm()
            .db()
            .prepare("update files set send_status = null where id = :id")
            .bindInt(":id", refusedId)
            .execute();
        env.dm()
            .db()
            .prepare("update files set send_status = 'ERROR' where id = :id")
            .bindInt(":id", refusedId)
            .execute();
        tx.commit();
    }

    pipeline::CycleView view;
    pipeline::InvoiceCycle cycle(env.dm(), view);
    // The worker is not started in this test. Each runOnce() call does one round at a moment the
    // test chooses, so the order of events is fixed.
    AlertService alerts(env.dm());
    bindAlerts(cycle, alerts);
    runSampleInvoices(cycle);
    alerts.runOnce(nowUtc());

    // Not ready (the drop folder is gone), then ready again once the settings are confirmed.
    std::filesystem::rename(env.dropFolder(), env.dropFolder().string() + ".away");
    // This tick is what notices the missing drop folder; the alert run after it turns the change
    // into a NOT_READY message.
    cycle.tick();
    ASSERT_FALSE(env.dm().Ready());
    alerts.runOnce(nowUtc());
    std::filesystem::rename(env.dropFolder().string() + ".away", env.dropFolder());
    // Bringing the folder back is not enough in this test: readiness is checked again explicitly
    // before the next tick and the run that reports READY.
    env.dm().CheckReadiness();
    cycle.tick();
    alerts.runOnce(nowUtc());

    // The day's digest, and the end of the client by an error.
    ASSERT_TRUE(env.dm().setIntSetting(SettingId::AlertDigestHour, 0));
    alerts.reportEndByError("A státusztábla nem írható", std::chrono::seconds(30));
    alerts.runOnce(nowUtc());

    // One entry for each kind of event provoked above, eight in all. CY-1 ends without warning or
    // error and adds no kind of its own.
    const std::multiset<std::string> expected{
        "ABORTED", "WARN", "REFUSED", "WAITING", "NOT_READY", "READY", "CLIENT_END", "DIGEST"};
    const auto received = test::waitForReceived(mails.path(), expected.size(), kWait);
    EXPECT_EQ(kindsOf(received, "KIND"), expected);
    const auto posted = test::waitForReceived(hooks.path(), expected.size(), kWait);
    // A mail carries its kind as a header field, a webhook request in its JSON body, so the two
    // lists are collected in different ways.
    std::multiset<std::string> postedKinds;
    for (const Received& post : posted)
        postedKinds.insert(hookKind(post));
    EXPECT_EQ(postedKinds, expected);

    // These checks hold for each mail whatever its kind; the branches below add what the
    // bookkeeper needs to see for one kind.
    for (const Received& mail : received) {
        EXPECT_EQ(field(mail, "FROM"), "fiscora@example.hu");
        EXPECT_EQ(field(mail, "TO"), "konyvelo@example.hu,fonok@example.hu");
        EXPECT_EQ(field(mail, "AUTH"), "alerts");
        EXPECT_EQ(field(mail, "TLS"), "yes");
        EXPECT_TRUE(field(mail, "SUBJECT").starts_with(text::kSubjectPrefix)) << field(mail, "SUBJECT");
        EXPECT_TRUE(field(mail, "MESSAGE-ID").starts_with("<fiscora-alert-")) << field(mail, "MESSAGE-ID");
        expectNoSecretIn(mail.body + field(mail, "SUBJECT"));
        const std::string kind = field(mail, "KIND");
        if (kind == "ABORTED") {
            EXPECT_EQ(field(mail, "SUBJECT"),
                      std::string(text::kSubjectPrefix) + std::string(text::kAbortedSubject) + ": CY-3");
            EXPECT_NE(mail.body.find("Számlaszám: CY-3"), std::string::npos) << mail.body;
            EXPECT_NE(mail.body.find("Adószám: 12345678"), std::string::npos) << mail.body;
            // Code and text come from navsim's answer for the invoice with ABORTME, so this shows
            // that the authority's reason reaches the mail unchanged.
            EXPECT_NE(mail.body.find("ERROR SIMULATED_ABORT: Refused because the invoice contains ABORTME"),
                      std::string::npos)
                << mail.body;
            EXPECT_NE(mail.body.find(text::kAbortedAdvice), std::string::npos);
        } else if (kind == "WARN") {
            EXPECT_NE(mail.body.find("Számlaszám: CY-2"), std::string::npos) << mail.body;
            EXPECT_NE(mail.body.find("WARN SIMULATED_WARNING"), std::string::npos) << mail.body;
        } else if (kind == "REFUSED") {
            EXPECT_NE(mail.body.find("Számlaszám: REF-1"), std::string::npos) << mail.body;
            EXPECT_NE(mail.body.find("INVALID_REQUEST: Hibás kérés"), std::string::npos) << mail.body;
        } else if (kind == "WAITING") {
            EXPECT_NE(mail.body.find("Számlaszám: VAR-9"), std::string::npos) << mail.body;
            // The sample invoices were submitted, so they must not be listed among the waiting
            // ones.
            EXPECT_EQ(mail.body.find("CY-"), std::string::npos) << mail.body;
        } else if (kind == "NOT_READY") {
            EXPECT_NE(mail.body.find("A számlák könyvtára nem létezik!"), std::string::npos) << mail.body;
        } else if (kind == "CLIENT_END") {
            EXPECT_NE(mail.body.find("A státusztábla nem írható"), std::string::npos) << mail.body;
        } else if (kind == "DIGEST") {
            EXPECT_NE(mail.body.find("CY-3"), std::string::npos) << mail.body;
            EXPECT_NE(mail.body.find("CY-2"), std::string::npos) << mail.body;
            EXPECT_NE(mail.body.find("REF-1"), std::string::npos) << mail.body;
            // The digest names the invoices with a problem. CY-1 was accepted without a remark and
            // must be absent.
            EXPECT_EQ(mail.body.find("CY-1"), std::string::npos) << mail.body;
        }
    }
    for (const Received& post : posted) {
        EXPECT_EQ(field(post, "SIGNATURE"), "valid") << post.body;
        EXPECT_EQ(field(post, "CONTENT-TYPE"), "application/json; charset=utf-8");
        // The comma closes the number, so an alert id of 1 in the header would not match an id of
        // 12 in the body.
        EXPECT_NE(post.body.find("\"id\":" + field(post, "ALERT-ID") + ","), std::string::npos) << post.body;
        expectNoSecretIn(post.body);
        if (hookKind(post) == "ABORTED") {
            EXPECT_NE(post.body.find("\"invoiceNumber\":\"CY-3\""), std::string::npos) << post.body;
            EXPECT_NE(post.body.find("\"taxNumber\":\"12345678\""), std::string::npos) << post.body;
        }
    }
    // Delivered means recorded in the client's store as well, not just received at the other end.
    EXPECT_EQ(countUndelivered(env.dm()), 0);
    expectNoSecretIn(logText());
    // Nothing more arrives: every alert once.
    alerts.runOnce(nowUtc() + std::chrono::hours(3));
    // The run above was given a time three hours ahead, so that a retry or a repeated reminder
    // would have fallen due. The pause gives a receiver time to write such an item before the
    // files are counted.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(test::receivedIn(mails.path()).size(), expected.size());
    EXPECT_EQ(test::receivedIn(hooks.path()).size(), expected.size());
}

TEST_F(AlertDeliveryTest, ImplicitTlsWorksAndAnUntrustedServerGetsNoPassword)
{
    // The second argument makes the receiver speak TLS from the first byte; the security setting
    // below makes the client do the same.
    auto smtp = startSmtp(0, true);
    // Port 1 merely fills the parameter, because the webhook address is emptied in the next step.
    configure(smtp->port(), 1);
    ASSERT_TRUE(env.dm().setTextSetting(SettingId::AlertWebhookUrl, ""));
    ASSERT_TRUE(env.dm().setTextSetting(SettingId::AlertSmtpSecurity, "TLS"));
    const TestOutcome sent = sendTestAlert(env.dm());
    EXPECT_TRUE(sent.mail.delivered) << sent.mail.failure;
    // A channel without an address is not attempted at all, which is different from an attempt
    // that failed.
    EXPECT_FALSE(sent.webhook.tried);
    const auto received = test::waitForReceived(mails.path(), 1, kWait);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(field(received[0], "KIND"), "TEST");
    EXPECT_EQ(field(received[0], "SUBJECT"),
              std::string(text::kSubjectPrefix) + std::string(text::kTestSubject));

    // A server whose certificate this machine does not trust is refused before the login.
    ::setenv("SSL_CERT_FILE", "/dev/null", 1);
    // With /dev/null as the CA file no certificate authority is known, so the receiver's
    // certificate cannot be verified. The variable is set back right after this call, before the
    // results are checked.
    const TestOutcome refused = sendTestAlert(env.dm());
    ::setenv("SSL_CERT_FILE", navsim.caFile().c_str(), 1);
    EXPECT_FALSE(refused.mail.delivered);
    EXPECT_TRUE(refused.mail.failure.starts_with(text::kMailFailed)) << refused.mail.failure;
    expectNoSecretIn(refused.mail.failure);
    // Still just the mail of the first, successful attempt.
    EXPECT_EQ(test::receivedIn(mails.path()).size(), 1u);
}

TEST_F(AlertDeliveryTest, ReceiversDownForAWhileGetEveryAlertOnceWhenBack)
{
    int smtpPort = 0;
    {
        // Starts a receiver merely to learn a free port. It ends with this block, and the port
        // then refuses connections until the test starts a server there again.
        auto probe = startSmtp();
        smtpPort = probe->port(); // then nothing listens there
    }
    auto webhook = startWebhook(0, 3); // answers 503 three times first
    configure(smtpPort, webhook->port());
    // The events are recorded before the worker starts, so all three are in the outbox when it
    // begins.
    recordEvent(env.dm(), AlertKind::ClientEnd, "Ok: első");
    recordEvent(env.dm(), AlertKind::NotReady, "Ok: második");
    recordEvent(env.dm(), AlertKind::ExportFailed, "Ok: harmadik");
    AlertService alerts(env.dm());
    alerts.start();

    // The mail server is down: the alerts wait, tried again with growing waits.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // The failure is looked for in the log, which proves that the client really tried the mail
    // server while it was down.
    while (std::chrono::steady_clock::now() < deadline
           && logText().find("not sent by e-mail") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(logText().find("not sent by e-mail"), std::string::npos);
    // An alert counts as undelivered as long as one of its channels is still open, whether or not
    // its webhook request has already been accepted.
    EXPECT_EQ(countUndelivered(env.dm()), 3);

    // The same port as the probe had, because the client's settings are not changed during the
    // outage.
    auto smtp = startSmtp(smtpPort);
    const auto received = test::waitForReceived(mails.path(), 3, kWait);
    const auto posted = test::waitForReceived(hooks.path(), 3, kWait);
    // Give a repeated delivery the time to show itself.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A receiver can have written its file before the client has recorded the success, so the
    // store is watched as well. The loop ends early once nothing is open.
    while (std::chrono::steady_clock::now() < settle && countUndelivered(env.dm()) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Stopping the worker first means that the counts below can no longer change while they are
    // checked.
    alerts.stop();
    EXPECT_EQ(countUndelivered(env.dm()), 0);
    // The folder is read again instead of using the earlier list, so a duplicate that arrived
    // during the pause is counted.
    EXPECT_EQ(kindsOf(test::receivedIn(mails.path()), "KIND"),
              (std::multiset<std::string>{"CLIENT_END", "NOT_READY", "EXPORT_FAILED"}));
    std::multiset<std::string> postedKinds;
    for (const Received& post : test::receivedIn(hooks.path()))
        postedKinds.insert(hookKind(post));
    EXPECT_EQ(postedKinds, (std::multiset<std::string>{"CLIENT_END", "NOT_READY", "EXPORT_FAILED"}));
    (void)received;
    (void)posted;
}

// Delivery has to survive a SIGKILL between the two channels. A child process runs the worker on
// the fixture's own store, with the mail server down at first, and is killed once the webhooks are
// out. A second child must then send just the mails, which shows that the state of each channel is
// kept in the store and not in memory.
TEST_F(AlertDeliveryTest, ASenderKilledWithAlertsInTheOutboxDeliversThemAfterTheRestartOnce)
{
    int smtpPort = 0;
    {
        // Finds a port on which nothing listens during the first run and the mail server appears
        // before the second.
        auto probe = startSmtp();
        smtpPort = probe->port();
    }
    auto webhook = startWebhook();
    configure(smtpPort, webhook->port());
    // Recorded by the test process itself; the child finds the three events when it opens the same
    // folder.
    for (const AlertKind kind : {AlertKind::ClientEnd, AlertKind::NotReady, AlertKind::Waiting})
        recordEvent(env.dm(), kind, "Ok: teszt");
    // The child's arguments and environment are made before the fork (no allocation after it).
    std::string program = FISCORA_BINARY_DIR "/tests/bin/alert_sender_child";
    std::string folder = env.programFolder().string();
    // argv points into program and folder, and envp below into environment. These strings must
    // stay alive and unchanged until the second child has been started.
    std::vector<char*> argv{program.data(), folder.data(), nullptr};
    // The child must use the fixture's key folder, so this entry is set here and an inherited one
    // with the same name is left out in the loop.
    std::vector<std::string> environment{"FISCORA_KEY_DIR=" + env.keyFolder().string()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with("FISCORA_KEY_DIR="))
            environment.emplace_back(*entry);
    }
    // Filled only after environment is complete: adding strings later could move them and leave
    // dangling pointers.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Used for both runs. The child replaces itself at once with the sender program, or exits with
    // 127 when that fails.
    const auto startChild = [&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        return pid;
    };
    // SIGKILL cannot be caught, so the sender gets no chance to save anything on the way out.
    // Waiting for it makes sure it is gone before the store is read or another sender starts.
    const auto killChild = [](pid_t pid) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    };

    // The first run composes the messages and delivers the webhooks; the mails wait.
    pid_t child = startChild();
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // The webhooks can arrive while the mails cannot, which brings the outbox into the
    // half-delivered state the test needs.
    while (std::chrono::steady_clock::now() < deadline && test::receivedIn(hooks.path()).size() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    killChild(child);
    ASSERT_EQ(test::receivedIn(hooks.path()).size(), 3u);
    // All three are still open because of their mails, although their webhook requests have
    // arrived.
    EXPECT_EQ(countUndelivered(env.dm()), 3);

    // After the restart, with the mail server up, the mails go out and no webhook again.
    auto smtp = startSmtp(smtpPort);
    child = startChild();
    test::waitForReceived(mails.path(), 3, kWait);
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Killing the child between the arrival of a mail and its entry in the store would leave the
    // alert open, so the test waits for the store to catch up.
    while (std::chrono::steady_clock::now() < settle && countUndelivered(env.dm()) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    killChild(child);
    EXPECT_EQ(countUndelivered(env.dm()), 0);
    EXPECT_EQ(kindsOf(test::receivedIn(mails.path()), "KIND"),
              (std::multiset<std::string>{"CLIENT_END", "NOT_READY", "WAITING"}));
    // The number from before the restart: the second sender did not repeat a webhook.
    EXPECT_EQ(test::receivedIn(hooks.path()).size(), 3u);
}

TEST_F(AlertDeliveryTest, AMailServerThatNeverAnswersDoesNotHoldUpTheTick)
{
    // A listener that takes the connection and says nothing: the sender waits for the greeting.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Zeroed, so the port is 0 and the system picks a free one at bind(); getsockname() below
    // reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    configure(ntohs(address.sin_port), 1);
    ASSERT_TRUE(env.dm().setTextSetting(SettingId::AlertWebhookUrl, ""));
    recordEvent(env.dm(), AlertKind::ClientEnd, "Ok: teszt");

    pipeline::CycleView view;
    pipeline::InvoiceCycle cycle(env.dm(), view);
    AlertService alerts(env.dm());
    bindAlerts(cycle, alerts);
    alerts.start();
    pollfd waiting{.fd = listener, .events = POLLIN, .revents = 0};
    // A listening socket becomes readable when a connection is waiting, so this shows that the
    // worker has started its delivery. It gets up to a minute.
    ASSERT_EQ(::poll(&waiting, 1, 60'000), 1);
    // Accepted but never written to, so the sender stays in its wait for the server's greeting.
    const int connection = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);

    // While the delivery waits, a tick takes the invoices and submits them.
    dropSampleInvoices();
    // The tick runs on the test's thread while the worker is stuck. If it had to wait for the
    // delivery, the invoices would not be submitted before the mail attempt ends.
    cycle.tick();
    for (const auto& [number, row] : rowsByNumber())
        EXPECT_EQ(row.sendStatus, "OK") << number;
    // ... and the delivery is still waiting: the connection is neither used nor closed.
    pollfd open{.fd = connection, .events = POLLIN, .revents = 0};
    // A poll with no waiting time that returns 0 means neither data nor a hang-up, so the sender
    // was still waiting while the tick did its work.
    EXPECT_EQ(::poll(&open, 1, 0), 0);
    alerts.stop(); // aborts the waiting delivery; it is tried again later
    // The aborted attempt leaves its alert in the outbox instead of dropping it.
    EXPECT_EQ(countUndelivered(env.dm()), 1);
    ::close(connection);
    ::close(listener);
}

TEST_F(AlertDeliveryTest, FiscoractlSendsATestAlertByBothChannels)
{
    auto smtp = startSmtp();
    auto webhook = startWebhook();
    configure(smtp->port(), webhook->port());
    // The tool runs as a process of its own and needs the CA file to accept the receivers'
    // certificates, and the key folder of the fixture.
    const std::vector<std::string> environment{"SSL_CERT_FILE=" + navsim.caFile().string(),
                                               "FISCORA_KEY_DIR=" + env.keyFolder().string()};
    const std::string ctl = FISCORA_BINARY_DIR "/bin/fiscoractl";
    const std::string folder = env.programFolder().string();

    // The secret goes through standard input, and `get` does not show it.
    auto set = fiscora::test::runProcess({ctl, "--dir", folder, "set", "ALERT", "WEBHOOK_SECRET"},
                                         environment,
                                         std::string(kHookSecret) + "\n");
    // This is the same secret the receiver was started with, so the signature check further down
    // also proves that the value read from standard input was stored correctly.
    EXPECT_EQ(set.exitCode, 0) << set.output;
    auto get =
        fiscora::test::runProcess({ctl, "--dir", folder, "get", "ALERT", "WEBHOOK_SECRET"}, environment);
    EXPECT_EQ(get.output.find(kHookSecret), std::string::npos) << get.output;
    auto refused = fiscora::test::runProcess(
        {ctl, "--dir", folder, "set", "ALERT", "WEBHOOK_URL", "http://127.0.0.1/x"}, environment);
    // A setting that is refused ends with status 2, while a failed delivery further down ends with
    // 1.
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_NE(refused.output.find(text::kWebhookNotHttps), std::string::npos) << refused.output;

    const auto result = fiscora::test::runProcess({ctl, "--dir", folder, "alert", "test"}, environment);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The output is compared as a whole: one line per channel, mail first.
    EXPECT_EQ(result.output, "e-mail: elküldve\nwebhook: elküldve\n");
    const auto sent = test::waitForReceived(mails.path(), 1, kWait);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(field(sent[0], "KIND"), "TEST");
    const auto posts = test::waitForReceived(hooks.path(), 1, kWait);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(field(posts[0], "SIGNATURE"), "valid");

    // With the mail server gone, the failure is told and the status is 1.
    smtp->stop();
    const auto failed = fiscora::test::runProcess({ctl, "--dir", folder, "alert", "test"}, environment);
    // The webhook is still up, so one failed channel is enough for status 1.
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    EXPECT_NE(failed.output.find(std::string("e-mail: nem sikerült: ") + std::string(text::kMailFailed)),
              std::string::npos)
        << failed.output;
    expectNoSecretIn(failed.output);
}

TEST(ExportServiceAlerts, AServiceThatCannotStartTellsItByTheClientsChannels)
{
    fiscora::test::TempDir work;
    const auto program = work / "program";
    std::filesystem::create_directories(program);
    // The programs get a folder of their own, and fiscoractl is called without --dir, so its
    // settings and the service meet in this folder and not in the build tree.
    for (const char* name : {"FiscoraServer", "fiscoractl"})
        std::filesystem::copy_file(std::filesystem::path(FISCORA_BINARY_DIR) / "bin" / name, program / name);
    // No navsim runs in this test, so it makes its own certificates, and their CA file goes into
    // the environment of the programs.
    const auto certificates = tools::navsim::makeTestCertificates(work / "cert");
    fiscora::test::TempDir hooks;
    ReceiverProcess webhook({.mode = "webhook",
                             .out = hooks.path(),
                             .certificates = certificates,
                             .port = 0,
                             .password = {},
                             .implicitTls = false,
                             .secret = kHookSecret,
                             .failFirst = 0});
    const std::vector<std::string> environment{"SSL_CERT_FILE=" + certificates.caCertificate.string(),
                                               "FISCORA_KEY_DIR=" + (work / "keys").string(),
                                               "FISCORA_RUNTIME_DIR=" + (work / "run").string()};
    // Runs the copied fiscoractl. The arguments are taken by value because the program's path is
    // put in front of them; the secret goes in through input rather than on the command line.
    const auto ctl = [&](std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), (program / "fiscoractl").string());
        return fiscora::test::runProcess(args, environment, input);
    };
    // The client's store of the folder, with the alert settings (as the client would have it).
    ASSERT_EQ(
        ctl({"set", "ALERT", "WEBHOOK_URL", "https://127.0.0.1:" + std::to_string(webhook.port()) + "/x"})
            .exitCode,
        0);
    ASSERT_EQ(ctl({"set", "ALERT", "WEBHOOK_SECRET"}, std::string(kHookSecret) + "\n").exitCode, 0);

    // No drop folder, no database: the service ends at once, and says so.
    const auto server =
        fiscora::test::runProcess({(program / "FiscoraServer").string(), "--headless", "start"}, environment);
    // The service could not start, so it ends by itself with an error status, and the alert has to
    // go out before that.
    EXPECT_EQ(server.exitCode, 1) << server.output;
    const auto posted = test::waitForReceived(hooks.path(), 1, kWait);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(hookKind(posted[0]), "EXPORT_STOPPED");
    EXPECT_EQ(field(posted[0], "SIGNATURE"), "valid");
    EXPECT_NE(posted[0].body.find(text::kExportStoppedLead), std::string::npos) << posted[0].body;
    const auto list = ctl({"alert", "list"});
    // The columns are separated by tabs. No mail server is configured here, so that channel shows
    // NONE, while the webhook shows SENT.
    EXPECT_NE(list.output.find("EXPORT_STOPPED\tNONE\tSENT"), std::string::npos) << list.output;
}

// Makes a folder refuse deletions (the immutable flag) for as long as it lives.
class ImmutableFolder
{
public:
    // Setting the flag needs rights and a file system that support it. A chattr that fails leaves
    // the object inactive, and the test asks active() before relying on it.
    explicit ImmutableFolder(std::filesystem::path folder)
        : m_folder(std::move(folder))
        , m_active(fiscora::test::runProcess({"chattr", "+i", m_folder.string()}).exitCode == 0)
    {}

    // The flag has to be gone before the temporary folder is deleted. The object is declared after
    // that folder, so it is destroyed first.
    ~ImmutableFolder()
    {
        if (m_active)
            fiscora::test::runProcess({"chattr", "-i", m_folder.string()});
    }

    // A copy would clear the flag at the end of its own life while the original still counts on
    // it.
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;

    bool active() const { return m_active; }

private:
    // Must stay declared before m_active, whose initialiser already uses the path.
    std::filesystem::path m_folder;
    bool m_active;
};

TEST(ClientEndAlerts, AHeadlessClientThatEndsByAnErrorSendsItsLastAlert)
{
    fiscora::test::TempDir work;
    const auto program = work / "program";
    const auto drop = work / "drop";
    std::filesystem::create_directories(program);
    std::filesystem::create_directories(drop);
    for (const char* name : {"Fiscora", "fiscoractl"})
        std::filesystem::copy_file(std::filesystem::path(FISCORA_BINARY_DIR) / "bin" / name, program / name);
    {
        // Opened in binary mode so that the CR LF line ends are written exactly as given.
        std::ofstream ini(program / "Fiscora.ini", std::ios::binary);
        ini << "[SOFTWARE]\r\nID=HU12345678-0001\r\nNAME=ERP\r\nMAINVERSION=1.0\r\nDEVNAME=Dev Kft.\r\n"
               "DEVCONTACT=dev@example.org\r\nDEVCOUNTRYCODE=HU\r\nDEVTAXNUMBER=12345678\r\n";
    }
    const auto certificates = tools::navsim::makeTestCertificates(work / "cert");
    fiscora::test::TempDir hooks;
    ReceiverProcess webhook({.mode = "webhook",
                             .out = hooks.path(),
                             .certificates = certificates,
                             .port = 0,
                             .password = {},
                             .implicitTls = false,
                             .secret = kHookSecret,
                             .failFirst = 0});
    const std::vector<std::string> environment{"SSL_CERT_FILE=" + certificates.caCertificate.string(),
                                               "FISCORA_KEY_DIR=" + (work / "keys").string(),
                                               "FISCORA_RUNTIME_DIR=" + (work / "run").string(),
                                               "TZ=UTC"};
    const auto ctl = [&](std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), (program / "fiscoractl").string());
        return fiscora::test::runProcess(args, environment, input).exitCode;
    };
    // The three lines on standard input are the password, the signing key and the exchange key, in
    // that order.
    ASSERT_EQ(
        ctl({"user", "add", "12345678", "Teszt Kft.", "login"}, "password\nsigningkey\nexchangekey123456\n"),
        0);
    ASSERT_EQ(ctl({"set", "SYSTEM", "SERVER_URI", "https://127.0.0.1:1"}), 0); // nothing leaves the machine
    ASSERT_EQ(ctl({"set", "USER", "XML_PATH", drop.string()}), 0);
    ASSERT_EQ(
        ctl({"set", "ALERT", "WEBHOOK_URL", "https://127.0.0.1:" + std::to_string(webhook.port()) + "/x"}),
        0);
    ASSERT_EQ(ctl({"set", "ALERT", "WEBHOOK_SECRET"}, std::string(kHookSecret) + "\n"), 0);
    {
        // Written before the folder is locked, because an immutable folder refuses new files just
        // as it refuses deletions.
        std::ofstream document(drop / "C-12345678-1.xml", std::ios::binary);
        document << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Invoice><taxpayerId>12345678</taxpayerId>"
                    "<invoiceNumber>V-1</invoiceNumber></Invoice>";
    }
    // A taken document that cannot be deleted ends the client after its first tick.
    ImmutableFolder locked(drop);
    // Without the flag the client could delete the document and would go on running, so the test
    // would have nothing to show.
    if (!locked.active())
        GTEST_SKIP() << "cannot make the folder refuse deletions here";
    // The client is expected to end by itself; the 90 seconds limit the run in case it does not.
    const auto client = fiscora::test::runProcess(
        {(program / "Fiscora").string(), "--headless"}, environment, {}, std::chrono::seconds(90));
    EXPECT_EQ(client.exitCode, 1) << client.output;

    const auto posted = test::waitForReceived(hooks.path(), 1, kWait);
    ASSERT_EQ(posted.size(), 1u) << client.output;
    EXPECT_EQ(hookKind(posted[0]), "CLIENT_END");
    EXPECT_EQ(field(posted[0], "SIGNATURE"), "valid");
    // The alert must name the file that could not be deleted, so that the reader knows why the
    // client ended.
    EXPECT_NE(posted[0].body.find("Nem sikerült a C-12345678-1.xml fájl törölni!"), std::string::npos)
        << posted[0].body;
}

} // namespace
} // namespace fiscora::client::alert
