/*
 * Pins the text rules the invoice builders rest on, without a database: numbers and dates, tax
 * numbers, payment methods, additional data, product codes and bank accounts. Most tests are
 * tables of an input and its exact output, chosen at the edges where a small change of rule gives
 * another text. The last test feeds amounts line by line into the accumulator and then has it
 * write its summaries into an XML node, so it covers order, merging and rounding together.
 */
#include <gtest/gtest.h>

#include "server/invoicexml/invoice_format.h"
#include "server/invoicexml/nav_online_invoice_xml.h"
#include "server/invoicexml/vat_rate_accumulator.h"

namespace fiscora::server::invoicexml {
namespace {

using namespace std::chrono;

// For literals that are known to parse: the result of parse is dereferenced without a check.
Decimal d(const char* text)
{
    return *Decimal::parse(text);
}

// Counts pieces, not bytes: 255 times the two-byte "é" is 510 bytes long.
std::string repeat(std::string_view piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(InvoiceFormat, NumbersAndDatesFollowTheDocumentPatterns)
{
    EXPECT_EQ(formatMoney(d("1234.5")), "1234.50");
    // Halves go away from zero on both sides: 55.575 gives 55.58 and -0.005 gives -0.01. What
    // rounds to zero loses its minus sign, as -0.0049 does.
    EXPECT_EQ(formatMoney(d("55.575")), "55.58");
    EXPECT_EQ(formatMoney(d("-0.005")), "-0.01");
    EXPECT_EQ(formatMoney(d("-0.0049")), "0.00");
    EXPECT_EQ(formatRate(d("27").dividedBy(100)), "0.2700");
    EXPECT_EQ(formatQuantity(d("2.5")), "2.5");
    EXPECT_EQ(formatQuantity(d("3")), "3");
    // Quantities keep at most three decimals and no trailing zeros: 0.1235 gives 0.124, while 3
    // stays "3".
    EXPECT_EQ(formatQuantity(d("0.1235")), "0.124");
    EXPECT_EQ(formatQuantity(d("-1")), "-1");

    // The transport values are floating point: rounded from their shortest decimal form.
    const std::pair<double, const char*> floats[] = {
        {1.005, "1.01"},
        {12.345, "12.35"},
        {0.125, "0.13"},
        {-0.125, "-0.13"},
        {9.995, "10.00"},
        {1598, "1598.00"},
        {0.0049999, "0.00"},
        {-0.004, "0.00"},
        {1e20, "100000000000000000000.00"},
    };
    // The double nearest to 1.005 lies slightly below it, so rounding the binary value would give
    // 1.00; from the shortest form "1.005" it is 1.01.
    for (const auto& [value, text] : floats)
        EXPECT_EQ(formatFloatMoney(value), text) << value;

    // The zero time is written as a date like any other, not left empty.
    EXPECT_EQ(formatDate(kZeroTime), "1899-12-30");
    const UtcTime t = UtcTime{sys_days{year{2018} / 7 / 1}} + 10h + 15min + 123ms;
    EXPECT_EQ(formatDate(t), "2018-07-01");
    EXPECT_EQ(formatTimestamp(t), "2018-07-01T10:15:00.123Z");
}

TEST(InvoiceFormat, TextRulesOfTaxNumbersBlanksAndPayments)
{
    EXPECT_TRUE(isBlank(""));
    // Control characters count as blank too, here \x01, and not just the usual white space.
    EXPECT_TRUE(isBlank(" \t\r\n\x01"));
    EXPECT_FALSE(isBlank(" x "));
    EXPECT_EQ(trimControls("\r\n Pécs \t"), "Pécs");

    struct TaxCase
    {
        const char* text;
        const char* taxpayerId;
        const char* vatCode;
        const char* countyCode;
    };

    // The pieces are taken by position: characters 1 to 8, 10, and 12 to 13, whatever stands
    // between them. So " HU12345678" gives " HU12345", skips the 6 and takes 7 as the VAT code.
    // Characters are counted, not bytes: the eight accented letters take 16 bytes and still form
    // one piece.
    const TaxCase taxCases[] = {
        {"12345678-2-41", "12345678", "2", "41"},
        {"12345678-2", "12345678", "2", ""},
        {"1234", "1234", "", ""},
        {"", "", "", ""},
        {" HU12345678", " HU12345", "7", ""},
        {"ÁÉÍÓÖŐÚÜ-1-23", "ÁÉÍÓÖŐÚÜ", "1", "23"},
    };
    for (const auto& c : taxCases) {
        const TaxNumberPieces pieces = splitTaxNumber(c.text);
        EXPECT_EQ(pieces.taxpayerId, c.taxpayerId) << c.text;
        EXPECT_EQ(pieces.vatCode, c.vatCode) << c.text;
        EXPECT_EQ(pieces.countyCode, c.countyCode) << c.text;
    }

    EXPECT_FALSE(countsAsTaxNumber("HU12345678"));
    EXPECT_FALSE(countsAsTaxNumber("hu12345678"));
    // The HU prefix matters only at the very start, in either case; with a space before it the
    // text counts. Nothing requires digits, as "Ádám" shows.
    EXPECT_TRUE(countsAsTaxNumber(" HU12345678"));
    EXPECT_TRUE(countsAsTaxNumber("12345678-2-41"));
    EXPECT_TRUE(countsAsTaxNumber("Ádám"));

    // Names must match exactly, case included: "Bankkártya" is CARD but "bankkártya" is OTHER,
    // like any unknown or empty text.
    const std::pair<const char*, const char*> payments[] = {
        {"Átutalás", "TRANSFER"},
        {"Készpénz", "CASH"},
        {"Bankkártya", "CARD"},
        {"bankkártya", "OTHER"},
        {"Csekk", "VOUCHER"},
        {"átutalás", "OTHER"},
        {"", "OTHER"},
        {"Utánvét", "OTHER"},
    };
    for (const auto& [text, method] : payments)
        EXPECT_EQ(paymentMethod(text), method) << text;
}

TEST(InvoiceFormat, AdditionalDataValuesSpellLineBreaksAndAreCutAtCharacterBoundaries)
{
    // A CR LF pair is one break, a lone CR or LF one each, and LF followed by CR two. Each is
    // written as a backslash and an n.
    EXPECT_EQ(additionalDataValue("a\r\nb\rc\nd\n\re"), "a\\nb\\nc\\nd\\n\\ne");
    const std::string twoByte = additionalDataValue(repeat("é", 600));
    EXPECT_EQ(twoByte, repeat("é", 255));
    // The limit is 510 bytes, not characters: 255 letters of two bytes or 510 of one.
    EXPECT_EQ(twoByte.size(), 510u);
    EXPECT_EQ(additionalDataValue(repeat("x", 600)), repeat("x", 510));
    // "Első\n" takes 7 bytes: the 510-byte cut would split the 252nd "ő", so it backs off a byte.
    const std::string mixed = additionalDataValue("Első\r\n" + repeat("ő", 600));
    EXPECT_EQ(mixed, "Első\\n" + repeat("ő", 251));
    EXPECT_EQ(mixed.size(), 509u);
}

TEST(InvoiceFormat, ProductCodesTakeTheirCategoryFromThePrefix)
{
    struct Case
    {
        const char* text;
        const char* category;
        const char* value;
    };

    // The prefix is found in any case and needs no separator after it: "KNX 10" is KN with X10.
    // Separators are dropped from the value, except for OWN, which is only trimmed and keeps
    // "ABC-1". Without a known prefix the category is OTHER.
    const Case cases[] = {
        {"vtsz 8471.30", "VTSZ", "847130"},
        {"OWN ABC-1", "OWN", "ABC-1"},
        {"12.34.56", "OTHER", "123456"},
        {"KNX 10", "KN", "X10"},
        {"SZJ 62.01.1", "SZJ", "62011"},
        {"own  Cikk: 7 ", "OWN", "Cikk: 7"},
        {"AHK 2203", "AHK", "2203"},
        {"csk#12/3", "CSK", "123"},
        {"KT;1_2", "KT", "12"},
        {"EJ 2111", "EJ", "2111"},
        {"' #/:;.,-_ X1", "OTHER", "X1"},
    };
    for (const auto& c : cases) {
        const ProductCode code = parseProductCode(c.text);
        EXPECT_EQ(code.category, c.category) << c.text;
        EXPECT_EQ(code.value, c.value) << c.text;
    }
}

TEST(InvoiceFormat, TheFirstBankAccountNumberIsFound)
{
    // The first match wins, with a third group only if it has all eight digits: "-3333333" has
    // seven and is left off. The IBAN form needs a capital HU. Without a match the result is
    // empty.
    const std::pair<const char*, const char*> cases[] = {
        {"Számlaszám: 11111111-22222222-33333333 (OTP)", "11111111-22222222-33333333"},
        {"11111111-22222222", "11111111-22222222"},
        {"11111111-22222222-3333333", "11111111-22222222"},
        {"IBAN: HU42117730161111101800000000, OTP", "HU42117730161111101800000000"},
        {"első 11111111-22222222, második 33333333-44444444-55555555", "11111111-22222222"},
        {"hu42117730161111101800000000", ""},
        {"Bankszámla: később", ""},
        {"", ""},
    };
    for (const auto& [text, account] : cases)
        EXPECT_EQ(TNAVOnlineInvoiceXML::ExtractBankAccount(text), account) << text;
}

TEST(VatRateAccumulator, SummariesFollowTheKeyTableAndRoundAfterEveryLine)
{
    VatRateAccumulator rates;
    rates.AccumulateVatRate("27", d("100"), d("27"), d("27"), d("127"));
    rates.AccumulateVatRate("X", d("1"), d("1"), d("1"), d("2"));
    rates.AccumulateVatRate("27", d("100"), d("27"), d("27"), d("127"));
    rates.AccumulateVatRate("fa", d("10"), d("0"), d("0"), d("10"));
    rates.AccumulateVatRate("FA", d("10"), d("0"), d("0"), d("10"));
    // Gross runs 0.0064 to 0.01, 0.0164 to 0.02 and 0.0264 to 0.03; VAT falls back to 0.00 after
    // each 0.0014.
    for (int i = 0; i < 3; ++i)
        rates.AccumulateVatRate("5", d("0.005"), d("0.0014"), d("0.0014"), d("0.0064"));

    pugi::xml_document document;
    pugi::xml_node summary = document.append_child("summaryNormal");
    rates.AddVatRateSummaries(summary);
    std::vector<std::string> rows;
    for (pugi::xml_node rate : summary.children("summaryByVatRate")) {
        // One string per entry: percentage, net, VAT, HUF VAT, gross. A missing element reads as
        // empty text and so makes the comparison fail.
        rows.push_back(std::string(rate.child("vatRate").child_value("vatPercentage")) + " "
                       + rate.child_value("vatRateNetAmount") + " " + rate.child_value("vatRateVatAmount")
                       + " " + rate.child_value("vatRateVatAmountHUF") + " "
                       + rate.child_value("vatRateGrossAmount"));
    }
    // 5 before 27; X summed but not written; fa and FA in one entry; three times 0.005 gives 0.03
    // (0.01, 0.02, 0.03) where the exact sum 0.015 would give 0.02.
    EXPECT_EQ(rows,
              (std::vector<std::string>{"0.0500 0.03 0.00 0.00 0.03",
                                        "0.2700 200.00 54.00 54.00 254.00",
                                        "0.0000 20.00 0.00 0.00 20.00"}));
}

} // namespace
} // namespace fiscora::server::invoicexml
