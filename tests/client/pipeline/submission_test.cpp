#include <csignal>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "client/nav/invoice_service.h"
#include "client/pipeline/intake.h"
#include "client/pipeline/submission.h"
#include "client/store/settings_keys.h"
#include "client/store/sqlite_db.h"
#include "tests/client/pipeline/pipeline_fixture.h"
#include "tests/support/json_line.h"
#include "tools/navsim/navsim_process.h"

extern char** environ;

namespace fiscora::client::pipeline {
namespace {

using namespace std::chrono_literals;
using fixture::PipelineEnv;
using tools::navsim::NavsimProcess;
using tools::navsim::SimUser;

const SimUser kUser = NavsimProcess::sampleUser("testuser1", "12345678");

// One request-log line's string field; empty when the line has none.
std::string logField(const std::string& line, std::string_view name)
{
    return test::jsonField(line, name).value_or(std::string());
}

/// A client and a navsim (by default one that ends processing at once); the invoice's way to the
/// authority is followed in navsim's request log.
class SubmissionTest : public ::testing::Test
{
protected:
    explicit SubmissionTest(std::vector<std::string> navsimArguments = {"--delays", "0,0"})
        : env(PipelineEnv::Options{.technicalUser = false})
        , navsim(env.programFolder(), NavsimProcess::Options{{kUser}, std::move(navsimArguments), 300})
    {
        ::setenv("SSL_CERT_FILE", navsim.caFile().c_str(), 1);
        env.dm().setServerUri(navsim.baseUri());
        env.saveUsers({fixture::technicalUser(
            kUser.taxNumber, kUser.login, kUser.password, kUser.signatureKey, kUser.exchangeKey)});
    }

    ~SubmissionTest() override { ::unsetenv("SSL_CERT_FILE"); }

    // The interface version of the cycle from now on.
    void speak(const std::string& version)
    {
        ASSERT_TRUE(env.dm().setTextSetting(store::SettingId::ApiVersion, version));
    }

    void takeInvoice(const std::string& number)
    {
        takeDocument("C-12345678-" + number + ".xml", fixture::invoiceDocument("12345678", number));
    }

    void takeDocument(const std::string& name, const std::string& document)
    {
        env.dropFile(name, document);
        Intake intake(env.dm());
        ASSERT_EQ(intake.ScanDropFolder(), 1);
    }

    void sql(const std::string& statement)
    {
        const auto guard = env.dm().lock();
        auto exists = env.dm().db().prepare(
            "select count(*) from sqlite_master where type = 'table' and name = 'submission_attempts'");
        if (exists.step() && exists.int64(0) > 0)
            env.dm().db().exec(statement);
    }

    // The next try is due now.
    void makeDue() { sql("update submission_attempts set next_try = null"); }

    // The settling time since the last attempt has passed.
    void settle() { sql("update submission_attempts set started = '2000-01-01 00:00:00.000'"); }

    int attemptRows()
    {
        const auto guard = env.dm().lock();
        auto count = env.dm().db().prepare(
            "select count(*) from sqlite_master where type = 'table' and name = 'submission_attempts'");
        if (!count.step() || count.int64(0) == 0)
            return 0;
        auto rows = env.dm().db().prepare("select count(*) from submission_attempts");
        return rows.step() ? static_cast<int>(rows.int64(0)) : -1;
    }

    // manageInvoice exchanges that reached navsim, and the transaction ids of the accepted ones
    // carrying `number`.
    int submissions()
    {
        int count = 0;
        for (const std::string& line : navsim.logLines())
            count += logField(line, "operation") == "manageInvoice" ? 1 : 0;
        return count;
    }

    std::vector<std::string> acceptedTransactions(const std::string& number)
    {
        std::vector<std::string> ids;
        for (const std::string& line : navsim.logLines())
            if (logField(line, "operation") == "manageInvoice" && logField(line, "funcCode") == "OK"
                && line.find("\"invoiceNumbers\":[\"" + number + "\"]") != std::string::npos)
                ids.push_back(logField(line, "transactionId"));
        return ids;
    }

    PipelineEnv env;
    NavsimProcess navsim;
};

// Faults of the submission's reply in either interface version: processed ones (the invoice is at
// the authority, the client cannot tell) and unprocessed ones (it is not). The authority takes
// longer than the client's settling time to process an invoice; its clock moves only when the test
// says, so the settling time alone decides whether the invoice is sent again meanwhile.
class SlowAuthority : public SubmissionTest
{
protected:
    SlowAuthority()
        : SubmissionTest({"--delays", "600,600", "--frozen-clock", "--abort-if", "ABORTME"})
    {}

    // The authority ends processing what it holds.
    void finishProcessing() { navsim.control("/navsim/advance?seconds=1300"); }
};

class ReplyFaults : public SlowAuthority,
                    public ::testing::WithParamInterface<std::tuple<std::string, std::string>>
{};

TEST_P(ReplyFaults, TheInvoiceReachesTheAuthorityExactlyOnce)
{
    const auto& [version, fault] = GetParam();
    speak(version);
    takeInvoice("RF-1");
    navsim.control("/navsim/fault?operation=manageInvoice&kind=" + fault);
    SubmitPending(env.dm());
    // Version 3.0 reads replies by namespace: a prefixed one is an ordinary acceptance.
    if (version == "3.0" && fault == "prefixed")
        EXPECT_EQ(env.files()[0].sendStatus, "OK");
    else
        ASSERT_FALSE(env.files()[0].sendStatus);
    // Right after the fault the authority is still processing: asked, found nothing, and not sent
    // again before the settling time.
    makeDue();
    SubmitPending(env.dm());
    EXPECT_EQ(submissions(), 1) << "sent again while the authority may still be processing it";
    // Processed now: found and adopted; one the authority never took is sent again once settled.
    finishProcessing();
    makeDue();
    SubmitPending(env.dm());
    if (!env.files()[0].sendStatus) {
        makeDue();
        settle();
        SubmitPending(env.dm());
    }

    const auto row = env.files()[0];
    EXPECT_EQ(row.sendStatus, "OK");
    const auto accepted = acceptedTransactions("RF-1");
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(row.transactionId, accepted[0]);
    EXPECT_EQ(attemptRows(), 0);

    // The status pass follows the adopted transaction to its end.
    finishProcessing();
    env.dm().cycleFlags().listChanged = true;
    QueryPendingStatuses(env.dm());
    EXPECT_EQ(env.files()[0].queryStatus, "DONE");
    EXPECT_EQ(acceptedTransactions("RF-1").size(), 1u);
    // Every exchange went to the service of the version spoken.
    for (const std::string& line : navsim.logLines())
        EXPECT_EQ(logField(line, "path").rfind("/invoiceService/v3/", 0) == 0, version == "3.0") << line;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds,
    ReplyFaults,
    ::testing::Combine(
        ::testing::Values("1.0", "3.0"),
        ::testing::Values("empty", "malformed", "prefixed", "lost", "http500", "status&status=502")),
    [](const auto& testInfo) {
        const std::string fault = std::get<1>(testInfo.param);
        const std::string version = std::get<0>(testInfo.param) == "3.0" ? "V3_" : "V1_";
        return version + fault.substr(0, fault.find('&'));
    });

// A modification and a cancellation whose reply was lost reach the authority once, as an invoice
// does: the lost reply comes while the authority is still processing the document.
class ModificationReplyLost : public SlowAuthority,
                              public ::testing::WithParamInterface<std::tuple<std::string, std::string>>
{};

TEST_P(ModificationReplyLost, TheDocumentReachesTheAuthorityExactlyOnce)
{
    const auto& [version, letter] = GetParam();
    speak(version);
    takeInvoice("OR-1");
    SubmitPending(env.dm());
    finishProcessing();
    env.dm().cycleFlags().listChanged = true;
    QueryPendingStatuses(env.dm());
    ASSERT_EQ(env.files()[0].queryStatus, "DONE");

    takeDocument(letter + "-12345678-OR-1M.xml", fixture::modificationDocument("12345678", "OR-1M", "OR-1"));
    navsim.control("/navsim/fault?operation=manageInvoice&kind=lost");
    SubmitPending(env.dm());
    makeDue();
    SubmitPending(env.dm());
    EXPECT_EQ(submissions(), 2) << "sent again while the authority may still be processing it";
    finishProcessing();
    makeDue();
    SubmitPending(env.dm());

    const auto accepted = acceptedTransactions("OR-1M");
    ASSERT_EQ(accepted.size(), 1u);
    const auto rows = env.files();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].sendStatus, "OK");
    EXPECT_EQ(rows[1].transactionId, accepted[0]);
    EXPECT_EQ(attemptRows(), 0);
    env.dm().cycleFlags().listChanged = true;
    QueryPendingStatuses(env.dm());
    EXPECT_EQ(env.files()[1].queryStatus, "DONE") << env.files()[1].queryReplyXml.value_or("");
    EXPECT_EQ(submissions(), 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds,
                         ModificationReplyLost,
                         ::testing::Combine(::testing::Values("1.0", "3.0"), ::testing::Values("M", "S")),
                         [](const auto& testInfo) {
                             return (std::get<0>(testInfo.param) == "3.0" ? std::string("V3_")
                                                                          : std::string("V1_"))
                                    + (std::get<1>(testInfo.param) == "M" ? "Modify" : "Storno");
                         });

// In 3.0 the transaction list finds a submission in any state, also one still being processed
// and one the authority then aborts: neither is sent again, however long the client waits.
TEST_F(SlowAuthority, A30SubmissionWhoseReplyWasLostIsFoundInTheTransactionListAndNeverSentAgain)
{
    speak("3.0");
    takeInvoice("ABORTME-1");
    navsim.control("/navsim/fault?operation=manageInvoice&kind=lost");
    SubmitPending(env.dm());
    ASSERT_FALSE(env.files()[0].sendStatus);
    // Long past the settling time, the authority still processing.
    makeDue();
    settle();
    SubmitPending(env.dm());
    EXPECT_EQ(env.files()[0].sendStatus, "OK");
    const auto accepted = acceptedTransactions("ABORTME-1");
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(env.files()[0].transactionId, accepted[0]);
    EXPECT_EQ(attemptRows(), 0);

    finishProcessing();
    env.dm().cycleFlags().listChanged = true;
    QueryPendingStatuses(env.dm());
    EXPECT_EQ(env.files()[0].queryStatus, "ABORTED");
    EXPECT_EQ(submissions(), 1);
    // Found by its bytes: the transaction's original request was asked for.
    int listings = 0;
    for (const std::string& line : navsim.logLines())
        listings += logField(line, "operation") == "queryTransactionList" ? 1 : 0;
    EXPECT_GE(listings, 1);
}

// 1.0 cannot see an invoice still being processed: past the settling time it is sent again. The
// authority refuses the second report for its number; the first one is the invoice's report,
// and no failure is shown.
TEST_F(SlowAuthority, A10InvoiceSentAgainWhileTheFirstWasProcessedEndsAsTheFirstReport)
{
    speak("1.0");
    takeInvoice("TW-1");
    navsim.control("/navsim/fault?operation=manageInvoice&kind=lost");
    SubmitPending(env.dm());
    makeDue();
    settle();
    SubmitPending(env.dm());
    const auto accepted = acceptedTransactions("TW-1");
    ASSERT_EQ(accepted.size(), 2u);
    EXPECT_EQ(env.files()[0].transactionId, accepted[1]);

    finishProcessing();
    env.dm().cycleFlags().listChanged = true;
    QueryPendingStatuses(env.dm());
    const auto row = env.files()[0];
    EXPECT_EQ(row.queryStatus, "DONE") << row.queryReplyXml.value_or("");
    EXPECT_EQ(row.transactionId, accepted[0]);
    std::vector<std::string> messages;
    while (auto message = env.dm().PendingMessages().pop())
        messages.push_back(*message);
    EXPECT_TRUE(messages.empty()) << messages.front();
    // The authority filed the first and refused the second.
    std::vector<std::string> outcomes;
    for (const std::string& line : navsim.logLines())
        if (logField(line, "operation") == "manageInvoice" && logField(line, "funcCode") == "OK")
            outcomes.push_back(line.substr(line.find("\"finalStatuses\":")));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].rfind("\"finalStatuses\":[\"DONE\"]", 0), 0u) << outcomes[0];
    EXPECT_EQ(outcomes[1].rfind("\"finalStatuses\":[\"ABORTED\"]", 0), 0u) << outcomes[1];
}

TEST_F(SubmissionTest, AClientKilledWhileTheAcceptanceIsOnItsWayAdoptsItAfterTheRestart)
{
    takeInvoice("KL-1");
    // The authority takes the invoice and holds the reply back; the client dies meanwhile.
    navsim.control("/navsim/fault?operation=manageInvoice&kind=delay&seconds=8");
    const std::string child =
        (std::filesystem::path(FISCORA_BINARY_DIR) / "tests" / "bin" / "pipeline_submission_child").string();
    const std::string programFolder = env.programFolder().string();
    const std::string keyFolder = env.keyFolder().string();
    char* argv[] = {const_cast<char*>(child.c_str()),
                    const_cast<char*>(programFolder.c_str()),
                    const_cast<char*>(keyFolder.c_str()),
                    nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv, environ), 0);

    nav::TInvoiceService observer;
    observer.ServerUri = navsim.baseUri();
    observer.ConnectionType = nav::TConnectionType::WinHTTP;
    observer.setCredentials(
        {kUser.login, kUser.password, kUser.signatureKey, kUser.exchangeKey, kUser.taxNumber});
    observer.setSoftwareIdentity({"FISCORA-TEST-00001", "Fiscora", "", "1.0", "", "", "HU", ""}, false);
    nav::TInvoiceService::StoredInvoice stored;
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    int status = 0;
    while (!(observer.queryInvoiceData("KL-1", stored) && stored.found)
           && std::chrono::steady_clock::now() < giveUp) {
        ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0)
            << "the submitting process ended by itself: " << status;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(stored.found);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_FALSE(env.files()[0].sendStatus);

    // The restarted client asks before it sends.
    SubmitPending(env.dm());
    EXPECT_EQ(env.files()[0].sendStatus, "OK");
    EXPECT_EQ(env.files()[0].transactionId, stored.transactionId);
    EXPECT_EQ(attemptRows(), 0);
    // navsim writes the held exchange's line when its reply leaves.
    while (acceptedTransactions("KL-1").empty() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(acceptedTransactions("KL-1"), std::vector<std::string>{stored.transactionId});
}

TEST_F(SubmissionTest, ARefusalOfTheRequestEndsTheInvoiceAndOneThatMayPassWaitsLongerEachTime)
{
    const struct
    {
        const char* fault;
        bool final;
        const char* reason;
    } cases[] = {
        {"status&status=413", true, "HTTP 413"},
        {"status&status=400", true, "HTTP 400"},
        {"status&status=401", false, "HTTP 401"},
        {"status&status=429", false, "HTTP 429"},
        {"error", false, "SIMULATED_ERROR"},
    };

    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string invoice = "RE-" + std::to_string(++number);
        takeInvoice(invoice);
        const int before = submissions();
        navsim.control(std::string("/navsim/fault?operation=manageInvoice&count=1&kind=") + c.fault);
        SubmitPending(env.dm());
        ASSERT_EQ(submissions(), before + 1);
        const auto row = env.files().back();
        const auto messages = env.dm().PendingMessages().snapshot();
        if (c.final) {
            EXPECT_EQ(row.sendStatus, "ERROR");
            ASSERT_FALSE(messages.empty());
            EXPECT_EQ(messages.back(),
                      "A NAV elutasította a(z) " + invoice + " számla beküldését: " + c.reason
                          + "\r\nA számla nem kerül újra beküldésre.");
            // Never sent again, also when another document wakes the pass up.
            makeDue();
            env.dm().cycleFlags().listChanged = true;
            SubmitPending(env.dm());
            EXPECT_EQ(submissions(), before + 1);
        } else {
            EXPECT_FALSE(row.sendStatus);
            // The next pass comes before the next try: nothing is sent.
            env.dm().cycleFlags().listChanged = true;
            SubmitPending(env.dm());
            EXPECT_EQ(submissions(), before + 1);
            EXPECT_FALSE(env.dm().cycleFlags().sendListEmpty);
            makeDue();
            SubmitPending(env.dm());
            EXPECT_EQ(env.files().back().sendStatus, "OK");
            EXPECT_EQ(acceptedTransactions(invoice).size(), 1u);
        }
        env.dm().PendingMessages().clear();
    }
}

TEST(SubmissionOutcome, WhatAReplyTellsOfTheInvoice)
{
    const struct
    {
        int status;
        const char* funcCode;
        const char* errorCode;
        bool accepted;
        bool readable;
        const char* transactionId;
        SendOutcome outcome;
    } cases[] = {
        {200, "OK", "", true, true, "T1", SendOutcome::Accepted},
        {200, "OK", "", true, true, "", SendOutcome::Unknown},
        {200, "ERROR", "SCHEMA_VIOLATION", false, true, "", SendOutcome::Refused},
        {200, "ERROR", "INVALID_INVOICE_XML", false, true, "", SendOutcome::Refused},
        {200, "ERROR", "INVALID_EXCHANGE_TOKEN", false, true, "", SendOutcome::RefusedForNow},
        {200, "ERROR", "OPERATION_FAILED", false, true, "", SendOutcome::RefusedForNow},
        {200, "", "", false, true, "", SendOutcome::Unknown},       // names it cannot read
        {200, "ERROR", "", false, false, "", SendOutcome::Unknown}, // not well-formed
        {500, "", "", false, true, "", SendOutcome::Unknown},
        {503, "", "", false, true, "", SendOutcome::Unknown},
        {0, "", "", false, true, "", SendOutcome::Unknown},
        {400, "", "", false, true, "", SendOutcome::Refused},
        {413, "", "", false, true, "", SendOutcome::Refused},
        {401, "", "", false, true, "", SendOutcome::RefusedForNow},
        {403, "", "", false, true, "", SendOutcome::RefusedForNow},
        {429, "", "", false, true, "", SendOutcome::RefusedForNow},
        // Refusals of version 3.0 explain themselves in an error reply.
        {400, "ERROR", "INVALID_REQUEST", false, true, "", SendOutcome::Refused},
        {400, "ERROR", "INVALID_REQUEST_VERSION", false, true, "", SendOutcome::Refused},
        {400, "ERROR", "INDEX_NOT_SEQUENTIAL", false, true, "", SendOutcome::Refused},
        {400, "ERROR", "INVALID_EXCHANGE_TOKEN", false, true, "", SendOutcome::RefusedForNow},
        {400, "ERROR", "INVALID_TIMESTAMP", false, true, "", SendOutcome::RefusedForNow},
        {400, "ERROR", "INVALID_REQUEST_SIGNATURE", false, true, "", SendOutcome::RefusedForNow},
        {401, "ERROR", "INVALID_SECURITY_USER", false, true, "", SendOutcome::RefusedForNow},
        {500, "ERROR", "OPERATION_FAILED", false, true, "", SendOutcome::Unknown},
    };

    for (const auto& c : cases) {
        nav::NavResult result;
        result.ResponseCode = c.status == 200 ? 200 : 500;
        result.HttpStatus = c.status;
        result.FuncCode = c.funcCode;
        result.ErrorCode = c.errorCode;
        result.ReplyXml = c.status == 200 ? "<reply/>" : "";
        if (c.status != 200 && *c.errorCode != '\0')
            result.RefusalXml = "<GeneralErrorResponse/>";
        EXPECT_EQ(classifySubmission(result, c.accepted, c.readable, c.transactionId), c.outcome)
            << c.status << " " << c.funcCode << " " << c.errorCode;
    }
}

} // namespace
} // namespace fiscora::client::pipeline
