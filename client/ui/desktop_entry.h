#pragma once

#include <filesystem>
#include <string>

namespace fiscora::client::shell {

/// The text of the desktop launcher `Fiscora.desktop`: starts the program file without arguments,
/// in the program folder, with the comment "Fiscora".
std::string desktopEntryText(const std::filesystem::path& program,
                             const std::filesystem::path& programFolder);

/// Creates or replaces `Fiscora.desktop` in the user's desktop folder (written beside and renamed,
/// so a reader never sees half a file; executable, as desktops require of a trusted launcher).
/// Nothing happens when the folder does not exist. False when writing failed.
bool writeDesktopEntry(const std::filesystem::path& desktopFolder,
                       const std::filesystem::path& program,
                       const std::filesystem::path& programFolder);

} // namespace fiscora::client::shell
