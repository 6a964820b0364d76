#pragma once

#include <string>
#include <string_view>

#include "common/date_time.h"

namespace fiscora::client::nav {

/// The exchange token of one tokenExchange, filled only when the exchange succeeded.
struct TExchangeToken
{
    /// The decrypted token: 48 characters when it has the token shape, empty otherwise. The
    /// manageInvoice request carries it in `exchangeToken`.
    std::string Token;
    /// The reply's `encodedExchangeToken` text as received (base64).
    std::string EncodedToken;
    /// Parsed `tokenValidityFrom` and `tokenValidityTo`; kZeroTime when they cannot be parsed.
    UtcTime ValidFrom = kZeroTime;
    UtcTime ValidTo = kZeroTime;
};

/// Decodes the base64 text leniently and decrypts its first three 16-byte blocks with AES in ECB
/// mode, without padding, under the bytes of the exchange key: up to 16 bytes select AES-128,
/// 17 to 24 AES-192 and 25 to 32 AES-256, each extended with zero bytes to the full key size;
/// bytes beyond the 32nd are ignored. Bytes after the 48th are not decrypted. When fewer than 48
/// bytes decode, only the complete blocks among them are decrypted (the result is then too short
/// to pass IsExchangeTokenValid).
std::string DecryptExchangeToken(std::string_view encodedToken, std::string_view exchangeKey);

/// True when the token is exactly 48 characters long and its 9th, 14th, 19th and 24th characters
/// are hyphens.
bool IsExchangeTokenValid(std::string_view token);

/// Parses the API's time stamp form "2018-07-01T12:34:56.789Z" by position (year 1-4, month 6-7,
/// day 9-10, hour 12-13, minute 15-16, second 18-19, millisecond 21-23, counting from 1) as a
/// UTC instant; kZeroTime when a part is not a number or the date or time does not exist.
UtcTime ParseNavTimestamp(std::string_view text);

/// The token of a successful tokenExchange reply from its three texts as received (the same in
/// every interface version): the encoded token kept, the validity parsed, and the token
/// decrypted with the exchange key, left empty when it does not have the token shape.
TExchangeToken receivedExchangeToken(std::string encodedToken,
                                     std::string_view validFrom,
                                     std::string_view validTo,
                                     std::string_view exchangeKey);

} // namespace fiscora::client::nav
