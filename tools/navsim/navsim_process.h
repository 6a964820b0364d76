#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "common/unique_fd.h"
#include "tools/navsim/sim_users.h"

namespace fiscora::tools::navsim {

/// A navsim process for tests and benchmarks: makes a throw-away CA and server certificate in
/// `workDir`, writes the users file, starts the built navsim on a free port of 127.0.0.1 and
/// stops it when the object goes (navsim also ends by itself when the test process dies, since
/// it watches its standard input, and after `maxSeconds`).
class NavsimProcess
{
public:
    struct Options
    {
        std::vector<SimUser> users;
        std::vector<std::string> extraArguments; // for example {"--delays", "0,0"}
        int maxSeconds = 600;
    };

    NavsimProcess(const std::filesystem::path& workDir, const Options& options);
    ~NavsimProcess();
    NavsimProcess(const NavsimProcess&) = delete;
    NavsimProcess& operator=(const NavsimProcess&) = delete;

    int port() const { return m_port; }

    /// "https://127.0.0.1:PORT", the ServerUri to give the client.
    std::string baseUri() const;

    /// The CA to trust (set SSL_CERT_FILE to it).
    const std::filesystem::path& caFile() const { return m_caFile; }

    const std::filesystem::path& logFile() const { return m_logFile; }

    /// The request log's lines so far.
    std::vector<std::string> logLines() const;

    /// POSTs to a control path such as "/navsim/fault?kind=http500&count=2"; throws
    /// std::runtime_error unless navsim answers 200.
    void control(std::string_view pathAndQuery) const;

    /// Stops navsim and waits for it; returns its exit status (as waitpid reports it).
    int stop();

    /// Waits up to `limit` for navsim to end by itself; its wait status, or nullopt if it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);

    pid_t pid() const { return m_pid; }

    /// A user for tests, valid against the schema (login, 8-digit tax number).
    static SimUser sampleUser(std::string login = "testuser1", std::string taxNumber = "12345678");

private:
    pid_t m_pid = -1;
    UniqueFd m_stdin;
    int m_port = 0;
    std::filesystem::path m_caFile;
    std::filesystem::path m_logFile;
};

/// The built navsim executable.
std::filesystem::path navsimExecutable();

} // namespace fiscora::tools::navsim
