/*
 * Compiles one XML Schema when constructed and then checks in-memory documents against it with
 * libxml2, returning the errors as text. validate() first parses the document and then runs the
 * schema check; both stages report through collect() into one local list. The parse stage relies
 * on libxml2's shared structured error handler, so that handler is set before parsing and cleared
 * on both return paths.
 */
#include "tests/server/invoicexml/schema_validator.h"

#include <stdexcept>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

namespace fiscora::test {
namespace {

struct SchemaParserDeleter
{
    void operator()(xmlSchemaParserCtxt* p) const { xmlSchemaFreeParserCtxt(p); }
};

struct SchemaDeleter
{
    void operator()(xmlSchema* p) const { xmlSchemaFree(p); }
};

struct ValidContextDeleter
{
    void operator()(xmlSchemaValidCtxt* p) const { xmlSchemaFreeValidCtxt(p); }
};

struct DocDeleter
{
    void operator()(xmlDoc* p) const { xmlFreeDoc(p); }
};

void collect(void* sink, xmlError* error)
{
    std::string message = error->message != nullptr ? error->message : "unknown error";
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    static_cast<std::vector<std::string>*>(sink)->push_back("line " + std::to_string(error->line) + ": "
                                                            + message);
}

} // namespace

struct SchemaValidator::Impl
{
    std::unique_ptr<xmlSchema, SchemaDeleter> schema;
};

SchemaValidator::SchemaValidator(const std::filesystem::path& schemaFile)
    : m_impl(std::make_unique<Impl>())
{
    xmlInitParser();
    std::unique_ptr<xmlSchemaParserCtxt, SchemaParserDeleter> parser(
        xmlSchemaNewParserCtxt(schemaFile.c_str()));
    if (!parser)
        throw std::runtime_error("cannot read the schema " + schemaFile.string());
    m_impl->schema.reset(xmlSchemaParse(parser.get()));
    if (!m_impl->schema)
        throw std::runtime_error("cannot parse the schema " + schemaFile.string());
}

// Defaulted here because unique_ptr can only destroy Impl where its definition is complete.
SchemaValidator::~SchemaValidator() = default;

std::vector<std::string> SchemaValidator::validate(std::string_view xml) const
{
    std::vector<std::string> errors;
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(xmlNewParserCtxt(),
                                                                        &xmlFreeParserCtxt);
    // The handler keeps the address of the local list, so it must not stay registered after this
    // function returns.
    xmlSetStructuredErrorFunc(&errors, collect);
    std::unique_ptr<xmlDoc, DocDeleter> doc(
        xmlCtxtReadMemory(parser.get(),
                          xml.data(),
                          static_cast<int>(xml.size()),
                          "document.xml",
                          nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        xmlSetStructuredErrorFunc(nullptr, nullptr);
        // An empty result means valid, so a failed parse has to leave at least one entry.
        if (errors.empty())
            errors.emplace_back("not well-formed");
        return errors;
    }
    std::unique_ptr<xmlSchemaValidCtxt, ValidContextDeleter> context(
        xmlSchemaNewValidCtxt(m_impl->schema.get()));
    xmlSchemaSetValidStructuredErrors(context.get(), collect, &errors);
    const int rc = xmlSchemaValidateDoc(context.get(), doc.get());
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    // A nonzero code is a failure even if the callback reported nothing.
    if (rc != 0 && errors.empty())
        errors.emplace_back("invalid (code " + std::to_string(rc) + ")");
    return errors;
}

} // namespace fiscora::test
