/*
 * Converts text between UTF-8 and Windows-1250 and offers small helpers for checking, cutting,
 * comparing and filling in text. Conversion goes through iconv in one shared loop, which both
 * directions enter only when the text has a byte outside ASCII. The other helpers work on bytes
 * and do not consult the locale, so the case functions leave the non-ASCII bytes of either
 * encoding alone. Functions that return a string_view point into their argument, which must
 * outlive the result.
 */
#include "common/text_codec.h"

#include <cerrno>
#include <memory>
#include <stdexcept>

#include <iconv.h>

namespace fiscora {
namespace {

struct IconvCloser
{
    void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};

using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle openConverter(const char* to, const char* from)
{
    const iconv_t cd = iconv_open(to, from);
    // iconv_open() reports failure as -1, not null, so this must be checked before the smart
    // pointer takes the handle and would try to close it.
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    return IconvHandle(cd);
}

// Length of the UTF-8 sequence starting with `lead`, 1 for a stray byte.
std::size_t utf8SequenceLength(unsigned char lead)
{
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    // Bytes from 0xF8 up also arrive here and count as stray.
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// Converts with iconv; every input sequence that cannot be converted becomes one '?'.
std::string convert(std::string_view input, const char* to, const char* from, bool inputIsUtf8)
{
    const IconvHandle converter = openConverter(to, from);
    const auto cd = static_cast<iconv_t>(converter.get());
    std::string out;
    // Only a starting size: some Windows-1250 characters, such as the euro sign, take three bytes
    // in UTF-8, and the string then grows.
    out.reserve(input.size() * (inputIsUtf8 ? 1 : 2));
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        // Taken over before the result is looked at, because iconv also delivers what it converted
        // ahead of an error.
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (rc != static_cast<std::size_t>(-1))
            continue;
        // The buffer is full. iconv has already moved the input position on, so the next round
        // continues there with an empty buffer.
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: replace the offending sequence and go on after it.
        std::size_t skip = inputIsUtf8 ? utf8SequenceLength(static_cast<unsigned char>(*in)) : 1;
        // A sequence cut off at the end of the text: a lead byte that announces three bytes with
        // only two left must not carry the position past the end.
        if (skip > inLeft)
            skip = inLeft;
        in += skip;
        inLeft -= skip;
        out.push_back('?');
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

bool isAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string utf8ToCp1250(std::string_view utf8)
{
    // ASCII is the same in both encodings, so no converter is opened.
    if (isAscii(utf8))
        return std::string(utf8);
    return convert(utf8, "WINDOWS-1250", "UTF-8", true);
}

std::string cp1250ToUtf8(std::string_view cp1250)
{
    if (isAscii(cp1250))
        return std::string(cp1250);
    return convert(cp1250, "UTF-8", "WINDOWS-1250", false);
}

bool isValidUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        // The smallest code point that needs this many bytes; anything below it is an overlong
        // form. C0 AF decodes to 0x2F, which is under 0x80, and is refused.
        unsigned minimum = 0;
        unsigned code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            minimum = 0x80;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            minimum = 0x800;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            minimum = 0x10000;
            code = lead & 0x07;
        } else {
            return false;
        }
        // Must come before the loop below, which reads the continuation bytes without a bounds
        // check of its own.
        if (i + length > bytes.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: for C3 A9 the code starts as 3 and becomes
            // 0xE9, "é".
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string_view truncateUtf8(std::string_view utf8, std::size_t maxBytes)
{
    if (utf8.size() <= maxBytes)
        return utf8;
    // For "hó" (68 C3 B3) and a limit of 2 the cut starts on B3, a continuation byte, and moves
    // back to 1, leaving "h".
    std::size_t cut = maxBytes;
    // Step back over continuation bytes so that the cut falls before a lead byte.
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    return utf8.substr(0, cut);
}

std::string asciiUpper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = upper(c);
    return out;
}

std::string asciiLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = lower(c);
    return out;
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b)
{
    // Folding ASCII case does not change the length, so texts of different size cannot be equal.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

// From "2024-07", position 5 and width 2 give 7. The result is an int, so keep the width to nine
// digits at most; a width of 0 inside the text gives 0.
int decimalDigitsAt(std::string_view text, std::size_t at, std::size_t width)
{
    // The first test keeps the subtraction from wrapping below zero, and subtracting avoids an
    // overflow that at + width could have.
    if (at > text.size() || width > text.size() - at)
        return -1;
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::string_view trimBlanks(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = text.find_first_not_of(kBlanks);
    // Empty text or nothing but blanks.
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::string fillIn(std::string_view pattern, std::string_view value)
{
    // Not a printf format: the value goes in literally, and a "%s" inside it or later in the
    // pattern stays as it is.
    const auto at = pattern.find("%s");
    if (at == std::string_view::npos)
        return std::string(pattern);
    std::string text(pattern.substr(0, at));
    text += value;
    text += pattern.substr(at + 2);
    return text;
}

} // namespace fiscora
