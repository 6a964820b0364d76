/*
 * Checks XML texts against a compiled libxml2 schema. The SchemaCheck constructor compiles the
 * schema once and owns it until destruction; validate then parses a text and runs it against that
 * schema with contexts of its own for each call. In both, keepFirstError collects the first error
 * into a local optional, and the Deleter types free the libxml2 objects on every way out.
 * schemaSet3 holds the one shared instance.
 */
#include "client/nav/schema_check.h"

#include <memory>
#include <mutex>
#include <stdexcept>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include "common/program_folder.h"
#include "common/user_texts.h"

namespace fiscora::client::nav {
namespace {

// The last two flags keep libxml2 from printing problems itself; validate reads them from the
// context instead.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void initialiseLibxmlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

std::string describe(const xmlError* error)
{
    if (error == nullptr || error->message == nullptr)
        return "unknown XML error";
    std::string message = error->message;
    // libxml2 ends its messages with a line feed, which would break up the text this one is put
    // into.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return "line " + std::to_string(error->line) + ": " + message;
}

void keepFirstError(void* target, xmlErrorPtr error)
{
    // `target` is the address of the optional that was registered with the handler. Warnings are
    // passed over, and later errors do not replace the first, since they often only follow from
    // it.
    auto& first = *static_cast<std::optional<std::string>*>(target);
    if (!first && error != nullptr && error->level >= XML_ERR_ERROR)
        first = describe(error);
}

struct DocDeleter
{
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

struct ParserDeleter
{
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

struct SchemaParserDeleter
{
    void operator()(xmlSchemaParserCtxt* context) const { xmlSchemaFreeParserCtxt(context); }
};

struct ValidDeleter
{
    void operator()(xmlSchemaValidCtxt* context) const { xmlSchemaFreeValidCtxt(context); }
};

std::filesystem::path schemaSetFile()
{
    const auto beside = programFolder() / "xsd-3.0" / "schema-set.xsd";
    // Existence alone decides: a file found here is used even if it then fails to compile.
    if (std::filesystem::exists(beside))
        return beside;
    return std::filesystem::path(FISCORA_SOURCE_XSD3_DIR) / "schema-set.xsd";
}

} // namespace

SchemaCheck::SchemaCheck(const std::filesystem::path& xsdFile)
{
    initialiseLibxmlOnce();
    const std::unique_ptr<xmlSchemaParserCtxt, SchemaParserDeleter> parser(
        xmlSchemaNewParserCtxt(xsdFile.c_str()));
    if (!parser)
        throw std::runtime_error(user_text::fileFailure(user_text::kCannotRead, xsdFile));
    std::optional<std::string> firstError;
    // The handler has to be set before the parse, or `firstError` stays empty and the exception
    // shows only "?".
    xmlSchemaSetParserStructuredErrors(parser.get(), keepFirstError, &firstError);
    m_schema = xmlSchemaParse(parser.get());
    if (m_schema == nullptr)
        throw std::runtime_error(
            user_text::fileFailure(user_text::kCannotLoadSchema, xsdFile, firstError.value_or("?")));
}

SchemaCheck::~SchemaCheck()
{
    xmlSchemaFree(m_schema);
}

std::optional<std::string> SchemaCheck::validate(std::string_view xml) const
{
    const std::unique_ptr<xmlParserCtxt, ParserDeleter> context(xmlNewParserCtxt());
    if (!context)
        return "out of memory";
    const std::unique_ptr<xmlDoc, DocDeleter> document(xmlCtxtReadMemory(
        context.get(), xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, kParseOptions));
    if (!document || !context->wellFormed)
        return describe(xmlCtxtGetLastError(context.get()));
    const std::unique_ptr<xmlSchemaValidCtxt, ValidDeleter> valid(xmlSchemaNewValidCtxt(m_schema));
    if (!valid)
        return "out of memory";
    std::optional<std::string> firstError;
    xmlSchemaSetValidStructuredErrors(valid.get(), keepFirstError, &firstError);
    // Zero means valid; a positive result is a validation error and a negative one an internal
    // failure. The latter may come without a reported error, hence the fallback text below.
    if (xmlSchemaValidateDoc(valid.get(), document.get()) == 0)
        return std::nullopt;
    return firstError.value_or("the document does not match the schema");
}

const SchemaCheck& schemaSet3()
{
    // Built on the first call, with concurrent first callers waiting for it. If the constructor
    // throws, the next call tries again.
    static const SchemaCheck schema(schemaSetFile());
    return schema;
}

} // namespace fiscora::client::nav
