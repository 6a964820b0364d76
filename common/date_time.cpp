/*
 * Converts instants to calendar fields and text, and back. The text formatters hand a pattern and
 * a zone to formatDateTime, which breaks the instant into fields and lets formatCivil write them.
 * Parsing runs the other way: fields are cut from fixed text positions and fromCivilUtc checks
 * their ranges and builds the instant. The store form is written and read in UTC, so stored text
 * does not depend on the machine's time zone; the display form does.
 */
#include "common/date_time.h"

#include <cstdio>
#include <ctime>

#include "common/text_codec.h"

namespace fiscora {
namespace {

using namespace std::chrono;

// The width is a minimum, filled with zeros: 7 at width 3 gives 007, while a longer number is
// written in full.
void appendNumber(std::string& out, int value, int width)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    out += text;
}

// `at` must not lie beyond the end of the text, or substr throws. A remainder shorter than the
// token simply compares unequal.
bool startsWith(std::string_view text, std::size_t at, std::string_view token)
{
    return text.substr(at, token.size()) == token;
}

} // namespace

UtcTime nowUtc()
{
    return time_point_cast<milliseconds>(system_clock::now());
}

CivilTime toCivilUtc(UtcTime t)
{
    // floor rounds towards the past, so the time of day is never negative, even before 1970: one
    // millisecond before the epoch gives 1969-12-31 23:59:59.999.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<milliseconds> tod{t - day};
    return CivilTime{static_cast<int>(ymd.year()),
                     static_cast<int>(static_cast<unsigned>(ymd.month())),
                     static_cast<int>(static_cast<unsigned>(ymd.day())),
                     static_cast<int>(tod.hours().count()),
                     static_cast<int>(tod.minutes().count()),
                     static_cast<int>(tod.seconds().count()),
                     static_cast<int>(tod.subseconds().count())};
}

CivilTime toCivilLocal(UtcTime t)
{
    // Rounding down keeps the millisecond remainder within 0 to 999 for instants before 1970 too.
    const auto secs = floor<seconds>(t);
    const std::time_t raw = static_cast<std::time_t>(secs.time_since_epoch().count());
    std::tm local{};
    localtime_r(&raw, &local);
    return CivilTime{local.tm_year + 1900,
                     local.tm_mon + 1,
                     local.tm_mday,
                     local.tm_hour,
                     local.tm_min,
                     local.tm_sec,
                     static_cast<int>((t - secs).count())};
}

std::optional<UtcTime> fromCivilUtc(const CivilTime& c)
{
    const year_month_day ymd{
        year{c.year}, month{static_cast<unsigned>(c.month)}, day{static_cast<unsigned>(c.day)}};
    // ok() refuses dates such as 30 February but knows nothing of the time of day, hence the
    // checks by hand. Second 60 is refused, so a leap second has no instant here.
    if (!ymd.ok() || c.hour < 0 || c.hour > 23 || c.minute < 0 || c.minute > 59 || c.second < 0
        || c.second > 59 || c.millisecond < 0 || c.millisecond > 999)
        return std::nullopt;
    return UtcTime{sys_days{ymd}} + hours{c.hour} + minutes{c.minute} + seconds{c.second}
           + milliseconds{c.millisecond};
}

std::string formatCivil(std::string_view pattern, const CivilTime& c)
{
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char ch = pattern[i];
        if (ch == '\'' || ch == '"') {
            // A quote that is never closed runs to the end of the pattern. The other kind of quote
            // may stand inside as ordinary text.
            const auto end = pattern.find(ch, i + 1);
            const auto stop = end == std::string_view::npos ? pattern.size() : end;
            out.append(pattern.substr(i + 1, stop - i - 1));
            i = stop == pattern.size() ? stop : stop + 1;
        } else if (startsWith(pattern, i, "yyyy")) {
            appendNumber(out, c.year, 4);
            i += 4;
        } else if (startsWith(pattern, i, "yy")) {
            appendNumber(out, c.year % 100, 2);
            i += 2;
        } else if (startsWith(pattern, i, "mm")) {
            appendNumber(out, c.month, 2);
            i += 2;
        } else if (startsWith(pattern, i, "dd")) {
            appendNumber(out, c.day, 2);
            i += 2;
        } else if (startsWith(pattern, i, "hh")) {
            appendNumber(out, c.hour, 2);
            i += 2;
        } else if (startsWith(pattern, i, "nn")) {
            appendNumber(out, c.minute, 2);
            i += 2;
        } else if (startsWith(pattern, i, "ss")) {
            appendNumber(out, c.second, 2);
            i += 2;
        } else if (startsWith(pattern, i, "zzz")) {
            appendNumber(out, c.millisecond, 3);
            i += 3;
        } else {
            out.push_back(ch);
            ++i;
        }
    }
    return out;
}

std::string formatDateTime(std::string_view pattern, UtcTime t, Zone zone)
{
    return formatCivil(pattern, zone == Zone::Utc ? toCivilUtc(t) : toCivilLocal(t));
}

std::string formatStoreTimestamp(UtcTime t)
{
    return formatDateTime("yyyy-mm-dd hh:nn:ss.zzz", t, Zone::Utc);
}

std::optional<UtcTime> parseStoreTimestamp(std::string_view text)
{
    // yyyy-mm-dd hh:nn:ss[.f[f[f]]]
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T')
        || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    CivilTime c{decimalDigitsAt(text, 0, 4),
                decimalDigitsAt(text, 5, 2),
                decimalDigitsAt(text, 8, 2),
                decimalDigitsAt(text, 11, 2),
                decimalDigitsAt(text, 14, 2),
                decimalDigitsAt(text, 17, 2),
                0};
    // Only unreadable fields are caught here. A month of 13 passes and is refused by fromCivilUtc
    // at the end.
    if (c.year < 0 || c.month < 0 || c.day < 0 || c.hour < 0 || c.minute < 0 || c.second < 0)
        return std::nullopt;
    std::string_view rest = text.substr(19);
    if (!rest.empty()) {
        // The rest must be a dot and one to three more characters. A trailing Z makes it too long,
        // so the output of formatIsoUtc is not accepted.
        if (rest[0] != '.' || rest.size() < 2 || rest.size() > 4)
            return std::nullopt;
        const int fraction = decimalDigitsAt(rest, 1, rest.size() - 1);
        if (fraction < 0)
            return std::nullopt;
        // Scales the fraction to milliseconds by its digit count; the size includes the dot. Thus
        // .5 gives 500, .12 gives 120 and .123 stays 123.
        c.millisecond = fraction * (rest.size() == 2 ? 100 : rest.size() == 3 ? 10 : 1);
    }
    return fromCivilUtc(c);
}

std::string formatIsoUtc(UtcTime t)
{
    return formatDateTime("yyyy-mm-dd\"T\"hh:nn:ss.zzz\"Z\"", t, Zone::Utc);
}

std::string formatLocalDisplay(UtcTime t)
{
    return formatDateTime("yyyy.mm.dd hh:nn:ss", t, Zone::Local);
}

} // namespace fiscora
