#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fiscora::client::store {

class Database;
struct InvoiceFile;

/// Where a reason for an invoice's outcome comes from.
enum class ReasonSource
{
    Business,  // a business validation message of the processing result
    Technical, // a technical validation message, or the error code of a refused request
    Local,     // the client itself did not send the document (it could not be converted)
};

/// One reason the authority (or the client) gave for an invoice's outcome, as stored: the
/// validation's result code (ERROR, WARN, INFO; the function code of a refused request), its
/// error code (validationErrorCode or errorCode) and its message, UTF-8. Any of the texts may be
/// empty.
struct InvoiceReason
{
    ReasonSource source = ReasonSource::Technical;
    std::string resultCode{};
    std::string code{};
    std::string message{};

    bool operator==(const InvoiceReason&) const = default;
};

/// The reasons held in the stored replies of an invoice: the submission's reply (`send_reply_xml`)
/// and the status query's reply (`query_reply_xml`), in either interface version and whatever
/// prefixes the authority wrote. Read are the technical and business validation messages of a
/// processing result, the error code and message of a reply whose function code is not OK, and
/// the reason of a document the client did not send. A reason stored in both replies counts once;
/// a reply that is absent or not well-formed gives none. Order: the submission's, then the
/// query's, each in document order.
std::vector<InvoiceReason> invoiceReasons(const std::optional<std::string>& sendReplyXml,
                                          const std::optional<std::string>& queryReplyXml);

/// The reasons of `files` row `id` (none when there is no such row). The caller holds the store
/// lock. Throws SqlError.
std::vector<InvoiceReason> readInvoiceReasons(Database& db, std::int64_t id);

/// One reason as a line of text: "<source>: <result code> <code>: <message>", empty parts left out.
std::string reasonLine(const InvoiceReason& reason);

/// The reasons as text, their lines joined by `separator`; empty when there is none.
std::string reasonsText(const std::vector<InvoiceReason>& reasons, std::string_view separator);

/// What a user reads of one invoice in the details view: its numbers, command, the submission's
/// and the status query's time, outcome and transaction, the warning, then every reason on a line
/// of its own ("Indoklás: …"), or that the authority gave none. Lines end with "\n".
std::string invoiceDetailsText(const InvoiceFile& row, const std::vector<InvoiceReason>& reasons);

/// The value the JSON answer and scripts use for a source: "business", "technical" or "local".
std::string_view reasonSourceName(ReasonSource source);

} // namespace fiscora::client::store
