#include "tests/server/registry/sample_erp_database.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/unique_fd.h"

extern char** environ;

namespace fiscora::test {
namespace {

const char* kPython = "/usr/bin/python3";

std::filesystem::path erpdbScript()
{
    return std::filesystem::path(FISCORA_SOURCE_DIR) / "tools" / "erpdb" / "erpdb.py";
}

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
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

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

void runErpdb(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {kPython, erpdbScript().string()});
    const ProcessResult result = runProcess(arguments);
    if (result.exitCode != 0)
        throw std::runtime_error("erpdb.py failed:\n" + result.output);
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(extraEnvironment);
    auto argPointers = pointers(args);
    auto envPointers = pointers(env);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args.front().c_str(), &actions, nullptr, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args.front() + ": " + std::strerror(rc));
    writeEnd.reset();

    ProcessResult result;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
        if (got > 0)
            result.output.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void createSampleErpDatabase(const std::filesystem::path& file, const SampleErpOptions& options)
{
    std::vector<std::string> arguments{"create",
                                       file.string(),
                                       "--force",
                                       "--invoices",
                                       std::to_string(options.invoices),
                                       "--lines",
                                       options.lines,
                                       "--seed",
                                       std::to_string(options.seed),
                                       "--version",
                                       options.version};
    for (const auto& fixture : options.fixtures) {
        arguments.emplace_back("--fixture");
        arguments.push_back(fixture.string());
    }
    runErpdb(std::move(arguments));
}

void createSampleRegistryDatabase(const std::filesystem::path& file, const std::vector<RegistryEntry>& entries)
{
    std::vector<std::string> arguments{"registry", file.string(), "--force"};
    for (const auto& entry : entries) {
        arguments.insert(arguments.end(), {"--entry", entry.companyId, std::to_string(entry.year), entry.databasePath});
    }
    runErpdb(std::move(arguments));
}

} // namespace fiscora::test
