#pragma once

#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>

#include "common/command_line.h"

namespace fiscora::server::shell {

/// Exit codes of the command line: those of every command line.
using fiscora::kExitFailure;
using fiscora::kExitOk;
using fiscora::kExitUsage;

/// Where the administration commands work.
struct AdminContext
{
    std::filesystem::path programFolder;
    std::filesystem::path keyFolder;
    std::istream& in; // secrets: the first line
    std::ostream& out;
    std::ostream& err;
};

/// Whether the argument names an administration command (--list-databases, --add-database, ...).
bool isAdminCommand(std::string_view argument);

/// Runs one administration command on FiscoraServer.ini of the program folder: `args` starts
/// with the command and holds its arguments. Secrets are read from the first line of standard
/// input, never from the command line. Changes of the list are checked against the databases
/// and saved at once, as the window's menu does; a running server reads the list at its next
/// start.
int runAdminCommand(std::span<const std::string> args, const AdminContext& context);

/// The usage text of the program.
std::string usageText();

} // namespace fiscora::server::shell
