/*
 * Checks the conversion of 1.0 invoices into 3.0 invoice data. One minimal invoice is the usual
 * base: edited() swaps pieces of its text, convertInvoiceData converts the result, and valueOf()
 * reads single elements back for comparison. Where a document must be refused, the tests expect no
 * data and look for a fragment of the Hungarian message. The later tests feed in Windows-1250
 * text, ready 3.0 data and the invoice builder's golden documents, whose converted form must also
 * pass the simulator's business rules.
 */
#include <map>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "client/nav/api3_envelope.h"
#include "client/nav/invoice_data3.h"
#include "common/text_codec.h"
#include "tests/client/nav/nav_test_support.h"
#include "tools/navsim/business_rules3.h"

namespace fiscora::client::nav {
namespace {

std::string minimalInvoice()
{
    return fiscora::test::readFile(test::dataDir() / "minimal-invoice-1.0.xml");
}

// The minimal invoice with each (from, to) replacement made once.
std::string edited(std::vector<std::pair<std::string, std::string>> edits)
{
    // Edits run in order on the text the earlier ones left, and each search starts again from the
    // top. Only the first occurrence is replaced, so the text to find must include enough of its
    // surroundings: the closing lineVatRate tag after 0.27 picks the line's rate, the closing
    // vatRate tag the summary's.
    std::string text = minimalInvoice();
    for (const auto& [from, to] : edits) {
        const std::size_t at = text.find(from);
        // Without this throw a mistyped edit would leave the fixture as it was, and the case would
        // go on with the wrong document.
        if (at == std::string::npos)
            throw std::runtime_error("not in the fixture: " + from);
        text.replace(at, from.size(), to);
    }
    return text;
}

// The anchor for adding a customer. The edit replaces it, so customer() begins its text with the
// same closing tag to keep the document well-formed.
const std::string kCustomerAfterSupplier = "</supplierInfo>";

// The identifiers go in before the name; an empty string gives a customer with a name and an
// address only. The city is Szeged, while the mapping table expects Budapest as the first city of
// the result, so a customer written ahead of the supplier would show up there.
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
    // A plain search for taxpayerId stops at the first one in the document, which need not be the
    // customer's. The XPath asks for the one directly under customerTaxNumber and compares local
    // names, so namespace prefixes in the data do not matter.
    if (name == "customer taxpayerId") {
        const pugi::xpath_node found =
            document.select_node("//*[local-name()='customerTaxNumber']/*[local-name()='taxpayerId']");
        return found ? std::string(found.node().child_value()) : "<absent>";
    }
    // The data namespace is tried first, so its element wins even over one of the base namespace
    // that comes earlier in the document. When both searches give empty text the value is reported
    // as absent, so a row cannot tell an empty element from one that was not written.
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

    // With this rate a net amount of -10.01 gives -3108.105, which rounds away from zero to
    // -3108.11, and a unit price of 0.0161 gives 4.99905, written as 5.00. The gross amount of
    // 1270 becomes 394335.00. The line's VAT in HUF stays at 270: it is not multiplied by the
    // rate, which would make it 83835.
    const std::string eur = "<currencyCode>EUR</currencyCode><exchangeRate>310.50</exchangeRate>";
    // The first row has no edits and shows what the plain fixture becomes. The rows for 25 % and
    // 20 % change the rate in two places, the line and the summary, since either can be refused.
    // 2012-12-31 is the last delivery day on which 25 % converts; the table of refusals has the
    // day after. A rate of 310.123456 is not shortened: 1000 times it is 310123.456, written as
    // 310123.46. The community VAT number HU99887764, with no tax number beside it, becomes
    // taxpayer id 99887764.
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
        {"customer with a Hungarian community VAT number only is DOMESTIC with its taxpayer id",
         {{kCustomerAfterSupplier, customer("<communityVatNumber>HU99887764</communityVatNumber>")}},
         {{"customerVatStatus", "DOMESTIC"},
          {"customer taxpayerId", "99887764"},
          {"communityVatNumber", "<absent>"},
          {"customerName", "Vevő Kft."}}},
        {"customer with a third-state id is OTHER with it",
         {{kCustomerAfterSupplier, customer("<thirdStateTaxId>CHE-123.456.789</thirdStateTaxId>")}},
         {{"customerVatStatus", "OTHER"},
          {"thirdStateTaxId", "CHE-123.456.789"},
          {"customerName", "Vevő Kft."},
          {"city", "Budapest"}}},
        {"supplier's individual exemption and excise licence carried over",
         {{"</supplierAddress>",
           "</supplierAddress><individualExemption>true</individualExemption>"
           "<exciseLicenceNum>HU00000000123</exciseLicenceNum>"}},
         {{"individualExemption", "true"}, {"exciseLicenceNum", "HU00000000123"}}},
        {"the ERP's empty payment date is left out",
         {{"<invoiceAppearance>", "<paymentDate>1899-12-30</paymentDate><invoiceAppearance>"}},
         {{"paymentDate", "<absent>"}, {"invoiceAppearance", "PAPER"}}},
        {"a real payment date is kept",
         {{"<invoiceAppearance>", "<paymentDate>2018-07-15</paymentDate><invoiceAppearance>"}},
         {{"paymentDate", "2018-07-15"}}},
        {"exchange rate with six decimals kept and used",
         {{"<currencyCode>HUF</currencyCode>",
           "<currencyCode>EUR</currencyCode><exchangeRate>310.123456</exchangeRate>"}},
         {{"exchangeRate", "310.123456"}, {"lineNetAmountHUF", "310123.46"}}},
        {"25 % for a delivery before 2013",
         {{"<invoiceDeliveryDate>2018-07-01", "<invoiceDeliveryDate>2012-12-31"},
          {"<vatPercentage>0.27</vatPercentage></lineVatRate>",
           "<vatPercentage>0.25</vatPercentage></lineVatRate>"},
          {"<vatPercentage>0.27</vatPercentage></vatRate>",
           "<vatPercentage>0.2500</vatPercentage></vatRate>"}},
         {{"vatPercentage", "0.25"}}},
        {"20 % in a modification",
         {{"<invoiceHead>",
           "<invoiceReference><originalInvoiceNumber>INV-2018-0000</originalInvoiceNumber>"
           "<modifyWithoutMaster>false</modifyWithoutMaster></invoiceReference><invoiceHead>"},
          {"<vatPercentage>0.27</vatPercentage></lineVatRate>",
           "<vatPercentage>0.20</vatPercentage></lineVatRate>"},
          {"<vatPercentage>0.27</vatPercentage></vatRate>", "<vatPercentage>0.2</vatPercentage></vatRate>"}},
         {{"vatPercentage", "0.20"}}},
        {"exemption code alone: its meaning is the reason",
         {{"<lineVatRate><vatPercentage>0.27</vatPercentage></lineVatRate>",
           "<lineVatRate><vatExemption>tam</vatExemption></lineVatRate>"}},
         {{"case", "TAM"}, {"reason", "tárgyi adómentes"}}},
        {"exemption code with a dash and the reason",
         {{"<lineVatRate><vatPercentage>0.27</vatPercentage></lineVatRate>",
           "<lineVatRate><vatExemption>KBAET - Áfa tv. 89. §</vatExemption></lineVatRate>"}},
         {{"case", "KBAET"}, {"reason", "Áfa tv. 89. §"}}},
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
        {"VAT exemption text begins with the case",
         {{"<lineVatRate><vatPercentage>0.27</vatPercentage></lineVatRate>",
           "<lineVatRate><vatExemption>AAM: alanyi adómentes</vatExemption></lineVatRate>"}},
         {{"case", "AAM"}, {"reason", "alanyi adómentes"}}},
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
        // The position among an invoice's modifications is not taken from the document; the caller
        // counts it and passes it in here.
        ConversionContext context;
        context.modificationIndex = c.modificationIndex;
        const ConversionResult result = convertInvoiceData(edited(c.edits), context);
        // ASSERT ends the whole test at the first row that does not convert, because the loop
        // below dereferences result.data. A wrong value only fails its own check, and the other
        // rows still run.
        ASSERT_TRUE(result.data) << result.error;
        for (const auto& [name, text] : c.expected)
            EXPECT_EQ(valueOf(*result.data, name), text) << name << "\n" << *result.data;
    }
}

TEST(InvoiceData3, DocumentsThatCannotBeConvertedSayWhy)
{
    // Well-formed and in the 1.0 namespace, but with an annulment in place of an invoice, so the
    // refusal has to come from the content and not from the syntax or the namespace.
    const std::string annulment = R"(<?xml version="1.0" encoding="UTF-8"?>
<Invoice xmlns="http://schemas.nav.gov.hu/OSA/1.0/data"><invoiceAnnulment/></Invoice>)";

    // Unlike in the mapping table, a row holds the finished document, as some are not made from
    // the fixture. edited() therefore runs while the table is built, and an edit that finds no
    // match throws before any row is checked.
    struct Case
    {
        const char* rule;
        std::string document;
        std::string errorPart;
    };

    // Several rows stand just past what the mapping table accepts. 25 % fails for a delivery on
    // 2013-01-01, one day after the last good date. NAMED fails because a code has to end where
    // the word ends, as it does in "AAM: ...", "KBAET - ..." or plain "tam". A rate written 0.0000
    // is reported as 0 %, so the message shows the worked-out percentage and not the text of the
    // document. The huf row carries an exchange rate, so a missing rate cannot be what stops it.
    const std::vector<Case> cases{
        {"0 % is no rate of 3.0",
         edited({{"<vatPercentage>0.27</vatPercentage></lineVatRate>",
                  "<vatPercentage>0.0000</vatPercentage></lineVatRate>"}}),
         "A(z) 1. tétel ÁFA-kulcsa (0 %) a 3.0-s adatszolgáltatásban nem adható meg"},
        {"15 % not even before 2013",
         edited({{"<invoiceDeliveryDate>2018-07-01", "<invoiceDeliveryDate>2012-06-30"},
                 {"<vatPercentage>0.27</vatPercentage></lineVatRate>",
                  "<vatPercentage>0.15</vatPercentage></lineVatRate>"}}),
         "(15 %)"},
        {"25 % for a delivery of 2013",
         edited({{"<invoiceDeliveryDate>2018-07-01", "<invoiceDeliveryDate>2013-01-01"},
                 {"<vatPercentage>0.27</vatPercentage></lineVatRate>",
                  "<vatPercentage>0.25</vatPercentage></lineVatRate>"}}),
         "(25 %)"},
        {"0 % in the summary only",
         edited({{"<vatPercentage>0.27</vatPercentage></vatRate>",
                  "<vatPercentage>0</vatPercentage></vatRate>"}}),
         "Az összesítő egyik ÁFA-kulcsa (0 %)"},
        {"exemption text without a code",
         edited({{"<vatPercentage>0.27</vatPercentage></lineVatRate>",
                  "<vatExemption>Adómentes</vatExemption></lineVatRate>"}}),
         "(\"Adómentes\") nem mentességi kóddal kezdődik"},
        {"exemption by the law's section",
         edited({{"<vatPercentage>0.27</vatPercentage></lineVatRate>",
                  "<vatExemption>ÁFA tv. 85. § (1) e)</vatExemption></lineVatRate>"}}),
         "nem mentességi kóddal kezdődik"},
        {"exemption named in words",
         edited({{"<vatPercentage>0.27</vatPercentage></lineVatRate>",
                  "<vatExemption>Tárgyi adómentes</vatExemption></lineVatRate>"}}),
         "például \"TAM tárgyi adómentes\""},
        {"a word that begins like a code",
         edited({{"<vatPercentage>0.27</vatPercentage></lineVatRate>",
                  "<vatExemption>NAMED</vatExemption></lineVatRate>"}}),
         "nem mentességi kóddal kezdődik"},
        {"customer without any identifier",
         edited({{kCustomerAfterSupplier, customer("")}}),
         "A vevő (Vevő Kft.) ÁFA-státusza nem állapítható meg"},
        {"an encoding other than UTF-8 and Windows-1250",
         edited({{"encoding=\"UTF-8\"", "encoding=\"ISO-8859-2\""}}),
         "kódolása (ISO-8859-2) nem támogatott"},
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
        {"neither 1.0 invoice nor 3.0 invoice data", "<InvoiceData xmlns=\"urn:x\"/>", "nem 1.0-s számla"},
        {"not XML", "<Invoice", "nem jól formált"},
        {"the schema refuses the result (lower-case currency)",
         edited({{"<currencyCode>HUF</currencyCode>",
                  "<currencyCode>huf</currencyCode><exchangeRate>1</exchangeRate>"}}),
         "nem felel meg a sémának: line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const ConversionResult result = convertInvoiceData(c.document);
        // EXPECT keeps the loop going, so one run reports all the rows that fail. Only a fragment
        // of the message is searched for, which lets the rest of the wording change.
        EXPECT_FALSE(result.data);
        EXPECT_NE(result.error.find(c.errorPart), std::string::npos) << result.error;
    }
}

// The invoicing program writes its own code page: the document converts, its texts as UTF-8.
TEST(InvoiceData3, Windows1250DocumentConverts)
{
    // In Windows-1250 ő and ű are the bytes 0xF5 and 0xFB, which Latin-1 reads as õ and û, so
    // decoding with the wrong code page would change these names. The edits are made while the
    // text is still UTF-8, like the literals here; only afterwards is it re-encoded to match its
    // new declaration.
    std::string text = edited({{"encoding=\"UTF-8\"", "encoding=\"windows-1250\""},
                               {"<supplierName>Example Kft.</supplierName>",
                                "<supplierName>Árvíztűrő Tükörfúrógép Kft.</supplierName>"},
                               {"<lineDescription>Service</lineDescription>",
                                "<lineDescription>Őszi szolgáltatás</lineDescription>"}});
    text = utf8ToCp1250(text);
    ASSERT_EQ(text.find("Árvíztűrő"), std::string::npos); // really Windows-1250 bytes now
    const ConversionResult result = convertInvoiceData(text);
    ASSERT_TRUE(result.data) << result.error;
    EXPECT_EQ(valueOf(*result.data, "supplierName"), "Árvíztűrő Tükörfúrógép Kft.");
    EXPECT_EQ(valueOf(*result.data, "lineDescription"), "Őszi szolgáltatás");
    // The declaration has to change along with the bytes, or a parser would decode the UTF-8
    // output as Windows-1250.
    EXPECT_NE(result.data->find("encoding=\"UTF-8\""), std::string::npos);
}

// Invoice data an invoicing program writes in 3.0 is taken as it stands once the schema set
// passes it; only a Windows-1250 one is given in UTF-8.
TEST(InvoiceData3, InvoiceData30IsTakenAsItStands)
{
    const std::string published = fiscora::test::readFile(test::dataDir() / "api3" / "invoice-data.xml");
    EXPECT_TRUE(isInvoiceData3(published));
    EXPECT_FALSE(isInvoiceData3(minimalInvoice()));
    EXPECT_FALSE(isInvoiceData3("<InvoiceData"));

    // The index 5 must leave no trace: ready 3.0 data comes back byte for byte, whatever the
    // context says.
    ConversionResult result = convertInvoiceData(published, {.modificationIndex = 5});
    ASSERT_TRUE(result.data) << result.error;
    EXPECT_EQ(*result.data, published);

    std::string cp1250 = published;
    // 16 is the length of encoding="UTF-8" with its quotes. If the declaration were written
    // differently, find would give npos and replace would throw out_of_range, so the step cannot
    // be skipped unnoticed.
    cp1250.replace(cp1250.find("encoding=\"UTF-8\""), 16, "encoding=\"windows-1250\"");
    result = convertInvoiceData(utf8ToCp1250(cp1250));
    ASSERT_TRUE(result.data) << result.error;
    EXPECT_EQ(*result.data, published);

    std::string broken = published;
    // The 28 characters are the opening tag (23) and the word false (5). The closing tag stays, so
    // the document is still well-formed and only its value is wrong, which leaves the refusal to
    // the schema.
    broken.replace(broken.find("<completenessIndicator>false"), 28, "<completenessIndicator>nem");
    result = convertInvoiceData(broken);
    EXPECT_FALSE(result.data);
    EXPECT_NE(result.error.find("nem felel meg a sémának"), std::string::npos) << result.error;
}

TEST(InvoiceData3, EveryGoldenBuilderDocumentConverts)
{
    // The documents the invoice builder writes for its own tests. Each converts into 3.0 data
    // that is valid and passes the authority's blocking validation, except those listed here with
    // the part of the reason the user is given: the ones the 1.0 schema refuses too, the one whose
    // dates (day zero of the ERP) 3.0 no longer takes, those with a rate 3.0 does not take (0 %
    // written for exempt keys, 15 %) and the private customer that 1.0 writes with name and
    // address but no identifier. The empty lastModificationReference that 1.0 refuses has no
    // place in 3.0 and converts.
    const std::string rate = "ÁFA-kulcsa (0 %) a 3.0-s adatszolgáltatásban nem adható meg";
    // Maps a file name to a fragment of the expected error. A golden file not named here has to
    // convert, so a new one needs either an entry in this map or a higher count at the end.
    const std::map<std::string, std::string> refused{
        {"102_group_supplier_eur.xml", rate},
        {"105_customer_group.xml", rate},
        {"106_customer_group_community_vat.xml", "(15 %)"},
        {"107_private_customer.xml", "ÁFA-státusza nem állapítható meg"},
        {"113_every_vat_key.xml", rate},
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
            ASSERT_TRUE(result.data) << result.error;
            ++converted;
            // The operation follows from the converted data: with an invoiceReference element it
            // is checked as MODIFY, otherwise as CREATE. The submission date is fixed, so the
            // outcome does not depend on the day the test runs, and no modification index is given
            // as taken. Only messages with the code ERROR fail the test.
            const tools::navsim::BusinessContext3 context{
                .operation =
                    result.data->find("<invoiceReference>") == std::string::npos ? "CREATE" : "MODIFY",
                .submissionDate = "2018-08-01",
                .modificationIndexTaken = {}};
            for (const tools::navsim::ValidationMessage& m :
                 tools::navsim::validateBusinessRules3(*result.data, context))
                EXPECT_NE(m.resultCode, "ERROR") << m.errorCode << ": " << m.message;
        } else {
            EXPECT_FALSE(result.data);
            EXPECT_NE(result.error.find(refusal->second), std::string::npos) << result.error;
        }
    }
    // Guards against a run that finds too few files: with an empty folder the loop would check
    // nothing and the test would still pass.
    EXPECT_EQ(converted, 10);
}

} // namespace
} // namespace fiscora::client::nav
