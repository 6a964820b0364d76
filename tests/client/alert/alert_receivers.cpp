/*
 * Runs the Python alert receiver as a child process and reads back what it received. The
 * constructor forks with pipes on the child's standard input and output and returns once the child
 * has printed its READY line with the port; after that just the input pipe stays open, and stop()
 * closes it, sends SIGTERM and reaps the child. Mails and requests do not travel through the
 * pipes: the receiver leaves them as text files in the output folder, which receivedIn() parses
 * and waitForReceived() polls.
 */
#include "tests/client/alert/alert_receivers.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fiscora::client::alert::test {
namespace {

// Debian's interpreter, where python3-aiosmtpd installs (scripts/setup).
constexpr const char* kPython = "/usr/bin/python3";

// How long the receiver may take to listen on a machine busy with builds.
constexpr int kStartMilliseconds = 60'000;

// Reads one byte at a time and polls in steps of 200 ms, so the deadline is checked even when the
// child stays silent. A child that exits early closes its end of the pipe, read() returns 0, and
// the error comes at once with the part of the line read so far.
std::string readLine(int fd, int limitMs)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    throw std::runtime_error("the alert receiver did not start: " + line);
}

} // namespace

ReceiverProcess::ReceiverProcess(Options options)
{
    std::vector<std::string> args{kPython,
                                  FISCORA_ALERT_RECEIVERS,
                                  options.mode,
                                  "--cert",
                                  options.certificates.serverCertificate.string(),
                                  "--key",
                                  options.certificates.serverKey.string(),
                                  "--out",
                                  options.out.string(),
                                  "--port",
                                  std::to_string(options.port),
                                  "--password",
                                  options.password,
                                  "--secret",
                                  options.secret,
                                  "--fail",
                                  std::to_string(options.failFirst)};
    if (options.implicitTls)
        args.push_back("--implicit");
    // Everything the child needs is made before the fork: between fork and exec the child of a
    // threaded process may only make calls that do not allocate.
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change from here until the
    // exec.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The receiver's own log (the SMTP library's notes) goes beside what it received.
    const std::string log = (options.out / (options.mode + "-receiver.log")).string();
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0)
        throw std::runtime_error("pipe");
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        // When the log cannot be opened, the child keeps the standard error of the test.
        const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (logFd >= 0)
            ::dup2(logFd, 2);
        ::close(in[1]);
        ::close(out[0]);
        ::execv(kPython, argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_stdin = in[1];
    try {
        const std::string line = readLine(out[0], kStartMilliseconds);
        ::close(out[0]);
        if (!line.starts_with("READY "))
            throw std::runtime_error("unexpected first line of the alert receiver: " + line);
        // "READY 2525" gives port 2525; the prefix with its blank is six characters long.
        m_port = std::stoi(line.substr(6));
    } catch (...) {
        // A constructor that throws gets no destructor call, so the child must be ended and reaped
        // here.
        stop();
        throw;
    }
}

ReceiverProcess::~ReceiverProcess()
{
    stop();
}

void ReceiverProcess::stop()
{
    // Both members go back to -1 once handled, so a test may call stop() itself and the
    // destructor's second call does nothing.
    if (m_stdin >= 0) {
        ::close(m_stdin);
        m_stdin = -1;
    }
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        // A receiver that does not end within ten seconds (a connection stuck in its TLS
        // handshake keeps the server's loop from ending) is killed: a test never waits for it.
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // With WNOHANG, waitpid() returns 0 as long as the child runs, and its process id once it
        // is reaped.
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_pid = -1;
    }
}

std::vector<Received> receivedIn(const std::filesystem::path& out)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With the error code given, a folder that cannot be opened yields an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(out, ec)) {
        // The receiver's own log lies in the same folder and ends in .log, so it is not taken for
        // an item.
        if (entry.path().extension() == ".txt")
            files.push_back(entry.path());
    }
    // The directory iterator promises no order; the items are ordered by file name.
    std::sort(files.begin(), files.end());
    std::vector<Received> items;
    for (const auto& file : files) {
        std::ifstream in(file);
        Received item;
        std::string line;
        // The header ends at the first empty line, and the rest of the file is the body. "FROM
        // a@b" gives the field FROM with the value a@b; a line without a blank gives a field with
        // an empty value.
        while (std::getline(in, line) && !line.empty()) {
            const auto blank = line.find(' ');
            item.fields[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
        }
        std::ostringstream rest;
        rest << in.rdbuf();
        item.body = rest.str();
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<Received>
waitForReceived(const std::filesystem::path& out, std::size_t count, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto items = receivedIn(out);
        if (items.size() >= count)
            return items;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One last look after the limit. The list may be shorter than asked for, so callers check its
    // size.
    return receivedIn(out);
}

} // namespace fiscora::client::alert::test
