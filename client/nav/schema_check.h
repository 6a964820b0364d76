#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct _xmlSchema;

namespace fiscora::client::nav {

/// One compiled XML schema with the schemas it imports (libxml2), shareable between threads.
class SchemaCheck
{
public:
    /// Loads and compiles a schema file; throws std::runtime_error when it cannot.
    explicit SchemaCheck(const std::filesystem::path& xsdFile);
    ~SchemaCheck();
    SchemaCheck(const SchemaCheck&) = delete;
    SchemaCheck& operator=(const SchemaCheck&) = delete;

    /// nullopt when the text is well-formed and valid; else the first problem as
    /// "line N: message" (the parser's or the validator's). No network access, no entities.
    std::optional<std::string> validate(std::string_view xml) const;

private:
    _xmlSchema* m_schema = nullptr;
};

/// The schema set of version 3.0 (`schema-set.xsd`): from the folder "xsd-3.0" beside the
/// program when it is there, else from the source tree the program was built from. Loaded once;
/// throws std::runtime_error when neither can be loaded.
const SchemaCheck& schemaSet3();

} // namespace fiscora::client::nav
