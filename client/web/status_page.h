#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/store/invoice_reasons.h"

namespace fiscora::client::web {

/// The columns of one `files` row that the status page shows. Texts are the store's UTF-8;
/// times the store's UTC text.
struct StatusRow
{
    std::optional<std::string> transactionId;
    std::optional<std::string> taxNumber;
    std::optional<std::string> invoiceNumber;
    std::optional<std::string> sendTimestamp;
    std::optional<std::string> sendStatus;
    std::optional<std::string> queryTimestamp;
    std::optional<std::string> queryStatus;
    std::optional<std::int64_t> warning;
};

/// The columns of one `files` row that the JSON answer reports.
struct InvoiceStatusRow
{
    std::int64_t id = 0;
    std::optional<std::string> transactionId;
    std::optional<std::string> queryTimestamp;
    std::optional<std::string> queryStatus;
    std::optional<std::string> queryReplyXml;
    std::optional<std::int64_t> warning;
    /// The authority's reasons for the outcome (store::invoiceReasons of the row).
    std::vector<store::InvoiceReason> reasons{};

    /// The latest technical annulment of the invoice taken after it (its row id and status), when
    /// there is one: written as "annulment" after the reasons, and only then.
    struct Annulment
    {
        std::int64_t id = 0;
        std::optional<std::string> queryStatus;
    };

    std::optional<Annulment> annulment{};
};

/// The colour attribute of a row: red for ABORTED, yellow for DONE with a warning, green for
/// DONE, nothing for any other status.
std::string_view rowColourAttribute(const std::optional<std::string>& queryStatus,
                                    const std::optional<std::int64_t>& warning);

/// A stored UTC time as the page shows it, "yyyy.mm.dd hh.nn.ss", not converted to local time;
/// an unset time prints as 1899.12.30 00.00.00, a value that is not a store time as it stands
/// (Windows-1250, HTML-escaped).
std::string pageTimestamp(const std::optional<std::string>& storedUtc);

/// A stored UTC time as the JSON answer reports it, "yyyy.mm.dd hh:nn:ss"; empty when unset; a
/// value that is not a store time as it stands (Windows-1250).
std::string jsonTimestamp(const std::optional<std::string>& storedUtc);

/// Appends text with &, <, >, " and ' written as character references.
void appendHtmlEscaped(std::string& out, std::string_view text);

/// The pieces of the status table, appended as Windows-1250 text: the opening tags with the
/// header row, one row (cell texts converted from the store's UTF-8 and HTML-escaped), and the
/// closing tags.
void appendStatusTableHead(std::string& out);
void appendStatusRow(std::string& out, const StatusRow& row);
void appendStatusTableFoot(std::string& out);

/// The status page around a table: head with the 30-second refresh, the table, the closing tags.
std::string statusPage(std::string_view table);

/// The JSON answer for one invoice, in Windows-1250. The stored values are converted from the
/// store's UTF-8; the tax number and invoice number are the request's bytes as they were sent.
/// After "warning" comes "reasons": the row's reasons as a list of objects with "source"
/// ("business", "technical" or "local"), "result", "code" and "message"; empty when none.
std::string invoiceStatusJson(const InvoiceStatusRow& row,
                              std::string_view taxNumberAsSent,
                              std::string_view invoiceNumberAsSent);

} // namespace fiscora::client::web
