// A client that only takes documents: opens the store of a program folder and scans the drop
// folder until no document is left. The crash test kills it at random moments, or it kills
// itself right after its first commit.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string_view>
#include <thread>

#include "client/pipeline/intake.h"
#include "client/store/tdm_main.h"
#include "common/console_user_port.h"

int main(int argc, char** argv)
{
    const bool dieInWindow = argc == 4 && std::string_view(argv[3]) == "--die-after-first-commit";
    if (argc != 3 && !dieInWindow) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER KEY_FOLDER [--die-after-first-commit]\n", argv[0]);
        return 2;
    }
    std::ostringstream quiet;
    fiscora::ConsoleUserPort port(quiet);
    // Pending events run between a document's commit and its delete; in the program a dialog may
    // keep them running for long. A short pause there lets the kills hit that window often; with
    // --die-after-first-commit the process kills itself there, after the first document's commit.
    port.setEventHook([dieInWindow] {
        if (dieInWindow)
            ::raise(SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    fiscora::client::store::TdmMain dm(argv[1], port, argv[2]);
    if (!dm.OpenDatabase() || !dm.Ready()) {
        std::cerr << quiet.str();
        return 3;
    }
    fiscora::client::pipeline::Intake intake(dm);
    for (;;) {
        intake.ScanDropFolder();
        bool left = false;
        for (const auto& entry : std::filesystem::directory_iterator(dm.xmlPath()))
            left = left || fiscora::client::pipeline::isDropDocumentName(entry.path().filename().string());
        if (!left)
            return 0;
        if (port.terminationRequested())
            return 4;
    }
}
