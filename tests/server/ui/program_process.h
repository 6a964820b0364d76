#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/process.h"

namespace fiscora::test {

using ProgramResult = ProcessResult;

/// Runs a program with `input` on its standard input and waits for it (the environment is this
/// process's own). A program still running after `limit` is killed; its exit code is then -1.
inline ProgramResult runProgram(const std::vector<std::string>& argv,
                                const std::string& input = {},
                                std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    return runProcess(argv, {}, input, limit);
}

/// Starts a program in the background, standard output and error appended to `outputFile`,
/// standard input from /dev/null. Returns its pid.
pid_t startProgram(const std::vector<std::string>& argv, const std::filesystem::path& outputFile);

/// The exit status of a started program once it ended, or -1 when it still runs after `limit`.
int waitForExit(pid_t pid, std::chrono::milliseconds limit);

/// Pids of the running processes whose executable is `program`.
std::vector<pid_t> processesOf(const std::filesystem::path& program);

/// Lays the programs' world out in a test's folder `work`: this process's FISCORA_RUNTIME_DIR and
/// FISCORA_KEY_DIR point at "run" and "keys" in it (the programs the test starts inherit them), and
/// "program" holds copies of the built Fiscora, FiscoraServer and fiscoractl beside an empty "drop".
void layOutPrograms(const std::filesystem::path& work);

/// Unsets what layOutPrograms and a test's navsim set for this process: the runtime and key
/// folders and SSL_CERT_FILE.
void clearProgramEnvironment();

/// The rows of a query on an SQLite file a program is writing, opened read-only (a busy file is
/// waited for up to 5 s), each column as text (NULL as empty); no rows when the file cannot be
/// opened or the query cannot run.
std::vector<std::vector<std::string>> sqliteRows(const std::filesystem::path& file, const std::string& sql);

} // namespace fiscora::test
