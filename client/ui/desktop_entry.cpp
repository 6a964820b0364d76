/*
 * Builds the text of a desktop launcher and puts it in the desktop folder. Values pass through one
 * or two layers of escaping, depending on the key. The file is written under a temporary name,
 * given its mode and then renamed over the old launcher; a failed write or rename removes the
 * temporary file.
 */
#include "client/ui/desktop_entry.h"

#include <fstream>
#include <system_error>

namespace fiscora::client::shell {
namespace {

// A string value of a desktop entry: backslash and the control characters escaped.
std::string escapeValue(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One quoted argument of the Exec key: inside the quotes ", `, $ and \ take a backslash, and a
// field code character % is doubled. The line is then escaped as any string value.
std::string execArgument(const std::string& path)
{
    // Two layers apply: a folder named a$b becomes a\$b inside the quotes, and escapeValue then
    // doubles the backslash to a\\$b. A name such as 100% becomes 100%%.
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return escapeValue(quoted);
}

} // namespace

std::string desktopEntryText(const std::filesystem::path& program, const std::filesystem::path& programFolder)
{
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n"
                       "Name=Fiscora\n"
                       "Comment=Fiscora\n";
    text += "Exec=" + execArgument(program.string()) + "\n";
    text += "Path=" + escapeValue(programFolder.string()) + "\n";
    text += "Terminal=false\n";
    return text;
}

bool writeDesktopEntry(const std::filesystem::path& desktopFolder,
                       const std::filesystem::path& program,
                       const std::filesystem::path& programFolder)
{
    std::error_code error;
    // A missing desktop folder counts as success, since there is nothing to write.
    if (desktopFolder.empty() || !std::filesystem::is_directory(desktopFolder, error))
        return true;
    const auto target = desktopFolder / "Fiscora.desktop";
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // replaces the target in one step.
    const auto temporary = desktopFolder / ".Fiscora.desktop.tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << desktopEntryText(program, programFolder);
        // Closed before the check, because buffered data may fail to reach the disk only at this
        // point.
        out.close();
        if (!out) {
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    using std::filesystem::perms;
    // The mode is changed before the rename, so the launcher does not first appear under its final
    // name and get its mode later.
    std::filesystem::permissions(temporary,
                                 perms::owner_read | perms::owner_write | perms::owner_exec
                                     | perms::group_read | perms::group_exec | perms::others_read
                                     | perms::others_exec,
                                 error);
    std::filesystem::rename(temporary, target, error);
    if (error) {
        // The removal overwrites error, so the result below is a constant.
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

} // namespace fiscora::client::shell
