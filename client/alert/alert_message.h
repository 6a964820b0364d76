#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/alert/alert_settings.h"
#include "common/date_time.h"

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::alert {

/// What an alert says of one invoice, read from the store when the message is composed.
struct InvoiceFacts
{
    std::int64_t id = 0;
    bool present = false; // false: the row is gone (all invoices deleted since)
    std::string invoiceNumber;
    std::string taxNumber;
    std::string supplierName;
    std::string status; // the processing status, else the submission status, else empty
    std::string reason; // what the authority (or the conversion) said
    std::string loadTimestamp;
};

/// One recorded event as the composer sees it.
struct EventFacts
{
    std::string created; // store time stamp (UTC)
    std::string detail;
    std::optional<InvoiceFacts> invoice;
};

/// Where the message comes from, for its last lines.
struct MessageOrigin
{
    std::string computer;
    std::string folder;
    UtcTime now{};
};

/// A composed alert: the mail's subject and plain-text body, and the invoices as a JSON array
/// for the webhook.
struct AlertText
{
    std::string subject;
    std::string body;
    std::string invoicesJson = "[]";
};

/// The invoice of a `files` id; the caller holds the store lock. A missing row gives
/// `present` false.
InvoiceFacts readInvoiceFacts(store::TdmMain& dm, std::int64_t fileId);

/// What a reply of the authority says: every validation message as "RESULT CODE: message", else
/// the result's "CODE: message"; a text that is not XML (a conversion's reason) as it stands.
/// At most a few hundred characters per message; empty when the reply says nothing.
std::string authorityReason(std::string_view reply);

/// The subject, body and invoice list of a message about the events of one kind.
AlertText composeAlert(AlertKind kind, const std::vector<EventFacts>& events, const MessageOrigin& origin);

/// The origin of messages written by this process: the host name and the program folder.
MessageOrigin localOrigin(store::TdmMain& dm, UtcTime now);

} // namespace fiscora::client::alert
