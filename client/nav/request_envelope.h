#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "common/date_time.h"

namespace fiscora::client::nav {

/// The published namespace of the API messages of schema 1.0, written as the default namespace
/// on every request's root element.
inline constexpr std::string_view kApiNamespace = "http://schemas.nav.gov.hu/OSA/1.0/api";

/// The 36 characters the random tail of a request identifier is drawn from.
inline constexpr std::string_view kRequestIdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

/// Length of a request identifier: 16 hexadecimal digits of date and time plus 14 random characters.
inline constexpr std::size_t kRequestIdLength = 30;

/// The first 16 characters of a request identifier: the UTC date "yymmdd" and the UTC time of
/// day "hhnnsszzz", each read as a decimal number and written as 8 upper-case hexadecimal digits.
std::string requestIdPrefix(UtcTime timestamp);

/// The header form of a time stamp, "2018-07-01T12:34:56.789Z" (UTC).
std::string headerTimestamp(UtcTime timestamp);

/// The signature form of a time stamp, "20180701123456" (UTC, milliseconds dropped).
std::string signatureTimestamp(UtcTime timestamp);

/// The password hash: SHA-512 of the password's bytes as 128 upper-case hexadecimal digits.
std::string passwordHash(std::string_view password);

/// The request signature: SHA-512 over the request id, the signature form of the time stamp,
/// the signing key and, for invoice operations, the invoices' CRC-32 values written as unsigned
/// decimals (empty for the plain variant); 128 upper-case hexadecimal digits.
std::string requestSignature(std::string_view requestId,
                             UtcTime timestamp,
                             std::string_view signatureKey,
                             std::string_view invoiceChecksums = {});

/// Writes a request document as sent: the XML declaration on its own line, the root element
/// without indentation, CR LF line ends and a final line end.
std::string serializeRequest(const pugi::xml_document& document);

/// Appends an unprefixed child element with a text value (markup characters are escaped when the
/// document is written). Throws std::runtime_error when the element cannot be added.
pugi::xml_node appendTextElement(pugi::xml_node parent, const char* name, std::string_view text);

} // namespace fiscora::client::nav
