/*
 * Computes the hashes of a request and reads XML by namespace. An index hash is made per
 * operation, and requestSignature then appends those hashes to its own input, so they must be
 * ready first. pugixml does not resolve namespaces, so the readers split the prefix from the name
 * and look up its xmlns declaration through the ancestors. isElement is the one test that
 * findText, findAll and childElement share; the first two walk the whole subtree, the last only
 * direct children.
 */
#include "client/nav/api3_envelope.h"

#include "client/nav/request_envelope.h"
#include "common/sha512.h"

namespace fiscora::client::nav::api3 {
namespace {

// Gives "api" for "api:result" and an empty view for "result". The view points into the node's own
// name, so it must not outlive the document.
std::string_view prefixOf(const pugi::xml_node& element)
{
    const std::string_view name = element.name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

std::string elementText(const pugi::xml_node& element)
{
    // Text may be split by a comment or CDATA section: "AB", a comment and "CD" give "ABCD". Text
    // inside child elements is not included.
    std::string text;
    for (const pugi::xml_node child : element.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    return text;
}

// Visits the elements below and including `node` depth first in document order without
// recursion (a deeply nested reply cannot exhaust the stack); stops when `visit` returns false.
template <class Visit>
void walkElements(const pugi::xml_node& node, Visit visit)
{
    pugi::xml_node current = node;
    while (current) {
        // A false result ends the whole walk, not just this branch.
        if (current.type() == pugi::node_element && !visit(current))
            return;
        if (current.first_child()) {
            current = current.first_child();
            continue;
        }
        // Climbs until a node has a next sibling. For a(b(c), d) the walk goes from c up to b,
        // then on to d. Stopping at `node` keeps it from running into the siblings of the start
        // element.
        while (current != node && !current.next_sibling())
            current = current.parent();
        if (current == node)
            return;
        current = current.next_sibling();
    }
}

} // namespace

std::string sha3_512Hex(std::string_view bytes)
{
    // The qualifier is needed: the unqualified name would call this function itself without end.
    return fiscora::sha3_512Hex(bytes);
}

std::string indexHash(std::string_view operation, std::string_view base64Data)
{
    // The two parts are joined without a separator, so "CREATE" and "QUJD" are hashed as
    // "CREATEQUJD".
    std::string text;
    text.reserve(operation.size() + base64Data.size());
    text.append(operation).append(base64Data);
    return sha3_512Hex(text);
}

std::string requestSignature(std::string_view requestId,
                             UtcTime timestamp,
                             std::string_view signatureKey,
                             std::span<const std::string> indexHashes)
{
    std::string text;
    // 14 is the length of yyyyMMddHHmmss and 128 that of one hash in hexadecimal.
    text.reserve(requestId.size() + 14 + signatureKey.size() + 128 * indexHashes.size());
    text.append(requestId).append(signatureTimestamp(timestamp)).append(signatureKey);
    for (const std::string& hash : indexHashes)
        text.append(hash);
    return sha3_512Hex(text);
}

std::string namespaceOf(const pugi::xml_node& element)
{
    const std::string_view prefix = prefixOf(element);
    const std::string attribute = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    // The nearest declaration wins, so an inner element can rebind a prefix. The loop ends at the
    // document node, which is not an element.
    for (pugi::xml_node scope = element; scope && scope.type() == pugi::node_element; scope = scope.parent())
        if (const pugi::xml_attribute declared = scope.attribute(attribute.c_str()))
            return declared.value();
    return {};
}

std::string_view localNameOf(const pugi::xml_node& element)
{
    const std::string_view name = element.name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool isElement(const pugi::xml_node& node, std::string_view namespaceUri, std::string_view localName)
{
    return node.type() == pugi::node_element && localNameOf(node) == localName
           && namespaceOf(node) == namespaceUri;
}

std::string findText(const pugi::xml_node& node, std::string_view namespaceUri, std::string_view localName)
{
    std::string found;
    walkElements(node, [&](const pugi::xml_node& element) {
        if (isElement(element, namespaceUri, localName))
            found = elementText(element);
        // An element that matches but has no text does not stop the search; a later one may still
        // supply the value.
        return found.empty();
    });
    return found;
}

std::vector<pugi::xml_node>
findAll(const pugi::xml_node& node, std::string_view namespaceUri, std::string_view localName)
{
    std::vector<pugi::xml_node> found;
    walkElements(node, [&](const pugi::xml_node& element) {
        if (isElement(element, namespaceUri, localName))
            found.push_back(element);
        // Goes on below a match too, so nested matches are collected; the start node is tested as
        // well.
        return true;
    });
    return found;
}

pugi::xml_node
childElement(const pugi::xml_node& parent, std::string_view namespaceUri, std::string_view localName)
{
    for (const pugi::xml_node child : parent.children())
        if (isElement(child, namespaceUri, localName))
            return child;
    return {};
}

} // namespace fiscora::client::nav::api3
