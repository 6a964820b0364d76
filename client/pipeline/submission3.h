#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::pipeline {

/// True when the cycle reports through version 3.0 of the authority's interface (SYSTEM /
/// API_VERSION is "3.0"); 1.0 otherwise.
bool usesApi3(store::TdmMain& dm);

/// The invoice data of version 3.0 to submit for a taken 1.0 document of row `id`, or nullopt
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

/// After a stored 3.0 status reply: sets `warning` from what the reply's business validation
/// said, read by namespace (the store's own rule looks for the unprefixed element text only).
void storeWarningOfApi3(store::TdmMain& dm, std::int64_t id, bool warning);

} // namespace fiscora::client::pipeline
