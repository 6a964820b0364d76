#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/web/web_message.h"

namespace fiscora::client::web {

/// Name and value pairs in the order the request carries them, both percent-decoded.
using ParameterList = std::vector<std::pair<std::string, std::string>>;

/// Decodes %XX escapes and, in form fields and query strings, '+' as a blank. A '%' that does
/// not start a valid escape stays as it is.
std::string percentDecode(std::string_view text, bool plusAsBlank);

/// Appends the fields of "name=value&name=value" text (a query string or an
/// application/x-www-form-urlencoded body). A field without '=' has an empty value; empty
/// fields are skipped.
void appendUrlEncodedFields(ParameterList& list, std::string_view text);

/// True when the media type of a Content-Type value is application/x-www-form-urlencoded
/// (letter case and parameters such as "; charset=..." ignored).
bool isFormUrlEncoded(std::string_view contentType);

/// The request's parameters: the query string's fields, then those of a form-encoded body.
ParameterList requestParameters(const WebRequest& request);

/// The value of the first parameter whose name equals `name` without regard to ASCII case.
std::optional<std::string> findParameter(const ParameterList& list, std::string_view name);

struct BasicCredentials
{
    std::string user;
    std::string password;
};

/// User name and password of a Basic Authorization header value ("Basic " + base64 of
/// "user:password"); nullopt for any other scheme or a value that does not decode.
std::optional<BasicCredentials> parseBasicAuthorization(std::string_view headerValue);

/// Compares two secrets in time that depends on neither their contents nor where they differ.
bool constantTimeEquals(std::string_view given, std::string_view expected);

} // namespace fiscora::client::web
