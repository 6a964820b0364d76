#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fiscora::client::nav {

/// How an exchange runs: on a worker thread while the caller waits and lets events run
/// ("WinINet mode", COMM_INTERFACE 0), or on the calling thread ("WinHTTP mode").
enum class TConnectionType : std::uint8_t
{
    WinINet,
    WinHTTP
};

/// The mode a COMM_INTERFACE setting value selects: 0 is WinINet mode, anything else WinHTTP mode.
TConnectionType connectionTypeFromSetting(int commInterface);

/// The name the settings dialog and the communication test show for a mode.
std::string_view connectionTypeDisplayName(TConnectionType type);

/// One exchange: the caller fills the first fields, the exchange writes ReplyText and StatusCode.
struct TPostXMLRequestRecord
{
    std::string ServerUri;
    std::string ServicePath;
    std::int32_t Timeout = 5; // connect time-out, seconds
    std::string ContentType;
    std::string Operation;
    std::string RequestText;
    std::string ReplyText;       // written by the exchange
    std::int32_t StatusCode = 0; // written by the exchange
    /// The HTTP status the server answered with, also one of 400 or above; 0 when no answer came
    /// (no connection, time-out, a transfer cut short). Written by the exchange.
    std::int32_t HttpStatus = 0;
    /// The body of a reply with an HTTP status of 400 or above, as received (the authority's
    /// version 3.0 explains its refusals there); empty otherwise. Written by the exchange.
    std::string RefusalText;
    /// Send and receive time-out, seconds: the exchange fails when no byte moves for this long.
    std::int32_t TransferTimeout = 30;
};

/// The URL of an operation: server URI, service path and operation joined by "/", with no other
/// normalisation (a server URI ending in "/" gives two slashes).
std::string
operationUrl(std::string_view serverUri, std::string_view servicePath, std::string_view operation);

/// Posts RequestText to the operation's URL over HTTPS on a fresh connection and fills
/// StatusCode and ReplyText. The server's certificate is always verified; an extra CA bundle is
/// taken from $SSL_CERT_FILE, proxies from the standard environment (https_proxy, no_proxy). Any
/// failure (no connection, time-out, certificate, an HTTP status of 400 or above) gives status
/// 500 and an empty reply; otherwise the HTTP status and the body as received. Never throws.
void executePostXmlRequest(TPostXMLRequestRecord& record) noexcept;

} // namespace fiscora::client::nav
