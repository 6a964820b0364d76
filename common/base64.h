#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fiscora {

/// Base64 with the standard alphabet and padding (RFC 4648), on one line.
std::string base64Encode(std::string_view bytes);

/// Lenient decoding: every character outside the 64-character alphabet ("=" and line breaks
/// included) is skipped, and a final incomplete group yields the bytes it completes.
std::string base64DecodeLenient(std::string_view text);

/// Strict decoding: only the alphabet, correct padding and optional CR/LF line breaks; nullopt
/// for anything else.
std::optional<std::string> base64DecodeStrict(std::string_view text);

} // namespace fiscora
