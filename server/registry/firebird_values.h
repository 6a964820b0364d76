#pragma once

// Inside the Firebird access layer: conversions between the database's values and ours (scaled
// integers, dates and time stamps, Windows-1250 text).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <firebird/Interface.h>

#include "server/registry/firebird_db.h"

namespace fiscora::server::registry::detail {

/// UTF-8 text of Windows-1250 bytes, by a table taken once from the common codec.
std::string fastCp1250ToUtf8(const char* data, std::size_t size);

/// The text without leading and trailing blanks (space, tab, CR, LF).
std::string_view trimmed(std::string_view text);

/// Exact decimal text of value * 10^scale, no trailing zeros after the point.
std::string scaledToText(std::int64_t value, int scale);

/// The shortest text that reads back as the same double.
std::string doubleToText(double value);

DatabaseError conversionError(std::string_view from, std::string_view value);

ISC_DATE toIscDate(Date date);

ISC_TIMESTAMP toIscTimestamp(UtcTime time);

UtcTime fromIsc(ISC_DATE date, ISC_TIME time);

/// "yyyy-mm-dd" or a store time stamp; nullopt for anything else.
std::optional<UtcTime> parseDateTimeText(std::string_view text);

std::string formatDateTimeText(UtcTime time, bool withTime);

} // namespace fiscora::server::registry::detail
