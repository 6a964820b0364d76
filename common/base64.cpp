/*
 * Converts bytes to base64 text and back, using one alphabet and a reverse table derived from it
 * at compile time. The strict decoder only validates: it removes line breaks, rejects malformed
 * text and hands the rest to the lenient decoder, so the bit work exists once. Calls share nothing
 * but the constant tables.
 */
#include "common/base64.h"

#include <array>

namespace fiscora {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every entry starts at -1, so a character outside the alphabet, '=' included, reads as negative;
// 'A' gives 0 and '/' gives 63.
constexpr std::array<signed char, 256> makeDecodeTable()
{
    std::array<signed char, 256> table{};
    for (auto& entry : table)
        entry = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return table;
}

constexpr auto kDecode = makeDecodeTable();

// Appends the bytes of the sextets gathered so far; `count` of them are valid (2 to 4).
void flushGroup(const std::array<int, 4>& sextets, int count, std::string& out)
{
    // Joins four 6-bit values into 24 bits, of which count - 1 bytes are whole. "TWE=" has the
    // sextets 19, 22 and 4, giving 0x4D6100; with count 3 the bytes 4D and 61 ("Ma") go out.
    const unsigned value = (static_cast<unsigned>(sextets[0]) << 18)
                           | (static_cast<unsigned>(sextets[1]) << 12)
                           | (static_cast<unsigned>(sextets[2]) << 6) | static_cast<unsigned>(sextets[3]);
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    if (count > 2)
        out.push_back(static_cast<char>((value >> 8) & 0xFF));
    if (count > 3)
        out.push_back(static_cast<char>(value & 0xFF));
}

} // namespace

std::string base64Encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned value = (static_cast<unsigned char>(bytes[i]) << 16)
                               | (static_cast<unsigned char>(bytes[i + 1]) << 8)
                               | static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(value >> 18) & 63]);
        out.push_back(kAlphabet[(value >> 12) & 63]);
        out.push_back(kAlphabet[(value >> 6) & 63]);
        out.push_back(kAlphabet[value & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One leftover byte fills two characters and two fill three, with the missing low bits
        // zero: "M" becomes "TQ==".
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(value >> 18) & 63]);
        out.push_back(kAlphabet[(value >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(value >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string base64DecodeLenient(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::array<int, 4> sextets{};
    int count = 0;
    for (const char c : text) {
        const int value = kDecode[static_cast<unsigned char>(c)];
        if (value < 0)
            continue;
        sextets[count++] = value;
        if (count == 4) {
            flushGroup(sextets, 4, out);
            sextets = {};
            count = 0;
        }
    }
    // A single leftover sextet has only 6 bits, less than a byte, and is dropped.
    if (count >= 2)
        flushGroup(sextets, count, out);
    return out;
}

std::optional<std::string> base64DecodeStrict(std::string_view text)
{
    std::string compact;
    compact.reserve(text.size());
    for (const char c : text) {
        if (c == '\r' || c == '\n')
            continue;
        compact.push_back(c);
    }
    // Empty text passes this test and decodes to an empty string.
    if (compact.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        if (c == '=') {
            // Padding may stand only in the last two places.
            if (i + 2 < compact.size())
                return std::nullopt;
            ++padding;
        } else if (padding > 0 || kDecode[static_cast<unsigned char>(c)] < 0) {
            // Also reached by a letter after padding, as in "TQ=A".
            return std::nullopt;
        }
    }
    if (padding > 2)
        return std::nullopt;
    return base64DecodeLenient(compact);
}

} // namespace fiscora
