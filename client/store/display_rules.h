#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fiscora::client::store {

/// How the invoice list shows tax_number, invoice_number, send_status and query_status: NULL as "-".
std::string displayText(const std::optional<std::string>& value);

/// How the invoice list shows load_timestamp, send_timestamp and query_timestamp: NULL as "-",
/// else the stored UTC time in local time as "yyyy.mm.dd hh:nn:ss". A value that is not a store
/// time stamp is shown as it stands.
std::string displayTimestamp(const std::optional<std::string>& storedUtc);

} // namespace fiscora::client::store
