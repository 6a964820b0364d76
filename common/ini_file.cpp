/*
 * Parses INI text into a flat list of lines, each tagged with its section, and writes the file
 * back from the raw text of those lines. Lookups and edits scan that list without regard to ASCII
 * case, and a key that occurs twice is represented by its first line. Values are not stored
 * separately but cut from the raw line at each read, so replacing that line is all an update
 * needs. Edits stay in memory until save is called.
 */
#include "common/ini_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text_codec.h"
#include "common/unique_fd.h"
#include "common/user_texts.h"

namespace fiscora {

IniFile IniFile::parse(std::string_view text)
{
    IniFile ini;
    // A single CRLF anywhere selects CRLF for the whole output, and so does text without a line
    // break.
    ini.m_lineEnd = text.find("\r\n") != std::string_view::npos || text.find('\n') == std::string_view::npos
                        ? "\r\n"
                        : "\n";
    std::string section;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view raw = text.substr(start, end - start);
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        start = end + 1;

        Line line{std::string(raw), section, {}, false};
        const std::string_view trimmed = trimBlanks(raw);
        // Text after the closing bracket does not count towards the name: "[ Main ] x" opens the
        // section Main, while the raw line keeps everything.
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.find(']') != std::string_view::npos) {
            section = std::string(trimBlanks(trimmed.substr(1, trimmed.find(']') - 1)));
            line.section = section;
            line.header = true;
        } else if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#') {
            const auto eq = trimmed.find('=');
            // A line that starts with '=' has no key; it is kept as text but no lookup finds it.
            if (eq != std::string_view::npos && eq > 0)
                line.key = std::string(trimBlanks(trimmed.substr(0, eq)));
        }
        ini.m_lines.push_back(std::move(line));
    }
    return ini;
}

std::optional<IniFile> IniFile::load(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return parse(content.str());
}

bool IniFile::hasSection(std::string_view section) const
{
    // The unnamed section has no header line to look for, so it exists only through its keys.
    if (section.empty())
        return !entries(section).empty();
    for (const Line& line : m_lines)
        if (line.header && equalsIgnoreAsciiCase(line.section, section))
            return true;
    return false;
}

// The pointer refers into m_lines and is valid only until the list is next changed.
const IniFile::Line* IniFile::findKey(std::string_view section, std::string_view key) const
{
    for (const Line& line : m_lines)
        if (!line.key.empty() && equalsIgnoreAsciiCase(line.section, section)
            && equalsIgnoreAsciiCase(line.key, key))
            return &line;
    return nullptr;
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const
{
    const Line* line = findKey(section, key);
    if (line == nullptr)
        return std::nullopt;
    const std::string_view raw = line->raw;
    // The first '=' separates key and value, so "path = a=b" yields "a=b".
    return std::string(trimBlanks(raw.substr(raw.find('=') + 1)));
}

std::string IniFile::valueOr(std::string_view section, std::string_view key, std::string_view fallback) const
{
    auto found = value(section, key);
    return found ? *found : std::string(fallback);
}

std::vector<std::string> IniFile::sections() const
{
    std::vector<std::string> names;
    if (hasSection(""))
        names.emplace_back();
    // A section whose header occurs twice is listed twice, though entries gathers the pairs of
    // both parts under either name.
    for (const Line& line : m_lines)
        if (line.header)
            names.push_back(line.section);
    return names;
}

std::vector<std::pair<std::string, std::string>> IniFile::entries(std::string_view section) const
{
    std::vector<std::pair<std::string, std::string>> result;
    for (const Line& line : m_lines) {
        // Unlike value, this returns repeated keys each time they occur.
        if (line.key.empty() || !equalsIgnoreAsciiCase(line.section, section))
            continue;
        const std::string_view raw = line.raw;
        result.emplace_back(line.key, std::string(trimBlanks(raw.substr(raw.find('=') + 1))));
    }
    return result;
}

std::optional<std::size_t> IniFile::sectionEnd(std::string_view section) const
{
    std::optional<std::size_t> end;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const Line& line = m_lines[i];
        if (!equalsIgnoreAsciiCase(line.section, section))
            continue;
        // Comments and blank lines after the last key do not move the end. With a header at index
        // 4, a key at 5 and a blank line at 6 the result is 6, so a new key lands before the blank
        // line.
        if (line.header || !line.key.empty() || !end)
            end = i + 1;
    }
    // Without lines of its own, the unnamed section can only begin at the top, before the first
    // header.
    if (section.empty() && !end)
        return std::size_t{0};
    return end;
}

void IniFile::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    std::string raw = std::string(key) + "=" + std::string(value);
    for (Line& line : m_lines) {
        if (!line.key.empty() && equalsIgnoreAsciiCase(line.section, section)
            && equalsIgnoreAsciiCase(line.key, key)) {
            line.raw = std::move(raw);
            return;
        }
    }
    if (const auto end = sectionEnd(section)) {
        // A section that exists: insert after its last header or key line.
        std::string owner = *end > 0 ? m_lines[*end - 1].section : std::string(section);
        // The new line takes over the section spelling already in the file. An end of 0 has no
        // line before it and arises only for the unnamed section.
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(*end),
                       Line{std::move(raw), std::move(owner), std::string(key), false});
        return;
    }
    m_lines.push_back(Line{"[" + std::string(section) + "]", std::string(section), {}, true});
    m_lines.push_back(Line{std::move(raw), std::string(section), std::string(key), false});
}

bool IniFile::removeKey(std::string_view section, std::string_view key)
{
    for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
        if (!it->key.empty() && equalsIgnoreAsciiCase(it->section, section)
            && equalsIgnoreAsciiCase(it->key, key)) {
            // Only the first match goes; if the key is repeated, the next occurrence becomes the
            // one that value returns.
            m_lines.erase(it);
            return true;
        }
    }
    return false;
}

bool IniFile::removeSection(std::string_view section)
{
    const auto before = m_lines.size();
    // A named section loses its comments and blank lines too, in every place where it occurs. For
    // the unnamed section only key lines go, so comments at the top of the file survive.
    std::erase_if(m_lines, [&](const Line& line) {
        return equalsIgnoreAsciiCase(line.section, section) && (!section.empty() || !line.key.empty());
    });
    return m_lines.size() != before;
}

std::string IniFile::text() const
{
    std::string out;
    for (const Line& line : m_lines) {
        out += line.raw;
        // The last line gets a line end as well, even if the parsed text had none.
        out += m_lineEnd;
    }
    return out;
}

std::string IniFile::save(const std::filesystem::path& path, unsigned mode) const
{
    const std::filesystem::path temp = path.string() + ".tmp";
    // The mode given to open is narrowed by the umask and has no effect on a temporary file left
    // from before, so fchmod sets it exactly.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0)
        return user_text::fileFailure(user_text::kCannotWrite, temp, std::strerror(errno));
    ::fchmod(fd.get(), mode);
    // The data is flushed before the rename, so that after a crash the final name does not refer
    // to content that never reached the disk.
    if (!writeAll(fd.get(), text()) || ::fsync(fd.get()) != 0) {
        // The error text is taken before unlink, which may overwrite errno.
        const std::string error = std::strerror(errno);
        ::unlink(temp.c_str());
        return user_text::fileFailure(user_text::kCannotWrite, temp, error);
    }
    // close can still report a failed write, so the old file is replaced only after it succeeds.
    if (::close(fd.release()) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string error = std::strerror(errno);
        ::unlink(temp.c_str());
        return user_text::fileFailure(user_text::kCannotWrite, path, error);
    }
    return {};
}

} // namespace fiscora
