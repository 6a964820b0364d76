#include <map>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "client/nav/schema_check.h"
#include "client/pipeline/annulment_request.h"
#include "client/pipeline/invoice_cycle.h"
#include "client/pipeline/status_mirror.h"
#include "client/store/sqlite_db.h"
#include "client/web/status_queries.h"
#include "common/base64.h"
#include "tests/client/pipeline/cycle_fixture.h"
#include "tests/client/pipeline/pipeline_fixture.h"
#include "tests/support/json_line.h"
#include "tests/support/process.h"
#include "tools/navsim/navsim_process.h"

namespace fiscora::client::pipeline {
namespace {

using test::jsonField;
using tools::navsim::NavsimProcess;
using tools::navsim::SimUser;

const SimUser kUser = NavsimProcess::sampleUser("testuser1", "12345678");

class QuietView : public CycleView
{};

/// The cycle with SYSTEM / API_VERSION "3.0" against a navsim of its own.
class Cycle3Test : public fixture::CycleFixture
{
protected:
    Cycle3Test()
        : CycleFixture({.navsimUsers = {kUser},
                        .navsimArguments = {"--delays",
                                            "10,10",
                                            "--frozen-clock",
                                            "--warn-if",
                                            "WARNME",
                                            "--abort-if",
                                            "ABORTME",
                                            "--log-requests"},
                        .clientUsers = {kUser},
                        .apiVersion = "3.0"})
    {}

    void ticks(InvoiceCycle& cycle, int count)
    {
        for (int i = 0; i < count; ++i)
            cycle.tick();
    }

    // Checks every request of navsim's log against the 3.0 schema set (the log masks the password
    // hash: a hash of the same shape stands in for it); the count of requests per operation.
    std::map<std::string, int> validateCapturedRequests()
    {
        std::map<std::string, int> operations;
        for (const std::string& line : navsim.logLines()) {
            auto request = jsonField(line, "request");
            if (!request) {
                ADD_FAILURE() << "no request body in " << line;
                continue;
            }
            const std::regex masked("(passwordHash[^>]*>)\\*{128}<");
            EXPECT_TRUE(std::regex_search(*request, masked)) << *request;
            *request = std::regex_replace(*request, masked, "$1" + std::string(128, 'A') + "<");
            const auto problem = nav::schemaSet3().validate(*request);
            const std::string operation = jsonField(line, "operation").value_or("<absent>");
            EXPECT_FALSE(problem) << operation << ": " << problem.value_or("") << "\n" << *request;
            ++operations[operation];
        }
        return operations;
    }

    QuietView view;
};

TEST_F(Cycle3Test, ALostAcceptanceIsFoundInTheTransactionListAndEveryRequestIsValid)
{
    env.dropFile("C-12345678-1.xml", fixture::invoiceDocument("12345678", "LR-1"));
    navsim.control("/navsim/fault?operation=manageInvoice&kind=lost");
    InvoiceCycle cycle(env.dm(), view);
    cycle.tick();
    ASSERT_FALSE(env.files()[0].sendStatus);

    // The next try asks before it sends.
    navsim.control("/navsim/advance?seconds=25");
    {
        const auto guard = env.dm().lock();
        env.dm().db().exec("update submission_attempts set next_try = null");
    }
    env.dm().cycleFlags().listChanged = true;
    cycle.tick();
    const auto row = env.files()[0];
    EXPECT_EQ(row.sendStatus, "OK");
    EXPECT_EQ(row.transactionId.value_or("").size(), 16u);
    EXPECT_EQ(logOf("manageInvoice").size(), 1u);
    // The list since the attempt, then the transaction with its original request.
    EXPECT_EQ(validateCapturedRequests(),
              (std::map<std::string, int>{{"manageInvoice", 1},
                                          {"queryTransactionList", 1},
                                          {"queryTransactionStatus", 1},
                                          {"tokenExchange", 1}}));
}

TEST_F(Cycle3Test, TheAuthoritysReasonsReachTheBalloonTheJsonAnswerAndFiscoractl)
{
    runSampleInvoicesToTheirEnd();
    expectSampleReasonsInEveryView();
}

TEST_F(Cycle3Test, AStatusPassSendsOneQueryPerInvoiceAndNoTokenExchange)
{
    dropSampleInvoices();
    InvoiceCycle cycle(env.dm(), view);
    cycle.tick();
    ASSERT_EQ(logOf("tokenExchange").size(), 3u); // one per submission
    // Each status pass (every fifth tick) asks once per unfinished invoice, nothing more.
    std::size_t before = navsim.logLines().size();
    for (const int seconds : {0, 10, 10}) {
        navsim.control("/navsim/advance?seconds=" + std::to_string(seconds));
        ticks(cycle, 5);
        const std::vector<std::string> lines = navsim.logLines();
        ASSERT_GE(lines.size(), before);
        const std::vector<std::string> pass(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
        before += pass.size();
        ASSERT_EQ(pass.size(), 3u);
        for (const std::string& line : pass) {
            EXPECT_EQ(jsonField(line, "operation"), "queryTransactionStatus") << line;
            EXPECT_EQ(jsonField(line, "funcCode"), "OK") << line;
        }
    }
    expectSampleOutcomes();
    for (const auto& [number, row] : rowsByNumber())
        EXPECT_EQ(row.queryToken.value_or(""), "") << number;
}

TEST_F(Cycle3Test, DocumentsAreConvertedSubmittedAndFollowedToTheirFinalStatus)
{
    std::string noRate = fixture::invoiceDocument("12345678", "CY-4");
    noRate.replace(noRate.find("<currencyCode>HUF"), 17, "<currencyCode>EUR");
    dropSampleInvoices();
    env.dropFile("C-12345678-4.xml", noRate);
    InvoiceCycle cycle(env.dm(), view);

    cycle.tick();
    auto rows = rowsByNumber();
    ASSERT_EQ(rows.size(), 4u);
    for (const char* number : {"CY-1", "CY-2", "CY-3"}) {
        SCOPED_TRACE(number);
        const store::InvoiceFile& row = rows[number];
        EXPECT_EQ(row.sendStatus, "OK");
        EXPECT_EQ(row.transactionId.value_or("").size(), 16u);
        ASSERT_TRUE(row.sendXml);
        // The stored request is the 3.0 one, its password hash masked.
        EXPECT_TRUE(std::regex_search(
            *row.sendXml,
            std::regex("<common:passwordHash cryptoType=\"SHA-512\">\\*{128}</common:passwordHash>")))
            << *row.sendXml;
        EXPECT_NE(row.sendXml->find("<invoiceData>"), std::string::npos);
        // The drop folder's document stays 1.0 in the store.
        EXPECT_NE(row.file.find("http://schemas.nav.gov.hu/OSA/1.0/data"), std::string::npos);
    }
    // The document that cannot be converted is a wrong invoice with its reason, at once.
    const store::InvoiceFile& failed = rows["CY-4"];
    EXPECT_EQ(failed.sendStatus, "ERROR");
    EXPECT_EQ(failed.queryStatus, "ABORTED");
    EXPECT_NE(failed.queryReplyXml.value_or("").find("árfolyam"), std::string::npos);
    EXPECT_EQ(logOf("manageInvoice").size(), 3u);

    // Statuses: RECEIVED, PROCESSING, then DONE (with the warning) and ABORTED.
    ticks(cycle, 4);
    for (const char* number : {"CY-1", "CY-2", "CY-3"})
        EXPECT_EQ(rowsByNumber()[number].queryStatus, "RECEIVED") << number;
    navsim.control("/navsim/advance?seconds=10");
    ticks(cycle, 5);
    EXPECT_EQ(rowsByNumber()["CY-1"].queryStatus, "PROCESSING");
    navsim.control("/navsim/advance?seconds=10");
    ticks(cycle, 5);
    expectSampleOutcomes();
    EXPECT_EQ(rowsByNumber()["CY-4"].queryStatus, "ABORTED");

    // Nothing is sent again; every request went to the 3.0 service and passed its checks
    // (schema, password hash, signature, token).
    ticks(cycle, 10);
    EXPECT_EQ(logOf("manageInvoice").size(), 3u);
    EXPECT_EQ(logOf("queryTransactionStatus").size(), 9u);
    // The user was told once why the wrong invoice was not sent.
    int told = 0;
    for (const auto& balloon : env.port().balloons())
        told +=
            balloon.text.find("A(z) CY-4 számla nem küldhető be 3.0-s módban:") != std::string::npos ? 1 : 0;
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(env.dm().PendingMessages().snapshot().empty());
    for (const std::string& line : navsim.logLines()) {
        EXPECT_EQ(jsonField(line, "path").value_or("").rfind("/invoiceService/v3/", 0), 0u) << line;
        EXPECT_EQ(jsonField(line, "funcCode"), "OK") << line;
    }

    // Every request the client sent, as navsim received it, is valid against the 3.0 schema set:
    // submissions and status queries, a token exchange before each.
    EXPECT_EQ(validateCapturedRequests(),
              (std::map<std::string, int>{
                  {"manageInvoice", 3}, {"queryTransactionStatus", 9}, {"tokenExchange", 3}}));

    // The status table shows the wrong invoice like one the authority refused.
    const auto table = fixture::readWithDbfread(env.programFolder() / "FISCORA.DBF");
    const auto record = std::find_if(table.begin(), table.end(), [](const std::string& line) {
        return line.find(R"("INVOICENUM": "CY-4")") != std::string::npos;
    });
    ASSERT_NE(record, table.end());
    EXPECT_NE(record->find(R"("SENDSTATUS": "ERROR", "QRYSTATUS": "ABORTED")"), std::string::npos) << *record;
}

// ---- technical annulment ----

// The row of `command` for invoice number `number`.
store::InvoiceFile rowOf(fixture::PipelineEnv& env, std::string_view command, std::string_view number)
{
    for (const store::InvoiceFile& row : env.files())
        if (row.command == command && row.invoiceNumber == number)
            return row;
    ADD_FAILURE() << "no " << command << " row for " << number;
    return {};
}

// Two reported invoices, annulled with fiscoractl: each annulment waits for the taxpayer's
// approval, shown as its own state everywhere, then ends approved (DONE) or rejected.
TEST_F(Cycle3Test, AnAnnulmentFromFiscoractlWaitsForApprovalThenEndsApprovedOrRejected)
{
    env.dropFile("C-12345678-1.xml", fixture::invoiceDocument("12345678", "AN-1"));
    env.dropFile("C-12345678-2.xml", fixture::invoiceDocument("12345678", "AN-2"));
    env.dropFile("C-12345678-3.xml", fixture::invoiceDocument("12345678", "AN-3"));
    InvoiceCycle cycle(env.dm(), view);
    cycle.tick();
    const auto ctl = [&](std::vector<std::string> args) {
        return runCtl(std::move(args));
    };
    const std::string first = std::to_string(rowOf(env, "C", "AN-1").id);
    const std::string second = std::to_string(rowOf(env, "C", "AN-2").id);
    // Not reported yet.
    EXPECT_EQ(ctl({"annul", first, "--code", "ERRATIC_DATA", "--reason", "Rossz adat"}).exitCode, 1);
    navsim.control("/navsim/advance?seconds=25");
    ticks(cycle, 5);
    ASSERT_EQ(rowOf(env, "C", "AN-1").queryStatus, "DONE");

    struct Refusal
    {
        std::vector<std::string> args;
        std::string said;
    };

    for (const Refusal& refusal :
         {Refusal{{"annul", first, "--code", "WRONG_DATA", "--reason", "Rossz adat"}, "Ismeretlen"},
          Refusal{{"annul", first, "--code", "ERRATIC_DATA", "--reason", "  "}, "nem lehet üres"},
          Refusal{{"annul", "999", "--code", "ERRATIC_DATA", "--reason", "Rossz adat"}, "Nincs 999"}}) {
        const auto result = ctl(refusal.args);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find(refusal.said), std::string::npos) << result.output;
    }
    for (const std::string& id : {first, second}) {
        const auto result =
            ctl({"annul", id, "--code", "ERRATIC_INVOICE_NUMBER", "--reason", "Elírt sorszám"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
    }
    // A second annulment of an invoice whose annulment is on its way is refused here already.
    EXPECT_EQ(ctl({"annul", first, "--code", "ERRATIC_DATA", "--reason", "Újra"}).exitCode, 1);

    env.dm().cycleFlags().listChanged = true;
    cycle.tick();
    ASSERT_EQ(logOf("manageAnnulment").size(), 2u);
    EXPECT_EQ(rowOf(env, "A", "AN-1").sendStatus, "OK");
    navsim.control("/navsim/advance?seconds=25");
    ticks(cycle, 5);
    for (const char* number : {"AN-1", "AN-2"}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(rowOf(env, "A", number).queryStatus, "VERIFICATION_PENDING");
        // The invoice's JSON answer names its annulment after the fields it always had.
        const std::string json = web::GetInvoiceStatusJSON(env.dm(), "12345678", number);
        EXPECT_TRUE(json.ends_with("\"reasons\":[], \"annulment\":{\"id\":"
                                   + std::to_string(rowOf(env, "A", number).id)
                                   + ", \"query_status\":\"VERIFICATION_PENDING\"}}}"))
            << json;
    }
    const auto listed = ctl({"invoices"});
    EXPECT_NE(listed.output.find("\tAN-1\t"), std::string::npos);
    EXPECT_NE(listed.output.find("\tOK\tVERIFICATION_PENDING\t"), std::string::npos) << listed.output;

    // Still waiting at the next pass: asked again, nothing changes, the user was told once.
    ticks(cycle, 5);
    EXPECT_EQ(rowOf(env, "A", "AN-1").queryStatus, "VERIFICATION_PENDING");
    navsim.control("/navsim/annulment?transaction=" + rowOf(env, "A", "AN-1").transactionId.value_or("")
                   + "&decision=confirm");
    navsim.control("/navsim/annulment?transaction=" + rowOf(env, "A", "AN-2").transactionId.value_or("")
                   + "&decision=reject");
    ticks(cycle, 5);
    EXPECT_EQ(rowOf(env, "A", "AN-1").queryStatus, "DONE");
    EXPECT_EQ(rowOf(env, "A", "AN-2").queryStatus, "REJECTED");
    ticks(cycle, 5);
    EXPECT_EQ(logOf("manageAnnulment").size(), 2u);

    std::map<std::string, int> told;
    for (const auto& balloon : env.port().balloons())
        for (const char* words : {"jóváhagyásra vár", "jóváhagyták", "elutasították"})
            told[words] += balloon.text.find(words) != std::string::npos ? 1 : 0;
    EXPECT_EQ(
        told,
        (std::map<std::string, int>{{"jóváhagyásra vár", 2}, {"jóváhagyták", 1}, {"elutasították", 1}}));

    // The status table carries the states as the store does (records in intake order, which is
    // the folder's listing order).
    const auto table = fixture::readWithDbfread(env.programFolder() / "FISCORA.DBF");
    std::multiset<std::string> states;
    for (const std::string& line : table)
        if (line.find("\"INVOICENUM\": \"AN-") != std::string::npos) {
            const std::size_t start = line.find("\"QRYSTATUS\": \"") + 14;
            states.insert(line.substr(start, line.find('"', start) - start));
        }
    EXPECT_EQ(states, (std::multiset<std::string>{"DONE", "DONE", "DONE", "DONE", "REJECTED"}));
    EXPECT_EQ(validateCapturedRequests()["manageAnnulment"], 2);
}

// A manageAnnulment whose reply was lost is found in the transaction list: it is not sent again.
TEST_F(Cycle3Test, ALostAnnulmentReplyIsFoundAndTheAnnulmentGoesOnce)
{
    env.dropFile("C-12345678-1.xml", fixture::invoiceDocument("12345678", "AL-1"));
    InvoiceCycle cycle(env.dm(), view);
    cycle.tick();
    navsim.control("/navsim/advance?seconds=25");
    ticks(cycle, 5);
    requestAnnulment(env.dm(), rowOf(env, "C", "AL-1").id, "ERRATIC_DATA", "Hibás adatszolgáltatás");
    navsim.control("/navsim/fault?operation=manageAnnulment&kind=lost");
    env.dm().cycleFlags().listChanged = true;
    cycle.tick();
    ASSERT_FALSE(rowOf(env, "A", "AL-1").sendStatus);

    navsim.control("/navsim/advance?seconds=25");
    {
        const auto guard = env.dm().lock();
        env.dm().db().exec("update submission_attempts set next_try = null");
    }
    env.dm().cycleFlags().listChanged = true;
    cycle.tick();
    EXPECT_EQ(rowOf(env, "A", "AL-1").sendStatus, "OK");
    EXPECT_EQ(logOf("manageAnnulment").size(), 1u);
    ticks(cycle, 5);
    EXPECT_EQ(rowOf(env, "A", "AL-1").queryStatus, "VERIFICATION_PENDING");
}

// The authority's published 3.0 invoice data with the test user as its supplier, numbered `number`.
std::string invoiceData3(const std::string& number)
{
    std::string text = fiscora::test::readFile(std::filesystem::path(FISCORA_TEST_DATA_DIR) / "client" / "nav"
                                               / "api3" / "invoice-data.xml");
    text.replace(text.find("99999999"), 8, "12345678");
    text.replace(text.find("2021/000123"), 11, number);
    return text;
}

// Invoice data that an invoicing program writes in 3.0 goes out as it stands, once the schema set
// passes it; one that the schema set refuses is a wrong invoice at once.
TEST_F(Cycle3Test, InvoiceData30FromTheDropFolderIsSentAsItStands)
{
    std::string invalid = invoiceData3("CY-31");
    invalid.replace(invalid.find("<completenessIndicator>false"), 28, "<completenessIndicator>nem");
    env.dropFile("C-12345678-30.xml", invoiceData3("CY-30"));
    env.dropFile("C-12345678-31.xml", invalid);
    InvoiceCycle cycle(env.dm(), view);
    cycle.tick();

    auto rows = rowsByNumber();
    ASSERT_EQ(rows.size(), 2u);
    const store::InvoiceFile& sent = rows["CY-30"];
    EXPECT_EQ(sent.sendStatus, "OK");
    std::smatch payload;
    const std::string request = sent.sendXml.value_or("");
    ASSERT_TRUE(std::regex_search(request, payload, std::regex("<invoiceData>([^<]*)</invoiceData>")))
        << request;
    EXPECT_EQ(base64DecodeStrict(payload[1].str()), sent.file);
    const store::InvoiceFile& wrong = rows["CY-31"];
    EXPECT_EQ(wrong.sendStatus, "ERROR");
    EXPECT_EQ(wrong.queryStatus, "ABORTED");
    EXPECT_NE(wrong.queryReplyXml.value_or("").find("nem felel meg a sémának"), std::string::npos);
    EXPECT_EQ(logOf("manageInvoice").size(), 1u);

    navsim.control("/navsim/advance?seconds=25");
    ticks(cycle, 5);
    EXPECT_EQ(rowsByNumber()["CY-30"].queryStatus, "DONE");
    EXPECT_EQ(validateCapturedRequests()["manageInvoice"], 1);
}

/// The cycle in version 1.0 meets 3.0 invoice data in the drop folder.
class Cycle10With30DataTest : public fixture::CycleFixture
{
protected:
    Cycle10With30DataTest()
        : CycleFixture(
            {.navsimUsers = {kUser}, .navsimArguments = {}, .clientUsers = {kUser}, .apiVersion = "1.0"})
    {}

    QuietView view;
};

TEST_F(Cycle10With30DataTest, InvoiceData30IsAWrongInvoiceInVersion10)
{
    env.dropFile("C-12345678-30.xml", invoiceData3("CY-30"));
    env.dropFile("C-12345678-1.xml", fixture::invoiceDocument("12345678", "CY-1"));
    InvoiceCycle cycle(env.dm(), view);
    cycle.tick();
    auto rows = rowsByNumber();
    EXPECT_EQ(rows["CY-1"].sendStatus, "OK");
    EXPECT_EQ(rows["CY-30"].sendStatus, "ERROR");
    EXPECT_EQ(rows["CY-30"].queryStatus, "ABORTED");
    EXPECT_NE(rows["CY-30"].queryReplyXml.value_or("").find("3.0-s számlaadat"), std::string::npos);
    EXPECT_EQ(logOf("manageInvoice").size(), 1u);
    int told = 0;
    for (const auto& balloon : env.port().balloons())
        told +=
            balloon.text.find("A(z) CY-30 számla nem küldhető be 1.0-s módban:") != std::string::npos ? 1 : 0;
    EXPECT_EQ(told, 1);
}

} // namespace
} // namespace fiscora::client::pipeline
