#pragma once

#include <optional>
#include <string>

namespace fiscora::client::web {

/// One HTTP request as the status handler sees it, free of any HTTP library.
struct WebRequest
{
    std::string method;      // "GET", "POST", "HEAD", ... as sent
    std::string path;        // decoded, without the query string
    std::string queryString; // as sent, without the leading '?'
    std::string contentType; // the Content-Type header, empty when absent
    std::string body;
    std::optional<std::string> authorization; // the Authorization header, when the request has one
};

/// The answer to one request. Empty `contentType`, `location` and `wwwAuthenticate` mean the
/// header is not sent. Texts are bytes as they go on the wire (Windows-1250).
struct WebResponse
{
    int status = 200;
    std::string contentType;
    std::string location;
    std::string wwwAuthenticate;
    std::string body;
};

} // namespace fiscora::client::web
