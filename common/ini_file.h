#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fiscora {

/// An INI file held as its lines, so that rewriting one value keeps every other line (comments,
/// unknown sections, blank lines, the line-end style) as it was. Section and key names compare
/// without regard to ASCII case. Keys before the first section header belong to the section "",
/// which is how plain key=value files written by other programs are read. Text is kept as the
/// bytes of the file: callers decide the encoding.
class IniFile
{
public:
    IniFile() = default;

    /// Parses the text of a file.
    static IniFile parse(std::string_view text);

    /// Reads a file; nullopt when it cannot be read (absent, no access).
    static std::optional<IniFile> load(const std::filesystem::path& path);

    bool hasSection(std::string_view section) const;

    /// The value of a key, blanks around it removed; nullopt when section or key is absent.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;

    /// The value, or `fallback` when absent.
    std::string valueOr(std::string_view section, std::string_view key, std::string_view fallback) const;

    /// Section names in file order (the unnamed leading section only when it holds keys).
    std::vector<std::string> sections() const;

    /// The key=value pairs of a section in file order.
    std::vector<std::pair<std::string, std::string>> entries(std::string_view section) const;

    /// Sets a value: replaces the key's line in place, or appends it to its section, or appends
    /// the section with the key at the end of the file.
    void setValue(std::string_view section, std::string_view key, std::string_view value);

    /// Removes a key's line; false when it was absent.
    bool removeKey(std::string_view section, std::string_view key);

    /// Removes a section header with all its lines; false when it was absent.
    bool removeSection(std::string_view section);

    /// The whole file text.
    std::string text() const;

    /// Writes the file through a temporary file in the same folder and a rename, so that a
    /// reader sees either the old or the new content. `mode` sets the file permissions
    /// (0600 for files that hold secrets). Returns an error text, empty on success.
    std::string save(const std::filesystem::path& path, unsigned mode = 0644) const;

private:
    struct Line
    {
        std::string raw;     // the line without its line end
        std::string section; // section the line belongs to
        std::string key;     // key for key=value lines, empty otherwise
        bool header = false; // a [section] line
    };

    std::vector<Line> m_lines;
    std::string m_lineEnd = "\r\n";

    // Index after the last line of the section, or nullopt when the section has no header.
    std::optional<std::size_t> sectionEnd(std::string_view section) const;
    const Line* findKey(std::string_view section, std::string_view key) const;
};

} // namespace fiscora
