/*
 * Runs a child process to its end and collects what it prints. Two pipes connect the child's
 * standard input and its joined output and error; after the spawn the parent closes the child's
 * ends, feeds the input, and reads until end of file or the time limit. Only then does it wait for
 * the child and turn its status into one exit code.
 */
#include "tests/support/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/unique_fd.h"

extern char** environ;

namespace fiscora::test {
namespace {

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The name keeps its equals sign, so an extra PATH=... replaces PATH but leaves a variable
        // such as PATHEXT alone.
        const auto name = text.substr(0, text.find('=') + 1);
        bool overridden = false;
        for (const auto& e : extra)
            overridden = overridden || std::string_view(e).starts_with(name);
        if (!overridden)
            result.emplace_back(text);
    }
    result.insert(result.end(), extra.begin(), extra.end());
    return result;
}

// Builds the null-terminated array that posix_spawnp expects. The pointers lead into `strings`,
// which must outlive them unchanged.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnvironment,
                         const std::string& input,
                         std::chrono::milliseconds limit)
{
    // O_CLOEXEC keeps the original pipe ends out of the child; the copies that dup2 makes below
    // stay open in it.
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    UniqueFd childIn(toChild[0]);
    UniqueFd feed(toChild[1]);
    if (::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    UniqueFd childOut(fromChild[1]);
    UniqueFd output(fromChild[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childIn.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDERR_FILENO);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(extraEnvironment);
    auto argPointers = pointers(args);
    auto envPointers = pointers(env);
    pid_t pid = -1;
    const int rc =
        ::posix_spawnp(&pid, args.front().c_str(), &actions, nullptr, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args.front() + ": " + std::strerror(rc));
    // While the parent holds its own copy of the writing end, reading the output would never reach
    // end of file.
    childIn.reset();
    childOut.reset();
    // The input is small; it fits the pipe, so writing it first cannot block on the output.
    static_cast<void>(writeAll(feed.get(), input));
    // Closing the pipe gives the child end of file on its input; a program that reads all of it
    // would otherwise wait on.
    feed.reset();

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    bool killed = false;
    for (;;) {
        // Computed anew each turn, so the limit covers the whole run and not each single read.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{output.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) == 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        const ssize_t got = ::read(output.get(), buffer, sizeof buffer);
        if (got > 0)
            result.output.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    int status = 0;
    // Also reached after a kill, so that the child does not remain as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal of its own gives 128 plus its number, as in a shell: SIGTERM (15)
    // gives 143.
    result.exitCode = killed ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace fiscora::test
