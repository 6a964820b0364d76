/*
 * Checks the InvoiceData documents of the second builder, both for prepared invoices with known
 * answers and for a generated sample. A built document passes through the schema and then the
 * simulator's business rules, and for the prepared invoices single values are looked up by XPath
 * and compared with a table. When the builder returns null instead, the tests look at lastError
 * and at the recording port, which must hold the same text for the user. The prepared cases share
 * a fixture that creates and connects a database of their own for each test.
 */
#include <gtest/gtest.h>

#include "client/nav/schema_check.h"
#include "server/invoicexml/nav_online_invoice_data3.h"
#include "server/invoicexml/nav_online_invoice_xml.h"
#include "tests/server/invoicexml/invoicexml_test_support.h"
#include "tests/support/recording_user_port.h"
#include "tests/support/temp_dir.h"
#include "tools/navsim/business_rules3.h"

namespace fiscora::server::invoicexml {
namespace {

namespace fs = std::filesystem;

// The invoices of tests/data/invoicexml/invoices3.sql on an empty sample ERP database.
struct Erp3
{
    // Members are destroyed in reverse order: port and db go before dir, which holds the database
    // file. Keep dir declared first.
    test::TempDir dir;
    registry::Database db;
    test::RecordingUserPort port;

    Erp3()
    {
        test::SampleErpOptions options;
        // With no generated invoices, those of the SQL fixture are the ones the tests find under
        // their fixed ids.
        options.invoices = 0;
        options.fixtures.push_back(fs::path(FISCORA_TEST_DATA_DIR) / "invoicexml" / "invoices3.sql");
        test::createSampleErpDatabase(dir / "erp3.fdb", options);
        db.connect(test::embeddedParams(dir / "erp3.fdb"));
    }
};

// Returns the text of the first node the path matches, so with several lines or rates only the
// first is seen. A missing node gives "(none)", which keeps it apart from an element that is there
// but empty. pugixml compares names as written, prefix included: that is why the paths say
// base:taxpayerId, and why /InvoiceData needs no namespace set up.
std::string valueAt(const pugi::xml_document& document, const char* path)
{
    const pugi::xpath_node found = document.select_node(path);
    return found ? std::string(found.node().child_value()) : std::string("(none)");
}

// True for an element without content as well; what counts is that the node exists.
bool present(const pugi::xml_document& document, const char* path)
{
    return static_cast<bool>(document.select_node(path));
}

// Compares the parsed values, not the texts, so the table need not repeat how many decimals the
// builder writes. If either text does not parse, as with "(none)" from valueAt, the result is
// false and the expectation fails without dereferencing an empty value.
bool sameNumber(const std::string& a, const std::string& b)
{
    const auto x = registry::Decimal::parse(a);
    const auto y = registry::Decimal::parse(b);
    return x && y && *x == *y;
}

// Expected values worked out from the authority's interface description: a percentage is the
// rate as a fraction (27 % is 0.27), exemptions and out-of-scope supplies name a case code and a
// reason, a domestic reverse charge is the flag alone; DOMESTIC customers carry the Hungarian tax
// number (its pieces), OTHER ones a community VAT number or a third-state id, a private person
// neither name nor address.
struct Case3
{
    std::int64_t id;
    const char* status;      // customerVatStatus
    // Empty also means that the test requires customerVatData to be absent, as for 304 and 308.
    const char* vatDataPath; // below customerVatData; "" when there is no VAT data
    const char* vatDataValue;
    // Decides about customerAddress as well as customerName: the two are expected together or not
    // at all.
    bool nameSent;
    const char* rateChoice; // the child of lineVatRate and of vatRate
    // How it is compared depends on the row: as a number for a percentage, as the text of the
    // choice itself when there is no reason, else as the text of its case child.
    const char* rateValue;  // percentage, case code or "true"
    const char* reason;     // "" when there is none
    const char* exchangeRate;
    // Worked out with the full rate: 100 * 395.1234 = 39512.34, where a rate cut to 395.12 would
    // give 39512.00. Rows with rate 1 keep their 1000.
    const char* lineNetHuf;
};

// clang-format off
const Case3 kCases[] = {
    // id   status            customerVatData/...                                      value                   name   rate choice                 value    reason                                              rate        net HUF
    {301, "DOMESTIC",       "customerTaxNumber/base:taxpayerId",                      "12345678",             true,  "vatPercentage",            "0.27",  "",                                                 "1",        "1000"},
    {302, "DOMESTIC",       "customerTaxNumber/base:countyCode",                      "41",                   true,  "vatExemption",             "TAM",   "tárgyi adómentes",                                 "1",        "1000"},
    {303, "OTHER",          "communityVatNumber",                                     "DE123456789",          true,  "vatExemption",             "KBAET", "Közösségen belüli adómentes termékértékesítés",    "395.1234", "39512.34"},
    {304, "OTHER",          "",                                                       "",                     true,  "vatOutOfScope",            "ATK",   "ÁFA tv. hatályán kívüli",                          "1",        "1000"},
    {305, "DOMESTIC",       "customerTaxNumber/base:vatCode",                         "2",                    true,  "vatDomesticReverseCharge", "true",  "",                                                 "1",        "1000"},
    {306, "DOMESTIC",       "customerTaxNumber/base:taxpayerId",                      "10986754",             true,  "vatPercentage",            "0.27",  "",                                                 "1",        "1000"},
    {307, "OTHER",          "thirdStateTaxId",                                        "CHE-123.456.789 MWST", true,  "vatPercentage",            "0.05",  "",                                                 "1",        "1000"},
    {308, "PRIVATE_PERSON", "",                                                       "",                     false, "vatPercentage",            "0.27",  "",                                                 "1",        "1000"},
    {309, "DOMESTIC",       "customerTaxNumber/groupMemberTaxNumber/base:taxpayerId", "10986754",             true,  "vatPercentage",            "0.18",  "",                                                 "1",        "1000"},
    {313, "DOMESTIC",       "customerTaxNumber/base:taxpayerId",                      "12345678",             true,  "vatPercentage",            "0.25",  "",                                                 "1",        "1000"},
    {316, "DOMESTIC",       "customerTaxNumber/base:taxpayerId",                      "12345678",             true,  "vatPercentage",            "0.12",  "",                                                 "1",        "1000"},
    {317, "OTHER",          "communityVatNumber",                                     "ATU12345678",          true,  "vatExemption",             "KBAET", "Közösségen belüli adómentes termékértékesítés",    "395.1234", "39512.34"},
    {319, "DOMESTIC",       "customerTaxNumber/base:countyCode",                      "41",                   true,  "vatPercentage",            "0.27",  "",                                                 "1",        "1000"},
};

// clang-format on

TEST(InvoiceData3, EachVatKeyAndPartnerKindGivesTheAuthoritysChoicesValidAndAccepted)
{
    Erp3 erp;
    // One builder serves all rows, so anything it carried over from one invoice to the next would
    // show up as a wrong value in a later row.
    TNAVOnlineInvoiceData3 builder(erp.db, erp.port, "FiscoraServer");
    const std::string base = "/InvoiceData/invoiceMain/invoice/";
    for (const Case3& c : kCases) {
        SCOPED_TRACE("invoice " + std::to_string(c.id));
        const auto document = builder.BuildInvoice(c.id);
        ASSERT_NE(document, nullptr) << builder.lastError();
        const std::string xml = serializeInvoice(*document);

        // The result holds a problem text or nothing. The streamed *problem is evaluated only when
        // the expectation fails, that is, when there is a text to read.
        const auto problem = client::nav::schemaSet3().validate(xml);
        EXPECT_FALSE(problem) << *problem << "\n" << xml;
        tools::navsim::BusinessContext3 context;
        context.submissionDate = "2024-03-05";
        // Answers that no modification index has been used yet, so the rules see each document as
        // if nothing had been submitted before it.
        context.modificationIndexTaken = [](const std::string&, const std::string&) {
            return false;
        };
        // Any message fails the test here, whatever its result code; the generated sample further
        // down is held only to having no ERROR.
        for (const auto& message : tools::navsim::validateBusinessRules3(xml, context))
            ADD_FAILURE() << message.resultCode << " " << message.errorCode << ": " << message.message << "\n"
                          << xml;

        const std::string customer = base + "invoiceHead/customerInfo/";
        EXPECT_EQ(valueAt(*document, (customer + "customerVatStatus").c_str()), c.status);
        if (*c.vatDataPath != '\0')
            EXPECT_EQ(valueAt(*document, (customer + "customerVatData/" + c.vatDataPath).c_str()),
                      c.vatDataValue);
        else
            EXPECT_FALSE(present(*document, (customer + "customerVatData").c_str()));
        EXPECT_EQ(present(*document, (customer + "customerName").c_str()), c.nameSent);
        EXPECT_EQ(present(*document, (customer + "customerAddress").c_str()), c.nameSent);

        // The same choice has to appear in two places, at the line and in the summary by rate, so
        // both paths are built and go through the same checks.
        const std::string lineRate = base + "invoiceLines/line/lineAmountsNormal/lineVatRate/" + c.rateChoice;
        const std::string summaryRate =
            base + "invoiceSummary/summaryNormal/summaryByVatRate/vatRate/" + c.rateChoice;
        for (const std::string& rate : {lineRate, summaryRate}) {
            // This test has to come first: percentage rows have an empty reason too and would
            // otherwise fall into the next branch, where "0.27" is compared as text.
            if (std::string_view(c.rateChoice) == "vatPercentage") {
                EXPECT_TRUE(sameNumber(valueAt(*document, rate.c_str()), c.rateValue)) << rate;
            } else if (*c.reason == '\0') {
                // Reached by the reverse charge, whose element holds "true" directly and has no
                // case or reason below it.
                EXPECT_EQ(valueAt(*document, rate.c_str()), c.rateValue) << rate;
            } else {
                EXPECT_EQ(valueAt(*document, (rate + "/case").c_str()), c.rateValue) << rate;
                EXPECT_EQ(valueAt(*document, (rate + "/reason").c_str()), c.reason) << rate;
            }
        }
        EXPECT_TRUE(sameNumber(valueAt(*document, (base + "invoiceHead/invoiceDetail/exchangeRate").c_str()),
                               c.exchangeRate));
        EXPECT_TRUE(sameNumber(
            valueAt(
                *document,
                (base + "invoiceLines/line/lineAmountsNormal/lineNetAmountData/lineNetAmountHUF").c_str()),
            c.lineNetHuf));
    }
    // The port records what the user is told, so an empty list shows that no row was built with a
    // message on the side.
    EXPECT_TRUE(erp.port.messages().empty());
}

TEST(InvoiceData3, ElementsTheErpLacksAreLeftOutAndTheRateKeepsItsDecimals)
{
    Erp3 erp;
    TNAVOnlineInvoiceData3 builder(erp.db, erp.port, "FiscoraServer");
    const auto withoutPaymentDate = builder.BuildInvoice(316);
    ASSERT_NE(withoutPaymentDate, nullptr);
    EXPECT_FALSE(present(*withoutPaymentDate, "//paymentDate"));
    // 12 % of 1000. Compared as text, so the two decimals are checked along with the value.
    EXPECT_EQ(valueAt(*withoutPaymentDate, "//lineVatData/lineVatAmount"), "120.00");
    const auto exempt = builder.BuildInvoice(302);
    ASSERT_NE(exempt, nullptr);
    // The counterpart of invoice 316 above: the element is written when the ERP does have a
    // payment date, so its absence there is not just the builder never writing it.
    EXPECT_EQ(valueAt(*exempt, "//paymentDate"), "2024-03-16");
    EXPECT_FALSE(present(*exempt, "//lineVatData")); // no VAT amount beside an exemption
    const auto euro = builder.BuildInvoice(303);
    ASSERT_NE(euro, nullptr);
    // A text comparison on purpose, unlike sameNumber in the table test: it pins all four decimals
    // of the rate as written.
    EXPECT_EQ(valueAt(*euro, "//exchangeRate"), "395.1234");
}

// An invoice that the authority would refuse as the ERP holds it is not built; the user reads why.
TEST(InvoiceData3, WhatTheAuthorityWouldRefuseIsNotBuiltAndTheUserIsToldWhy)
{
    struct Refusal
    {
        std::int64_t id;
        // A piece of the Hungarian message that is enough to tell the reasons apart; the full text
        // is not pinned.
        const char* says;
    };

    // The first three are percentages that are refused (0, 15 and 20 %). 314 lacks an exchange
    // rate, 315 has the unknown key "X", and 318 is a reverse charge (FA) whose customer has no
    // Hungarian tax number.
    const Refusal kRefusals[] = {
        {310, "ÁFA-kulcsa (0 %)"},
        {311, "ÁFA-kulcsa (15 %)"},
        {312, "ÁFA-kulcsa (20 %)"},
        {314, "nincs megadva az árfolyam"},
        {315, "ÁFA-kulcsa (\"X\") ismeretlen"},
        {318, "fordított adózású (FA), de a vevőnek nincs magyar adószáma"},
    };
    Erp3 erp;
    TNAVOnlineInvoiceData3 builder(erp.db, erp.port, "FiscoraServer");
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE("invoice " + std::to_string(r.id));
        EXPECT_EQ(builder.BuildInvoice(r.id), nullptr);
        EXPECT_NE(builder.lastError().find(r.says), std::string::npos) << builder.lastError();
        // The message must also name the invoice by its number, which in this data ends in the id:
        // 310 is SZ-2024-00310.
        EXPECT_NE(builder.lastError().find("SZ-2024-00" + std::to_string(r.id)), std::string::npos);
        // Stops before back() is called on an empty list.
        ASSERT_FALSE(erp.port.messages().empty());
        // The caller and the user get the same text: the latest message equals lastError.
        EXPECT_EQ(erp.port.messages().back().text, builder.lastError());
    }
    // The builder goes on with the next invoice after a refusal.
    EXPECT_NE(builder.BuildInvoice(301), nullptr);
}

// Custom exemption cases of an ERP database replace the defaults.
TEST(InvoiceData3, ADatabasesOwnExemptionCasesAreWritten)
{
    Erp3 erp;
    std::vector<VatCase> cases = defaultVatCases();
    // Overwrites the first default entry whole, key included. Invoice 302, which gives TAM in the
    // table above, must now give AAM, so the outcome depends on the list handed to the builder.
    cases[0] = {.key = "M", .outOfScope = false, .caseCode = "AAM", .reason = "alanyi adómentes"};
    TNAVOnlineInvoiceData3 builder(erp.db, erp.port, "FiscoraServer", cases);
    const auto document = builder.BuildInvoice(302);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(valueAt(*document, "//lineVatRate/vatExemption/case"), "AAM");
    EXPECT_EQ(valueAt(*document, "//lineVatRate/vatExemption/reason"), "alanyi adómentes");
}

// Every invoice of a generated sample (every VAT key, every partner kind, modifications, foreign
// currency, advance pads, transport means) is either built valid and free of the authority's
// blocking errors, or not built with the user told why; never built with what the authority
// would refuse.
class GeneratedInvoices3 : public ::testing::TestWithParam<std::string>
{};

// With the sample's 3.0 keys and ids (erpdb --api 3.0) none is refused.
TEST_P(GeneratedInvoices3, EveryGeneratedInvoiceIsBuiltAcceptableOrRefusedWithItsReason)
{
    test::TempDir dir;
    test::SampleErpOptions options;
    options.invoices = 60;
    // The suite's parameter picks the kind of VAT keys and ids the sample is generated with.
    options.api = GetParam();
    test::createSampleErpDatabase(dir / "erp.fdb", options);
    registry::Database db;
    db.connect(test::embeddedParams(dir / "erp.fdb"));
    test::RecordingUserPort port;
    TNAVOnlineInvoiceData3 builder(db, port, "FiscoraServer");
    std::vector<std::int64_t> ids;
    {
        registry::Transaction tr(db);
        registry::ResultSet rs =
            registry::Statement(tr, "select id from inv$unprocessed_invoices(null, null)").open();
        while (rs.next())
            ids.push_back(rs["id"].asInteger());
    }
    // Makes sure the loop really runs over the whole sample; with no ids its checks would be
    // skipped.
    ASSERT_EQ(ids.size(), 60u);
    int built = 0;
    std::size_t refusals = 0;
    for (const std::int64_t id : ids) {
        SCOPED_TRACE("invoice " + std::to_string(id));
        const auto document = builder.BuildInvoice(id);
        if (!document) {
            EXPECT_FALSE(builder.lastError().empty());
            // Each refusal must add exactly one message. A message sent while building an accepted
            // invoice would also show, because the count would then be too high at the next
            // refusal.
            EXPECT_EQ(port.messages().size(), ++refusals);
            continue;
        }
        ++built;
        const std::string xml = serializeInvoice(*document);
        const auto problem = client::nav::schemaSet3().validate(xml);
        EXPECT_FALSE(problem) << *problem << "\n" << xml;
        tools::navsim::BusinessContext3 context;
        // The rules are told the operation that fits the document: one with an invoiceReference is
        // submitted as a modification, any other as a new invoice.
        context.operation = document->select_node("//invoiceReference") ? "MODIFY" : "CREATE";
        context.submissionDate = "2019-01-10";
        context.modificationIndexTaken = [](const std::string&, const std::string&) {
            return false;
        };
        for (const auto& message : tools::navsim::validateBusinessRules3(xml, context))
            EXPECT_NE(message.resultCode, "ERROR") << message.errorCode << ": " << message.message << "\n"
                                                   << xml;
    }
    // A builder that refused nearly everything would satisfy the loop, so a minimum of 20 out of
    // 60 has to be built.
    EXPECT_GE(built, 20);
    if (GetParam() == "3.0") {
        // front() is evaluated only on failure, when at least one refusal has been counted; it
        // then shows the first reason.
        EXPECT_EQ(refusals, 0u) << port.messages().front().text;
    }
}

INSTANTIATE_TEST_SUITE_P(SampleData,
                         GeneratedInvoices3,
                         ::testing::Values("1.0", "3.0"),
                         [](const auto& testInfo) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "3.0" cannot be used itself. Any value other than "3.0"
                             // becomes Api1Keys; a third one needs a name of its own, since names
                             // must be unique.
                             return testInfo.param == "3.0" ? "Api3Keys" : "Api1Keys";
                         });

} // namespace
} // namespace fiscora::server::invoicexml
