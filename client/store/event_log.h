#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/store/store_types.h"
#include "common/date_time.h"

namespace fiscora::client::store {

class Database;

/// The check value of a log row: CRC-32 as 8 upper-case hex digits over module, function,
/// description, the time stamp as "yyyy-mm-ddThh:nn:ss.zzzZ" and the id in decimal, joined
/// without separators.
std::string logCheckValue(std::string_view module,
                          std::string_view function,
                          std::string_view description,
                          UtcTime timestamp,
                          std::int64_t id);

/// The check value of a row as stored (time stamp in the store's text form); empty when the time
/// stamp cannot be read, which never matches a stored hash.
std::string logCheckValue(std::string_view module,
                          std::string_view function,
                          std::string_view description,
                          std::string_view storedTimestamp,
                          std::int64_t id);

/// Reads log rows ordered by id (all rows when `limit` is 0, else the last `limit` rows), each
/// with the outcome of its check. Runs on the caller's connection; the caller holds the store
/// lock. Throws SqlError.
std::vector<LogEntry> readLogEntries(Database& db, std::int64_t limit = 0);

} // namespace fiscora::client::store
