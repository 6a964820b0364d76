#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::pipeline {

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

} // namespace fiscora::client::pipeline
