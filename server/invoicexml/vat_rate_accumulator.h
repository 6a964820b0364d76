#pragma once

#include <map>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "server/registry/decimal.h"

namespace fiscora::server::invoicexml {

/// The per-VAT-rate totals of one document. Each running total is kept in the money format: after
/// every line it is rounded to two decimals, so the total of many small amounts can differ from
/// the rounded sum of the exact amounts.
class VatRateAccumulator
{
public:
    /// Adds one line's amounts under its VAT rate key (keys compare ignoring ASCII case).
    void AccumulateVatRate(std::string_view key,
                           registry::Decimal net,
                           registry::Decimal vat,
                           registry::Decimal hufVat,
                           registry::Decimal gross);

    /// Appends one summaryByVatRate per known key that has an entry, in the order 0, 5, 12, 15, 18,
    /// 20, 25, 27, AHK, EM, FA, M. Entries of other keys are summed but never written.
    void AddVatRateSummaries(pugi::xml_node summaryNormal) const;

    void clear() { m_entries.clear(); }

private:
    struct Totals
    {
        registry::Decimal net;
        registry::Decimal vat;
        registry::Decimal hufVat;
        registry::Decimal gross;
    };

    std::map<std::string, Totals> m_entries; // by upper-case key
};

} // namespace fiscora::server::invoicexml
