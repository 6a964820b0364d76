#include "server/export/client_handover.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/control_channel.h"
#include "common/text_codec.h"
#include "common/unique_fd.h"

extern char** environ;

namespace fiscora::server::exporter {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kFolderMissingText = "A \"%s\" könyvtár nem létezik!";
constexpr std::string_view kStartFailedText = "A Fiscora programot nem sikerült elindítani!";
constexpr std::string_view kProgramMissingText = "A \"%s\" program nem található!";

std::string fillIn(std::string_view pattern, std::string_view value)
{
    const auto at = pattern.find("%s");
    std::string text(pattern.substr(0, at));
    text += value;
    text += pattern.substr(at + 2);
    return text;
}

// The executable of a process; empty when it cannot be read (another user's process, a zombie,
// a kernel thread).
std::string executableOf(const fs::path& processFolder)
{
    std::error_code ec;
    std::string exe = fs::read_symlink(processFolder / "exe", ec).string();
    if (ec)
        return {};
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted))
        exe.resize(exe.size() - kDeleted.size());
    return exe;
}

bool isProcessFolder(const fs::directory_entry& entry)
{
    const std::string name = entry.path().filename().string();
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// Starts the program in a session of its own and lets it go: the intermediate child ends at
// once, so the program is never our child and leaves no zombie behind. Only async-signal-safe
// calls run between fork and exec. A pipe closed by exec tells whether the exec succeeded.
bool spawnDetached(const fs::path& program,
                   const std::vector<std::string>& arguments,
                   const fs::path& workFolder)
{
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string folder = workFolder.string();

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);

    // Computed before the fork: the child may only make async-signal-safe calls.
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    const int maxFd = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;

    const pid_t middle = ::fork();
    if (middle < 0)
        return false;
    if (middle == 0) {
        ::setsid();
        const pid_t child = ::fork();
        if (child != 0)
            ::_exit(child < 0 ? 1 : 0);
        // The program starts clean: default signal handling, nothing blocked, no descriptor of
        // the server (database files, sockets, locks) beyond the standard three.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig)
            ::signal(sig, SIG_DFL);
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < maxFd; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0 && devNull != STDIN_FILENO) {
            ::dup2(devNull, STDIN_FILENO);
            ::close(devNull);
        }
        int error = 0;
        if (::chdir(folder.c_str()) == 0)
            ::execve(argv[0], argv.data(), environ);
        error = errno;
        [[maybe_unused]] const ssize_t written = ::write(writeEnd.get(), &error, sizeof error);
        ::_exit(127);
    }
    writeEnd.reset();
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(readEnd.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    return got == 0; // end of file: the exec closed the pipe
}

} // namespace

bool IsProcessRunning(std::string_view name)
{
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        if (!isProcessFolder(*it))
            continue;
        const std::string exe = executableOf(it->path());
        if (exe.empty())
            continue;
        if (equalsIgnoreAsciiCase(exe, name)
            || equalsIgnoreAsciiCase(fs::path(exe).filename().string(), name))
            return true;
    }
    return false;
}

ClientHandOver
StartOrWakeClient(const fs::path& programFolder, const fs::path& dropFolder, ClientStartMode mode)
{
    std::error_code ec;
    if (!fs::is_directory(dropFolder, ec)) {
        fs::create_directories(dropFolder, ec);
        if (!fs::is_directory(dropFolder))
            return {false, false, fillIn(kFolderMissingText, dropFolder.string())};
    }

    const fs::path client = fs::weakly_canonical(programFolder / kClientProgramName, ec);
    if (IsProcessRunning(client.string())) {
        // The wake message is posted; a client that has no channel yet misses it harmlessly.
        postControlMessage(control::kClientWindowClass, {control::kClearSettingsCache, 0, 0, 0, {}});
        return {true, false, {}};
    }

    if (fs::is_regular_file(client, ec)) {
        const std::vector<std::string> arguments = mode == ClientStartMode::Headless
                                                       ? std::vector<std::string>{"--headless"}
                                                       : std::vector<std::string>{};
        if (spawnDetached(client, arguments, programFolder))
            return {true, true, {}};
        return {false, false, std::string(kStartFailedText)};
    }
    return {false, false, fillIn(kProgramMissingText, client.string())};
}

bool SendDropFolderPath(std::uint64_t senderId, std::string_view dropFolder)
{
    if (!controlWindowExists(control::kClientWindowClass))
        return false;
    // The path travels as the bytes of the system's own character set (UTF-8 here); the receiver
    // stores them as its drop-folder setting.
    const ControlMessage message{
        control::kCopyData, senderId, 0, control::kCopyDataDropFolder, std::string(dropFolder)};
    return sendControlMessage(control::kClientWindowClass, message).has_value();
}

bool WaitForClientWindow(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (controlWindowExists(control::kClientWindowClass))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
}

} // namespace fiscora::server::exporter
