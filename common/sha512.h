#pragma once

#include <string>
#include <string_view>

namespace fiscora {

/// SHA-512 of the bytes, written as 128 upper-case hexadecimal digits.
std::string sha512Hex(std::string_view bytes);

/// SHA3-512 of the bytes, written as 128 upper-case hexadecimal digits.
std::string sha3_512Hex(std::string_view bytes);

} // namespace fiscora
