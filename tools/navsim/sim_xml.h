#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "common/date_time.h"
#include "tools/navsim/sim_state.h"

struct _xmlNode;

namespace fiscora::tools::navsim {

// ---- reading requests (libxml2, by namespace and local name) ----

/// True for an element of namespace `ns` named `localName`.
bool isElement(const _xmlNode* node, std::string_view ns, std::string_view localName);

/// The first child element of `parent` with that name; null when there is none (or no parent).
const _xmlNode* childElement(const _xmlNode* parent, std::string_view ns, std::string_view localName);

/// Every child element of `parent` with that name, in document order.
std::vector<const _xmlNode*>
childElements(const _xmlNode* parent, std::string_view ns, std::string_view localName);

/// The text content of a node; empty for null.
std::string textOf(const _xmlNode* node);

/// The text of the first child element with that name; empty when there is none.
std::string childText(const _xmlNode* parent, std::string_view ns, std::string_view localName);

/// The value of an attribute without namespace; empty when it is absent.
std::string attributeOf(const _xmlNode* node, const char* name);

/// The first element with that name among `node`, its following siblings and their
/// descendants, depth first.
const _xmlNode* findElement(const _xmlNode* node, std::string_view ns, std::string_view localName);

/// The supplier's taxpayer id of an invoice data document (`dataNs` holds supplierTaxNumber,
/// `taxpayerNs` its taxpayerId); nullopt when the document has none.
std::optional<std::string>
supplierTaxpayerId(const _xmlNode* root, std::string_view dataNs, std::string_view taxpayerNs);

// ---- writing replies (pugixml) ----

/// Appends an element, with `text` as its content unless empty.
pugi::xml_node addElement(pugi::xml_node parent, const char* name, std::string_view text = {});

/// Texts of the schemas' "not blank" types: at most `limit` bytes of whole characters, never
/// blank ("-" stands for a blank text).
std::string fitText(std::string_view text, std::size_t limit);

/// The document as UTF-8 text without indentation, after `declaration` and a line break.
std::string xmlText(const pugi::xml_document& document, std::string_view declaration);

inline constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

/// How one version of the service writes its replies.
struct ReplyForm
{
    std::string_view apiNamespace;
    /// The namespace of header and result; empty when they are in the API namespace. When set,
    /// it is written with the prefix "ns2".
    std::string_view commonNamespace;
    std::string_view requestVersion;
    std::string_view declaration = kXmlDeclaration;
};

/// The fields of a request's software block, in order: element name and text.
using SoftwareFields = std::vector<std::pair<std::string, std::string>>;

/// One reply document: the root in the API namespace, then the header.
class Reply
{
public:
    /// `software`: the software block written after the result; none when empty.
    Reply(const ReplyForm& form,
          const char* rootName,
          std::string_view requestId,
          UtcTime now,
          SoftwareFields software = {});

    /// The result block (errorCode and message only when not empty), then the software block.
    void result(std::string_view funcCode, std::string_view errorCode = {}, std::string_view message = {});

    /// The prefix of the header and result elements ("ns2:" or empty).
    const std::string& commonPrefix() const { return m_commonPrefix; }

    pugi::xml_node root() const { return m_root; }

    std::string text() const { return xmlText(m_document, m_declaration); }

private:
    pugi::xml_document m_document;
    pugi::xml_node m_root;
    std::string m_commonPrefix;
    std::string_view m_declaration;
    SoftwareFields m_software;
};

/// Appends the processingResult of one invoice with its status; the validation messages only
/// once processing has finished. `technicalPrefix` is the prefix of the technical messages'
/// children (the reply's common prefix). The processingResult element.
pugi::xml_node addProcessingResult(pugi::xml_node results,
                                   const InvoiceItem& item,
                                   std::string_view status,
                                   bool finished,
                                   const std::string& technicalPrefix);

/// Appends the auditData of a found invoice (originalRequestVersion only when not empty).
void addAuditData(pugi::xml_node parent,
                  const SimState::FoundInvoice& found,
                  std::string_view originalRequestVersion = {});

/// The reply text with the elements of the default namespace written with the prefix `prefix`
/// (declared on the root in place of the default namespace; elements already prefixed keep
/// theirs), as some servers answer. A text that does not parse is returned as it is.
std::string prefixElements(std::string_view replyXml, std::string_view prefix);

} // namespace fiscora::tools::navsim
