#include "client/nav/reply_reader.h"

#include "common/text_codec.h"
#include "common/user_texts.h"

namespace fiscora::client::nav {
namespace {

bool isTextNode(const pugi::xml_node& node)
{
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// The element's text: empty without children, the value of a single text or CDATA child, an
// error for anything else.
std::string elementText(const pugi::xml_node& element)
{
    const pugi::xml_node first = element.first_child();
    if (!first)
        return {};
    if (isTextNode(first) && !first.next_sibling())
        return first.value();
    throw NavXmlError(user_text::failureText(user_text::kNotOneTextNode, element.name()));
}

} // namespace

std::string FindNodeText(const pugi::xml_node& node, std::string_view name)
{
    // Depth-first in document order without recursion, so that a deeply nested reply cannot
    // exhaust the stack.
    pugi::xml_node current = node;
    while (current) {
        bool descend = true;
        if (current.type() == pugi::node_element && equalsIgnoreAsciiCase(current.name(), name)) {
            std::string text = elementText(current);
            if (!text.empty())
                return text;
            descend = false; // the children of a match are not searched
        }
        if (descend && current.first_child()) {
            current = current.first_child();
            continue;
        }
        while (current != node && !current.next_sibling())
            current = current.parent();
        if (current == node)
            break;
        current = current.next_sibling();
    }
    return {};
}

void parseReplyDocument(std::string_view replyXml, pugi::xml_document& document)
{
    const pugi::xml_parse_result result =
        document.load_buffer(replyXml.data(), replyXml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result)
        throw NavXmlError(std::string(user_text::kReplyNotXml) + result.description()
                          + std::string(user_text::kAtOffset) + std::to_string(result.offset));
    if (!document.document_element())
        throw NavXmlError(std::string(user_text::kReplyWithoutRoot));
}

} // namespace fiscora::client::nav
