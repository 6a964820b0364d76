#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "common/date_time.h"

/// The envelope of version 3.0 of the Online Invoice API: namespaces, hashes and the
/// namespace-aware reading of replies. Version 1.0 keeps its own rules (request_envelope.h,
/// reply_reader.h); nothing here changes them.
namespace fiscora::client::nav::api3 {

/// The namespaces of version 3.0: API messages, the common header and user block, invoice data
/// and the shared base types.
inline constexpr std::string_view kApiNamespace = "http://schemas.nav.gov.hu/OSA/3.0/api";
inline constexpr std::string_view kCommonNamespace = "http://schemas.nav.gov.hu/NTCA/1.0/common";
inline constexpr std::string_view kDataNamespace = "http://schemas.nav.gov.hu/OSA/3.0/data";
inline constexpr std::string_view kBaseNamespace = "http://schemas.nav.gov.hu/OSA/3.0/base";
/// The namespace of the data of a technical annulment (InvoiceAnnulment).
inline constexpr std::string_view kAnnulNamespace = "http://schemas.nav.gov.hu/OSA/3.0/annul";

/// The service path of version 3.0 under the base address.
inline constexpr std::string_view kServicePath = "invoiceService/v3";

/// The values of the API_VERSION setting.
inline constexpr std::string_view kVersion10 = "1.0";
inline constexpr std::string_view kVersion30 = "3.0";

/// SHA3-512 of the bytes as 128 upper-case hexadecimal digits.
std::string sha3_512Hex(std::string_view bytes);

/// The index hash of one invoice operation: SHA3-512 of the operation word followed by the
/// base64 text of the invoice data, upper case.
std::string indexHash(std::string_view operation, std::string_view base64Data);

/// The request signature: SHA3-512 over the request id, the time stamp as yyyyMMddHHmmss (UTC,
/// milliseconds dropped), the signing key and the index hashes in index order (none outside
/// manageInvoice), upper case.
std::string requestSignature(std::string_view requestId,
                             UtcTime timestamp,
                             std::string_view signatureKey,
                             std::span<const std::string> indexHashes = {});

/// The namespace URI of an element, resolved from the xmlns declarations of the element and its
/// ancestors; empty when its prefix (or the default namespace) is not declared.
std::string namespaceOf(const pugi::xml_node& element);

/// The local part of an element's name (the name after the prefix).
std::string_view localNameOf(const pugi::xml_node& element);

/// True when the element has this namespace and local name, whatever prefix the reply used.
bool isElement(const pugi::xml_node& node, std::string_view namespaceUri, std::string_view localName);

/// The text of the first element of this namespace and local name with non-empty text, in a
/// depth-first walk from `node` in document order; empty when there is none. Text is the
/// concatenated text and CDATA children of the element.
std::string findText(const pugi::xml_node& node, std::string_view namespaceUri, std::string_view localName);

/// Every element of this namespace and local name below `node` (depth first, document order).
std::vector<pugi::xml_node>
findAll(const pugi::xml_node& node, std::string_view namespaceUri, std::string_view localName);

/// The first child element of `parent` with this namespace and local name; empty when none.
pugi::xml_node
childElement(const pugi::xml_node& parent, std::string_view namespaceUri, std::string_view localName);

} // namespace fiscora::client::nav::api3
