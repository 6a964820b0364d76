#pragma once

// Inside the Firebird access layer: named statement parameters (":name") turned into the
// positional ones ("?") the client library takes.

#include <string>
#include <string_view>
#include <vector>

namespace fiscora::server::registry::detail {

struct ParsedSql
{
    std::string text;
    std::vector<std::string> names; // upper-case; empty for "?"
};

/// Turns ":name" parameters into "?" and records their names; literals, quoted identifiers and
/// comments are copied untouched. Statements that carry procedural code (CREATE, ALTER,
/// RECREATE, DECLARE, EXECUTE BLOCK) are left as they are: ":name" there is a local variable.
ParsedSql parseParameters(std::string_view sql);

} // namespace fiscora::server::registry::detail
