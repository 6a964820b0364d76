#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fiscora::server::shell {

/// Start at logon of the desktop session: an XDG autostart entry FiscoraServer.desktop in the
/// user's autostart folder ($XDG_CONFIG_HOME/autostart, default ~/.config/autostart) whose Exec
/// line names the server's program file.
class StartAtLogon
{
public:
    static constexpr std::string_view kFileName = "FiscoraServer.desktop";

    /// `program` is the server's own file; `autostartFolder` empty means the user's folder.
    explicit StartAtLogon(std::filesystem::path program, std::filesystem::path autostartFolder = {});

    /// The user's autostart folder.
    static std::filesystem::path defaultFolder();

    const std::filesystem::path& entryFile() const { return m_entry; }

    /// Whether the entry exists and starts this program (the path compared as written).
    bool enabled() const;

    /// Writes the entry (creating the folder) or removes it. Returns an empty text on success,
    /// else the reason in the user's words. Removing leaves an entry of another program alone.
    std::string setEnabled(bool on) const;

private:
    std::filesystem::path m_program;
    std::filesystem::path m_entry;
};

/// The Exec value of a desktop entry that runs exactly `program` without arguments: the path
/// quoted by the entry format's rules. Empty when the path cannot stand in an entry (a line
/// break).
std::string desktopExecValue(const std::filesystem::path& program);

/// The program an Exec value runs (its first argument, unquoted), empty when it is malformed.
std::string programOfExecValue(std::string_view exec);

} // namespace fiscora::server::shell
