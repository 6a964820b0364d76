// The server program. `FiscoraServer --headless [start]` runs the export cycle without a window:
// messages go to standard error, progress to standard output, and nothing waits for a person.
// The administration commands edit FiscoraServer.ini for servers without a desktop.
#include <cstring>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/alert/alert_service.h"
#include "client/alert/export_alerts.h"
#include "common/console_user_port.h"
#include "common/end_signals.h"
#include "common/program_folder.h"
#include "common/secret_box.h"
#include "common/text_codec.h"
#include "server/registry/client_library.h"
#include "server/ui/server_admin.h"
#include "server/ui/server_runtime.h"
#include "server/ui/server_texts.h"
#if FISCORA_WITH_WINDOW
#include "server/ui/server_window.h"
#endif

namespace {

using namespace fiscora::server::shell;

// A switch of the command line: the word with a leading "-", "--" or "/", or alone, any case.
bool isSwitch(std::string_view argument, std::string_view name)
{
    if (argument.starts_with("--"))
        argument.remove_prefix(2);
    else if (argument.starts_with("-") || argument.starts_with("/"))
        argument.remove_prefix(1);
    return fiscora::equalsIgnoreAsciiCase(argument, name);
}

int runHeadless(bool startSwitch)
{
    fiscora::blockEndSignals();
    fiscora::ConsoleUserPort userPort;
    ServerOptions options;
    options.programFolder = fiscora::programFolder();
    options.keyFolder = fiscora::SecretBox::defaultKeyFolder();
    options.fileVersion = FISCORA_FILE_VERSION;
    options.startSwitch = startSwitch;
    options.headless = true;

    ServerRuntime runtime(userPort, options, std::cout);
    userPort.setEventHook([&runtime] { runtime.processControlMessages(); });
    const ServerStart started = runtime.start();
    if (started == ServerStart::SecondInstance) {
        // Nobody sees a window come forward here: the start says why it ends. The status stays
        // 0 as documented: the export runs, in the other instance.
        std::cerr << text::kProgram << text::kSecondInstance << "\n";
        return kExitOk;
    }
    // The alerts of a running service (not of a one-off check of the configuration).
    std::optional<fiscora::client::alert::ExportAlerts> alerts;
    if (startSwitch)
        alerts.emplace(options.programFolder, options.keyFolder);
    if (started == ServerStart::NotPrepared) {
        std::cerr << text::kProgram << text::kNotPrepared << "\n";
        if (alerts)
            alerts->stopped(text::kNotPrepared, fiscora::client::alert::kLastDeliveryTime);
        return kExitFailure;
    }
    if (!startSwitch) {
        std::cout << text::kPaused << "\n";
        return kExitOk;
    }
    runtime.onPassEnded = [&alerts](const fiscora::server::registry::DatabaseRow& row,
                                    const fiscora::server::exporter::PassReport& report) {
        alerts->passEnded(row.caption, report.ok, report.failed, report.error);
    };
    alerts->start();
    runtime.run();
    runtime.onPassEnded = nullptr;
    alerts->stopped({}, fiscora::client::alert::kLastDeliveryTime);
    std::cout << text::kEnded << "\n";
    return kExitOk;
}

int run(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    bool headless = false;
    bool startSwitch = false;
    bool minimizeSwitch = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& argument = args[i];
        if (isAdminCommand(argument)) {
            const AdminContext context{fiscora::programFolder(),
                                       fiscora::SecretBox::defaultKeyFolder(),
                                       std::cin,
                                       std::cout,
                                       std::cerr};
            return runAdminCommand(std::span<const std::string>(args).subspan(i), context);
        }
        if (argument == "--headless")
            headless = true;
        else if (isSwitch(argument, "start"))
            startSwitch = true;
        else if (isSwitch(argument, "minimize"))
            minimizeSwitch = true; // without a window there is nothing to minimise
        else if (argument == "--version") {
            std::cout << "FiscoraServer " FISCORA_FILE_VERSION "\n";
            return kExitOk;
        } else if (argument == "--help" || argument == "-h") {
            std::cout << usageText();
            return kExitOk;
        } else {
            std::cerr << text::kProgram << text::kUnknownArgument << argument << "\n" << usageText();
            return kExitUsage;
        }
    }
    if (!headless) {
#if FISCORA_WITH_WINDOW
        return fiscora::server::ui::runWindow(argc, argv, startSwitch, minimizeSwitch, FISCORA_FILE_VERSION);
#else
        static_cast<void>(minimizeSwitch);
        std::cerr << text::kProgram << text::kNoWindowInThisBuild << "\n" << usageText();
        return kExitUsage;
#endif
    }
    return runHeadless(startSwitch);
}

} // namespace

int main(int argc, char** argv)
{
    int status = kExitFailure;
    try {
        status = run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << fiscora::server::shell::text::kProgram << error.what() << "\n";
    }
    fiscora::server::registry::shutdownClientLibrary();
    return status;
}
