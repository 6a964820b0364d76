/*
 * Turns the window's filter into a store selection and a row's state into its colours. The
 * functions keep no state, and the current moment is passed in, so the period depends only on the
 * arguments and the local time zone. The list model stores the rule from rowColourRule with each
 * row and calls rowColours when a view asks for a background.
 */
#include "client/ui/invoice_list_query.h"

#include <ctime>

#include "client/nav/invoice_service3.h"

namespace fiscora::client::ui {
namespace {

// Days to go back from today. 0 is a real answer, so "no start" is marked by -1.
int periodDays(ListPeriod period)
{
    switch (period) {
    case ListPeriod::Today:
        return 0;
    case ListPeriod::Last7Days:
        return 7;
    case ListPeriod::Last30Days:
        return 30;
    case ListPeriod::All:
        break;
    }
    return -1;
}

} // namespace

std::optional<std::string> periodStart(ListPeriod period, UtcTime now)
{
    const int days = periodDays(period);
    if (days < 0)
        return std::nullopt;
    // The list shows local times, so the period begins at a local midnight; the stored times are
    // UTC, so that midnight is compared in UTC.
    const CivilTime today = toCivilLocal(now);
    std::tm midnight{};
    midnight.tm_year = today.year - 1900;
    midnight.tm_mon = today.month - 1;
    // The day may be zero or negative, and mktime carries it into earlier months: 3 March less 7
    // days is day -4, which becomes 24 February in a common year.
    midnight.tm_mday = today.day - days;
    // Lets mktime find out whether summer time applied on that day, which may differ from today.
    midnight.tm_isdst = -1;
    const std::time_t start = std::mktime(&midnight);
    return formatStoreTimestamp(UtcTime{std::chrono::seconds{start}});
}

store::InvoiceListSelection invoiceListSelection(const InvoiceListFilter& filter, UtcTime now)
{
    store::InvoiceListSelection selection;
    selection.takenFrom = periodStart(filter.period, now);
    // An empty tax number counts as no issuer filter.
    if (filter.taxNumber && !filter.taxNumber->empty())
        selection.taxNumber = filter.taxNumber;
    selection.order = store::InvoiceListOrder::NewestIntakeFirst;
    selection.withTechnicalUser = true;
    return selection;
}

RowColourRule rowColourRule(const RowState& row, bool markWarning)
{
    if (!row.hasTechnicalUser)
        return RowColourRule::MissingTechnicalUser;
    // A missing warning counts as 0. A row with warning 1 and status DONE is Warning while marking
    // is on and Done while it is off.
    if (markWarning && row.warning.value_or(0) == 1)
        return RowColourRule::Warning;
    if (row.queryStatus == "DONE")
        return RowColourRule::Done;
    // A technical annulment waiting for the taxpayer's approval is still under way.
    if (row.queryStatus == "PROCESSING" || row.queryStatus == nav::kAwaitingApproval)
        return RowColourRule::Processing;
    if (row.queryStatus == "ABORTED")
        return RowColourRule::Aborted;
    return RowColourRule::Normal;
}

std::optional<RowColours> rowColours(RowColourRule rule)
{
    switch (rule) {
    case RowColourRule::MissingTechnicalUser:
        return RowColours{0xD5D5FF, 0xA5A5CD};
    case RowColourRule::Warning:
        return RowColours{0xFBF7A4, 0xCBC774};
    case RowColourRule::Done:
        return RowColours{0xCDF3D6, 0x9DC3A6};
    case RowColourRule::Processing:
        return RowColours{0xE9E9E9, 0xB9B9B9};
    case RowColourRule::Aborted:
        return RowColours{0xFACFD2, 0xCA9FA2};
    case RowColourRule::Normal:
        break;
    }
    return std::nullopt;
}

} // namespace fiscora::client::ui
