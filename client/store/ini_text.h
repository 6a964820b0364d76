#pragma once

#include <string>
#include <string_view>

#include "common/text_codec.h"

namespace fiscora::client::store {

/// Text read from an INI file written by another program: kept as it is when it is valid UTF-8,
/// else taken as Windows-1250 (what Windows programs of the ERP side write) and converted.
std::string iniTextToUtf8(std::string_view bytes);

using fiscora::isValidUtf8;

} // namespace fiscora::client::store
