// Serves the status page of a demo store on 127.0.0.1 so that a person (or a headless browser)
// can look at it.
//
//   web_status_demo [rows]
//
// Prints one line "PORT <n> USER <user> PASSWORD <password>" and serves until standard input is
// closed or SIGINT/SIGTERM arrives. The store lives in a temporary folder removed at the end.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <poll.h>
#include <unistd.h>

#include "bench/web/bench_support.h"
#include "client/store/tdm_main.h"
#include "client/web/status_web_service.h"
#include "common/console_user_port.h"

namespace {

using namespace fiscora;

/// Waits until standard input reaches its end or one of the blocked signals arrives.
void waitForEnd(const sigset_t& signals)
{
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 200) > 0) {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0)
                return;
        }
        timespec immediately{0, 0};
        if (::sigtimedwait(&signals, nullptr, &immediately) > 0)
            return;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 40;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::string pattern = (std::filesystem::temp_directory_path() / "fiscora-web-demo-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const std::filesystem::path folder = pattern;
    int result = 0;
    {
        ConsoleUserPort port;
        client::store::TdmMain dm(folder, port, folder / "keys");
        if (!dm.OpenDatabase())
            return 1;
        bench::web::fillStore(dm, rows);
        dm.setWebServerUser("demo");
        dm.setWebServerPassword("demo1234");
        dm.setWebServerEnabled(true);
        dm.setWebServerPort(bench::web::freeLoopbackPort());
        client::web::WebServerOptions options;
        options.listenAddress = "127.0.0.1";
        client::web::StatusWebService web(dm, options);
        if (web.ApplyWebServerSettings()) {
            std::printf("PORT %d USER demo PASSWORD demo1234\n", web.port());
            std::fflush(stdout);
            waitForEnd(signals);
        } else {
            result = 1;
        }
        web.stop();
        dm.CloseDatabase();
    }
    std::filesystem::remove_all(folder);
    return result;
}
