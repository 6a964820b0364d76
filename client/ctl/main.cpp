#include <iostream>
#include <string>
#include <vector>

#include "client/ctl/ctl_commands.h"
#include "common/program_folder.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto table = fiscora::client::ctl::defaultCommands();
    return fiscora::client::ctl::runCtl(
        args, std::cin, std::cout, std::cerr, table, fiscora::programFolder());
}
