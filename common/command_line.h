#pragma once

// What the two administration command lines share (fiscoractl, FiscoraServer's --list-databases
// and friends): exit codes, the table of commands, the run of one command, and standard input as
// the only way in for a secret.
#include <cstddef>
#include <exception>
#include <functional>
#include <iosfwd>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/user_texts.h"

namespace fiscora {

/// Exit codes of the command lines.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1; // the operation failed (store error, nothing found)
inline constexpr int kExitUsage = 2;   // bad command line or value; nothing was changed

/// One line of the input without its line end (LF or CR LF); nullopt at the end of the input.
/// Secrets come this way, never from the command line, where other users could read them.
std::optional<std::string> readInputLine(std::istream& in);

/// One command of a command line. `Context` is what the handlers work with.
template <class Context>
struct Command
{
    std::string name;  // the command word, e.g. "get" or "--add-database"
    std::string usage; // one or more usage lines without the program name
    std::function<int(Context&, std::span<const std::string>)> handler;
    std::size_t minArgs = 0;                 // fewer arguments: a usage error before the handler
    std::optional<std::size_t> maxArgs = {}; // more arguments: likewise; none: any number
};

/// The commands of one program, in the order they are listed.
template <class Context>
class CommandTable
{
public:
    void add(Command<Context> command) { m_commands.push_back(std::move(command)); }

    const Command<Context>* find(std::string_view name) const
    {
        for (const auto& command : m_commands) {
            if (command.name == name)
                return &command;
        }
        return nullptr;
    }

    const std::vector<Command<Context>>& commands() const { return m_commands; }

private:
    std::vector<Command<Context>> m_commands;
};

/// Runs one command with the arguments after its word. A wrong number of arguments writes
/// "PROGRAM: használat: ..." and gives kExitUsage; an exception out of the handler is written as
/// "PROGRAM: what" and gives kExitFailure.
template <class Context>
int runCommand(const Command<Context>& command,
               Context& context,
               std::span<const std::string> args,
               std::ostream& err,
               std::string_view program)
{
    if (args.size() < command.minArgs || (command.maxArgs && args.size() > *command.maxArgs)) {
        err << program << ": " << user_text::kUsage << command.usage << '\n';
        return kExitUsage;
    }
    try {
        return command.handler(context, args);
    } catch (const std::exception& error) {
        err << program << ": " << error.what() << '\n';
        return kExitFailure;
    }
}

} // namespace fiscora
