#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fiscora {

/// Starts `program` (a path, not looked up in PATH) with `arguments` as a process of its own and
/// does not wait for it. The program:
/// - runs in a session of its own and is not our child (a short-lived intermediate process
///   starts it and ends at once, so no zombie is left behind);
/// - starts with no signal blocked and every signal at its default action, whatever the caller
///   blocked or handled (both programs block SIGTERM and SIGINT in every thread);
/// - inherits no descriptor beyond standard output and standard error (database files, sockets
///   and locks of the caller stay behind); its standard input is /dev/null;
/// - works in `workFolder`, or in the caller's working folder when that is empty.
/// Returns an empty error code once the program's image runs, else the reason (fork, chdir or
/// exec failure, e.g. no such file or not executable). Safe to call with other threads running:
/// the child makes only async-signal-safe calls.
std::error_code startDetached(const std::filesystem::path& program,
                              const std::vector<std::string>& arguments,
                              const std::filesystem::path& workFolder = {});

} // namespace fiscora
