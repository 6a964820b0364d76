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

/// The id of the newest log row; 0 for an empty log. Throws SqlError.
std::int64_t newestLogId(Database& db);

/// The number of log rows whose id is at most `newestId`. Throws SqlError.
std::int64_t countLogEntries(Database& db, std::int64_t newestId);

/// One page of the log newest first: up to `count` rows whose id is at most `newestId`, after
/// skipping the `skip` newest of them, each with the outcome of its check. A reader that walks the
/// log page by page passes the id below the last row it has, with `skip` 0, and so never makes
/// SQLite step over the rows it skips. Throws SqlError.
std::vector<LogEntry>
readLogPageNewestFirst(Database& db, std::int64_t newestId, std::int64_t skip, std::int64_t count);

} // namespace fiscora::client::store
