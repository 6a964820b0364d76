/*
 * Reads one input line at a time; an empty line stays distinct from the input's end.
 */
#include "common/command_line.h"

#include <istream>

namespace fiscora {

std::optional<std::string> readInputLine(std::istream& in)
{
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace fiscora
