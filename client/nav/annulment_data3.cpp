/*
 * Builds and converts the XML of technical annulments. Both builders write the same four fields
 * and differ only in root and namespace. The converter finds the declared encoding, brings the
 * text to UTF-8, recognises the form by namespace and element names, then passes the document
 * through or writes it again, and validates the outcome last. Data is therefore returned only
 * after the schema check has accepted it, and every earlier exit sets an error text.
 */
#include "client/nav/annulment_data3.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include <pugixml.hpp>

#include "client/nav/api3_envelope.h"
#include "client/nav/schema_check.h"
#include "common/text_codec.h"
#include "common/xml_text.h"

namespace fiscora::client::nav {
namespace {

constexpr std::string_view kData10 = "http://schemas.nav.gov.hu/OSA/1.0/data";
// The order matters: appendFields pairs these names with its values by index, and rewritten3
// writes the elements in this sequence.
constexpr const char* kFieldNames[] = {
    "annulmentReference", "annulmentTimestamp", "annulmentCode", "annulmentReason"};

// The annulment time stamp as both versions write it: UTC with milliseconds.
std::string timestampText(UtcTime timestamp)
{
    const auto milliseconds =
        std::chrono::floor<std::chrono::milliseconds>(timestamp.time_since_epoch()) % 1000;
    std::string text = formatDateTime("yyyy-mm-dd", timestamp, Zone::Utc) + "T"
                       + formatDateTime("hh:nn:ss", timestamp, Zone::Utc) + ".";
    const std::string digits = std::to_string(milliseconds.count());
    // Pads to three digits, since the fraction is positional: 7 milliseconds must read ".007", not
    // ".7".
    return text + std::string(3 - digits.size(), '0') + digits + "Z";
}

void appendFields(pugi::xml_node parent, const AnnulmentFields& fields)
{
    // Same order as kFieldNames; a swap here would put a value under the wrong element name.
    const std::string values[] = {
        fields.reference, timestampText(fields.timestamp), fields.code, fields.reason};
    for (std::size_t i = 0; i < 4; ++i)
        parent.append_child(kFieldNames[i]).append_child(pugi::node_pcdata).set_value(values[i].c_str());
}

std::string written(const pugi::xml_document& document)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The declaration above is written by hand because it must name the encoding, so pugixml is
    // told not to add its own.
    appendXmlText(out, document, "\t", pugi::format_default | pugi::format_no_declaration);
    return out;
}

std::string declaredEncoding(std::string_view document)
{
    pugi::xml_document parsed;
    // parse_declaration keeps the declaration as a node, which parse_default would drop. Reading
    // Windows-1250 bytes as UTF-8 does no harm here, because the declaration itself is ASCII. A
    // failed parse gives the same empty result as a missing declaration; the caller then parses
    // again and reports the error.
    if (!parsed.load_buffer(document.data(), document.size(), pugi::parse_declaration, pugi::encoding_utf8))
        return {};
    const pugi::xml_node declaration = parsed.first_child();
    if (declaration.type() != pugi::node_declaration)
        return {};
    return asciiUpper(trimBlanks(declaration.attribute("encoding").value()));
}

// Whether the four fields are children of `parent`, in the local names both versions share.
bool hasFields(const pugi::xml_node& parent, std::string_view namespaceUri)
{
    // Tests presence only: an empty element counts, and its content is left to the schema check.
    return std::all_of(std::begin(kFieldNames), std::end(kFieldNames), [&](const char* name) {
        return static_cast<bool>(api3::childElement(parent, namespaceUri, name));
    });
}

// Builds a fresh document instead of editing the parsed one, so the fields come out in the order
// of kFieldNames and other children, prefixes and comments are dropped.
std::string rewritten3(const pugi::xml_node& parent, std::string_view namespaceUri)
{
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("InvoiceAnnulment");
    root.append_attribute("xmlns").set_value(api3::kAnnulNamespace.data(), api3::kAnnulNamespace.size());
    for (const char* name : kFieldNames) {
        // A missing field gives an empty node whose text is "", so an empty element is written and
        // the schema check decides on it.
        const pugi::xml_node field = api3::childElement(parent, namespaceUri, name);
        root.append_child(name).append_child(pugi::node_pcdata).set_value(field.text().get());
    }
    return written(document);
}

} // namespace

bool isAnnulmentCode(std::string_view code)
{
    // The match is exact, including case: "erratic_data" is not accepted.
    return std::find(kAnnulmentCodes.begin(), kAnnulmentCodes.end(), code) != kAnnulmentCodes.end();
}

std::string invoiceAnnulment3(const AnnulmentFields& fields)
{
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("InvoiceAnnulment");
    root.append_attribute("xmlns").set_value(api3::kAnnulNamespace.data(), api3::kAnnulNamespace.size());
    appendFields(root, fields);
    return written(document);
}

std::string invoiceAnnulment10(const AnnulmentFields& fields)
{
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("Invoice");
    root.append_attribute("xmlns").set_value(kData10.data(), kData10.size());
    // The fields sit one level deeper than in 3.0. They inherit the default namespace declared on
    // Invoice, which is how convertAnnulmentData finds them again.
    appendFields(root.append_child("invoiceAnnulment"), fields);
    return written(document);
}

bool isAnnulmentData3(std::string_view document)
{
    // A text search without parsing; the URI is plain ASCII, so it matches in UTF-8 and
    // Windows-1250 alike.
    return document.find(api3::kAnnulNamespace) != std::string_view::npos;
}

ConversionResult convertAnnulmentData(std::string_view document)
{
    ConversionResult result;
    const std::string encoding = declaredEncoding(document);
    // A document that declares no encoding counts as UTF-8, the XML default.
    const bool utf8 = encoding.empty() || encoding == "UTF-8" || encoding == "UTF8";
    if (!utf8 && encoding != "WINDOWS-1250" && encoding != "CP1250" && encoding != "X-CP1250") {
        result.error =
            "A dokumentum kódolása (" + encoding + ") nem támogatott: csak UTF-8 vagy windows-1250 lehet.";
        return result;
    }
    const std::string text = utf8 ? std::string(document) : cp1250ToUtf8(document);
    pugi::xml_document parsed;
    // After conversion the text may still declare windows-1250; the explicit encoding makes
    // pugixml read it as the UTF-8 it now is.
    if (!parsed.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) {
        result.error = "Az érvénytelenítés nem jól formált XML.";
        return result;
    }
    const pugi::xml_node root = parsed.document_element();
    std::string data;
    if (api3::isElement(root, api3::kAnnulNamespace, "InvoiceAnnulment")) {
        // A UTF-8 document is kept byte for byte. A converted one must be written again, since its
        // old declaration would contradict its new bytes.
        data = utf8 ? std::string(document) : rewritten3(root, api3::kAnnulNamespace);
    } else if (const pugi::xml_node old = api3::childElement(root, kData10, "invoiceAnnulment");
               api3::isElement(root, kData10, "Invoice") && old && hasFields(old, kData10)) {
        data = rewritten3(old, kData10);
    } else {
        result.error = "A dokumentum nem technikai érvénytelenítés (InvoiceAnnulment elem a "
                       + std::string(api3::kAnnulNamespace) + " névtérben, vagy invoiceAnnulment a "
                       + std::string(kData10) + " névtér Invoice elemében).";
        return result;
    }
    // Runs on the final text, so passed-through and rewritten documents meet the same check.
    if (const auto problem = schemaSet3().validate(data)) {
        result.error = "Az érvénytelenítés nem felel meg a 3.0-s sémának: " + *problem;
        return result;
    }
    result.data = std::move(data);
    return result;
}

} // namespace fiscora::client::nav
