/*
 * Reads request documents through libxml2 and writes reply documents through pugixml. The reading
 * helpers match elements by namespace and local name and accept null nodes, so lookups can be
 * nested without checks in between. On the writing side a Reply puts down root and header when it
 * is built, then result() adds the outcome, and callers append their own elements under root()
 * before text() turns the tree into a string. Elements appear in the order of these calls, so
 * result() has to come before an operation's own content.
 */
#include "tools/navsim/sim_xml.h"

#include <libxml/tree.h>

#include "common/text_codec.h"

namespace fiscora::tools::navsim {

// The namespace is compared by its URI, not by its prefix, so a request may use whatever prefix it
// likes. An element without a namespace never matches.
bool isElement(const xmlNode* node, std::string_view ns, std::string_view localName)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr
           && node->ns->href != nullptr && ns == reinterpret_cast<const char*>(node->ns->href)
           && localName == reinterpret_cast<const char*>(node->name);
}

// Looks at direct children only; findElement is the one that descends.
const xmlNode* childElement(const xmlNode* parent, std::string_view ns, std::string_view localName)
{
    if (parent != nullptr)
        for (const xmlNode* child = parent->children; child != nullptr; child = child->next)
            if (isElement(child, ns, localName))
                return child;
    return nullptr;
}

std::vector<const xmlNode*>
childElements(const xmlNode* parent, std::string_view ns, std::string_view localName)
{
    std::vector<const xmlNode*> found;
    if (parent != nullptr)
        for (const xmlNode* child = parent->children; child != nullptr; child = child->next)
            if (isElement(child, ns, localName))
                found.push_back(child);
    return found;
}

std::string textOf(const xmlNode* node)
{
    if (node == nullptr)
        return {};
    // libxml2 hands out an allocated copy here, holding the text of all descendants as well. It is
    // copied into the string before xmlFree releases it.
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

std::string childText(const xmlNode* parent, std::string_view ns, std::string_view localName)
{
    return textOf(childElement(parent, ns, localName));
}

std::string attributeOf(const xmlNode* node, const char* name)
{
    if (node == nullptr)
        return {};
    // This is an allocated copy as well, null when the attribute is absent, and has to be released
    // with xmlFree.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// The loop covers the siblings and the recursion the children, so an element is tested before its
// descendants and these before its next sibling. In <a><b/></a><b/> a search for b starting at a
// gives the inner one.
const xmlNode* findElement(const xmlNode* node, std::string_view ns, std::string_view localName)
{
    for (const xmlNode* current = node; current != nullptr; current = current->next) {
        if (current->type != XML_ELEMENT_NODE)
            continue;
        if (isElement(current, ns, localName))
            return current;
        if (const xmlNode* found = findElement(current->children, ns, localName))
            return found;
    }
    return nullptr;
}

std::optional<std::string>
supplierTaxpayerId(const xmlNode* root, std::string_view dataNs, std::string_view taxpayerNs)
{
    const xmlNode* supplier = findElement(root, dataNs, "supplierTaxNumber");
    // The search starts at the children of supplierTaxNumber, because from the element itself it
    // would run on into the following siblings and could return the taxpayerId of another party.
    const xmlNode* taxpayerId =
        supplier != nullptr ? findElement(supplier->children, taxpayerNs, "taxpayerId") : nullptr;
    if (taxpayerId == nullptr)
        return std::nullopt;
    // An element that is present but empty gives an empty string, not nullopt.
    return textOf(taxpayerId);
}

// ---- writing replies ----

namespace {

// Collects what pugixml writes. The output may come in several pieces, so write() appends; the
// string is held by reference and must outlive the writer.
class StringWriter : public pugi::xml_writer
{
public:
    explicit StringWriter(std::string& out)
        : m_out(out)
    {}

    void write(const void* data, size_t size) override { m_out.append(static_cast<const char*>(data), size); }

private:
    std::string& m_out;
};

} // namespace

pugi::xml_node addElement(pugi::xml_node parent, const char* name, std::string_view text)
{
    pugi::xml_node element = parent.append_child(name);
    // The length is passed along because a string_view need not end in a null character. An empty
    // text adds no child node, which leaves an empty element.
    if (!text.empty())
        element.append_child(pugi::node_pcdata).set_value(text.data(), text.size());
    return element;
}

std::string fitText(std::string_view text, std::size_t limit)
{
    // The cut comes before the test for blanks, since cutting can leave only blanks: with a limit
    // of 3, three spaces followed by "x" become three spaces and then "-".
    std::string fitted(truncateUtf8(text, limit));
    if (trimBlanks(fitted).empty())
        fitted = "-";
    return fitted;
}

std::string xmlText(const pugi::xml_document& document, std::string_view declaration)
{
    std::string out(declaration);
    out += '\n';
    StringWriter writer(out);
    // The caller's declaration is already in the string, so pugixml must not write one of its own.
    document.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out;
}

// The declaration is kept as a view, so the text behind form.declaration must outlive the reply.
// The software fields are stored because they are written only after the result.
Reply::Reply(const ReplyForm& form,
             const char* rootName,
             std::string_view requestId,
             UtcTime now,
             SoftwareFields software)
    : m_declaration(form.declaration)
    , m_software(std::move(software))
{
    m_root = m_document.append_child(rootName);
    m_root.append_attribute("xmlns").set_value(form.apiNamespace.data(), form.apiNamespace.size());
    if (!form.commonNamespace.empty()) {
        // To pugixml a prefix is just part of the element name, so it is put in front by hand:
        // "header" becomes "ns2:header". Without a common namespace the prefix stays empty and the
        // elements fall under the root's default namespace.
        m_root.append_attribute("xmlns:ns2")
            .set_value(form.commonNamespace.data(), form.commonNamespace.size());
        m_commonPrefix = "ns2:";
    }
    pugi::xml_node header = addElement(m_root, (m_commonPrefix + "header").c_str());
    addElement(header, (m_commonPrefix + "requestId").c_str(), requestId);
    addElement(header, (m_commonPrefix + "timestamp").c_str(), formatIsoUtc(now));
    addElement(header, (m_commonPrefix + "requestVersion").c_str(), form.requestVersion);
    addElement(header, (m_commonPrefix + "headerVersion").c_str(), "1.0");
}

// Appends at the end of the root, so it is called once and before any content of the operation.
void Reply::result(std::string_view funcCode, std::string_view errorCode, std::string_view message)
{
    pugi::xml_node result = addElement(m_root, (m_commonPrefix + "result").c_str());
    addElement(result, (m_commonPrefix + "funcCode").c_str(), funcCode);
    if (!errorCode.empty())
        addElement(result, (m_commonPrefix + "errorCode").c_str(), fitText(errorCode, 50));
    if (!message.empty())
        addElement(result, (m_commonPrefix + "message").c_str(), fitText(message, 1024));
    if (m_software.empty())
        return;
    pugi::xml_node block = addElement(m_root, "software");
    for (const auto& [name, value] : m_software)
        addElement(block, name.c_str(), fitText(value, 200));
}

namespace {

// The prefix goes on the children only; the block element itself keeps its plain name.
void addValidationMessage(pugi::xml_node parent,
                          const char* blockName,
                          const ValidationMessage& message,
                          std::size_t messageLimit,
                          const std::string& prefix)
{
    pugi::xml_node node = addElement(parent, blockName);
    addElement(node, (prefix + "validationResultCode").c_str(), message.resultCode);
    addElement(node, (prefix + "validationErrorCode").c_str(), fitText(message.errorCode, 100));
    addElement(node, (prefix + "message").c_str(), fitText(message.message, messageLimit));
}

} // namespace

pugi::xml_node addProcessingResult(pugi::xml_node results,
                                   const InvoiceItem& item,
                                   std::string_view status,
                                   bool finished,
                                   const std::string& technicalPrefix)
{
    pugi::xml_node result = addElement(results, "processingResult");
    addElement(result, "index", std::to_string(item.index));
    addElement(result, "invoiceStatus", status);
    // Until processing has finished the findings are held back, although the item may already
    // carry them.
    if (finished) {
        for (const ValidationMessage& message : item.technical)
            addValidationMessage(result, "technicalValidationMessages", message, 1024, technicalPrefix);
        // Business messages are cut at 512 bytes instead of 1024, and their children have no
        // prefix, whatever the technical ones use.
        for (const ValidationMessage& message : item.business)
            addValidationMessage(result, "businessValidationMessages", message, 512, {});
    }
    addElement(result, "compressedContentIndicator", "false");
    return result;
}

void addAuditData(pugi::xml_node parent,
                  const SimState::FoundInvoice& found,
                  std::string_view originalRequestVersion)
{
    pugi::xml_node audit = addElement(parent, "auditData");
    addElement(audit, "insdate", formatIsoUtc(found.transaction.submitted));
    addElement(audit, "insCusUser", found.transaction.login);
    addElement(audit, "source", "MGM");
    addElement(audit, "transactionId", found.transactionId);
    addElement(audit, "index", std::to_string(found.item.index));
    if (!originalRequestVersion.empty())
        addElement(audit, "originalRequestVersion", originalRequestVersion);
}

std::string prefixElements(std::string_view replyXml, std::string_view prefix)
{
    pugi::xml_document document;
    if (!document.load_buffer(replyXml.data(), replyXml.size()))
        return std::string(replyXml);

    // Renames each visited element whose name has no colon; returning true keeps the walk going.
    struct Renamer : pugi::xml_tree_walker
    {
        std::string prefix;

        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() == pugi::node_element
                && std::string_view(node.name()).find(':') == std::string_view::npos)
                node.set_name((prefix + ":" + node.name()).c_str());
            return true;
        }
    } renamer;

    renamer.prefix = std::string(prefix);
    pugi::xml_node root = document.document_element();
    // traverse() visits the descendants but not the root, so the root is renamed here. With the
    // prefix "p", <R xmlns="u"><a/><ns2:b/></R> becomes <p:R xmlns:p="u"><p:a/><ns2:b/></p:R>.
    root.set_name((renamer.prefix + ":" + root.name()).c_str());
    // Only the attribute's name changes; it keeps the namespace URI, which binds the new prefix to
    // the same namespace.
    if (pugi::xml_attribute xmlns = root.attribute("xmlns"))
        xmlns.set_name(("xmlns:" + renamer.prefix).c_str());
    root.traverse(renamer);
    return xmlText(document, kXmlDeclaration);
}

} // namespace fiscora::tools::navsim
