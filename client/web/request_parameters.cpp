/*
 * Turns the query string and a form body into one ordered list of decoded names and values, in
 * which lookups take the first match. It also splits a Basic authorization header into user and
 * password and compares two strings without stopping at the first difference. The functions keep
 * no state between calls.
 */
#include "client/web/request_parameters.h"

#include "common/base64.h"
#include "common/sha512.h"
#include "common/text_codec.h"

namespace fiscora::client::web {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Decodes in one pass and does not look at its own output again: "%41" gives 4 * 16 + 1 = 65, "A",
// while "%2541" gives "%41". Incomplete or non-hex escapes such as "%4" or "%4G" stay as written.
std::string percentDecode(std::string_view text, bool plusAsBlank)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(plusAsBlank && c == '+' ? ' ' : c);
    }
    return out;
}

// Splits before decoding, so an escaped "&" or "=" remains part of its value. "a=1&&b&c=x=y"
// appends (a, 1), (b, empty) and (c, x=y).
void appendUrlEncodedFields(ParameterList& list, std::string_view text)
{
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view field = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        if (field.empty())
            continue;
        const std::size_t eq = field.find('=');
        if (eq == std::string_view::npos)
            list.emplace_back(percentDecode(field, true), std::string{});
        else
            list.emplace_back(percentDecode(field.substr(0, eq), true),
                              percentDecode(field.substr(eq + 1), true));
    }
}

bool isFormUrlEncoded(std::string_view contentType)
{
    // Parameters after the semicolon, such as a charset, are ignored; without one, npos makes
    // substr take the whole text.
    const std::string_view mediaType = trimBlanks(contentType.substr(0, contentType.find(';')));
    return equalsIgnoreAsciiCase(mediaType, "application/x-www-form-urlencoded");
}

ParameterList requestParameters(const WebRequest& request)
{
    ParameterList list;
    // The query goes in first, so its value wins over a body field of the same name in
    // `findParameter`.
    appendUrlEncodedFields(list, request.queryString);
    if (isFormUrlEncoded(request.contentType))
        appendUrlEncodedFields(list, request.body);
    return list;
}

// An empty result means the name is absent; a name given without a value yields an empty string.
std::optional<std::string> findParameter(const ParameterList& list, std::string_view name)
{
    for (const auto& [key, value] : list) {
        if (equalsIgnoreAsciiCase(key, name))
            return value;
    }
    return std::nullopt;
}

std::optional<BasicCredentials> parseBasicAuthorization(std::string_view headerValue)
{
    const std::string_view value = trimBlanks(headerValue);
    const std::size_t blank = value.find(' ');
    if (blank == std::string_view::npos || !equalsIgnoreAsciiCase(value.substr(0, blank), "Basic"))
        return std::nullopt;
    const std::optional<std::string> decoded = base64DecodeStrict(trimBlanks(value.substr(blank + 1)));
    if (!decoded)
        return std::nullopt;
    // Splitting at the first colon lets the password contain colons: "user:a:b" gives "user" and
    // "a:b". Either part may be empty.
    const std::size_t colon = decoded->find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

bool constantTimeEquals(std::string_view given, std::string_view expected)
{
    // Digests of equal length hide both the contents and the length of the expected value; the
    // loop then looks at every byte whatever differs.
    const std::string a = sha512Hex(given);
    const std::string b = sha512Hex(expected);
    unsigned difference = 0;
    // Differences are gathered with OR instead of returning early, so the running time does not
    // show where the digests part.
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return difference == 0;
}

} // namespace fiscora::client::web
