#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::pipeline {

/// The invoice data of version 3.0 to submit for a taken document of row `id` (a 1.0 document
/// converted, 3.0 invoice data checked and taken as it stands), or nullopt
/// when it cannot be converted. Then the row is marked as failed here and now, once: send status
/// "ERROR" and status "ABORTED" (so the list, the status table and the web page show it as a
/// wrong invoice, and neither pass takes it again), the reason as the stored reply, a log row and
/// one queued message "A(z) %s számla nem küldhető be 3.0-s módban: ..." with the reason.
/// The modification index of a modifying or cancelling document counts the earlier modifying
/// and cancelling documents of the same original invoice and tax number in the store.
std::optional<std::string> invoiceDataForApi3(store::TdmMain& dm,
                                              std::int64_t id,
                                              std::string_view taxNumber,
                                              std::string_view invoiceNumber,
                                              std::string_view document);

/// The annulment data of version 3.0 to submit for a taken annulment document of row `id`
/// (nav::convertAnnulmentData), or nullopt when there is none; then the row is marked as failed
/// as above.
std::optional<std::string> annulmentDataForApi3(store::TdmMain& dm,
                                                std::int64_t id,
                                                std::string_view invoiceNumber,
                                                std::string_view document);

/// The message the status pass queues when a technical annulment's status changes to `status`
/// (waiting for approval, approved, rejected); nullopt for other statuses.
std::optional<std::string> annulmentStatusMessage(std::string_view invoiceNumber, std::string_view status);

/// The document to submit in version 1.0 for row `id`: the taken document, or nullopt when it
/// is 3.0 invoice data or a 3.0 annulment, which the 1.0 service does not take; then the row is marked as
/// failed as above, with the message "A(z) %s számla nem küldhető be 1.0-s módban: ...".
std::optional<std::string> documentForApi10(store::TdmMain& dm,
                                            std::int64_t id,
                                            std::string_view invoiceNumber,
                                            std::string_view document);

} // namespace fiscora::client::pipeline
