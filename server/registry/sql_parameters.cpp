/*
 * Rewrites named SQL parameters as positional ones in one pass from left to right, while
 * collecting the names in the order of their markers. Every step of the scan either copies a
 * stretch that must stay untouched or handles one marker or character, and moves the position past
 * it. Statements with procedural code skip the scan and keep their text.
 */
#include "server/registry/sql_parameters.h"

#include <algorithm>

#include "common/text_codec.h"
#include "server/registry/firebird_values.h"

namespace fiscora::server::registry::detail {

namespace {

// Statements whose text carries procedural code: ":name" there refers to local variables.
bool holdsProceduralCode(std::string_view sql)
{
    // Only the beginning is examined, in upper case, so "create" is recognised too. These are
    // prefix tests, which is why RECREATE needs its own entry beside CREATE.
    std::string head = asciiUpper(trimmed(sql.substr(0, 64)));
    for (std::string_view word : {"CREATE", "ALTER", "RECREATE", "DECLARE", "EXECUTE BLOCK"})
        if (head.starts_with(word))
            return true;
    return false;
}

bool isIdentifierStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isIdentifierChar(char c)
{
    return isIdentifierStart(c) || (c >= '0' && c <= '9') || c == '$';
}

} // namespace

// Turns ":name" parameters into "?" and records their names; literals, quoted identifiers and
// comments are copied untouched.
ParsedSql parseParameters(std::string_view sql)
{
    ParsedSql parsed;
    if (holdsProceduralCode(sql)) {
        parsed.text = std::string(sql);
        for (char c : sql)
            if (c == '?')
                parsed.names.emplace_back();
        return parsed;
    }
    std::string& out = parsed.text;
    out.reserve(sql.size());
    std::size_t i = 0;
    // Copies from the current position up to end and continues there; i is captured by reference.
    auto copyUntil = [&](std::size_t end) {
        out.append(sql.substr(i, end - i));
        i = end;
    };
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            std::size_t end = i + 1;
            while (end < sql.size()) {
                if (sql[end] == c) {
                    // A doubled quote is a quote character inside the literal, not its end: 'it''s
                    // :x' is one literal and its :x is no parameter.
                    if (end + 1 < sql.size() && sql[end + 1] == c) {
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                ++end;
            }
            // A literal that is never closed runs to the end of the text.
            copyUntil(std::min(end, sql.size()));
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const std::size_t end = sql.find('\n', i);
            copyUntil(end == std::string_view::npos ? sql.size() : end);
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            copyUntil(end == std::string_view::npos ? sql.size() : end + 2);
        } else if (c == '?') {
            parsed.names.emplace_back();
            out.push_back('?');
            // A colon not followed by a letter or underscore is copied as an ordinary character.
            ++i;
        } else if (c == ':' && i + 1 < sql.size() && isIdentifierStart(sql[i + 1])) {
            std::size_t end = i + 1;
            while (end < sql.size() && isIdentifierChar(sql[end]))
                ++end;
            // One entry per occurrence, repeats included: "A = :id OR B = :id" becomes "A = ? OR B
            // = ?" with the names ID and ID.
            parsed.names.push_back(asciiUpper(sql.substr(i + 1, end - i - 1)));
            out.push_back('?');
            i = end;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return parsed;
}

} // namespace fiscora::server::registry::detail
