#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fiscora {

/// The common reflected CRC-32 (polynomial 0xEDB88320, initial value and final complement
/// 0xFFFFFFFF), the one zlib computes.
std::uint32_t crc32(std::string_view bytes);

/// The CRC-32 as exactly 8 upper-case hexadecimal digits, leading zeros kept.
std::string crc32Hex(std::string_view bytes);

/// The CRC-32 as an unsigned decimal number, no sign and no leading zeros.
std::string crc32Decimal(std::string_view bytes);

} // namespace fiscora
