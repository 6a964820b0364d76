/*
 * Runs navsim as a child process and controls it from the parent. The constructor writes
 * certificates and a users file into the work folder, spawns the program with pipes on its
 * standard input and output, and waits until the output names the port. After that the parent
 * reaches the child by HTTPS control requests, reads its log file, and ends it by closing the
 * input pipe. The process id is the shared state: it is positive while there is a child to wait
 * for, and both stop() and waitForExit() set it to -1 once the child is collected.
 */
#include "tools/navsim/navsim_process.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/navsim/test_certificates.h"

extern char** environ;

namespace fiscora::tools::navsim {
namespace {

using namespace std::chrono_literals;

// Must match the line that serve in main.cpp prints; the port is the text between this prefix and
// the line end.
constexpr std::string_view kReadyPrefix = "navsim listening on https://127.0.0.1:";

// Reads stdout of navsim until the "listening" line; the port, or throws after `limit`.
int readPort(int fd, std::chrono::milliseconds limit)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop check the limit even when navsim prints
        // nothing.
        if (::poll(&entry, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // End of output before the line means that navsim gave up. What it printed so far goes
        // into the message.
        if (got <= 0)
            throw std::runtime_error("navsim ended before it listened: " + text);
        text.append(buffer, static_cast<std::size_t>(got));
        // A line can arrive in pieces, so the text is collected and the port is read only once the
        // line end is there. After "...127.0.0.1:40" and then "123\n" the result is 40123, not 40.
        const auto at = text.find(kReadyPrefix);
        const auto end = at == std::string::npos ? std::string::npos : text.find('\n', at);
        if (end != std::string::npos)
            return std::stoi(text.substr(at + kReadyPrefix.size(), end - at - kReadyPrefix.size()));
    }
    throw std::runtime_error("navsim did not start listening in time");
}

} // namespace

std::filesystem::path navsimExecutable()
{
    return NAVSIM_EXECUTABLE;
}

// Two sample users differ only in login and tax number; the other values are the same on each
// call.
SimUser NavsimProcess::sampleUser(std::string login, std::string taxNumber)
{
    return SimUser{std::move(login),
                   std::move(taxNumber),
                   "Jelszo-2018!",
                   "ce-8f5e-215119fa7dd621DLMRHRLH2S",
                   "0123456789ABCDEF"};
}

NavsimProcess::NavsimProcess(const std::filesystem::path& workDir, const Options& options)
{
    const TestCertificates certificates = makeTestCertificates(workDir / "navsim-cert");
    m_caFile = certificates.caCertificate;
    m_logFile = workDir / "navsim-requests.jsonl";
    const auto usersFile = workDir / "navsim-users.ini";
    // The temporary stream is closed at the end of the statement, so the users file is complete
    // before navsim is started.
    std::ofstream(usersFile) << formatUsers(options.users.empty() ? std::vector{sampleUser()}
                                                                  : options.users);

    std::vector<std::string> args{navsimExecutable().string(),
                                  "--cert",
                                  certificates.serverCertificate.string(),
                                  "--key",
                                  certificates.serverKey.string(),
                                  "--port",
                                  "0",
                                  "--users",
                                  usersFile.string(),
                                  "--log",
                                  m_logFile.string(),
                                  "--exit-on-stdin-eof",
                                  "--max-seconds",
                                  std::to_string(options.maxSeconds)};
    // Extra arguments come last, so they can replace a single-valued option set above, such as
    // --max-seconds.
    args.insert(args.end(), options.extraArguments.begin(), options.extraArguments.end());
    // The pointers lead into the strings of `args`, which must not change from here until the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // O_CLOEXEC keeps the original pipe ends out of the child; only the copies made by dup2 below
    // stay open there. If the child held the writing end of its own input, closing m_stdin would
    // never show it the end.
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    UniqueFd childStdin(toChild[0]);
    m_stdin = UniqueFd(toChild[1]);
    if (::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    UniqueFd childStdout(fromChild[1]);
    const UniqueFd output(fromChild[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childStdin.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childStdout.get(), STDOUT_FILENO);
    const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly. The id is reset because its value is not
    // defined after a failure, and stop() must not act on it.
    if (spawned != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start " + args[0]);
    }
    // The parent drops its copies of the child's ends. With childStdout still open here, readPort
    // would see no end of output when navsim dies and would wait the full 20 seconds.
    childStdin.reset();
    childStdout.reset();
    try {
        m_port = readPort(output.get(), 20s);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the child must be
        // ended here.
        stop();
        throw;
    }
}

NavsimProcess::~NavsimProcess()
{
    stop();
}

std::string NavsimProcess::baseUri() const
{
    return "https://127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> NavsimProcess::logLines() const
{
    std::vector<std::string> lines;
    std::ifstream in(m_logFile);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

void NavsimProcess::control(std::string_view pathAndQuery) const
{
    httplib::SSLClient client("127.0.0.1", m_port);
    client.set_ca_cert_path(m_caFile.c_str());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(5);
    const auto result = client.Post(std::string(pathAndQuery), "", "text/plain");
    // Without any reply, `result` is empty and has no body to quote, so the text of navsim is
    // added only if it answered.
    if (!result || result->status != 200)
        throw std::runtime_error("navsim control " + std::string(pathAndQuery) + " failed"
                                 + (result ? ": " + result->body : std::string()));
}

std::optional<int> NavsimProcess::waitForExit(std::chrono::milliseconds limit)
{
    if (m_pid <= 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    // The child is collected, and the system may give its id to another process. With -1 a later
    // stop() returns 0 and signals nobody.
    m_pid = -1;
    return status;
}

int NavsimProcess::stop()
{
    if (m_pid <= 0)
        return 0;
    m_stdin.reset(); // navsim ends on the end of its standard input
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Asks every 10 ms whether the child has ended. After 5 seconds it is killed, and the blocking
    // waitpid then collects it, so no zombie remains.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    m_pid = -1;
    return status;
}

} // namespace fiscora::tools::navsim
