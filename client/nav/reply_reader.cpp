/*
 * Turns a reply body into a pugixml tree and takes single texts out of it. parseReplyDocument
 * comes first and fills the caller's document; FindNodeText then walks the nodes of that tree and
 * leaves the reading of a matched element to elementText. Both raise NavXmlError with a user text,
 * and xmlSyntaxProblem puts the parser's status into words for it. Nothing is kept here between
 * calls.
 */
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
    // A text followed by a CDATA section is two nodes, so it falls through to the error although
    // both parts are text.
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
        // Climbs until a node has a next sibling, but never above `node`: the walk stays in that
        // subtree even when `node` has siblings of its own. With children b and c under a, the
        // walk that starts at a goes a, b, c, then climbs back to a and ends.
        while (current != node && !current.next_sibling())
            current = current.parent();
        if (current == node)
            break;
        current = current.next_sibling();
    }
    return {};
}

std::string xmlSyntaxProblem(const pugi::xml_parse_result& result)
{
    // Stands for any status the switch does not list, so a failed parse always gets a text.
    const char* what = "hibás XML";
    switch (result.status) {
    case pugi::status_ok:
        return {};
    case pugi::status_file_not_found:
    case pugi::status_io_error:
        what = "a dokumentum nem olvasható";
        break;
    case pugi::status_out_of_memory:
        what = "nincs elég memória a feldolgozásához";
        break;
    case pugi::status_internal_error:
        what = "belső hiba a feldolgozásában";
        break;
    case pugi::status_unrecognized_tag:
        what = "értelmezhetetlen jelölés";
        break;
    case pugi::status_bad_pi:
        what = "hibás feldolgozási utasítás vagy XML-deklaráció";
        break;
    case pugi::status_bad_comment:
        what = "hibás megjegyzés";
        break;
    case pugi::status_bad_cdata:
        what = "hibás CDATA szakasz";
        break;
    case pugi::status_bad_doctype:
        what = "hibás dokumentumtípus-deklaráció";
        break;
    case pugi::status_bad_pcdata:
        what = "hibás szöveges tartalom";
        break;
    case pugi::status_bad_start_element:
        what = "hibás nyitó elem";
        break;
    case pugi::status_bad_attribute:
        what = "hibás attribútum";
        break;
    case pugi::status_bad_end_element:
        what = "hibás záró elem";
        break;
    case pugi::status_end_element_mismatch:
        what = "a záró elem nem illik a nyitó elemhez, vagy hiányzik";
        break;
    case pugi::status_append_invalid_root:
    case pugi::status_no_document_element:
        what = "nincs benne gyökérelem";
        break;
    }
    return std::string(what) + " (a " + std::to_string(result.offset) + ". bájtnál)";
}

void parseReplyDocument(std::string_view replyXml, pugi::xml_document& document)
{
    // load_buffer copies the bytes, so the tree stays usable after `replyXml` is gone. The default
    // options drop text that is only white space between tags, so an element holding just blanks
    // reads as empty.
    const pugi::xml_parse_result result =
        document.load_buffer(replyXml.data(), replyXml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result)
        throw NavXmlError(std::string(user_text::kReplyNotXml) + xmlSyntaxProblem(result));
    if (!document.document_element())
        throw NavXmlError(std::string(user_text::kReplyWithoutRoot));
}

} // namespace fiscora::client::nav
