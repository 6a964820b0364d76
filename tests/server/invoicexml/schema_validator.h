#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fiscora::test {

/// Validates XML documents against one XML Schema file with libxml2.
class SchemaValidator
{
public:
    explicit SchemaValidator(const std::filesystem::path& schemaFile);
    ~SchemaValidator();
    SchemaValidator(const SchemaValidator&) = delete;
    SchemaValidator& operator=(const SchemaValidator&) = delete;

    /// The validation errors of a document (empty when it is valid); a document that is not
    /// well-formed gives its parse errors.
    std::vector<std::string> validate(std::string_view xml) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace fiscora::test
