#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace fiscora::test {

/// The outcome of a finished program.
struct ProgramResult
{
    int exitCode = -1;
    std::string output; // standard output and error together
};

/// Runs a program with `input` on its standard input and waits for it (the environment is this
/// process's own). A program still running after `limit` is killed; its exit code is then -1.
ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::string& input = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

/// Starts a program in the background, standard output and error appended to `outputFile`,
/// standard input from /dev/null. Returns its pid.
pid_t startProgram(const std::vector<std::string>& argv, const std::filesystem::path& outputFile);

/// The exit status of a started program once it ended, or -1 when it still runs after `limit`.
int waitForExit(pid_t pid, std::chrono::milliseconds limit);

/// Pids of the running processes whose executable is `program`.
std::vector<pid_t> processesOf(const std::filesystem::path& program);

} // namespace fiscora::test
