/*
 * Runs the programs under test as child processes and looks at them from outside. Folders and
 * environment variables have to be set up first, because a child receives the environment as it
 * stands when it is spawned. The pid from a start goes to the wait, which also reaps the child,
 * while the walk through /proc finds processes by executable alone.
 */
#include "tests/server/ui/program_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/unique_fd.h"

extern char** environ;

namespace fiscora::test {
namespace {

// The result borrows the strings' buffers, so they must outlive it and stay unmodified. The
// closing null is the end mark posix_spawn needs.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

pid_t startProgram(const std::vector<std::string>& argv, const std::filesystem::path& outputFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(
        &actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order added: descriptor 1 must already be the output file when it is
    // duplicated onto 2, or errors would go to this process's own output.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> args = argv;
    auto argPointers = pointers(args);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument must be a path. Failure comes back
    // as rc, not through errno.
    const int rc = ::posix_spawn(&pid, args.front().c_str(), &actions, nullptr, argPointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args.front());
    return pid;
}

int waitForExit(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG gives 0 while the child still runs. Death by signal maps to 128 plus its number,
        // so SIGKILL (9) gives 137.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<pid_t> processesOf(const std::filesystem::path& program)
{
    std::vector<pid_t> pids;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code linkError;
        const auto exe = std::filesystem::read_symlink(it->path() / "exe", linkError);
        // A link that cannot be read, as when the process has just ended, is skipped.
        if (!linkError && exe == program)
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

void layOutPrograms(const std::filesystem::path& work)
{
    ::setenv("FISCORA_RUNTIME_DIR", (work / "run").c_str(), 1);
    ::setenv("FISCORA_KEY_DIR", (work / "keys").c_str(), 1);
    std::filesystem::create_directories(work / "program");
    std::filesystem::create_directories(work / "drop");
    for (const char* name : {"Fiscora", "FiscoraServer", "fiscoractl"})
        std::filesystem::copy_file(std::filesystem::path(FISCORA_BINARY_DIR) / "bin" / name,
                                   work / "program" / name);
}

void clearProgramEnvironment()
{
    ::unsetenv("FISCORA_RUNTIME_DIR");
    ::unsetenv("FISCORA_KEY_DIR");
    ::unsetenv("SSL_CERT_FILE");
}

std::vector<std::vector<std::string>> sqliteRows(const std::filesystem::path& file, const std::string& sql)
{
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::vector<std::string> row;
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    const auto* text = sqlite3_column_text(st, i);
                    row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
                }
                rows.push_back(std::move(row));
            }
        }
        // Finalizing comes before closing, because sqlite3_close refuses while a statement is
        // open. Both accept null, so the failure paths need no branch.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

} // namespace fiscora::test
