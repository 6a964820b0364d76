/*
 * Turns a program path into the Exec value of a desktop entry and back, and uses the two
 * conversions to write, recognise and remove the autostart entry. Writing works in layers:
 * quoting, doubled percent signs, then the backslash escapes; reading therefore begins with the
 * backslash escapes. The object holds just two paths and no on/off state, so enabled() reads the
 * entry file on every call. setEnabled(false) relies on that check before it deletes anything.
 */
#include "server/ui/start_at_logon.h"

#include <cstdlib>

#include "common/ini_file.h"

namespace fiscora::server::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSection = "Desktop Entry";

// Characters that make an argument need quotes in an Exec value.
bool needsQuotes(std::string_view text)
{
    return text.find_first_of(" \t\"'\\><~|&;$*?#()`=%") != std::string_view::npos;
}

// The string-level escapes of a desktop entry value (applied after the Exec quoting).
std::string escapeValue(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// Undoes escapeValue. A doubled backslash becomes one through the default branch, which keeps the
// escaped character itself; a lone backslash at the very end of the text stays as it is.
std::string unescapeValue(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            out += next;
        }
    }
    return out;
}

} // namespace

std::string desktopExecValue(const fs::path& program)
{
    const std::string path = program.string();
    if (path.empty() || path.find_first_of("\r\n") != std::string::npos)
        return {};
    std::string argument;
    if (needsQuotes(path)) {
        argument = "\"";
        for (const char c : path) {
            // Two layers of backslashes add up here: the path /opt/a$b becomes "/opt/a\$b" in this
            // loop, and escapeValue then makes it "/opt/a\\$b" in the file.
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                argument += '\\';
            argument += c;
        }
        argument += '"';
    } else {
        argument = path;
    }
    // A literal percent sign is written twice (field codes begin with one).
    std::string withPercent;
    for (const char c : argument) {
        withPercent += c;
        if (c == '%')
            withPercent += '%';
    }
    return escapeValue(withPercent);
}

std::string programOfExecValue(std::string_view exec)
{
    const std::string text = unescapeValue(exec);
    std::string program;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    // A quoted program may contain blanks, and a backslash inside the quotes takes the next
    // character literally, so \" does not end the argument.
    if (i < text.size() && text[i] == '"') {
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size())
                ++i;
            program += text[i];
        }
        // The closing quote is missing, so the value is malformed and names no program.
        if (i >= text.size())
            return {};
    } else {
        // The first blank ends an unquoted program. What follows is dropped, so an entry that
        // passes arguments still counts as one for this program in enabled().
        for (; i < text.size() && text[i] != ' '; ++i)
            program += text[i];
    }
    std::string unpercent;
    for (std::size_t k = 0; k < program.size(); ++k) {
        unpercent += program[k];
        // Skips the second sign of a pair: "50%%" gives "50%", while a single percent sign is
        // kept.
        if (program[k] == '%' && k + 1 < program.size() && program[k + 1] == '%')
            ++k;
    }
    return unpercent;
}

StartAtLogon::StartAtLogon(fs::path program, fs::path autostartFolder)
    : m_program(std::move(program))
    , m_entry((autostartFolder.empty() ? defaultFolder() : autostartFolder) / std::string(kFileName))
{}

fs::path StartAtLogon::defaultFolder()
{
    // An empty or relative XDG_CONFIG_HOME is passed over, and the folder under HOME is used
    // instead.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return fs::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "") / ".config" / "autostart";
}

bool StartAtLogon::enabled() const
{
    const std::optional<IniFile> entry = IniFile::load(m_entry);
    if (!entry)
        return false;
    const std::optional<std::string> exec = entry->value(kSection, "Exec");
    return exec && programOfExecValue(*exec) == m_program.string();
}

std::string StartAtLogon::setEnabled(bool on) const
{
    std::error_code ec;
    if (!on) {
        // Only our own entry is removed; an entry that starts another program stays.
        if (!fs::exists(m_entry, ec) || !enabled())
            return {};
        if (!fs::remove(m_entry, ec) || ec)
            return "A(z) \"" + m_entry.string() + "\" fájl nem törölhető!";
        return {};
    }
    const std::string exec = desktopExecValue(m_program);
    if (exec.empty())
        return "A program útvonala nem írható az indítási bejegyzésbe!";
    // The error code is not examined here; the answer of save() below decides whether the call
    // succeeded.
    fs::create_directories(m_entry.parent_path(), ec);
    // Desktop entries end their lines with LF alone.
    IniFile entry = IniFile::parse("[Desktop Entry]\n");
    entry.setValue(kSection, "Type", "Application");
    entry.setValue(kSection, "Name", "Fiscora Server");
    entry.setValue(kSection, "Exec", exec);
    entry.setValue(kSection, "X-GNOME-Autostart-enabled", "true");
    if (!entry.save(m_entry, 0644).empty())
        return "A(z) \"" + m_entry.string() + "\" fájl nem írható!";
    return {};
}

} // namespace fiscora::server::shell
