// The client program. `Fiscora --headless` runs the whole client without a window: messages go
// to standard error, questions take their default answer and nothing waits for a person.
#include <cstring>
#include <functional>
#include <iostream>
#include <string>

#include "client/alert/cycle_binding.h"
#include "client/pipeline/invoice_cycle.h"
#include "client/ui/client_runtime.h"
#include "client/web/status_web_service.h"
#include "common/console_user_port.h"
#include "common/end_signals.h"
#include "common/program_folder.h"
#include "common/secret_box.h"

#ifdef FISCORA_WITH_DESKTOP
#include "client/ui/desktop_main.h"
#endif

namespace {

using namespace std::chrono_literals;

/// The console port of the headless client, which tells the runtime about readiness notices and
/// end requests of the core, and remembers the last error it showed as the reason of an end.
class HeadlessUserPort final : public fiscora::ConsoleUserPort
{
public:
    fiscora::MessageAnswer messageBox(std::string_view text,
                                      std::string_view caption,
                                      fiscora::MessageIcon icon,
                                      fiscora::MessageButtons buttons,
                                      fiscora::MessageAnswer defaultAnswer) override
    {
        // Only errors are remembered, and a later one replaces an earlier one. The text is used by
        // run as the reason for an end by failure.
        if (icon == fiscora::MessageIcon::Error)
            lastError = std::string(text);
        return ConsoleUserPort::messageBox(text, caption, icon, buttons, defaultAnswer);
    }

    void readinessNotice(bool ready) override
    {
        // The console's own handling comes first; the hook is optional, because it is set only
        // after the port was built.
        ConsoleUserPort::readinessNotice(ready);
        if (onReadiness)
            onReadiness(ready);
    }

    void requestTermination() override
    {
        ConsoleUserPort::requestTermination();
        if (onTermination)
            onTermination();
    }

    std::function<void(bool)> onReadiness;
    std::function<void()> onTermination;
    std::string lastError;
};

/// Multi-line texts as one line of standard error.
std::string oneLine(std::string text)
{
    // "a\r\nb" becomes "a | b". The search goes on from the replacement, which contains no line
    // break, so the loop ends. A lone line feed is left as it is.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.replace(at, 2, " | ");
    return text;
}

int run()
{
    using fiscora::client::shell::ClientRuntime;
    using fiscora::client::shell::StartResult;

    // Threads inherit the signal mask of their creator, so this has to come before the first one
    // is started.
    fiscora::blockEndSignals();
    HeadlessUserPort userPort;
    fiscora::client::shell::RuntimeOptions options;
    options.programPath = fiscora::executablePath();
    options.programFolder = fiscora::programFolder();
    options.keyFolder = fiscora::SecretBox::defaultKeyFolder();
    options.fileVersion = FISCORA_FILE_VERSION;
    options.hasWindow = false;

    ClientRuntime runtime(userPort, options);
    // Lets control messages be served while a long tick is running, not just between ticks.
    userPort.setEventHook([&runtime] { runtime.processControlMessages(); });
    userPort.onReadiness = [&runtime](bool ready) {
        runtime.readinessNoticed(ready);
    };
    // The hooks are in place before start, so a failure during start-up already reaches the
    // runtime.
    userPort.onTermination = [&runtime] {
        runtime.requestEndAfterFailure();
    };
    runtime.onReadinessChanged = [](bool ready, const std::string& line) {
        std::cerr << (ready ? "[kész] " : "[nem kész] ") << line << std::endl;
    };
    switch (runtime.start()) {
    case StartResult::Running:
        break;
    // The other client is already running, so this is a success and not an error.
    case StartResult::SecondInstance:
        return 0;
    default:
        return 1;
    }
    fiscora::client::web::StatusWebService web(runtime.dm());
    // The settings are applied once here, and again by the hook below after each clearing of the
    // cache.
    web.ApplyWebServerSettings();
    // Without a settings dialog, a changed web setting takes effect with the cache-clearing message.
    runtime.onSettingsCleared = [&web] {
        web.ApplyWebServerSettings();
    };
    fiscora::client::pipeline::CycleView view;
    fiscora::client::pipeline::InvoiceCycle cycle(runtime.dm(), view);
    fiscora::client::alert::AlertService alerts(runtime.dm());
    fiscora::client::alert::bindAlerts(cycle, alerts);
    alerts.start();
    // Blocks until the end is requested. A tick that returns no interval of its own is followed by
    // the standard one, kInterval.
    runtime.runHeadless(
        [&cycle] { return cycle.tick().value_or(fiscora::client::pipeline::InvoiceCycle::kInterval); });
    // The hook refers to the web service, so it is removed first; a late message could otherwise
    // apply settings to the stopped service.
    runtime.onSettingsCleared = nullptr;
    web.stop();
    alerts.stop();
    // Sent while the data module is still open, as the alert service was built on it.
    if (runtime.endedByFailure())
        alerts.reportEndByError(oneLine(userPort.lastError), fiscora::client::alert::kLastDeliveryTime);
    // Closes the store, so the web service and the alerts that work with it are stopped above.
    runtime.shutdown();
    if (runtime.endedByFailure()) {
        // The reason is the last error box shown, put on one line; it is empty when no error was
        // shown.
        std::cerr << "[vége] A Fiscora hiba miatt leáll: " << oneLine(userPort.lastError) << std::endl;
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Read only in a build with the desktop; without it the program runs headless with or without
    // the argument.
    [[maybe_unused]] bool headless = false;
    // Arguments are handled from left to right and the first one that ends the program decides:
    // "--headless --version" prints the version, while an unknown argument before "--version"
    // gives the usage text.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "Fiscora " FISCORA_FILE_VERSION "\n";
            return 0;
        }
        const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
        if (help || std::strcmp(argv[i], "--headless") != 0) {
            (help ? std::cout : std::cerr)
                << "usage: Fiscora [--headless] | --version\nRészletes leírás: man Fiscora\n";
            // Requested help goes to standard output with status 0; a wrong argument goes to
            // standard error with status 2, which differs from the 1 of a failed run.
            return help ? 0 : 2;
        }
        headless = true;
    }
    try {
#ifdef FISCORA_WITH_DESKTOP
        // Without --headless the program opens its desktop.
        if (!headless)
            return fiscora::client::ui::runDesktop(argc, argv);
#endif
        return run();
    } catch (const std::exception& error) {
        // Exceptions from either form of the program end here as one line and status 1, instead of
        // aborting the process.
        std::cerr << "Fiscora: " << error.what() << "\n";
        return 1;
    }
}
