#pragma once

#include <string>
#include <string_view>

namespace fiscora {

/// Appends text as the inside of a JSON string: quotation mark, reverse solidus and control
/// characters escaped, every other byte as it is (UTF-8 and Windows-1250 text alike).
void appendJsonEscaped(std::string& out, std::string_view text);

} // namespace fiscora
