#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct _xmlDoc;
struct _xmlSchema;

namespace fiscora::tools::navsim {

struct XmlDocDeleter
{
    void operator()(_xmlDoc* document) const;
};

/// A parsed XML document (libxml2).
using XmlDocPtr = std::unique_ptr<_xmlDoc, XmlDocDeleter>;

/// Parses XML text without network access and without substituting entities; null with the
/// parser's message in `error` when the text is not well-formed.
XmlDocPtr parseXml(std::string_view text, std::string& error);

/// One compiled XML schema (with the schemas it imports), shareable between threads.
class XmlSchema
{
public:
    /// Loads and compiles a schema file; throws std::runtime_error when it cannot.
    explicit XmlSchema(const std::filesystem::path& xsdFile);
    ~XmlSchema();
    XmlSchema(const XmlSchema&) = delete;
    XmlSchema& operator=(const XmlSchema&) = delete;

    /// nullopt when the document is valid, else the first error ("line N: message").
    std::optional<std::string> validate(_xmlDoc* document) const;

    /// Parses and validates text; a text that is not well-formed reports the parser's message.
    std::optional<std::string> validate(std::string_view xml) const;

private:
    _xmlSchema* m_schema = nullptr;
};

/// The two published schemas of version 1.0: the API messages and the invoice data.
struct SchemaSet
{
    explicit SchemaSet(const std::filesystem::path& folder);

    XmlSchema api;  // invoiceApi.xsd
    XmlSchema data; // invoiceData.xsd
};

} // namespace fiscora::tools::navsim
