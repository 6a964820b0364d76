#pragma once

#include <string>
#include <string_view>

namespace fiscora {

/// UTF-8 (inside the programs) to Windows-1250 (windows, CSV files, the status table, the ERP
/// databases). A character the code page lacks becomes '?'; invalid UTF-8 bytes likewise.
std::string utf8ToCp1250(std::string_view utf8);

/// Windows-1250 to UTF-8. The five byte values the code page leaves undefined become '?'.
std::string cp1250ToUtf8(std::string_view cp1250);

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

} // namespace fiscora
