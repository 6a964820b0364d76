/*
 * Manages the desktop entry that starts the program at login. autostartEntryPath supplies the path
 * that the callers pass to the functions that check, write and remove the entry. The Exec value is
 * escaped in two layers when written and unescaped in the reverse order when read, so a change to
 * one side needs the matching change to the other.
 */
#include "client/ui/autostart_entry.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "common/text_codec.h"

namespace fiscora::client::ui {

// A relative XDG_CONFIG_HOME is ignored in favour of HOME. With neither usable the path is empty,
// which writeAutostartEntry refuses.
std::filesystem::path autostartEntryPath()
{
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        config = std::filesystem::path(home) / ".config";
    else
        return {};
    return config / "autostart" / "Fiscora.desktop";
}

// For /opt/a$b the first loop gives "/opt/a\$b" and the second "/opt/a\\$b"; a backslash in the
// path ends up as four.
std::string autostartExecValue(const std::filesystem::path& program)
{
    // Inside quotes the format reserves " ` $ and \ (escaped with a backslash); every backslash
    // of the value is then doubled once more as the string escape of the file.
    std::string quoted = "\"";
    for (const char c : program.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return value;
}

// Halves the doubled backslashes first, then reads up to the closing quote, taking the character
// after a backslash literally. Without a closing quote the rest of the value counts as the path.
std::string programOfExecValue(std::string_view exec)
{
    std::string unescaped;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size() && exec[i + 1] == '\\')
            ++i;
        unescaped += exec[i];
    }
    if (unescaped.empty() || unescaped.front() != '"')
        return unescaped.substr(0, unescaped.find(' '));
    std::string program;
    for (std::size_t i = 1; i < unescaped.size(); ++i) {
        if (unescaped[i] == '\\' && i + 1 < unescaped.size())
            program += unescaped[++i];
        else if (unescaped[i] == '"')
            break;
        else
            program += unescaped[i];
    }
    return program;
}

// The first line starting with "Exec=" decides; a missing or unreadable file gives false.
bool autostartEntryNames(const std::filesystem::path& entry, const std::filesystem::path& program)
{
    std::ifstream in(entry);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("Exec=", 0) == 0)
            return equalsIgnoreAsciiCase(programOfExecValue(std::string_view(line).substr(5)),
                                         program.string());
    }
    return false;
}

bool writeAutostartEntry(const std::filesystem::path& entry, const std::filesystem::path& program)
{
    if (entry.empty())
        return false;
    std::error_code ec;
    // An existing folder also makes this return false, so the error code is tested instead.
    std::filesystem::create_directories(entry.parent_path(), ec);
    if (ec)
        return false;
    std::ostringstream text;
    text << "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Fiscora\n"
            "Comment=Online számla adatszolgáltató kliens\n"
            "Exec="
         << autostartExecValue(program)
         << "\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
    // Written beside the entry and then renamed over it, so a failed write leaves the previous
    // entry intact.
    const std::filesystem::path temporary = entry.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text.str();
        if (!out.flush())
            return false;
    }
    std::filesystem::rename(temporary, entry, ec);
    return !ec;
}

// Removing a file that isn't there sets no error, so it counts as success.
bool removeAutostartEntry(const std::filesystem::path& entry)
{
    std::error_code ec;
    std::filesystem::remove(entry, ec);
    return !ec && !std::filesystem::exists(entry, ec);
}

} // namespace fiscora::client::ui
