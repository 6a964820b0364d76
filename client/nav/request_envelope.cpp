/*
 * Builds the pieces of a request: the identifier prefix, the two time stamp forms, the hashes, and
 * the XML text with its elements. The time-based functions work in UTC and take the instant as a
 * parameter, so a caller can pass one value to all of them and keep header, identifier and
 * signature in agreement.
 */
#include "client/nav/request_envelope.h"

#include <cstdio>
#include <stdexcept>

#include "common/sha512.h"
#include "common/xml_text.h"

namespace fiscora::client::nav {
namespace {

std::string hex8(unsigned long value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", value);
    return text;
}

} // namespace

std::string requestIdPrefix(UtcTime timestamp)
{
    const CivilTime c = toCivilUtc(timestamp);
    // 2018-07-01 12:34:56.789 gives 180701 and 123456789, written as "0002C1DD" and "075BCD15".
    // The largest time of day, 235959999, still fits into eight hexadecimal digits.
    const unsigned long date = static_cast<unsigned long>((c.year % 100) * 10000 + c.month * 100 + c.day);
    const unsigned long time =
        static_cast<unsigned long>(c.hour) * 10000000UL + static_cast<unsigned long>(c.minute) * 100000UL
        + static_cast<unsigned long>(c.second) * 1000UL + static_cast<unsigned long>(c.millisecond);
    return hex8(date) + hex8(time);
}

std::string headerTimestamp(UtcTime timestamp)
{
    return formatIsoUtc(timestamp);
}

std::string signatureTimestamp(UtcTime timestamp)
{
    return formatDateTime("yyyymmddhhnnss", timestamp, Zone::Utc);
}

std::string passwordHash(std::string_view password)
{
    return sha512Hex(password);
}

std::string requestSignature(std::string_view requestId,
                             UtcTime timestamp,
                             std::string_view signatureKey,
                             std::string_view invoiceChecksums)
{
    std::string text;
    // The 14 is the length of the signature time stamp. The parts are joined without separators,
    // so their order alone decides the hash.
    text.reserve(requestId.size() + 14 + signatureKey.size() + invoiceChecksums.size());
    text.append(requestId);
    text.append(signatureTimestamp(timestamp));
    text.append(signatureKey);
    text.append(invoiceChecksums);
    return sha512Hex(text);
}

std::string serializeRequest(const pugi::xml_document& document)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    appendXmlText(out, document, "", pugi::format_raw | pugi::format_no_declaration);
    out.append("\r\n");
    return out;
}

pugi::xml_node appendTextElement(pugi::xml_node parent, const char* name, std::string_view text)
{
    pugi::xml_node element = parent.append_child(name);
    if (!element)
        throw std::runtime_error(std::string("cannot add element ") + name);
    // An empty text adds no text node, which leaves the element without children.
    if (!text.empty()) {
        pugi::xml_node value = element.append_child(pugi::node_pcdata);
        if (!value || !value.set_value(text.data(), text.size()))
            throw std::runtime_error(std::string("cannot set the text of ") + name);
    }
    return element;
}

} // namespace fiscora::client::nav
