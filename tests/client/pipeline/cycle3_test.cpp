#include <map>
#include <optional>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "client/nav/schema_check.h"
#include "client/pipeline/invoice_cycle.h"
#include "client/pipeline/status_mirror.h"
#include "client/store/sqlite_db.h"
#include "common/base64.h"
#include "tests/client/pipeline/cycle_fixture.h"
#include "tests/client/pipeline/pipeline_fixture.h"
#include "tests/support/json_line.h"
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
