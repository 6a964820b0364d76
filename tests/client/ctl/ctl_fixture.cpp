/*
 * Calls runCtl with string streams in place of the standard ones, puts --dir and the program
 * folder before the caller's arguments, and hands back the exit code with both captured outputs.
 */
#include "tests/client/ctl/ctl_fixture.h"

#include <sstream>

#include "client/ctl/ctl_commands.h"

namespace fiscora::client::ctl::fixture {

CtlResult
runInProcess(const std::filesystem::path& program, std::vector<std::string> args, const std::string& input)
{
    args.insert(args.begin(), {"--dir", program.string()});
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    CtlResult result;
    result.code = runCtl(args, in, out, err, defaultCommands(), "/nonexistent");
    result.out = out.str();
    result.err = err.str();
    return result;
}

} // namespace fiscora::client::ctl::fixture
