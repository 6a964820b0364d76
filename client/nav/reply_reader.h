#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace fiscora::client::nav {

/// Raised when a reply is not well-formed XML, or when an element that FindNodeText matches holds
/// element children (or more than one node) instead of a single text. The operations of
/// TInvoiceService let it reach their caller, which catches it at its edge and records what().
class NavXmlError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// The text of the first element named `name` (qualified name, prefix included, ASCII case
/// ignored) in a depth-first walk in document order that starts with `node` itself. A matching
/// element's children are not searched; a match with empty text does not end the search. Empty
/// when nothing matches. Throws NavXmlError when a matching element has children other than one
/// text or CDATA node.
std::string FindNodeText(const pugi::xml_node& node, std::string_view name);

/// Parses a reply body (UTF-8) into `document`; throws NavXmlError when it is not well-formed or
/// has no root element.
void parseReplyDocument(std::string_view replyXml, pugi::xml_document& document);

/// What is wrong with a document that does not parse, in Hungarian, with the byte where the parser
/// stopped: "a záró elem nem illik a nyitó elemhez (a 42. bájtnál)".
std::string xmlSyntaxProblem(const pugi::xml_parse_result& result);

} // namespace fiscora::client::nav
