#pragma once

#include <string>
#include <string_view>

namespace fiscora {

/// The place of a "?" parameter in a statement, counted from 1 in the order the marks stand in
/// the SQL text. Both database layers (the client's SQLite store and the server's Firebird
/// access) take positional parameters only in this form, so that a position cannot be read with
/// the other layer's base. House code binds by name (":name") and keeps positions for statements
/// that have no names.
struct ParameterNumber
{
    int value = 1;
};

/// A parameter name as both database layers look it up: with its ':' (a name given without one
/// gets it).
inline std::string parameterName(std::string_view name)
{
    return name.starts_with(':') ? std::string(name) : ":" + std::string(name);
}

} // namespace fiscora
