#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fiscora::client::ctl::fixture {

/// What a fiscoractl command ended with and wrote.
struct CtlResult
{
    int code = -1;
    std::string out;
    std::string err;
};

/// Runs fiscoractl's commands in this process on the program folder `program`, as the program
/// would (`input` as its standard input).
CtlResult runInProcess(const std::filesystem::path& program,
                       std::vector<std::string> args,
                       const std::string& input = {});

} // namespace fiscora::client::ctl::fixture
