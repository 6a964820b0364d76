#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fiscora::client::store {

class Database;

/// One invoice as the invoice lists show it: the main window's grid, the status page and
/// `fiscoractl invoices`. Nullable columns are optionals.
struct InvoiceListRow
{
    std::int64_t id = 0;
    std::optional<std::string> filename;
    std::optional<std::string> taxNumber;
    std::optional<std::string> invoiceNumber;
    std::optional<std::string> loadTimestamp;
    std::optional<std::string> sendTimestamp;
    std::optional<std::string> sendStatus;
    std::optional<std::string> transactionId;
    std::optional<std::string> queryTimestamp;
    std::optional<std::string> queryStatus;
    std::optional<std::int64_t> warning;
    /// A technical user exists for the row's tax number; read only when the selection asks for it.
    bool hasTechnicalUser = false;
};

/// The orders the lists use.
enum class InvoiceListOrder
{
    ById,                  // intake order (fiscoractl)
    NewestIntakeFirst,     // load_timestamp descending (the window)
    NewestSubmissionFirst, // send_timestamp descending, never submitted last, ties by id descending (status
                           // page)
};

/// Which rows a list reads. Each condition that is present narrows the list.
struct InvoiceListSelection
{
    std::optional<std::string> takenFrom{};         // load_timestamp at or after this store UTC text
    std::optional<std::string> taxNumber{};         // the issuer's tax number
    std::optional<std::vector<std::int64_t>> ids{}; // only these rows
    InvoiceListOrder order = InvoiceListOrder::ById;
    bool withTechnicalUser = false; // also read `hasTechnicalUser` (joins the technical users)
};

/// The columns a list shows whose text lengths size the window's columns.
enum class InvoiceListColumn
{
    TaxNumber,
    InvoiceNumber,
    LoadTimestamp,
    SendStatus,
    SendTimestamp,
    QueryStatus,
    QueryTimestamp,
};

inline constexpr std::size_t kInvoiceListColumnCount = 7;

/// Length in characters of each InvoiceListColumn value of one row (nullopt for NULL).
using InvoiceListLengths = std::array<std::optional<std::int64_t>, kInvoiceListColumnCount>;

/// The statement that reads the rows of a selection (for baselines that must run the same one).
std::string invoiceListSql(const InvoiceListSelection& selection);

/// Reads the rows of a selection in its order and hands each to `visit`. The caller holds the
/// store lock. Throws SqlError; rows handed over before the failure stay handed over.
void readInvoiceList(Database& db,
                     const InvoiceListSelection& selection,
                     const std::function<void(const InvoiceListRow&)>& visit);

/// The same rows as `readInvoiceList`, but only each row's id and the length of each shown
/// column, without reading the texts: a long list can be sized and paged cheaply.
void readInvoiceListLengths(Database& db,
                            const InvoiceListSelection& selection,
                            const std::function<void(std::int64_t, const InvoiceListLengths&)>& visit);

} // namespace fiscora::client::store
