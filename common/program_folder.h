#pragma once

#include <filesystem>

namespace fiscora {

/// The running program's own file (resolved through /proc/self/exe).
std::filesystem::path executablePath();

/// The folder of the running program's file: where its database, INI files, status table and
/// trace file live.
std::filesystem::path programFolder();

} // namespace fiscora
