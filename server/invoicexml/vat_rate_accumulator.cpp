/*
 * Sums the amounts of invoice lines per VAT rate key and turns the sums into summaryByVatRate
 * elements. AccumulateVatRate fills the map one line at a time, and AddVatRateSummaries then reads
 * it without changing it, so it must run after the last line. Entries stay until clear() is
 * called; without that, the next document's totals would start from the previous ones.
 */
#include "server/invoicexml/vat_rate_accumulator.h"

#include <array>

#include "common/text_codec.h"
#include "server/invoicexml/invoice_format.h"

namespace fiscora::server::invoicexml {
namespace {

struct SummaryKey
{
    std::string_view key;
    int percent; // -1: written with percentage 0
};

// The keys here must be upper case, because entries are stored under upper-cased keys and looked
// up exactly. The order of the table is the order of the output.
constexpr std::array<SummaryKey, 12> kSummaryKeys{{{"0", 0},
                                                   {"5", 5},
                                                   {"12", 12},
                                                   {"15", 15},
                                                   {"18", 18},
                                                   {"20", 20},
                                                   {"25", 25},
                                                   {"27", 27},
                                                   {"AHK", -1},
                                                   {"EM", -1},
                                                   {"FA", -1},
                                                   {"M", -1}}};

Decimal addRounded(Decimal total, Decimal amount)
{
    // Rounding happens at each step: 0.004 added three times stays 0.00, while the exact sum 0.012
    // would round to 0.01.
    return (total + amount).rounded(2);
}

void appendText(pugi::xml_node parent, const char* name, const std::string& text)
{
    parent.append_child(name).text().set(text.c_str());
}

} // namespace

void VatRateAccumulator::AccumulateVatRate(
    std::string_view key, Decimal net, Decimal vat, Decimal hufVat, Decimal gross)
{
    // The first line of a key creates its entry; "em" and "EM" share one.
    Totals& totals = m_entries[asciiUpper(key)];
    totals.net = addRounded(totals.net, net);
    totals.vat = addRounded(totals.vat, vat);
    totals.hufVat = addRounded(totals.hufVat, hufVat);
    totals.gross = addRounded(totals.gross, gross);
}

void VatRateAccumulator::AddVatRateSummaries(pugi::xml_node summaryNormal) const
{
    for (const auto& [key, percent] : kSummaryKeys) {
        const auto it = m_entries.find(std::string(key));
        // The test is for an entry, not an amount, so a rate whose lines cancel out to zero is
        // still written.
        if (it == m_entries.end())
            continue;
        const Totals& totals = it->second;
        pugi::xml_node summary = summaryNormal.append_child("summaryByVatRate");
        // The rate is written as a fraction: 27 becomes 0.27.
        const Decimal rate = percent < 0 ? Decimal{} : Decimal::fromInteger(percent).dividedBy(100);
        appendText(summary.append_child("vatRate"), "vatPercentage", formatRate(rate));
        appendText(summary, "vatRateNetAmount", formatMoney(totals.net));
        appendText(summary, "vatRateVatAmount", formatMoney(totals.vat));
        appendText(summary, "vatRateVatAmountHUF", formatMoney(totals.hufVat));
        appendText(summary, "vatRateGrossAmount", formatMoney(totals.gross));
    }
}

} // namespace fiscora::server::invoicexml
