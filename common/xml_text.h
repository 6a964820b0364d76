#pragma once

// The text of a pugixml document as a string. Header only: the folders that build XML link
// pugixml themselves, the rest of common does not need it.
#include <cstddef>
#include <string>

#include <pugixml.hpp>

namespace fiscora {

/// A pugixml writer that appends to a string.
class XmlStringWriter final : public pugi::xml_writer
{
public:
    explicit XmlStringWriter(std::string& out)
        : m_out(out)
    {}

    void write(const void* data, std::size_t size) override
    {
        m_out.append(static_cast<const char*>(data), size);
    }

private:
    std::string& m_out;
};

/// Appends the document as UTF-8 text with pugixml's `indent` and `flags` (its line ends are LF).
inline void
appendXmlText(std::string& out, const pugi::xml_document& document, const char* indent, unsigned int flags)
{
    XmlStringWriter writer(out);
    document.save(writer, indent, flags, pugi::encoding_utf8);
}

/// The document as UTF-8 text with pugixml's `indent` and `flags`.
inline std::string xmlText(const pugi::xml_document& document, const char* indent, unsigned int flags)
{
    std::string out;
    appendXmlText(out, document, indent, flags);
    return out;
}

} // namespace fiscora
