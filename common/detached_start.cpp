#include "common/detached_start.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/unique_fd.h"

extern char** environ;

namespace fiscora {
namespace {

// Everything the child needs, prepared before the fork: after it only async-signal-safe calls
// may run.
struct ExecPlan
{
    std::vector<std::string> args;
    std::vector<char*> argv;
    std::string folder;
    int maxFd = 0;
};

ExecPlan planOf(const std::filesystem::path& program,
                const std::vector<std::string>& arguments,
                const std::filesystem::path& workFolder)
{
    ExecPlan plan;
    plan.args.push_back(program.string());
    plan.args.insert(plan.args.end(), arguments.begin(), arguments.end());
    for (std::string& a : plan.args)
        plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);
    plan.folder = workFolder.string();
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    plan.maxFd = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;
    return plan;
}

// In the grandchild: a clean start for the program, then exec. Never returns; on failure the
// reason goes through `report` (closed by a successful exec).
[[noreturn]] void execClean(const ExecPlan& plan, int report)
{
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &byDefault, nullptr); // SIGKILL, SIGSTOP and the reserved ones refuse
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < plan.maxFd; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // Opened close-on-exec like everything else; the copy on standard input stays open.
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull == STDIN_FILENO)
        ::fcntl(STDIN_FILENO, F_SETFD, 0);
    else if (devNull >= 0)
        ::dup2(devNull, STDIN_FILENO);
    if (plan.folder.empty() || ::chdir(plan.folder.c_str()) == 0)
        ::execve(plan.argv[0], plan.argv.data(), environ);
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

} // namespace

std::error_code startDetached(const std::filesystem::path& program,
                              const std::vector<std::string>& arguments,
                              const std::filesystem::path& workFolder)
{
    const ExecPlan plan = planOf(program, arguments, workFolder);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {errno, std::generic_category()};
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);

    const pid_t middle = ::fork();
    if (middle < 0)
        return {errno, std::generic_category()};
    if (middle == 0) {
        ::setsid();
        const pid_t child = ::fork();
        if (child == 0)
            execClean(plan, writeEnd.get());
        if (child < 0) {
            const int error = errno;
            [[maybe_unused]] const ssize_t written = ::write(writeEnd.get(), &error, sizeof error);
        }
        ::_exit(child < 0 ? 1 : 0);
    }
    writeEnd.reset();
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe reaches its end when the exec closed the program's copy; an errno arrives when
    // the fork, chdir or exec failed.
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(readEnd.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof error))
        return {error, std::generic_category()};
    if (got != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::make_error_code(std::errc::io_error);
    return {};
}

} // namespace fiscora
