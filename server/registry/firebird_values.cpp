/*
 * Translates single values between Firebird's storage forms and the program's own types. Column
 * bytes become UTF-8 through a table built on first use, scaled integers become decimal text by
 * 128-bit integer arithmetic, and dates go both ways through a day count from the Firebird epoch.
 * Time stamps are handled as UTC throughout, with milliseconds as the finest step kept. Apart from
 * that table, the functions share no state and can be called in any order.
 */
#include "server/registry/firebird_values.h"

#include <array>
#include <charconv>

#include "common/text_codec.h"

namespace fiscora::server::registry::detail {

namespace {

// Firebird counts days from 1858-11-17 and time of day in ten-thousandths of a second.
constexpr Date kFirebirdEpoch{std::chrono::year{1858} / 11 / 17};

// The UTF-8 form of each byte 0x80..0xFF of Windows-1250, taken once from the common codec so
// that column text converts without a converter round trip per value.
const std::array<std::string, 128>& cp1250HighTable()
{
    // Built at the first call; the language makes the initialisation of a function's static run
    // once, even when several threads arrive together.
    static const std::array<std::string, 128> table = [] {
        std::array<std::string, 128> result;
        for (int i = 0; i < 128; ++i)
            result[static_cast<std::size_t>(i)] = cp1250ToUtf8(std::string(1, static_cast<char>(0x80 + i)));
        return result;
    }();
    return table;
}

bool isBlankChar(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// 64 bits are too few here: the negation of the smallest std::int64_t and 10^19 both exceed that
// type. 10^38 is the largest power of ten that fits.
__extension__ typedef __int128 Wide;

Wide powerOfTen(int exponent)
{
    Wide value = 1;
    for (int i = 0; i < exponent; ++i)
        value *= 10;
    return value;
}

} // namespace

std::string fastCp1250ToUtf8(const char* data, std::size_t size)
{
    std::string out;
    // A byte from 0x80 up takes more than one byte in UTF-8. The extra quarter is only an
    // estimate; the string grows when a text needs more.
    out.reserve(size + size / 4);
    const auto& table = cp1250HighTable();
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte < 0x80)
            out.push_back(static_cast<char>(byte));
        else
            out += table[byte - 0x80u];
    }
    return out;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlankChar(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlankChar(text.back()))
        text.remove_suffix(1);
    return text;
}

// Exact decimal text of value * 10^scale, no trailing zeros after the point.
std::string scaledToText(std::int64_t value, int scale)
{
    if (scale >= 0) {
        std::string text = std::to_string(value);
        // Value 5 with scale 2 gives "500", but zero must stay "0" and not become "000".
        if (value != 0)
            text.append(static_cast<std::size_t>(scale), '0');
        return text;
    }
    const int decimals = -scale;
    const Wide divisor = powerOfTen(decimals);
    const Wide magnitude = value < 0 ? -Wide{value} : Wide{value};
    // The sign is written apart because the whole part can be zero: -5 with scale -1 gives
    // quotient 0, and the text must still be "-0.5".
    std::string text = value < 0 ? "-" : "";
    text += std::to_string(static_cast<std::uint64_t>(magnitude / divisor));
    std::string fraction = std::to_string(static_cast<std::uint64_t>(magnitude % divisor));
    // The remainder loses its leading zeros as a number. For 1050 with scale -3 the parts are 1
    // and 50; the padding makes "050", the loop below cuts it to "05", and the result is "1.05".
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty())
        text += "." + fraction;
    return text;
}

std::string doubleToText(double value)
{
    char buffer[64];
    // to_chars writes no terminating zero, so the end of the text comes from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

DatabaseError conversionError(std::string_view from, std::string_view value)
{
    return DatabaseError("conversion error from " + std::string(from) + " \"" + std::string(value) + "\"");
}

ISC_DATE toIscDate(Date date)
{
    return static_cast<ISC_DATE>((date - kFirebirdEpoch).count());
}

ISC_TIMESTAMP toIscTimestamp(UtcTime time)
{
    // floor goes to the earlier midnight also before 1970, so the time of day is never negative.
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const auto sinceMidnight = std::chrono::duration_cast<std::chrono::milliseconds>(time - day);
    // One millisecond is ten Firebird units: one second past midnight is 1000 ms, stored as 10000.
    return ISC_TIMESTAMP{toIscDate(day), static_cast<ISC_TIME>(sinceMidnight.count() * 10)};
}

UtcTime fromIsc(ISC_DATE date, ISC_TIME time)
{
    // The integer division drops what is finer than a millisecond: 12345 units become 1234 ms.
    return UtcTime{kFirebirdEpoch + std::chrono::days(date)} + std::chrono::milliseconds(time / 10);
}

std::optional<UtcTime> parseDateTimeText(std::string_view text)
{
    text = trimmed(text);
    // Ten characters can only be a plain date here; other lengths go to the time stamp parser.
    if (text.size() == 10) {
        int year = 0;
        unsigned month = 0;
        unsigned day = 0;
        if (text[4] != '-' || text[7] != '-')
            return std::nullopt;
        const auto* end = text.data() + text.size();
        if (std::from_chars(text.data(), text.data() + 4, year).ec != std::errc()
            || std::from_chars(text.data() + 5, text.data() + 7, month).ec != std::errc()
            || std::from_chars(text.data() + 8, end, day).ec != std::errc())
            return std::nullopt;
        const std::chrono::year_month_day ymd{
            std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
        // Numbers that form no calendar day, such as 2023-02-30, are refused here.
        if (!ymd.ok())
            return std::nullopt;
        // A date alone means midnight UTC of that day.
        return UtcTime{std::chrono::sys_days{ymd}};
    }
    return parseStoreTimestamp(text);
}

std::string formatDateTimeText(UtcTime time, bool withTime)
{
    return formatDateTime(withTime ? "yyyy-mm-dd hh:nn:ss.zzz" : "yyyy-mm-dd", time, Zone::Utc);
}

} // namespace fiscora::server::registry::detail
