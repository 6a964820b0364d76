#pragma once

#include <filesystem>
#include <optional>
#include <string>

class QWidget;

namespace fiscora::client::ui {

/// The save dialog of the exports: ZIP files first, then every file; the extension ".zip" is
/// added when the name has none; an existing file is replaced only after the user confirmed it.
/// `startFolder` empty: the dialog opens where it was left last. nullopt when the user cancelled.
std::optional<std::filesystem::path>
chooseArchivePath(QWidget* owner, const std::string& defaultName, const std::string& startFolder);

} // namespace fiscora::client::ui
