// The amounts of a handful of golden documents against figures worked out by hand from the
// invoices of tests/data/invoicexml/golden_invoices.sql, not by the builder: line amounts, the
// VAT summary per rate, the HUF conversion and the rounding. Both the built document and the
// stored golden file must show them, so that a golden file rewritten from a wrong builder fails
// here too.
//
// The rules the figures follow: amounts are written with two decimals, rounded half away from
// zero; a line's HUF VAT is its VAT times the exchange rate (the full rate, not the written one)
// when the currency is not exactly "HUF"; the per-rate totals are running totals rounded to two
// decimals after every line, in the order 0, 5, 12, 15, 18, 20, 25, 27, AHK, EM, FA, M (other keys
// are summed but not written); the invoice totals come from the header, the VAT being gross minus
// net.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "server/invoicexml/nav_online_invoice_xml.h"
#include "tests/server/invoicexml/invoicexml_test_support.h"
#include "tests/support/recording_user_port.h"
#include "tests/support/temp_dir.h"

namespace fiscora::server::invoicexml {
namespace {

// "0.2700" and the like for a percentage, "reverse" for vatDomesticReverseCharge, "" for an empty
// lineVatRate.
struct LineAmounts
{
    std::string net, rate, vat, vatHuf, gross;
};

struct RateTotals
{
    std::string percentage, net, vat, vatHuf, gross;
};

struct AmountCase
{
    const char* file;
    std::string exchangeRate; // "" for a HUF invoice (no exchangeRate element)
    std::vector<LineAmounts> lines;
    std::vector<RateTotals> rates;
    std::string net, vat, vatHuf, gross;
};

const std::vector<AmountCase>& amountCases()
{
    static const std::vector<AmountCase> cases{
        // HUF. Line 3: VAT 55.575 -> 55.58, gross 1167.075 -> 1167.08. Rate 27: 724750 + 2850 + 5000
        // = 732600; 195682.5 + 769.5 + 1350 = 197802; 920432.5 + 3619.5 + 6350 = 930402. Header:
        // 931569.075 - 733711.5 = 197857.575 -> 197857.58; gross -> 931569.08.
        {"101_domestic_huf.xml",
         "",
         {{"724750.00", "0.2700", "195682.50", "195682.50", "920432.50"},
          {"2850.00", "0.2700", "769.50", "769.50", "3619.50"},
          {"1111.50", "0.0500", "55.58", "55.58", "1167.08"},
          {"5000.00", "0.2700", "1350.00", "1350.00", "6350.00"}},
         {{"0.0500", "1111.50", "55.58", "55.58", "1167.08"},
          {"0.2700", "732600.00", "197802.00", "197802.00", "930402.00"}},
         "733711.50",
         "197857.58",
         "197857.58",
         "931569.08"},
        // EUR at 310.1234 (written 310.12): 148.50 * 310.1234 = 31012.34 + 15040.9849 = 46053.3249
        // -> 46053.32 (at the written rate it would be 46052.82). Header VAT 747.5 - 599 = 148.5.
        {"102_group_supplier_eur.xml",
         "310.12",
         {{"550.00", "0.2700", "148.50", "46053.32", "698.50"},
          {"30.00", "0.0000", "0.00", "0.00", "30.00"},
          {"15.00", "0.0000", "0.00", "0.00", "15.00"},
          {"4.00", "0.0000", "0.00", "0.00", "4.00"}},
         {{"0.2700", "550.00", "148.50", "46053.32", "698.50"},
          {"0.0000", "30.00", "0.00", "0.00", "30.00"},
          {"0.0000", "15.00", "0.00", "0.00", "15.00"},
          {"0.0000", "4.00", "0.00", "0.00", "4.00"}},
         "599.00",
         "148.50",
         "46053.32",
         "747.50"},
        // EUR at 310.50: 27 * 310.5 = 8383.5.
        {"103_eur_exchange_rate.xml",
         "310.50",
         {{"100.00", "0.2700", "27.00", "8383.50", "127.00"}},
         {{"0.2700", "100.00", "27.00", "8383.50", "127.00"}},
         "100.00",
         "27.00",
         "8383.50",
         "127.00"},
        // "huf" is not exactly "HUF": converted at 300, 27 * 300 = 8100.
        {"104_lower_case_huf.xml",
         "300.00",
         {{"100.00", "0.2700", "27.00", "8100.00", "127.00"}},
         {{"0.2700", "100.00", "27.00", "8100.00", "127.00"}},
         "100.00",
         "27.00",
         "8100.00",
         "127.00"},
        // Negative amounts: -1000 + 500 = -500; -270 + 135 = -135; -1270 + 635 = -635.
        {"108_modification.xml",
         "",
         {{"-1000.00", "0.2700", "-270.00", "-270.00", "-1270.00"},
          {"500.00", "0.2700", "135.00", "135.00", "635.00"}},
         {{"0.2700", "-500.00", "-135.00", "-135.00", "-635.00"}},
         "-500.00",
         "-135.00",
         "-135.00",
         "-635.00"},
        // Every key, lines out of table order; the summary follows the table. VAT 27 + 5 + 12 + 15
        // + 18 + 20 + 25 = 122 = 1322 - 1200.
        {"113_every_vat_key.xml",
         "",
         {{"100.00", "0.2700", "27.00", "27.00", "127.00"},
          {"100.00", "reverse", "0.00", "0.00", "100.00"},
          {"100.00", "0.0000", "0.00", "0.00", "100.00"},
          {"100.00", "0.0500", "5.00", "5.00", "105.00"},
          {"100.00", "0.1200", "12.00", "12.00", "112.00"},
          {"100.00", "0.1500", "15.00", "15.00", "115.00"},
          {"100.00", "0.1800", "18.00", "18.00", "118.00"},
          {"100.00", "0.2000", "20.00", "20.00", "120.00"},
          {"100.00", "0.2500", "25.00", "25.00", "125.00"},
          {"100.00", "0.0000", "0.00", "0.00", "100.00"},
          {"100.00", "0.0000", "0.00", "0.00", "100.00"},
          {"100.00", "0.0000", "0.00", "0.00", "100.00"}},
         {{"0.0000", "100.00", "0.00", "0.00", "100.00"},
          {"0.0500", "100.00", "5.00", "5.00", "105.00"},
          {"0.1200", "100.00", "12.00", "12.00", "112.00"},
          {"0.1500", "100.00", "15.00", "15.00", "115.00"},
          {"0.1800", "100.00", "18.00", "18.00", "118.00"},
          {"0.2000", "100.00", "20.00", "20.00", "120.00"},
          {"0.2500", "100.00", "25.00", "25.00", "125.00"},
          {"0.2700", "100.00", "27.00", "27.00", "127.00"},
          {"0.0000", "100.00", "0.00", "0.00", "100.00"},
          {"0.0000", "100.00", "0.00", "0.00", "100.00"},
          {"0.0000", "100.00", "0.00", "0.00", "100.00"},
          {"0.0000", "100.00", "0.00", "0.00", "100.00"}},
         "1200.00",
         "122.00",
         "122.00",
         "1322.00"},
        // X and an empty key are summed but not written; fa and FA make one FA entry of 200 (the
        // summary compares keys without regard to case, a line's rate only as written, so the fa
        // line's rate stays empty). The header still counts every line: 454 - 400 = 54.
        {"114_unknown_vat_keys.xml",
         "",
         {{"100.00", "", "27.00", "27.00", "127.00"},
          {"100.00", "", "27.00", "27.00", "127.00"},
          {"100.00", "", "0.00", "0.00", "100.00"},
          {"100.00", "reverse", "0.00", "0.00", "100.00"}},
         {{"0.0000", "200.00", "0.00", "0.00", "200.00"}},
         "400.00",
         "54.00",
         "54.00",
         "454.00"},
        // Half cents. Each line: 0.005 -> 0.01, 0.0014 -> 0.00, 0.0064 -> 0.01; the last -0.005 ->
        // -0.01, -0.0003 -> 0.00, -0.0053 -> -0.01. Rate 27 as running totals: 0.005 -> 0.01,
        // 0.015 -> 0.02, 0.025 -> 0.03 (the exact sum 0.015 would give 0.02); VAT stays 0.00
        // (0.0014 each time); gross 0.0064 -> 0.01, 0.0164 -> 0.02, 0.0264 -> 0.03. Header:
        // 0.0139 - 0.01 = 0.0039 -> 0.00; gross 0.0139 -> 0.01.
        {"117_half_cent_rounding.xml",
         "",
         {{"0.01", "0.2700", "0.00", "0.00", "0.01"},
          {"0.01", "0.2700", "0.00", "0.00", "0.01"},
          {"0.01", "0.2700", "0.00", "0.00", "0.01"},
          {"-0.01", "0.0500", "0.00", "0.00", "-0.01"}},
         {{"0.0500", "-0.01", "0.00", "0.00", "-0.01"}, {"0.2700", "0.03", "0.00", "0.00", "0.03"}},
         "0.01",
         "0.00",
         "0.00",
         "0.01"},
    };
    return cases;
}

std::string textOf(const pugi::xml_node& node, const char* child)
{
    return node.child(child).text().as_string();
}

std::string lineRate(const pugi::xml_node& rate)
{
    if (rate.child("vatPercentage"))
        return textOf(rate, "vatPercentage");
    if (textOf(rate, "vatDomesticReverseCharge") == "true")
        return "reverse";
    return rate.first_child() ? "unexpected " + std::string(rate.first_child().name()) : "";
}

void expectAmounts(const pugi::xml_document& document, const AmountCase& c)
{
    const pugi::xml_node exchange = document.child("Invoice").child("invoiceExchange");
    const pugi::xml_node data = exchange.child("invoiceHead").child("invoiceData");
    EXPECT_EQ(textOf(data, "exchangeRate"), c.exchangeRate);
    EXPECT_EQ(data.child("exchangeRate").empty(), c.exchangeRate.empty());

    std::vector<LineAmounts> lines;
    for (const pugi::xml_node line : exchange.child("invoiceLines").children("line")) {
        const pugi::xml_node amounts = line.child("lineAmountsNormal");
        lines.push_back({textOf(amounts, "lineNetAmount"),
                         lineRate(amounts.child("lineVatRate")),
                         textOf(amounts, "lineVatAmount"),
                         textOf(amounts, "lineVatAmountHUF"),
                         textOf(amounts, "lineGrossAmountNormal")});
    }
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        EXPECT_EQ(lines[i].net, c.lines[i].net);
        EXPECT_EQ(lines[i].rate, c.lines[i].rate);
        EXPECT_EQ(lines[i].vat, c.lines[i].vat);
        EXPECT_EQ(lines[i].vatHuf, c.lines[i].vatHuf);
        EXPECT_EQ(lines[i].gross, c.lines[i].gross);
    }

    const pugi::xml_node summary = exchange.child("invoiceSummary");
    const pugi::xml_node normal = summary.child("summaryNormal");
    std::vector<RateTotals> rates;
    for (const pugi::xml_node rate : normal.children("summaryByVatRate"))
        rates.push_back({textOf(rate.child("vatRate"), "vatPercentage"),
                         textOf(rate, "vatRateNetAmount"),
                         textOf(rate, "vatRateVatAmount"),
                         textOf(rate, "vatRateVatAmountHUF"),
                         textOf(rate, "vatRateGrossAmount")});
    ASSERT_EQ(rates.size(), c.rates.size());
    for (std::size_t i = 0; i < rates.size(); ++i) {
        SCOPED_TRACE("summary by rate " + std::to_string(i + 1));
        EXPECT_EQ(rates[i].percentage, c.rates[i].percentage);
        EXPECT_EQ(rates[i].net, c.rates[i].net);
        EXPECT_EQ(rates[i].vat, c.rates[i].vat);
        EXPECT_EQ(rates[i].vatHuf, c.rates[i].vatHuf);
        EXPECT_EQ(rates[i].gross, c.rates[i].gross);
    }
    EXPECT_EQ(textOf(normal, "invoiceNetAmount"), c.net);
    EXPECT_EQ(textOf(normal, "invoiceVatAmount"), c.vat);
    EXPECT_EQ(textOf(normal, "invoiceVatAmountHUF"), c.vatHuf);
    EXPECT_EQ(textOf(summary, "invoiceGrossAmount"), c.gross);
}

TEST(GoldenAmounts, BuiltAndStoredDocumentsCarryTheAmountsWorkedOutByHand)
{
    test::TempDir dir;
    test::createGoldenDatabase(dir / "golden.fdb");
    registry::Database db;
    db.connect(test::embeddedParams(dir / "golden.fdb"));
    test::RecordingUserPort port;
    TNAVOnlineInvoiceXML builder(db, port, "FiscoraServer");

    for (const AmountCase& c : amountCases()) {
        SCOPED_TRACE(c.file);
        const std::int64_t id = std::stoll(c.file);
        const auto built = builder.BuildInvoice(id);
        ASSERT_NE(built, nullptr);
        {
            SCOPED_TRACE("built");
            expectAmounts(*built, c);
        }
        pugi::xml_document stored;
        const auto path = std::filesystem::path(FISCORA_TEST_DATA_DIR) / "invoicexml" / "golden" / c.file;
        ASSERT_TRUE(stored.load_file(path.c_str()));
        SCOPED_TRACE("stored");
        expectAmounts(stored, c);
    }
    EXPECT_TRUE(port.messages().empty());
}

} // namespace
} // namespace fiscora::server::invoicexml
