#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

/// The list statement with its bound values. `from` is bound to :load_timestamp, `taxNumber` to
/// :tax_number; each is present exactly when its condition is part of the statement.
struct InvoiceListStatement
{
    std::string sql;
    std::string whereClause; // "" or " where ..."
    std::optional<std::string> from;
    std::optional<std::string> taxNumber;
};

/// The columns the list reads from `v_files`, in this order.
inline constexpr std::string_view kInvoiceListColumns = "id, tax_number, invoice_number, load_timestamp, "
                                                        "send_status, send_timestamp, query_status, "
                                                        "query_timestamp, supplier_name, warning";

/// The order of the list.
inline constexpr std::string_view kInvoiceListOrder = " order by load_timestamp desc";

/// The start of a period in the store's UTC form: the local midnight that begins today, the day
/// seven days ago or the day thirty days ago. nullopt for "every invoice".
std::optional<std::string> periodStart(ListPeriod period, UtcTime now);

/// Builds the list statement for a filter at the moment `now`.
InvoiceListStatement buildInvoiceListStatement(const InvoiceListFilter& filter, UtcTime now);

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
