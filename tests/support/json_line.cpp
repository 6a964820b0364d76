/*
 * Reads string fields out of one-line JSON by text search, without a parser, and filters lines by
 * such a field.
 */
#include "tests/support/json_line.h"

namespace fiscora::test {

std::optional<std::string> jsonField(std::string_view line, std::string_view name)
{
    // The key includes the colon and the opening quote, so a number, or a value with a blank after
    // the colon, is not found.
    const std::string key = "\"" + std::string(name) + "\":\"";
    const auto at = line.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string text;
    for (auto i = at + key.size(); i < line.size() && line[i] != '"'; ++i) {
        // A backslash is consumed together with the character after it, so an escaped quote does
        // not end the value.
        if (line[i] != '\\' || i + 1 >= line.size()) {
            text += line[i];
            continue;
        }
        const char escaped = line[++i];
        if (escaped == 'n')
            text += '\n';
        else if (escaped == 'r')
            text += '\r';
        else if (escaped == 't')
            text += '\t';
        else if (escaped == 'u' && i + 4 < line.size()) {
            text += static_cast<char>(std::stoi(std::string(line.substr(i + 1, 4)), nullptr, 16));
            i += 4;
        } else
            text += escaped;
    }
    return text;
}

std::vector<std::string>
linesWhere(const std::vector<std::string>& lines, std::string_view name, std::string_view value)
{
    std::vector<std::string> found;
    // A line without the field gives nullopt, which equals no value, not even an empty one.
    for (const std::string& line : lines)
        if (jsonField(line, name) == value)
            found.push_back(line);
    return found;
}

} // namespace fiscora::test
