// A stand-in for the client program in tests of the server's hand-over: it records how it was
// started and every control message it receives in fake_client.log of its working folder, and
// ends on the terminate message (or after a minute). FAKE_CLIENT_CHANNEL_DELAY_MS makes it open its
// control channel only that long after its start, as a client busy with its own start-up does.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "common/control_channel.h"

int main(int argc, char** argv)
{
    using namespace std::chrono_literals;
    std::ofstream log("fake_client.log", std::ios::app);
    char cwd[4096] = {};
    log << "start";
    for (int i = 1; i < argc; ++i)
        log << " " << argv[i];
    log << " cwd=" << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << std::endl;
    log << "session " << ::getsid(0) << std::endl;
    // Descriptors the starting program left open (tests open marker files without close-on-exec).
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (target.find("marker") != std::string::npos)
            log << "inherited " << target << std::endl;
    }
    if (const char* delay = std::getenv("FAKE_CLIENT_CHANNEL_DELAY_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    bool end = false;
    fiscora::ControlChannelServer channel(fiscora::control::kClientWindowClass,
                                          [&](const fiscora::ControlMessage& message) -> std::uint64_t {
                                              if (message.message == fiscora::control::kCopyData)
                                                  log << "copy " << message.copyDataId << " " << message.data;
                                              else
                                                  log << "message " << message.message;
                                              log << std::endl;
                                              end = end || message.message == fiscora::control::kTerminate;
                                              return 0;
                                          });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!end && std::chrono::steady_clock::now() < deadline)
        channel.dispatchPending(100ms);
    return 0;
}
