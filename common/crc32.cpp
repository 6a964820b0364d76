/*
 * Runs zlib's CRC-32 over a byte string; both text forms go through that same computation and
 * differ only in how they print the number.
 */
#include "common/crc32.h"

#include <cstdio>
#include <limits>

#include <zlib.h>

namespace fiscora {

std::uint32_t crc32(std::string_view bytes)
{
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // zlib takes the length as uInt; feed very long inputs in slices.
    while (!bytes.empty()) {
        const auto slice = std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max());
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(slice));
        bytes.remove_prefix(slice);
    }
    return static_cast<std::uint32_t>(crc);
}

std::string crc32Hex(std::string_view bytes)
{
    // Eight digits plus the terminator: a checksum of 0x1A2B comes out as 00001A2B.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc32(bytes)));
    return text;
}

std::string crc32Decimal(std::string_view bytes)
{
    return std::to_string(crc32(bytes));
}

} // namespace fiscora
