#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fiscora::test {

/// The first string field `name` of a one-line JSON object (as navsim's request log writes
/// them), its escapes undone; nullopt when the line has no such field.
std::optional<std::string> jsonField(std::string_view line, std::string_view name);

/// The lines whose string field `name` is `value`, in order.
std::vector<std::string>
linesWhere(const std::vector<std::string>& lines, std::string_view name, std::string_view value);

} // namespace fiscora::test
