/*
 * Checks the business validation of version 3.0 invoice data, one small document per rule or
 * limit. A test lists cases; a case changes a `Doc` that is otherwise without findings, and
 * `runCases` renders it to XML, checks it against the schema and compares the sorted result codes
 * with the expected ones. Dates are measured from a fixed submission date, so the outcome does not
 * depend on the day of the run. The last two tests skip the schema check: one feeds malformed and
 * oversized text, the other a sample file.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "tools/navsim/business_rules3.h"
#include "tools/navsim/xml_schema.h"

namespace fiscora::tools::navsim {
namespace {

const XmlSchema& schemaSet()
{
    // Static, so the schema files are loaded once, at the first case, and shared by the later
    // ones.
    static const XmlSchema schema(std::filesystem::path(FISCORA_SOURCE_DIR) / "client" / "nav" / "xsd-3.0"
                                  / "schema-set.xsd");
    return schema;
}

// Uses the `base:` prefix that `Doc::text` declares on the root element. It must stay above
// kDomestic, whose initialization reads it: constants in one file are initialized from top to
// bottom.
const std::string kAddress = "<base:simpleAddress><base:countryCode>HU</base:countryCode>"
                             "<base:postalCode>1111</base:postalCode><base:city>Budapest</base:city>"
                             "<base:additionalAddressDetail>Fő utca 1.</base:additionalAddressDetail>"
                             "</base:simpleAddress>";

// The default customer of `Doc`: a Hungarian tax number, name and address, which by itself draws
// no finding.
const std::string kDomestic = "<customerVatStatus>DOMESTIC</customerVatStatus><customerVatData>"
                              "<customerTaxNumber><base:taxpayerId>99887764</base:taxpayerId>"
                              "<base:vatCode>2</base:vatCode><base:countyCode>02</base:countyCode>"
                              "</customerTaxNumber></customerVatData><customerName>Vevő Kft</customerName>"
                              "<customerAddress>"
                              + kAddress + "</customerAddress>";

// A customer of status OTHER. An empty `vatData` leaves out the whole customerVatData element
// instead of writing an empty one, and the address can be left out for the case that expects it to
// be missed.
std::string other(const std::string& vatData, bool withAddress = true)
{
    return "<customerVatStatus>OTHER</customerVatStatus>"
           + (vatData.empty() ? std::string() : "<customerVatData>" + vatData + "</customerVatData>")
           + "<customerName>Abroad GmbH</customerName>"
           + (withAddress ? "<customerAddress>" + kAddress + "</customerAddress>" : std::string());
}

const std::string kPrivate = "<customerVatStatus>PRIVATE_PERSON</customerVatStatus>";

// The rate is passed as text, so a case can tell 0 from 0.0000 in writing though both are the same
// number.
std::string percentage(const char* rate)
{
    return std::string("<vatPercentage>") + rate + "</vatPercentage>";
}

std::string exemption(const char* code)
{
    return std::string("<vatExemption><case>") + code + "</case><reason>ok</reason></vatExemption>";
}

std::string outOfScope(const char* code)
{
    return std::string("<vatOutOfScope><case>") + code + "</case><reason>ok</reason></vatOutOfScope>";
}

const std::string kReverseCharge = "<vatDomesticReverseCharge>true</vatDomesticReverseCharge>";

// Writes cents with two decimals: 10000 gives 100.00 and -5 gives -0.05. The sign is taken off
// first, because the remainder of a negative number is negative and a value under one unit would
// lose its sign in the division.
std::string money(long long cents)
{
    const char* sign = cents < 0 ? "-" : "";
    cents = cents < 0 ? -cents : cents;
    const std::string fraction = std::to_string(cents % 100);
    return sign + std::to_string(cents / 100) + "." + (fraction.size() < 2 ? "0" : "") + fraction;
}

// An aggregate that the cases fill by position, so the order of the fields matters: mark, net,
// VAT, number, line operation. A `{}` in the fourth place keeps the automatic line number when
// only the operation is to be given.
struct LineSpec
{
    std::string mark;
    long long net; // cents
    long long vat;
    // Empty means the line's position, counted from 1.
    std::string number = {};
    // Empty leaves out the lineModificationReference element, as an invoice that modifies nothing
    // requires.
    std::string lineOperation = {};
};

// A small invoice data document; every amount in HUF is the amount times `hufFactor`. The
// summary has one rate per line (unless `summaryMark` replaces the first one's mark) and its
// totals are the sums of the rates.
struct Doc
{
    std::string number = "T-1";
    // Fifteen days before the submission date that `findings` uses.
    std::string issue = "2026-12-01";
    std::string delivery = "2026-11-30";
    std::string currency = "HUF";
    std::string exchangeRate = "1";
    // Kept apart from `exchangeRate`, which is only text in the document. A case that changes the
    // rate sets both if the HUF amounts are to follow it.
    long long hufFactor = 1;
    std::string customer = kDomestic;
    std::string reference; // the invoiceReference's children
    bool complete = false;
    // One line of 100.00 net with 27.00 VAT, exactly 27 %.
    std::vector<LineSpec> lines{{percentage("0.27"), 10000, 2700}};
    std::string summaryMark;
    // Cents added to the first rate of the summary, never to the lines. The totals include them,
    // so the summary still agrees with itself and differs only from the lines or from the rate.
    long long summaryNetDelta = 0;
    long long summaryVatDelta = 0;

    // Renders the document in the element order of the schema. Texts are inserted as they stand,
    // without escaping, so the fields must hold valid XML content.
    std::string text() const
    {
        std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                        "<InvoiceData xmlns=\"http://schemas.nav.gov.hu/OSA/3.0/data\" "
                        "xmlns:base=\"http://schemas.nav.gov.hu/OSA/3.0/base\"><invoiceNumber>"
                        + number + "</invoiceNumber><invoiceIssueDate>" + issue
                        + "</invoiceIssueDate><completenessIndicator>" + (complete ? "true" : "false")
                        + "</completenessIndicator><invoiceMain><invoice>";
        if (!reference.empty())
            x += "<invoiceReference>" + reference + "</invoiceReference>";
        x += "<invoiceHead><supplierInfo><supplierTaxNumber><base:taxpayerId>12345678</base:taxpayerId>"
             "<base:vatCode>2</base:vatCode><base:countyCode>41</base:countyCode></supplierTaxNumber>"
             "<supplierName>Eladó Kft</supplierName><supplierAddress>"
             + kAddress + "</supplierAddress></supplierInfo><customerInfo>" + customer
             + "</customerInfo><invoiceDetail><invoiceCategory>NORMAL</invoiceCategory><invoiceDeliveryDate>"
             + delivery + "</invoiceDeliveryDate><currencyCode>" + currency + "</currencyCode><exchangeRate>"
             + exchangeRate
             + "</exchangeRate><invoiceAppearance>PAPER</invoiceAppearance></invoiceDetail></invoiceHead>"
               "<invoiceLines><mergedItemIndicator>false</mergedItemIndicator>";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const LineSpec& l = lines[i];
            // The same number goes into lineNumber and lineNumberReference, so a case that changes
            // it keeps the two equal.
            const std::string lineNumber = l.number.empty() ? std::to_string(i + 1) : l.number;
            x += "<line><lineNumber>" + lineNumber + "</lineNumber>";
            if (!l.lineOperation.empty())
                x += "<lineModificationReference><lineNumberReference>" + lineNumber
                     + "</lineNumberReference><lineOperation>" + l.lineOperation
                     + "</lineOperation></lineModificationReference>";
            x += "<lineExpressionIndicator>false</lineExpressionIndicator><lineDescription>Áru</"
                 "lineDescription>"
                 "<lineAmountsNormal><lineNetAmountData><lineNetAmount>"
                 + money(l.net) + "</lineNetAmount><lineNetAmountHUF>" + money(l.net * hufFactor)
                 + "</lineNetAmountHUF></lineNetAmountData><lineVatRate>" + l.mark
                 + "</lineVatRate><lineVatData><lineVatAmount>" + money(l.vat)
                 + "</lineVatAmount><lineVatAmountHUF>" + money(l.vat * hufFactor)
                 + "</lineVatAmountHUF></lineVatData></lineAmountsNormal></line>";
        }
        x += "</invoiceLines><invoiceSummary><summaryNormal>";
        // Summed from the rates after the deltas, not from the lines.
        long long net = 0;
        long long vat = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const LineSpec& l = lines[i];
            // With a VAT delta of 110 the default line of 27.00 becomes 28.10 in the summary; the
            // VAT total is then 28.10 and the gross total 128.10.
            const long long rateNet = l.net + (i == 0 ? summaryNetDelta : 0);
            const long long rateVat = l.vat + (i == 0 ? summaryVatDelta : 0);
            net += rateNet;
            vat += rateVat;
            x += "<summaryByVatRate><vatRate>" + (i == 0 && !summaryMark.empty() ? summaryMark : l.mark)
                 + "</vatRate><vatRateNetData><vatRateNetAmount>" + money(rateNet)
                 + "</vatRateNetAmount><vatRateNetAmountHUF>" + money(rateNet * hufFactor)
                 + "</vatRateNetAmountHUF></vatRateNetData><vatRateVatData><vatRateVatAmount>"
                 + money(rateVat) + "</vatRateVatAmount><vatRateVatAmountHUF>" + money(rateVat * hufFactor)
                 + "</vatRateVatAmountHUF></vatRateVatData></summaryByVatRate>";
        }
        x += "<invoiceNetAmount>" + money(net) + "</invoiceNetAmount><invoiceNetAmountHUF>"
             + money(net * hufFactor) + "</invoiceNetAmountHUF><invoiceVatAmount>" + money(vat)
             + "</invoiceVatAmount><invoiceVatAmountHUF>" + money(vat * hufFactor)
             + "</invoiceVatAmountHUF></summaryNormal><summaryGrossData><invoiceGrossAmount>"
             + money(net + vat) + "</invoiceGrossAmount><invoiceGrossAmountHUF>"
             + money((net + vat) * hufFactor)
             + "</invoiceGrossAmountHUF></summaryGrossData></invoiceSummary></invoice></invoiceMain></"
               "InvoiceData>";
        return x;
    }
};

// The children of invoiceReference, pointing to T-0, the original invoice for which `findings`
// knows a used index.
std::string reference(const char* index, bool withoutMaster = false)
{
    return std::string("<originalInvoiceNumber>T-0</originalInvoiceNumber><modifyWithoutMaster>")
           + (withoutMaster ? "true" : "false") + "</modifyWithoutMaster><modificationIndex>" + index
           + "</modificationIndex>";
}

// Starts from the default document, so a case shows only what differs from a faultless invoice.
Doc with(std::function<void(Doc&)> change)
{
    Doc doc;
    change(doc);
    return doc;
}

// A document with the reference and line operation that a modification needs. Both are set before
// `change` runs, which may therefore override them; a change that assigns a whole line must give
// CREATE again, or the operation is lost. The case must also name MODIFY or STORNO as its
// operation, since the document does not carry it.
Doc modification(std::function<void(Doc&)> change, const char* index = "1")
{
    Doc doc;
    doc.reference = reference(index);
    doc.lines[0].lineOperation = "CREATE";
    change(doc);
    return doc;
}

// Reduces the messages to result and error code. Sorting makes the order of the checks irrelevant,
// while duplicates stay: a rule broken on the line and in the summary counts twice.
std::vector<std::string> findings(const Doc& doc, const std::string& operation)
{
    const BusinessContext3 context{
        .operation = operation,
        .submissionDate = "2026-12-16",
        .modificationIndexTaken = [](const std::string& original, const std::string& index) {
            // Only index 7 of T-0 counts as used, so every other index in the cases is free.
            return original == "T-0" && index == "7";
        }};
    std::vector<std::string> codes;
    for (const ValidationMessage& m : validateBusinessRules3(doc.text(), context))
        codes.push_back(m.resultCode + " " + m.errorCode);
    std::sort(codes.begin(), codes.end());
    return codes;
}

struct Case
{
    const char* name;
    Doc doc;
    std::vector<std::string> expected; // "ERROR CODE" or "WARN CODE", sorted
    // What the document is submitted as. It reaches the validation through the context and is not
    // part of the XML.
    std::string operation = "CREATE";
};

void runCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        // Names the case in a failure message, as all cases share the assertions below. A document
        // that fails the schema check ends the whole list, because ASSERT returns from this
        // function.
        SCOPED_TRACE(c.name);
        // Every case is schema-valid: what it shows is the business validation alone.
        ASSERT_EQ(schemaSet().validate(c.doc.text()), std::nullopt) << c.doc.text();
        std::vector<std::string> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        // Compares the full lists, so a finding too many fails a case as much as a missing one.
        EXPECT_EQ(findings(c.doc, c.operation), expected);
    }
}

// Allowed rates: 5, 7, 12, 18, 27 %; 20 and 25 % only for deliveries before 2013 or in a
// modification; 0 % and 15 % never (the table of blocking validations, INVALID_VAT_DATA).
TEST(NavsimBusinessRules3, VatPercentagesByDeliveryDateAndOperation)
{
    runCases({
        {"27 %", Doc{}, {}},
        {"5 %",
         with([](Doc& d) {
             d.lines = {{percentage("0.05"), 10000, 500}};
         }),
         {}},
        {"0 % is never allowed",
         with([](Doc& d) {
             // The mark stands on the line and in the summary by rate, so the same code is
             // expected twice.
             d.lines = {{percentage("0"), 10000, 0}};
         }),
         {"ERROR INVALID_VAT_DATA", "ERROR INVALID_VAT_DATA"}},
        {"0.0 written with decimals is the same 0",
         with([](Doc& d) {
             // Shows that the rate is compared as a number and not as text.
             d.lines = {{percentage("0.0000"), 10000, 0}};
         }),
         {"ERROR INVALID_VAT_DATA", "ERROR INVALID_VAT_DATA"}},
        {"25 % before 2013",
         with([](Doc& d) {
             // The last day on which 25 % is allowed; the next case is delivered one day later and
             // is refused.
             d.delivery = "2012-12-31";
             d.lines = {{percentage("0.25"), 10000, 2500}};
         }),
         {}},
        {"25 % from 2013",
         with([](Doc& d) {
             d.delivery = "2013-01-01";
             d.lines = {{percentage("0.25"), 10000, 2500}};
         }),
         {"ERROR INVALID_VAT_DATA", "ERROR INVALID_VAT_DATA"}},
        {"20 % in a modification of today",
         modification([](Doc& d) {
             // The delivery date remains 2026-11-30, so it is the operation MODIFY alone that lets
             // 20 % pass. The line is assigned whole and so repeats CREATE.
             d.lines[0] = {percentage("0.2"), 10000, 2000, {}, "CREATE"};
         }),
         {},
         "MODIFY"},
        {"15 % not even before 2013",
         with([](Doc& d) {
             d.delivery = "2012-06-30";
             d.lines = {{percentage("0.15"), 10000, 1500}};
         }),
         {"ERROR INVALID_VAT_DATA", "ERROR INVALID_VAT_DATA"}},
    });
}

// Case codes of exemption and out-of-scope marks, and the customer they go with.
TEST(NavsimBusinessRules3, ExemptionAndOutOfScopeCodes)
{
    runCases({
        {"TAM to a domestic customer",
         with([](Doc& d) {
             d.lines = {{exemption("TAM"), 10000, 0}};
         }),
         {}},
        {"free text is no case",
         with([](Doc& d) {
             // Line and summary have codes of their own here, unlike the percentages, where one
             // code appears twice.
             d.lines = {{exemption("Adómentes"), 10000, 0}};
         }),
         {"ERROR INVALID_LINE_VAT_EXEMPTION_CODE", "ERROR INVALID_SUMMARY_VAT_EXEMPTION_CODE"}},
        {"UNKNOWN in an invoice",
         with([](Doc& d) {
             d.lines = {{exemption("UNKNOWN"), 10000, 0}};
         }),
         {"ERROR INVALID_LINE_VAT_EXEMPTION_CODE", "ERROR INVALID_SUMMARY_VAT_EXEMPTION_CODE"}},
        {"UNKNOWN in a modification without master",
         modification([](Doc& d) {
             // The second argument sets modifyWithoutMaster to true, which makes the UNKNOWN
             // refused in the case before acceptable.
             d.reference = reference("1", true);
             d.lines[0] = {exemption("UNKNOWN"), 10000, 0, {}, "CREATE"};
         }),
         {},
         "MODIFY"},
        {"exempt line with VAT",
         with([](Doc& d) {
             // The 27.00 VAT stands in line and summary alike, so the sums agree and only the
             // exemption with VAT is reported, once for each place.
             d.lines = {{exemption("TAM"), 10000, 2700}};
         }),
         {"WARN INCORRECT_LINE_DATA_VAT_EXEMPTION_NORMAL",
          "WARN INCORRECT_SUMMARY_DATA_VAT_EXEMPTION_NORMAL"}},
        {"out-of-scope code unknown",
         with([](Doc& d) {
             d.lines = {{outOfScope("KIVUL"), 10000, 0}};
         }),
         {"ERROR INVALID_LINE_VAT_OUT_OF_SCOPE_CODE", "ERROR INVALID_SUMMARY_VAT_OUT_OF_SCOPE_CODE"}},
        {"ATK",
         with([](Doc& d) {
             d.lines = {{outOfScope("ATK"), 10000, 0}};
         }),
         {}},
        {"KBAET to a domestic taxpayer",
         with([](Doc& d) {
             // The customer is the default domestic one. The next case changes nothing but the
             // customer and expects no finding.
             d.lines = {{exemption("KBAET"), 10000, 0}};
         }),
         {"WARN INCORRECT_LINE_DATA_VAT_DATA_MISMATCH_KBAET",
          "WARN INCORRECT_LINE_DATA_VAT_STATUS_VAT_DATA_MISMATCH_KBAET"}},
        {"KBAET to an EU taxpayer",
         with([](Doc& d) {
             d.customer = other("<communityVatNumber>DE123456789</communityVatNumber>");
             d.lines = {{exemption("KBAET"), 10000, 0}};
         }),
         {}},
        {"EAM to an EU VAT number",
         with([](Doc& d) {
             // The customer that passes with KBAET above draws a warning with EAM; the case after
             // this swaps in a third-state id and passes.
             d.customer = other("<communityVatNumber>DE123456789</communityVatNumber>");
             d.lines = {{exemption("EAM"), 10000, 0}};
         }),
         {"WARN INCORRECT_LINE_DATA_VAT_DATA_MISMATCH_EAM"}},
        {"EAM to a third-state id",
         with([](Doc& d) {
             d.customer = other("<thirdStateTaxId>CH-123</thirdStateTaxId>");
             d.lines = {{exemption("EAM"), 10000, 0}};
         }),
         {}},
        {"EUE to a third-state id",
         with([](Doc& d) {
             // The reverse of EAM: here the third-state id is the one that does not fit.
             d.customer = other("<thirdStateTaxId>CH-123</thirdStateTaxId>");
             d.lines = {{outOfScope("EUE"), 10000, 0}};
         }),
         {"WARN INCORRECT_LINE_DATA_VAT_DATA_MISMATCH_EUE"}},
        {"domestic reverse charge",
         with([](Doc& d) {
             // Passes because the default customer has a Hungarian tax number and the line carries
             // no VAT.
             d.lines = {{kReverseCharge, 10000, 0}};
         }),
         {}},
        {"reverse charge without Hungarian tax number",
         with([](Doc& d) {
             // One missing tax number gives two findings, an error and a warning on the line.
             d.customer = other("<communityVatNumber>DE123456789</communityVatNumber>");
             d.lines = {{kReverseCharge, 10000, 0}};
         }),
         {"ERROR DOMESTIC_TAXNUMBER_EXPECTED_REVERSE_CHARGE",
          "WARN INCORRECT_LINE_DATA_VAT_DOMESTIC_REVERSE_CHARGE"}},
    });
}

// The customer's VAT status against the data given of it.
TEST(NavsimBusinessRules3, CustomerStatusAgainstIdentifiers)
{
    // Only the customer changes in these cases; the line keeps its plain 27 %, so no rule that
    // ties a VAT mark to a customer adds findings.
    runCases({
        {"private person bare", with([](Doc& d) { d.customer = kPrivate; }), {}},
        {"private person with name",
         with([](Doc& d) { d.customer = kPrivate + "<customerName>Kiss Anna</customerName>"; }),
         {"ERROR CUSTOMER_DATA_NOT_EXPECTED"}},
        {"other without address",
         with([](Doc& d) { d.customer = other("", false); }),
         {"ERROR CUSTOMER_DATA_EXPECTED"}},
        {"other without any identifier", with([](Doc& d) { d.customer = other(""); }), {}},
        {"domestic with an EU VAT number",
         with([](Doc& d) {
             // Two findings from one identifier: it does not belong to a domestic customer, and
             // the Hungarian tax number is still missing.
             d.customer =
                 "<customerVatStatus>DOMESTIC</customerVatStatus><customerVatData><communityVatNumber>"
                 "DE123456789</communityVatNumber></customerVatData><customerName>X</customerName>"
                 "<customerAddress>"
                 + kAddress + "</customerAddress>";
         }),
         {"ERROR CUSTOMER_COMMUNITY_TAXNUMBER_NOT_EXPECTED", "ERROR MISSING_CUSTOMER_DOMESTIC_TAXNUMBER"}},
        {"domestic with a third-state id",
         with([](Doc& d) {
             d.customer = "<customerVatStatus>DOMESTIC</customerVatStatus><customerVatData><thirdStateTaxId>"
                          "CH-1</thirdStateTaxId></customerVatData><customerName>X</customerName>"
                          "<customerAddress>"
                          + kAddress + "</customerAddress>";
         }),
         {"ERROR CUSTOMER_THIRD_STATE_TAXNUMBER_NOT_EXPECTED", "ERROR MISSING_CUSTOMER_DOMESTIC_TAXNUMBER"}},
        {"domestic with name and address only",
         with([](Doc& d) {
             // Without customerVatData only the missing tax number is left to report.
             d.customer = "<customerVatStatus>DOMESTIC</customerVatStatus><customerName>X</customerName>"
                          "<customerAddress>"
                          + kAddress + "</customerAddress>";
         }),
         {"ERROR MISSING_CUSTOMER_DOMESTIC_TAXNUMBER"}},
        {"a Hungarian community VAT number",
         with([](Doc& d) { d.customer = other("<communityVatNumber>HU99887764</communityVatNumber>"); }),
         {"WARN INCORRECT_HEAD_DATA_CUSTOMER_COMMUNITY_VAT_NUMBER"}},
    });
}

// Number, dates, exchange rate and the data of modifications.
TEST(NavsimBusinessRules3, HeadReferenceAndLineOperation)
{
    // Limits are tried on both sides where it matters. Submitted on 2026-12-16, an issue date of
    // 2027-12-16 passes and the day after does not; issued on 2026-12-01, a delivery on 2031-12-02
    // is one day past five years. A modification index of 1000 passes, while 1001 draws a warning.
    runCases({
        {"number with a leading blank",
         with([](Doc& d) { d.number = " T-1"; }),
         {"ERROR INVALID_INVOICE_NUMBER"}},
        {"number with a trailing tab",
         with([](Doc& d) { d.number = "T-1\t"; }),
         {"ERROR INVALID_INVOICE_NUMBER"}},
        {"issued more than a year ahead",
         with([](Doc& d) {
             d.issue = "2027-12-17";
             d.delivery = "2027-12-17";
         }),
         {"ERROR INVOICE_ISSUE_DATE_LATE"}},
        {"issued a year ahead to the day", with([](Doc& d) { d.issue = "2027-12-16"; }), {}},
        {"delivered more than five years after issue",
         with([](Doc& d) { d.delivery = "2031-12-02"; }),
         {"ERROR INVOICE_DELIVERY_DATE_LATE"}},
        {"electronic invoice",
         with([](Doc& d) { d.complete = true; }),
         {"ERROR INVOICE_COMPLETENESS_NOT_ALLOWED"}},
        {"EUR at 400",
         with([](Doc& d) {
             // Rate and factor change together: 100.00 EUR stands beside 40000.00 HUF.
             d.currency = "EUR";
             d.exchangeRate = "400";
             d.hufFactor = 400;
         }),
         {}},
        {"EUR at 1",
         with([](Doc& d) { d.currency = "EUR"; }),
         {"WARN INCORRECT_HEAD_DATA_EXCHANGERATE_EXTREME", "WARN INCORRECT_HEAD_DATA_EXCHANGE_RATE_1"}},
        {"HUF at 2",
         with([](Doc& d) {
             // The HUF amounts are doubled along with the rate, so the warning is about HUF having
             // a rate other than 1.
             d.exchangeRate = "2";
             d.hufFactor = 2;
         }),
         {"WARN INCORRECT_HEAD_DATA_CURRENCY_CODE_HUF"}},
        {"a currency without monitored limits",
         with([](Doc& d) {
             // The factor stays 1, so the HUF amounts do not follow this rate, and still no
             // finding is expected.
             d.currency = "JPY";
             d.exchangeRate = "2.512345";
         }),
         {}},
        {"line numbers with a gap",
         with([](Doc& d) { d.lines[0].number = "2"; }),
         {"ERROR LINE_NUMBER_NOT_SEQUENTIAL"}},
        {"reference in an invoice",
         with([](Doc& d) {
             // The operation stays CREATE, so the reference and the line's modification data are
             // each reported as unexpected.
             d.reference = reference("1");
             d.lines[0].lineOperation = "CREATE";
         }),
         {"ERROR INVOICE_REFERENCE_NOT_EXPECTED", "ERROR LINE_MODIFICATION_NOT_EXPECTED"}},
        {"modification without reference",
         Doc{},
         {"ERROR INVOICE_REFERENCE_EXPECTED", "ERROR LINE_MODIFICATION_EXPECTED"},
         "MODIFY"},
        {"modification", modification([](Doc&) {}), {}, "MODIFY"},
        {"cancellation",
         modification([](Doc& d) {
             // A cancellation carries negative amounts, here -100.00 and -27.00; line and summary
             // agree, so the sum checks must cope with the sign.
             d.lines[0].net = -10000;
             d.lines[0].vat = -2700;
         }),
         {},
         "STORNO"},
        {"line operation MODIFY",
         modification([](Doc& d) { d.lines[0].lineOperation = "MODIFY"; }),
         {"ERROR INVALID_LINE_OPERATION"},
         "MODIFY"},
        {"modification index used before",
         modification([](Doc&) {}, "7"),
         {"ERROR MODIFICATION_INDEX_NOT_UNIQUE"},
         "MODIFY"},
        {"modification index 1000", modification([](Doc&) {}, "1000"), {}, "MODIFY"},
        {"modification index 1001",
         modification([](Doc&) {}, "1001"),
         {"WARN INCONSISTENT_MODIFICATION_DATA_MODIFICATIONINDEX_UNREAL"},
         "MODIFY"},
    });
}

// Sums of the summary against the lines and one another, with the authority's tolerance: 1 % of
// the amount, at least 1 HUF (0.01 of a foreign currency or 1 HUF in it, whichever is greater).
TEST(NavsimBusinessRules3, SummaryConsistencyWithinTheTolerance)
{
    // For 27.00 VAT one percent is only 0.27, so the minimum of 1 HUF applies: 0.90 off passes and
    // 1.10 does not. With 3.00 added to the net, 103.00 stands against 100.00 on the lines and is
    // reported; 27 % of it is 27.81, only 0.81 from the stated 27.00, so no VAT warning joins in.
    runCases({
        {"VAT 0.90 off on 27.00 passes", with([](Doc& d) { d.summaryVatDelta = 90; }), {}},
        {"VAT 1.10 off on 27.00",
         with([](Doc& d) { d.summaryVatDelta = 110; }),
         {"WARN INCORRECT_SUMMARY_CALCULATION_VAT_RATE_VAT_AMOUNT_HUF_SUMMARY",
          "WARN INCORRECT_SUMMARY_CALCULATION_VAT_RATE_VAT_AMOUNT_SUMMARY"}},
        {"rate net 3.00 above its lines",
         with([](Doc& d) { d.summaryNetDelta = 300; }),
         {"WARN INCORRECT_SUMMARY_CALCULATION_VAT_RATE_NET_AMOUNT_HUF_LINE",
          "WARN INCORRECT_SUMMARY_CALCULATION_VAT_RATE_NET_AMOUNT_LINE"}},
        {"EUR at 400: 0.01 EUR (4 HUF) off passes",
         with([](Doc& d) {
             d.currency = "EUR";
             d.exchangeRate = "400";
             d.hufFactor = 400;
             // A line of 1.00 EUR with 0.27 VAT, 400.00 and 108.00 in HUF. Amounts this small make
             // the fixed minimum decide instead of the one percent.
             d.lines = {{percentage("0.27"), 100, 27}};
             d.summaryVatDelta = 1; // 0.28 EUR against 0.27, 112 HUF against 108
         }),
         {}},
        {"EUR at 400: 0.02 EUR (8 HUF) off does not",
         with([](Doc& d) {
             d.currency = "EUR";
             d.exchangeRate = "400";
             d.hufFactor = 400;
             d.lines = {{percentage("0.27"), 100, 27}};
             // 0.29 EUR against 0.27 and 116 HUF against 108: both differences are twice the
             // tolerance, so both currencies are reported.
             d.summaryVatDelta = 2;
         }),
         {"WARN INCORRECT_SUMMARY_CALCULATION_VAT_RATE_VAT_AMOUNT_HUF_SUMMARY",
          "WARN INCORRECT_SUMMARY_CALCULATION_VAT_RATE_VAT_AMOUNT_SUMMARY"}},
        {"lines exempt as TAM, summary as AAM",
         with([](Doc& d) {
             d.lines = {{exemption("TAM"), 10000, 0}};
             // Changes the mark in the summary only. The amounts remain equal, so the findings
             // come from the mark: the lines' net no longer counts towards the rate that the
             // summary names.
             d.summaryMark = exemption("AAM");
         }),
         {"WARN INCORRECT_SUMMARY_CALCULATION_VAT_RATE_NET_AMOUNT_HUF_LINE",
          "WARN INCORRECT_SUMMARY_CALCULATION_VAT_RATE_NET_AMOUNT_LINE",
          "WARN INCORRECT_SUMMARY_DATA_VAT_EXEMPTION"}},
        {"two rates",
         with([](Doc& d) {
             // Three marks with totals of 151.00 net, 29.50 VAT and 180.50 gross, to show that
             // rates are kept apart and then added up correctly.
             d.lines = {{percentage("0.27"), 10000, 2700},
                        {percentage("0.05"), 5000, 250},
                        {kReverseCharge, 100, 0}};
         }),
         {}},
    });
}

// Text that never met the schema: no finding from what is not XML, and amounts and indices far
// beyond the schema's limits neither throw nor overflow.
TEST(NavsimBusinessRules3, UncheckedInputNeitherThrowsNorOverflows)
{
    // The lookup for used indices is left empty, although the operation is a modification.
    const BusinessContext3 context{
        .operation = "MODIFY", .submissionDate = "2026-12-16", .modificationIndexTaken = {}};
    EXPECT_TRUE(validateBusinessRules3("<InvoiceData", context).empty());
    // An index that starts with digits but is not a number.
    Doc doc = modification([](Doc&) {}, "12x");
    doc.lines = {{percentage("0.27"), 10000, 2700, {}, "CREATE"}};
    std::string text = doc.text();
    // Sixty digits, far beyond the nineteen that a 64-bit integer can hold.
    const std::string huge(60, '9');
    // Finds the first occurrence of an element with its known value, keeps the tag up to the `>`
    // and puts the sixty nines in place of the value. The assertion stops the test if `Doc` no
    // longer writes these values.
    for (const char* from : {"<lineNetAmount>100.00", "<vatRateNetAmount>100.00", "<exchangeRate>1"}) {
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at,
                     std::string(from).size(),
                     std::string(from).substr(0, std::string(from).find('>') + 1) + huge);
    }
    // The 22 characters are the tag (18) and the year (4); the date then reads 20x6-12-01.
    text.replace(text.find("<invoiceIssueDate>2026"), 22, "<invoiceIssueDate>20x6");
    // Which findings come is left open; the test asks only that the call returns and reports
    // something.
    const auto messages = validateBusinessRules3(text, context);
    EXPECT_FALSE(messages.empty());
}

// The published sample invoice data passes without findings.
TEST(NavsimBusinessRules3, PublishedSampleHasNoFindings)
{
    std::string text;
    {
        std::ifstream in(std::filesystem::path(FISCORA_TEST_DATA_DIR) / "client" / "nav" / "api3"
                         / "invoice-data.xml");
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A file that cannot be opened leaves the text empty, and text that is not XML gives no
    // findings, so without this check the test would pass without its sample.
    ASSERT_FALSE(text.empty());
    // A submission date of its own, because the issue date is judged against it.
    const auto messages = validateBusinessRules3(
        text, {.operation = "CREATE", .submissionDate = "2021-05-20", .modificationIndexTaken = {}});
    // Reports each finding as a failure with its message, which tells more than a bare count.
    for (const ValidationMessage& m : messages)
        ADD_FAILURE() << m.resultCode << " " << m.errorCode << ": " << m.message;
}

} // namespace
} // namespace fiscora::tools::navsim
