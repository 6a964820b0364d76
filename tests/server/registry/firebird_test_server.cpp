/*
 * Starts a throwaway Firebird server as a child process and tears it down again. The constructor
 * fills a temporary root folder with links, copies and configuration, has isql-fb build the
 * security database, and then launches the server, on up to three different ports. The port of an
 * attempt is written into the configuration before the launch, which then polls that same port.
 * The child's pid is the state that stopping relies on, with -1 for no child. When the server runs
 * under another user, the files made by the test process are handed over to that user.
 */
#include "tests/server/registry/firebird_test_server.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "tests/server/registry/sample_erp_database.h"

extern char** environ;

namespace fiscora::test {
namespace {

// Letters and digits only: the password goes into an SQL statement of the security database.
std::string randomPassword()
{
    // The two fixed letters and 14 drawn characters give 16 in all; l, I, O, 0 and 1 are not in
    // the alphabet.
    static constexpr std::string_view kAlphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string password = "Fb";
    for (int i = 0; i < 14; ++i)
        password += kAlphabet[pick(device)];
    return password;
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where Debian installs the server and the engine's shared files.
const fs::path kServerProgram = "/usr/sbin/firebird";
const fs::path kFirebirdRoot = "/usr/lib/x86_64-linux-gnu/firebird/3.0";

// Takes the port in host byte order and converts it here; port 0 lets bind choose a free one.
sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A completed TCP connection is enough: nothing is sent, and the descriptor closes it on return. A
// refused connection and a failed socket both count as not accepting.
bool accepts(int port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return false;
    const sockaddr_in address = loopback(port);
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty string, so an error message can be built even when
// there is no log.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Doubles every apostrophe, as an SQL string literal needs: /tmp/o'k becomes '/tmp/o''k'.
std::string quoted(const fs::path& path)
{
    std::string text = "'";
    for (char c : path.string()) {
        text += c;
        if (c == '\'')
            text += '\'';
    }
    return text + "'";
}

} // namespace

FirebirdTestServer::FirebirdTestServer()
    : m_password(randomPassword())
{
    // Checked before anything is created, so a throw here leaves nothing to clean up.
    if (!fs::exists(kServerProgram) || !fs::exists(kFirebirdRoot / "plugins"))
        throw std::runtime_error("the Firebird server is not installed (" + kServerProgram.string() + ", "
                                 + kFirebirdRoot.string() + ")");
    // mkdtemp replaces the six X characters in place, so afterwards pattern holds the name of the
    // new folder.
    std::string pattern = (fs::temp_directory_path() / "fiscora-fbserver-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    // mkdtemp creates the folder with mode 0700; this widens it to 0755, so other users can enter
    // and read it but not write to it.
    fs::permissions(m_root,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                        | fs::perms::others_read | fs::perms::others_exec);
    // Only root can switch to another user. If there is no user "firebird", the flag stays false
    // and the server runs as the tests' own user.
    if (::geteuid() == 0) {
        if (const passwd* user = ::getpwnam("firebird")) {
            m_switchUser = true;
            m_uid = user->pw_uid;
            m_gid = user->pw_gid;
        }
    }
    // The destructor does not run for an object whose constructor throws, so the handler below
    // stops the child and removes the folder itself before passing the exception on.
    try {
        fs::create_directories(m_root / "lock");
        fs::create_directories(m_root / "data");
        for (const char* shared : {"plugins", "firebird.msg", "plugins.conf"})
            fs::create_symlink(kFirebirdRoot / shared, m_root / shared);
        // The character sets are found only when their module really lies in the root's intl
        // folder (a link to it is not taken), so the module and its list are copied.
        fs::create_directories(m_root / "intl");
        for (const char* file : {"libfbintl.so", "fbintl.conf"})
            fs::copy_file(kFirebirdRoot / "intl" / file, m_root / "intl" / file);
        // The server writes its firebird.log into its root folder.
        if (m_switchUser && ::chown(m_root.c_str(), m_uid, m_gid) != 0)
            throw std::runtime_error("cannot hand the server folder over");
        // A port taken by someone else between the probe and the start makes the server end at
        // once; then another port is tried.
        bool started = false;
        // Each attempt rewrites the configuration for its new port. The security database does not
        // depend on the port and is made once, after the first configuration is written, because
        // isql reads that file.
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            m_port = unusedLoopbackPort();
            writeConfiguration();
            if (attempt == 0)
                createSecurityDatabase();
            started = launch();
        }
        // launch() truncates the log each time, so the text shown comes from the last attempt.
        if (!started)
            throw std::runtime_error("the Firebird test server did not start:\n"
                                     + readText(m_root / "server.log"));
    } catch (...) {
        stop();
        std::error_code ec;
        fs::remove_all(m_root, ec);
        throw;
    }
}

FirebirdTestServer::~FirebirdTestServer()
{
    // The server has to end before its folder is removed, since it works on files there. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    stop();
    std::error_code ec;
    fs::remove_all(m_root, ec);
}

std::string FirebirdTestServer::server() const
{
    return "127.0.0.1/" + std::to_string(m_port);
}

void FirebirdTestServer::writeConfiguration() const
{
    // The SecurityDatabase path must stay the same as the one createSecurityDatabase() puts into
    // its script, or the server would look for its users in another file.
    writeText(m_root / "firebird.conf",
              "RemoteServicePort = " + std::to_string(m_port) + "\n"
                  + "RemoteBindAddress = 127.0.0.1\n"
                    "ServerMode = Super\n"
                    "AuthServer = Srp\n"
                    "UserManager = Srp\n"
                    "SecurityDatabase = "
                  + (dataDir() / "security.fdb").string() + "\n");
    writeText(m_root / "databases.conf", "");
}

void FirebirdTestServer::createSecurityDatabase() const
{
    // The security database is created on the embedded engine of an isql process that reads the
    // private configuration, so that it is its own security database when the user is added.
    const fs::path script = m_root / "security.sql";
    writeText(script,
              "create database " + quoted(dataDir() / "security.fdb") + ";\n" + "create user "
                  + std::string(kUserName) + " password '" + m_password + "' using plugin Srp;\ncommit;\n");
    // With -b isql stops at the first error, and with -m its error messages go into the normal
    // output, where the next check looks for them.
    const ProcessResult result =
        runProcess({"isql-fb", "-q", "-b", "-m", "-i", script.string()},
                   {"FIREBIRD=" + m_root.string(), "FIREBIRD_LOCK=" + (m_root / "lock").string()});
    if (result.exitCode != 0 || result.output.find("SQLSTATE") != std::string::npos)
        throw std::runtime_error("cannot create the test security database:\n" + result.output);
    fs::remove(script);
    // isql ran as the tests' user, so what it left in both folders must change owner before the
    // server opens it.
    handOverToServerUser(m_root / "lock");
    handOverToServerUser(dataDir());
}

bool FirebirdTestServer::launch()
{
    // The strings and pointer arrays are built before the fork, because allocating memory in the
    // child is not async-signal-safe. Inherited values of the two variables are left out, so that
    // only the private folders apply.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("FIREBIRD=") && !text.starts_with("FIREBIRD_LOCK="))
            environment.emplace_back(text);
    }
    environment.push_back("FIREBIRD=" + m_root.string());
    environment.push_back("FIREBIRD_LOCK=" + (m_root / "lock").string());
    // The pointers lead into the strings of environment, which must not change from here on;
    // execve needs the null pointer at the end.
    std::vector<char*> envPointers;
    for (auto& e : environment)
        envPointers.push_back(e.data());
    envPointers.push_back(nullptr);
    std::string program = kServerProgram.string();
    char* argv[] = {program.data(), nullptr};

    // O_CLOEXEC closes this descriptor on exec, but the copies made by dup2 do not inherit the
    // flag, so the server keeps only stdout and stderr on the log.
    UniqueFd log(::open((m_root / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (m_switchUser && ::fchown(log.get(), m_uid, m_gid) != 0)
        throw std::runtime_error("cannot hand the server log over");
    const std::string workDir = m_root.string();

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        ::dup2(log.get(), STDOUT_FILENO);
        ::dup2(log.get(), STDERR_FILENO);
        if (::chdir(workDir.c_str()) != 0)
            ::_exit(126);
        // The groups are changed first: after setuid the process is no longer root and could not
        // change them any more.
        if (m_switchUser && (::setgroups(0, nullptr) != 0 || ::setgid(m_gid) != 0 || ::setuid(m_uid) != 0))
            ::_exit(126);
        ::execve(argv[0], argv, envPointers.data());
        ::_exit(127);
    }
    m_pid = pid;

    // Polls every 10 ms for up to 15 seconds. If the child ends early, waitpid reaps it and m_pid
    // returns to -1, so that stop() cannot signal a pid that may belong to another process by
    // then.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts(m_port))
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    // A child that runs but does not listen in time is ended, so a further attempt does not leave
    // two servers on the same folder.
    stop();
    return false;
}

void FirebirdTestServer::stop()
{
    // This check must come before the kill: a pid of -1 would send the signal to every process the
    // user may signal, and 0 to the tests' own process group.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    // waitpid gives 0 as long as the child runs; its pid or an error ends the loop. After SIGKILL
    // the wait can block, because that signal cannot be caught or ignored.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    m_pid = -1;
}

void FirebirdTestServer::handOverToServerUser(const fs::path& path) const
{
    if (!m_switchUser)
        return;
    if (::chown(path.c_str(), m_uid, m_gid) != 0)
        throw std::runtime_error("cannot hand " + path.string() + " over to the server's user");
    // A folder's contents follow one by one; lchown changes a link itself and not the file it
    // points to.
    if (fs::is_directory(path)) {
        for (const auto& entry : fs::recursive_directory_iterator(path))
            if (::lchown(entry.path().c_str(), m_uid, m_gid) != 0)
                throw std::runtime_error("cannot hand " + entry.path().string()
                                         + " over to the server's user");
    }
}

fs::path FirebirdTestServer::adopt(const fs::path& file, std::string_view name) const
{
    // The copy gets mode 0660 and, if the server runs as another user, that user as its owner. The
    // source stays as it is, and an earlier copy of the same name is replaced.
    const fs::path target = dataDir() / name;
    fs::copy_file(file, target, fs::copy_options::overwrite_existing);
    fs::permissions(target,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                        | fs::perms::group_write);
    handOverToServerUser(target);
    return target;
}

server::registry::ConnectionParams FirebirdTestServer::params(const fs::path& path) const
{
    return params(path, kUserName, m_password);
}

server::registry::ConnectionParams
FirebirdTestServer::params(const fs::path& path, std::string_view userName, std::string_view password) const
{
    return {server(), path.string(), std::string(userName), std::string(password)};
}

int FirebirdTestServer::unusedLoopbackPort()
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        throw std::runtime_error("socket failed");
    // The kernel picks a free port for the bind, and getsockname reads it back. The socket closes
    // on return, so the number is not reserved and can be taken before it is used.
    sockaddr_in address = loopback(0);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind failed");
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("getsockname failed");
    return ntohs(address.sin_port);
}

} // namespace fiscora::test
