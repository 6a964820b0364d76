#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fiscora::client::ui {

/// Start with the system: an XDG autostart entry "Fiscora.desktop" in the user's autostart folder
/// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) whose Exec line holds the program's path.
std::filesystem::path autostartEntryPath();

/// True when the entry exists and its Exec line names `program` (compared without regard to
/// ASCII case).
bool autostartEntryNames(const std::filesystem::path& entry, const std::filesystem::path& program);

/// Writes the entry for `program` (creating the folder); false when it cannot be written.
bool writeAutostartEntry(const std::filesystem::path& entry, const std::filesystem::path& program);

/// Removes the entry; true when it is absent afterwards.
bool removeAutostartEntry(const std::filesystem::path& entry);

/// The Exec value for a program path: the path in double quotes, with the characters that the
/// desktop entry format reserves inside quotes escaped.
std::string autostartExecValue(const std::filesystem::path& program);

/// The program path of an Exec value written by `autostartExecValue` (or an unquoted path up to
/// the first blank).
std::string programOfExecValue(std::string_view exec);

} // namespace fiscora::client::ui
