#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace fiscora::test {

/// The result of a finished child process: exit status and everything it wrote.
struct ProcessResult
{
    int exitCode = -1;
    std::string output; // standard output and error together
};

/// Runs a program (argv[0] looked up on PATH) with this process's environment plus
/// `extraEnvironment` ("NAME=value" entries replace inherited ones), `input` on its standard input,
/// and waits for it. A program still running after `limit` is killed; its exit code is then -1.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnvironment = {},
                         const std::string& input = {},
                         std::chrono::milliseconds limit = std::chrono::minutes(10));

} // namespace fiscora::test
