/*
 * Looks the cleaned-up unit up in a fixed table; the returned view points at static text, so it
 * stays valid after the call.
 */
#include "common/invoice_units.h"

#include <array>
#include <string>
#include <utility>

#include "common/text_codec.h"

namespace fiscora {

std::string_view unitOfMeasure3(std::string_view unit)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kUnits{{
        {"db", "PIECE"},
        {"kg", "KILOGRAM"},
        {"t", "TON"},
        {"kwh", "KWH"},
        {"nap", "DAY"},
        {"óra", "HOUR"},
        {"perc", "MINUTE"},
        {"hó", "MONTH"},
        {"l", "LITER"},
        {"liter", "LITER"},
        {"km", "KILOMETER"},
        {"m3", "CUBIC_METER"},
        {"m", "METER"},
        {"fm", "LINEAR_METER"},
        {"hónap", "MONTH"},
    }};
    // Only ASCII letters are lowered: " KG " finds "kg", but a capital "Ó" keeps its bytes and
    // does not match "óra".
    const std::string key = asciiLower(trimBlanks(unit));
    for (const auto& [from, to] : kUnits)
        if (key == from)
            return to;
    return {};
}

} // namespace fiscora
