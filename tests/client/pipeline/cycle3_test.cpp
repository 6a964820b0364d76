#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "client/nav/schema_check.h"
#include "client/pipeline/invoice_cycle.h"
#include "client/pipeline/mirror_sync.h"
#include "client/pipeline/status_mirror.h"
#include "client/store/settings_keys.h"
#include "client/store/sqlite_db.h"
#include "tests/client/pipeline/pipeline_fixture.h"
#include "tools/navsim/navsim_process.h"

namespace fiscora::client::pipeline {
namespace {

using fixture::PipelineEnv;
using tools::navsim::NavsimProcess;
using tools::navsim::SimUser;

const SimUser kUser = NavsimProcess::sampleUser("testuser1", "12345678");

class QuietView : public CycleView
{};

std::string logField(const std::string& line, const std::string& name)
{
    const std::regex pattern("\"" + name + "\":\"([^\"]*)\"");
    std::smatch match;
    return std::regex_search(line, match, pattern) ? match[1].str() : std::string("<absent>");
}

// A string field of a request-log line with its JSON escapes undone; nullopt when absent.
std::optional<std::string> jsonText(const std::string& line, const std::string& name)
{
    const std::string key = "\"" + name + "\":\"";
    const auto at = line.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    std::string text;
    for (auto i = at + key.size(); i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            text += line[i];
            continue;
        }
        const char escaped = line[++i];
        if (escaped == 'n')
            text += '\n';
        else if (escaped == 'r')
            text += '\r';
        else if (escaped == 't')
            text += '\t';
        else if (escaped == 'u' && i + 4 < line.size()) {
            text += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
            i += 4;
        } else
            text += escaped;
    }
    return text;
}

int countOf(const NavsimProcess& navsim, std::string_view operation)
{
    int count = 0;
    for (const std::string& line : navsim.logLines())
        count += logField(line, "operation") == operation ? 1 : 0;
    return count;
}

/// The cycle with SYSTEM / API_VERSION "3.0" against a navsim of its own.
class Cycle3Test : public ::testing::Test
{
protected:
    Cycle3Test()
        : env(PipelineEnv::Options{.statusMirror = true, .technicalUser = false})
        , navsim(env.programFolder(),
                 NavsimProcess::Options{
                     {kUser},
                     {"--delays", "10,10", "--warn-if", "WARNME", "--abort-if", "ABORTME", "--log-requests"},
                     120})
    {
        ::setenv("SSL_CERT_FILE", navsim.caFile().c_str(), 1);
        env.dm().setServerUri(navsim.baseUri());
        if (!env.dm().setTextSetting(store::SettingId::ApiVersion, "3.0"))
            throw std::runtime_error("API_VERSION was not stored");
        env.saveUsers({fixture::technicalUser(
            kUser.taxNumber, kUser.login, kUser.password, kUser.signatureKey, kUser.exchangeKey)});
        if (!StartStatusMirror(env.dm()))
            throw std::runtime_error("the status table did not start");
    }

    ~Cycle3Test() override { ::unsetenv("SSL_CERT_FILE"); }

    std::map<std::string, store::InvoiceFile> rowsByNumber()
    {
        std::map<std::string, store::InvoiceFile> rows;
        for (auto& row : env.files())
            rows[row.invoiceNumber] = row;
        return rows;
    }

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
            auto request = jsonText(line, "request");
            if (!request) {
                ADD_FAILURE() << "no request body in " << line;
                continue;
            }
            const std::regex masked("(passwordHash[^>]*>)\\*{128}<");
            EXPECT_TRUE(std::regex_search(*request, masked)) << *request;
            *request = std::regex_replace(*request, masked, "$1" + std::string(128, 'A') + "<");
            const auto problem = nav::schemaSet3().validate(*request);
            EXPECT_FALSE(problem) << logField(line, "operation") << ": " << problem.value_or("") << "\n"
                                  << *request;
            ++operations[logField(line, "operation")];
        }
        return operations;
    }

    PipelineEnv env;
    NavsimProcess navsim;
    QuietView view;
};

TEST_F(Cycle3Test, ALostAcceptanceIsFoundWithQueryInvoiceDataOfVersion3AndEveryRequestIsValid)
{
    env.dropFile("C-12345678-1.xml", fixture::invoiceDocument("12345678", "LR-1"));
    navsim.control("/navsim/fault?operation=manageInvoice&kind=lost");
    InvoiceCycle cycle(env.dm(), view);
    cycle.tick();
    ASSERT_FALSE(env.files()[0].sendStatus);

    // Once navsim has finished the invoice, the next try asks before it sends.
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
    EXPECT_EQ(countOf(navsim, "manageInvoice"), 1);
    EXPECT_EQ(
        validateCapturedRequests(),
        (std::map<std::string, int>{{"manageInvoice", 1}, {"queryInvoiceData", 1}, {"tokenExchange", 1}}));
}

TEST_F(Cycle3Test, DocumentsAreConvertedSubmittedAndFollowedToTheirFinalStatus)
{
    std::string noRate = fixture::invoiceDocument("12345678", "CY-4");
    noRate.replace(noRate.find("<currencyCode>HUF"), 17, "<currencyCode>EUR");
    env.dropFile("C-12345678-1.xml", fixture::invoiceDocument("12345678", "CY-1"));
    env.dropFile("C-12345678-2.xml", fixture::invoiceDocument("12345678", "CY-2", " WARNME"));
    env.dropFile("C-12345678-3.xml", fixture::invoiceDocument("12345678", "CY-3", " ABORTME"));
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
    EXPECT_EQ(countOf(navsim, "manageInvoice"), 3);

    // Statuses: RECEIVED, PROCESSING, then DONE (with the warning) and ABORTED.
    ticks(cycle, 4);
    for (const char* number : {"CY-1", "CY-2", "CY-3"})
        EXPECT_EQ(rowsByNumber()[number].queryStatus, "RECEIVED") << number;
    navsim.control("/navsim/advance?seconds=10");
    ticks(cycle, 5);
    EXPECT_EQ(rowsByNumber()["CY-1"].queryStatus, "PROCESSING");
    navsim.control("/navsim/advance?seconds=10");
    ticks(cycle, 5);
    rows = rowsByNumber();
    EXPECT_EQ(rows["CY-1"].queryStatus, "DONE");
    EXPECT_EQ(rows["CY-1"].warning, 0);
    EXPECT_EQ(rows["CY-2"].queryStatus, "DONE");
    EXPECT_EQ(rows["CY-2"].warning, 1);
    EXPECT_EQ(rows["CY-3"].queryStatus, "ABORTED");
    EXPECT_EQ(rows["CY-4"].queryStatus, "ABORTED");

    // Nothing is sent again; every request went to the 3.0 service and passed its checks
    // (schema, password hash, signature, token).
    ticks(cycle, 10);
    EXPECT_EQ(countOf(navsim, "manageInvoice"), 3);
    EXPECT_EQ(countOf(navsim, "queryTransactionStatus"), 9);
    // The user was told once why the wrong invoice was not sent.
    int told = 0;
    for (const auto& balloon : env.port().balloons())
        told +=
            balloon.text.find("A(z) CY-4 számla nem küldhető be 3.0-s módban:") != std::string::npos ? 1 : 0;
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(env.dm().PendingMessages().snapshot().empty());
    for (const std::string& line : navsim.logLines()) {
        EXPECT_EQ(logField(line, "path").rfind("/invoiceService/v3/", 0), 0u) << line;
        EXPECT_EQ(logField(line, "funcCode"), "OK") << line;
    }

    // Every request the client sent, as navsim received it, is valid against the 3.0 schema set:
    // submissions and status queries, a token exchange before each.
    EXPECT_EQ(validateCapturedRequests(),
              (std::map<std::string, int>{
                  {"manageInvoice", 3}, {"queryTransactionStatus", 9}, {"tokenExchange", 12}}));

    // The status table shows the wrong invoice like one the authority refused.
    const auto table = fixture::readWithDbfread(env.programFolder() / "FISCORA.DBF");
    const auto record = std::find_if(table.begin(), table.end(), [](const std::string& line) {
        return line.find(R"("INVOICENUM": "CY-4")") != std::string::npos;
    });
    ASSERT_NE(record, table.end());
    EXPECT_NE(record->find(R"("SENDSTATUS": "ERROR", "QRYSTATUS": "ABORTED")"), std::string::npos) << *record;
}

} // namespace
} // namespace fiscora::client::pipeline
