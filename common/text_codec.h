#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

namespace fiscora {

/// UTF-8 (inside the programs) to Windows-1250 (windows, CSV files, the status table, the ERP
/// databases). A character the code page lacks becomes '?'; invalid UTF-8 bytes likewise.
std::string utf8ToCp1250(std::string_view utf8);

/// Windows-1250 to UTF-8. The five byte values the code page leaves undefined become '?'.
std::string cp1250ToUtf8(std::string_view cp1250);

/// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values beyond
/// U+10FFFF).
bool isValidUtf8(std::string_view bytes);

/// Cuts UTF-8 text to at most `maxBytes` bytes without splitting a character.
std::string_view truncateUtf8(std::string_view utf8, std::size_t maxBytes);

/// ASCII-only case folding helpers (the system compares names without regard to ASCII case).
std::string asciiUpper(std::string_view text);
std::string asciiLower(std::string_view text);
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);

/// The number written by `width` decimal digits at the 0-based position `at`; -1 when the text
/// is too short or one of the characters is not a digit.
int decimalDigitsAt(std::string_view text, std::size_t at, std::size_t width);

/// Leading and trailing blanks (space, tab, CR, LF) removed.
std::string_view trimBlanks(std::string_view text);

/// The text as a whole decimal number of type T: digits only, a leading '-' for signed types,
/// nothing else (no blanks, no '+'), within T's range; nullopt for anything else.
template <std::integral T>
std::optional<T> parseWholeNumber(std::string_view text)
{
    T value{};
    const char* const end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

/// The pattern with its first "%s" replaced by `value`; a pattern without "%s" as it stands.
std::string fillIn(std::string_view pattern, std::string_view value);

} // namespace fiscora
