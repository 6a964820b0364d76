#pragma once

#include <string_view>

namespace fiscora {

/// The unitOfMeasure value of the 3.0 invoice data for a unit an invoice names in words ("db",
/// "kg", "óra", ...; blanks around it and ASCII letter case ignored); empty when the unit is none
/// of them, and then goes out as OWN with its own text.
std::string_view unitOfMeasure3(std::string_view unit);

} // namespace fiscora
