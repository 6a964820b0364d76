#include <map>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "client/nav/api3_envelope.h"
#include "client/nav/invoice_data3.h"
#include "tests/client/nav/nav_test_support.h"

namespace fiscora::client::nav {
namespace {

std::string minimalInvoice()
{
    return fiscora::test::readFile(test::dataDir() / "minimal-invoice-1.0.xml");
}

// The minimal invoice with each (from, to) replacement made once.
std::string edited(std::vector<std::pair<std::string, std::string>> edits)
{
    std::string text = minimalInvoice();
    for (const auto& [from, to] : edits) {
        const std::size_t at = text.find(from);
        if (at == std::string::npos)
            throw std::runtime_error("not in the fixture: " + from);
        text.replace(at, from.size(), to);
    }
    return text;
}

const std::string kCustomerAfterSupplier = "</supplierInfo>";

std::string customer(const std::string& identifiers)
{
    return "</supplierInfo><customerInfo>" + identifiers
           + "<customerName>Vevő "
             "Kft.</customerName><customerAddress><simpleAddress><countryCode>HU</countryCode>"
             "<postalCode>6720</postalCode><city>Szeged</city><additionalAddressDetail>Kárász utca "
             "6.</additionalAddressDetail>"
             "</simpleAddress></customerAddress></customerInfo>";
}

// A value of the converted data: the text of the first element of this local name in the data or
// base namespace.
std::string valueOf(const std::string& data, const std::string& name)
{
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(data.c_str()));
    std::string text = api3::findText(document.document_element(), api3::kDataNamespace, name);
    if (text.empty())
        text = api3::findText(document.document_element(), api3::kBaseNamespace, name);
    return text.empty() ? "<absent>" : text;
}

TEST(InvoiceData3, MappingRules)
{
    struct Case
    {
        const char* rule;
        std::vector<std::pair<std::string, std::string>> edits;
        std::map<std::string, std::string> expected; // element -> text ("<absent>" when not written)
        int modificationIndex = 1;
    };

    const std::string eur = "<currencyCode>EUR</currencyCode><exchangeRate>310.50</exchangeRate>";
    const std::vector<Case> cases{
        {"fixed head values",
         {},
         {{"invoiceNumber", "INV-2018-0001"},
          {"completenessIndicator", "false"},
          {"exchangeRate", "1"},
          {"invoiceAppearance", "PAPER"},
          {"mergedItemIndicator", "false"},
          {"customerVatStatus", "PRIVATE_PERSON"},
          {"invoiceReference", "<absent>"}}},
        {"customer with a Hungarian tax number is DOMESTIC, its group number inside",
         {{kCustomerAfterSupplier,
           customer(
               "<customerTaxNumber><taxpayerId>87654321</taxpayerId><vatCode>4</vatCode></customerTaxNumber>"
               "<groupMemberTaxNumber><taxpayerId>11112222</taxpayerId></groupMemberTaxNumber>"
               "<communityVatNumber>HU87654321</communityVatNumber>")}},
         {{"customerVatStatus", "DOMESTIC"},
          {"customerName", "Vevő Kft."},
          {"communityVatNumber", "<absent>"},
          {"city", "Budapest"}}},
        {"customer with only a community VAT number is OTHER",
         {{kCustomerAfterSupplier, customer("<communityVatNumber>DE123456789</communityVatNumber>")}},
         {{"customerVatStatus", "OTHER"},
          {"communityVatNumber", "DE123456789"},
          {"customerName", "Vevő Kft."}}},
        {"customer without identifiers is a private person, name and address left out",
         {{kCustomerAfterSupplier, customer("")}},
         {{"customerVatStatus", "PRIVATE_PERSON"},
          {"customerName", "<absent>"},
          {"customerAddress", "<absent>"}}},
        {"foreign currency: HUF amounts at the exchange rate, half away from zero",
         {{"<currencyCode>HUF</currencyCode>", eur},
          {"<unitPrice>1000</unitPrice>", "<unitPrice>0.0161</unitPrice>"},
          {"<lineNetAmount>1000</lineNetAmount>", "<lineNetAmount>-10.01</lineNetAmount>"}},
         {{"exchangeRate", "310.50"},
          {"unitPriceHUF", "5.00"},
          {"lineNetAmountHUF", "-3108.11"},
          {"lineVatAmountHUF", "270"},
          {"lineGrossAmountNormalHUF", "394335.00"},
          {"invoiceNetAmountHUF", "310500.00"},
          {"invoiceGrossAmountHUF", "394335.00"}}},
        {"units of the 3.0 list, others as the invoice's own",
         {{"<unitOfMeasure>db</unitOfMeasure>", "<unitOfMeasure>csomag</unitOfMeasure>"}},
         {{"unitOfMeasure", "OWN"}, {"unitOfMeasureOwn", "csomag"}, {"lineExpressionIndicator", "true"}}},
        {"known unit",
         {{"<unitOfMeasure>db</unitOfMeasure>", "<unitOfMeasure>Liter</unitOfMeasure>"}},
         {{"unitOfMeasure", "LITER"}, {"unitOfMeasureOwn", "<absent>"}}},
        {"no quantity: no line expression",
         {{"<quantity>1</quantity>", ""}},
         {{"lineExpressionIndicator", "false"}, {"quantity", "<absent>"}}},
        {"VAT exemption text selects the case",
         {{"<lineVatRate><vatPercentage>0.27</vatPercentage></lineVatRate>",
           "<lineVatRate><vatExemption>Alanyi adómentes</vatExemption></lineVatRate>"}},
         {{"case", "AAM"}, {"reason", "Alanyi adómentes"}}},
        {"out of scope",
         {{"<lineVatRate><vatPercentage>0.27</vatPercentage></lineVatRate>",
           "<lineVatRate><vatOutOfScope>true</vatOutOfScope></lineVatRate>"}},
         {{"case", "ATK"}}},
        {"domestic reverse charge",
         {{"<vatRate><vatPercentage>0.27</vatPercentage></vatRate>",
           "<vatRate><vatDomesticReverseCharge>true</vatDomesticReverseCharge></vatRate>"}},
         {{"vatDomesticReverseCharge", "true"}}},
        {"advance line",
         {{"<lineNumber>1</lineNumber>",
           "<lineNumber>1</lineNumber><advanceIndicator>true</advanceIndicator>"}},
         {{"advanceIndicator", "true"}}},
        {"appearance copied",
         {{"<invoiceAppearance>PAPER</invoiceAppearance>", "<invoiceAppearance>EDI</invoiceAppearance>"}},
         {{"invoiceAppearance", "EDI"}}},
        {"modification reference with the index counted by the caller",
         {{"<invoiceHead>",
           "<invoiceReference><originalInvoiceNumber>INV-2018-0000</originalInvoiceNumber>"
           "<modificationIssueDate>2018-07-02</modificationIssueDate>"
           "<modificationTimestamp>2018-07-02T10:00:00.000Z</modificationTimestamp>"
           "<lastModificationReference>X</lastModificationReference>"
           "<modifyWithoutMaster>true</modifyWithoutMaster></invoiceReference><invoiceHead>"},
          {"<lineNumber>1</lineNumber>",
           "<lineNumber>1</lineNumber><lineModificationReference><lineNumberReference>3</lineNumberReference>"
           "<lineOperation>CREATE</lineOperation></lineModificationReference>"}},
         {{"originalInvoiceNumber", "INV-2018-0000"},
          {"modifyWithoutMaster", "true"},
          {"modificationIndex", "3"},
          {"lastModificationReference", "<absent>"},
          {"lineNumberReference", "3"}},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        ConversionContext context;
        context.modificationIndex = c.modificationIndex;
        const ConversionResult result = convertInvoiceData(edited(c.edits), context);
        ASSERT_TRUE(result.data) << result.error;
        for (const auto& [name, text] : c.expected)
            EXPECT_EQ(valueOf(*result.data, name), text) << name << "\n" << *result.data;
    }
}

TEST(InvoiceData3, DocumentsThatCannotBeConvertedSayWhy)
{
    const std::string annulment = R"(<?xml version="1.0" encoding="UTF-8"?>
<Invoice xmlns="http://schemas.nav.gov.hu/OSA/1.0/data"><invoiceAnnulment/></Invoice>)";

    struct Case
    {
        const char* rule;
        std::string document;
        std::string errorPart;
    };

    const std::vector<Case> cases{
        {"foreign currency without a rate",
         edited({{"<currencyCode>HUF</currencyCode>", "<currencyCode>EUR</currencyCode>"}}),
         "árfolyam"},
        {"margin scheme",
         edited({{"<vatPercentage>0.27</vatPercentage></lineVatRate>",
                  "<marginSchemeVat>true</marginSchemeVat></lineVatRate>"}}),
         "ÁFA-kulcs"},
        {"an element no row names",
         edited({{"<lineNumber>1</lineNumber>", "<lineNumber>1</lineNumber><ekaerIds/>"}}),
         "ekaerIds"},
        {"technical annulment", annulment, "érvénytelenítés"},
        {"not 1.0 invoice data", "<InvoiceData xmlns=\"urn:x\"/>", "nem 1.0-s számla"},
        {"not XML", "<Invoice", "nem jól formált"},
        {"the schema refuses the result (lower-case currency)",
         edited({{"<currencyCode>HUF</currencyCode>",
                  "<currencyCode>huf</currencyCode><exchangeRate>1</exchangeRate>"}}),
         "nem felel meg a sémának: line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const ConversionResult result = convertInvoiceData(c.document);
        EXPECT_FALSE(result.data);
        EXPECT_NE(result.error.find(c.errorPart), std::string::npos) << result.error;
    }
}

TEST(InvoiceData3, EveryGoldenBuilderDocumentConverts)
{
    // The documents the invoice builder writes for its own tests. Each converts into valid 3.0
    // data, except those listed here with the part of the reason the user is given: the ones the
    // 1.0 schema refuses too, and the one whose dates (day zero of the ERP) 3.0 no longer takes.
    // The empty lastModificationReference that 1.0 refuses has no place in 3.0 and converts.
    const std::map<std::string, std::string> refused{
        {"104_lower_case_huf.xml", "currencyCode"},
        {"111_modification_without_data.xml", "sémának"},
        {"114_unknown_vat_keys.xml", "ÁFA-kulcs"},
        {"118_day_zero_dates.xml", "'1899-12-30' is less than the minimum value allowed ('2010-01-01')"},
        {"122_no_lines.xml", "sémának"},
        {"123_leading_space_customer_id.xml", "taxpayerId"},
        {"124_lower_case_community_vat.xml", "communityVatNumber"},
        {"1_pad_record_without_header_row.xml", "nincs pénznem"},
    };
    int converted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(FISCORA_TEST_DATA_DIR)
                                                                 / "invoicexml" / "golden")) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const ConversionResult result = convertInvoiceData(fiscora::test::readFile(entry.path()));
        const auto refusal = refused.find(name);
        if (refusal == refused.end()) {
            EXPECT_TRUE(result.data) << result.error;
            converted += result.data ? 1 : 0;
        } else {
            EXPECT_FALSE(result.data);
            EXPECT_NE(result.error.find(refusal->second), std::string::npos) << result.error;
        }
    }
    EXPECT_EQ(converted, 15);
}

} // namespace
} // namespace fiscora::client::nav
