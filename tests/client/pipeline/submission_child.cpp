// A client that only submits: opens the store of a program folder and runs one submission pass.
// The submission test kills it while a reply is on its way.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "client/pipeline/submission.h"
#include "client/store/tdm_main.h"
#include "common/console_user_port.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER KEY_FOLDER\n", argv[0]);
        return 2;
    }
    std::ostringstream quiet;
    fiscora::ConsoleUserPort port(quiet);
    fiscora::client::store::TdmMain dm(argv[1], port, argv[2]);
    if (!dm.OpenDatabase() || !dm.LoadSoftwareIdentity() || !dm.Ready()) {
        std::cerr << quiet.str();
        return 3;
    }
    fiscora::client::pipeline::SubmitPending(dm);
    for (const std::string& text : dm.PendingMessages().snapshot())
        std::cerr << text << "\n";
    return 0;
}
