#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace fiscora {

/// An instant in UTC with millisecond precision.
using UtcTime = std::chrono::sys_time<std::chrono::milliseconds>;

/// The "zero" instant of the system's date-time values, 1899-12-30 00:00:00.000: what an unset
/// time stamp reads as and how it is written.
inline constexpr UtcTime kZeroTime{std::chrono::sys_days{std::chrono::year{1899} / 12 / 30}};

inline bool isZero(UtcTime t)
{
    return t == kZeroTime;
}

/// Broken-down calendar fields of an instant.
struct CivilTime
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

/// The current time from the system clock, truncated to milliseconds.
UtcTime nowUtc();

/// Calendar fields in UTC, or in the local time zone with the rules in force now.
CivilTime toCivilUtc(UtcTime t);
CivilTime toCivilLocal(UtcTime t);

/// The instant of UTC calendar fields; nullopt when a field is out of range or the date does not exist.
std::optional<UtcTime> fromCivilUtc(const CivilTime& c);

/// Formats with the pattern letters yyyy, yy, mm (month), dd, hh (24-hour), nn (minutes), ss and
/// zzz (milliseconds); text between single or double quotes is copied literally, any other
/// character as it stands.
std::string formatCivil(std::string_view pattern, const CivilTime& c);

enum class Zone
{
    Utc,
    Local
};
std::string formatDateTime(std::string_view pattern, UtcTime t, Zone zone);

/// The store's own time-stamp form, "2018-07-10 08:15:02.123" (UTC).
std::string formatStoreTimestamp(UtcTime t);

/// Parses the store's form; a 'T' in place of the blank and fewer or no fraction digits are
/// accepted too. nullopt for anything else.
std::optional<UtcTime> parseStoreTimestamp(std::string_view text);

/// The 24-character interchange form "2018-07-10T08:15:02.123Z" (UTC).
std::string formatIsoUtc(UtcTime t);

/// What windows show: local time as "yyyy.mm.dd hh:nn:ss".
std::string formatLocalDisplay(UtcTime t);

} // namespace fiscora
