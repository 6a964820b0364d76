#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/store/invoice_list.h"
#include "common/date_time.h"

namespace fiscora::client::ui {

/// The items of the period filter, in their order on the window.
enum class ListPeriod
{
    Today,
    Last7Days,
    Last30Days,
    All
};

/// The invoice list's selection: the period and the issuer (no tax number: every issuer).
struct InvoiceListFilter
{
    ListPeriod period = ListPeriod::Today;
    std::optional<std::string> taxNumber;
};

/// The start of a period in the store's UTC form: the local midnight that begins today, the day
/// seven days ago or the day thirty days ago. nullopt for "every invoice".
std::optional<std::string> periodStart(ListPeriod period, UtcTime now);

/// The store's selection of the list for a filter at the moment `now`: newest intake first, with
/// the technical-user test the colours need.
store::InvoiceListSelection invoiceListSelection(const InvoiceListFilter& filter, UtcTime now);

/// The colour rule a row falls under; the first matching rule wins.
enum class RowColourRule
{
    MissingTechnicalUser, // lavender
    Warning,              // yellow, only while MARK_WARNING is on
    Done,                 // green
    Processing,           // grey
    Aborted,              // pink
    Normal,               // the grid's own colours
};

struct RowState
{
    bool hasTechnicalUser = true; // `supplier_name` of the view is not null
    std::optional<std::int64_t> warning;
    std::optional<std::string> queryStatus;
};

RowColourRule rowColourRule(const RowState& row, bool markWarning);

/// Background colours of a rule as 0xRRGGBB: normal and selected; nullopt for `Normal`.
struct RowColours
{
    std::uint32_t normal;
    std::uint32_t selected;
};

std::optional<RowColours> rowColours(RowColourRule rule);

} // namespace fiscora::client::ui
