/*
 * Parses XML text and validates it against compiled schemas with libxml2, turning the library's
 * errors into strings or exceptions. The text overload of validate goes through parseXml and hands
 * the resulting document to the overload that does the checking. Parser and schema errors both
 * pass through trimmedMessage and so share one form. Validations read the compiled schema, so an
 * XmlSchema has to outlive the calls that use it.
 */
#include "tools/navsim/xml_schema.h"

#include <mutex>
#include <stdexcept>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

namespace fiscora::tools::navsim {
namespace {

// The last two flags stop libxml2 from printing to stderr; the error is still recorded in the
// parser context, where parseXml reads it.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Threads that arrive during the first call wait in call_once until the parser is initialised.
void initialiseLibxmlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

std::string trimmedMessage(const xmlError* error)
{
    if (error == nullptr || error->message == nullptr)
        return "unknown XML error";
    std::string message = error->message;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return "line " + std::to_string(error->line) + ": " + message;
}

// Keeps the first error a validation reports.
void collectFirstError(void* target, xmlErrorPtr error)
{
    // `target` is the address registered with the handler, so each registration must pass a
    // std::optional<std::string>.
    auto& first = *static_cast<std::optional<std::string>*>(target);
    // Warnings rank below XML_ERR_ERROR and are skipped; later errors often only follow from the
    // first.
    if (!first && error != nullptr && error->level >= XML_ERR_ERROR)
        first = trimmedMessage(error);
}

struct ParserContextDeleter
{
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

struct SchemaParserDeleter
{
    void operator()(xmlSchemaParserCtxt* context) const { xmlSchemaFreeParserCtxt(context); }
};

struct ValidContextDeleter
{
    void operator()(xmlSchemaValidCtxt* context) const { xmlSchemaFreeValidCtxt(context); }
};

} // namespace

void XmlDocDeleter::operator()(_xmlDoc* document) const
{
    xmlFreeDoc(document);
}

XmlDocPtr parseXml(std::string_view text, std::string& error)
{
    initialiseLibxmlOnce();
    const std::unique_ptr<xmlParserCtxt, ParserContextDeleter> context(xmlNewParserCtxt());
    if (!context) {
        error = "out of memory";
        return nullptr;
    }
    XmlDocPtr document(xmlCtxtReadMemory(
        context.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr, kParseOptions));
    if (!document || !context->wellFormed) {
        // The message belongs to the context, so it is copied into `error` before the context is
        // freed on return.
        error = trimmedMessage(xmlCtxtGetLastError(context.get()));
        return nullptr;
    }
    if (xmlDocGetRootElement(document.get()) == nullptr) {
        error = "no root element";
        return nullptr;
    }
    return document;
}

XmlSchema::XmlSchema(const std::filesystem::path& xsdFile)
{
    initialiseLibxmlOnce();
    const std::unique_ptr<xmlSchemaParserCtxt, SchemaParserDeleter> parser(
        xmlSchemaNewParserCtxt(xsdFile.c_str()));
    if (!parser)
        throw std::runtime_error("cannot read the schema " + xsdFile.string());
    std::optional<std::string> firstError;
    xmlSchemaSetParserStructuredErrors(parser.get(), collectFirstError, &firstError);
    m_schema = xmlSchemaParse(parser.get());
    // The destructor does not run when a constructor throws, but here there is no schema to free.
    if (m_schema == nullptr)
        throw std::runtime_error("cannot load the schema " + xsdFile.string() + ": "
                                 + firstError.value_or("unknown error"));
}

XmlSchema::~XmlSchema()
{
    xmlSchemaFree(m_schema);
}

std::optional<std::string> XmlSchema::validate(_xmlDoc* document) const
{
    // Each call has its own context, so concurrent validations share just the compiled schema.
    const std::unique_ptr<xmlSchemaValidCtxt, ValidContextDeleter> context(xmlSchemaNewValidCtxt(m_schema));
    if (!context)
        return "out of memory";
    std::optional<std::string> firstError;
    xmlSchemaSetValidStructuredErrors(context.get(), collectFirstError, &firstError);
    const int result = xmlSchemaValidateDoc(context.get(), document);
    // Zero means valid; a positive result is a validation error and a negative one an internal
    // failure, which may come without a message, hence the fallback text.
    if (result == 0)
        return std::nullopt;
    return firstError.value_or("the document does not match the schema");
}

std::optional<std::string> XmlSchema::validate(std::string_view xml) const
{
    std::string error;
    const XmlDocPtr document = parseXml(xml, error);
    if (!document)
        return "not well-formed: " + error;
    return validate(document.get());
}

SchemaSet::SchemaSet(const std::filesystem::path& folder)
    : api(folder / "invoiceApi.xsd")
    , data(folder / "invoiceData.xsd")
{}

} // namespace fiscora::tools::navsim
