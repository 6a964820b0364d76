/*
 * Starts fiscoractl: answers a lone --version itself and passes anything else to runCtl with the
 * standard streams, command table and program folder, returning its result.
 */
#include <iostream>
#include <string>
#include <vector>

#include "client/ctl/ctl_commands.h"
#include "common/program_folder.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "fiscoractl " FISCORA_FILE_VERSION "\n";
        return 0;
    }
    const auto table = fiscora::client::ctl::defaultCommands();
    return fiscora::client::ctl::runCtl(
        args, std::cin, std::cout, std::cerr, table, fiscora::programFolder());
}
