// navsim: a local simulator of the tax authority's Online Invoice API (schema 1.0) over HTTPS on
// 127.0.0.1, for tests, the demo and integrators.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "common/program_folder.h"
#include "common/unique_fd.h"
#include "tools/navsim/navsim_server.h"
#include "tools/navsim/test_certificates.h"

namespace {

using namespace fiscora;
using namespace fiscora::tools::navsim;

constexpr const char* kUsage = R"(usage:
  navsim --cert FILE --key FILE --users FILE [options]
  navsim make-cert DIR [--days N]

Serves the simulated Online Invoice API at https://127.0.0.1:PORT/invoiceService/<operation>
(version 1.0) and .../invoiceService/v3/<operation> (version 3.0), and prints "navsim listening on https://127.0.0.1:PORT" once it accepts connections.

options:
  --port N               port to listen on; 0 (default) picks a free one
  --users FILE           technical users: one [login] section with TAX_NUMBER, PASSWORD,
                         SIGNATURE_KEY, EXCHANGE_KEY each
  --log FILE             request log, one JSON line per API exchange (appended)
  --log-requests         the request log keeps each request's body ("request"), its password
                         hash masked
  --delays R,P           seconds an invoice stays RECEIVED, then PROCESSING (default 2,2)
  --token-seconds N      validity of an exchange token (default 300)
  --frozen-clock         the simulator's clock stands still and moves only by /navsim/advance
  --confirm-annulments   a technical annulment (3.0) is approved as soon as its processing ends
                         DONE; otherwise it waits for POST /navsim/annulment
  --clock-skew N         allowed distance of a request time stamp from now (default 300)
  --warn-if TEXT         an invoice containing TEXT ends DONE with a WARN result (repeatable)
  --abort-if TEXT        an invoice containing TEXT ends ABORTED with an ERROR result (repeatable)
  --xsd-dir DIR          folder of invoiceApi.xsd and invoiceData.xsd
  --xsd3-dir DIR         folder of the schemas of version 3.0 (schema-set.xsd)
  --max-seconds N        stop after N seconds
  --exit-on-stdin-eof    stop when standard input reaches its end
  --port-file FILE       also write the port number to FILE

make-cert writes DIR/ca.pem (the throw-away CA to trust), DIR/server.pem and DIR/server.key
(for 127.0.0.1 and localhost); the CA key is not kept. --version prints the version.
Részletes leírás: man navsim
)";

// Filled by parseArguments and read by serve. Empty schema folders make serve search for them, and
// an empty portFile means that no port file is written.
struct Arguments
{
    ServerOptions server;
    std::filesystem::path users;
    std::filesystem::path xsdDir;
    std::filesystem::path xsd3Dir;
    std::filesystem::path portFile;
    SimOptions sim;
    // Zero means no time limit, because watchForStop looks at its deadline only when this is above
    // zero.
    double maxSeconds = 0;
    bool exitOnStdinEof = false;
};

// Ends the process with status 2, while main returns 1 for a failure at run time, so a caller can
// tell a wrong command line from a failed start.
[[noreturn]] void usageError(const std::string& message)
{
    std::cerr << "navsim: " << message << "\n\n" << kUsage;
    std::exit(2);
}

// The whole text must be a number: "1.5" passes, while "2s" fails because strtod stops at the "s".
// The test is written as !(value >= 0) so that "nan", which strtod accepts, is refused together
// with negative values.
double parseNumber(const std::string& option, const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value >= 0))
        usageError(option + " needs a non-negative number, not \"" + text + "\"");
    return value;
}

// Adding 0.5 before the cast rounds to the nearest millisecond instead of cutting off: 0.0016 s
// gives 1.6 + 0.5 = 2.1, so 2 ms. This holds for non-negative input only, which parseNumber
// ensures.
std::chrono::milliseconds toMilliseconds(double seconds)
{
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
}

// Goes through the arguments once. A repeated option replaces its earlier value, except --warn-if
// and --abort-if, which collect theirs; NavsimProcess relies on this when it puts extra arguments
// last.
Arguments parseArguments(const std::vector<std::string>& args)
{
    Arguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Moves i on to the value, so the loop does not read it as an option. The reference
        // `option` still names the option itself afterwards. The value is taken whatever it looks
        // like: "--log --port" makes "--port" the name of the log file.
        const auto next = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                usageError(option + " needs a value");
            return args[++i];
        };
        if (option == "--cert")
            parsed.server.certFile = next();
        else if (option == "--key")
            parsed.server.keyFile = next();
        else if (option == "--port") {
            const double port = parseNumber(option, next());
            // The range is tested first, so the cast to int stays within bounds; the comparison
            // after it refuses fractions such as 80.5.
            if (port > 65535 || port != static_cast<int>(port))
                usageError("--port needs a port number");
            parsed.server.port = static_cast<int>(port);
        } else if (option == "--users")
            parsed.users = next();
        else if (option == "--log")
            parsed.server.logFile = next();
        else if (option == "--log-requests")
            parsed.server.logRequests = true;
        else if (option == "--delays") {
            const std::string& value = next();
            // Splits at the first comma: "2,0.5" gives 2000 ms and 500 ms. With "1,2,3" the second
            // part is "2,3", which parseNumber refuses, as it does an empty half.
            const auto comma = value.find(',');
            if (comma == std::string::npos)
                usageError("--delays needs two numbers: RECEIVED,PROCESSING seconds");
            parsed.sim.receivedFor = toMilliseconds(parseNumber(option, value.substr(0, comma)));
            parsed.sim.processingFor = toMilliseconds(parseNumber(option, value.substr(comma + 1)));
        } else if (option == "--frozen-clock")
            parsed.sim.frozenClock = true;
        else if (option == "--confirm-annulments")
            parsed.sim.confirmAnnulments = true;
        else if (option == "--token-seconds")
            parsed.sim.tokenValidity = toMilliseconds(parseNumber(option, next()));
        else if (option == "--clock-skew")
            parsed.sim.timestampTolerance = toMilliseconds(parseNumber(option, next()));
        else if (option == "--warn-if")
            parsed.sim.warnIf.push_back(next());
        else if (option == "--abort-if")
            parsed.sim.abortIf.push_back(next());
        else if (option == "--xsd-dir")
            parsed.xsdDir = next();
        else if (option == "--xsd3-dir")
            parsed.xsd3Dir = next();
        else if (option == "--max-seconds")
            parsed.maxSeconds = parseNumber(option, next());
        else if (option == "--exit-on-stdin-eof")
            parsed.exitOnStdinEof = true;
        else if (option == "--port-file")
            parsed.portFile = next();
        else if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else
            usageError("unknown option " + option);
    }
    // Required options are checked after the loop, so their order on the command line does not
    // matter and --help works without them.
    if (parsed.server.certFile.empty() || parsed.server.keyFile.empty())
        usageError("--cert and --key are required (make them with: navsim make-cert DIR)");
    if (parsed.users.empty())
        usageError("--users is required");
    return parsed;
}

// A folder given by the user wins without a check. Next comes "navsim-xsd" beside the program, but
// only if it really holds invoiceApi.xsd, and last the folder fixed at build time.
std::filesystem::path schemaFolder(const std::filesystem::path& given)
{
    if (!given.empty())
        return given;
    const auto beside = programFolder() / "navsim-xsd";
    if (std::filesystem::exists(beside / "invoiceApi.xsd"))
        return beside;
    return NAVSIM_SOURCE_XSD_DIR;
}

// The same search for version 3.0. It probes for schema-set.xsd because that is the file serve
// opens in the folder returned here.
std::filesystem::path schema3Folder(const std::filesystem::path& given)
{
    if (!given.empty())
        return given;
    const auto beside = programFolder() / "navsim-xsd-3.0";
    if (std::filesystem::exists(beside / "schema-set.xsd"))
        return beside;
    return NAVSIM_SOURCE_XSD3_DIR;
}

// Takes the arguments after the word make-cert. On success it prints three paths, one per line, in
// a fixed order: CA certificate, server certificate, server key.
int makeCertificates(const std::vector<std::string>& args)
{
    if (args.empty())
        usageError("make-cert needs a folder");
    int days = 90;
    // Only "DIR" and "DIR --days N" are accepted; "--days N DIR" also has three arguments but
    // fails on the second one. A fraction of a day is cut off, so 1.5 becomes 1.
    if (args.size() == 3 && args[1] == "--days")
        days = static_cast<int>(parseNumber("--days", args[2]));
    else if (args.size() != 1)
        usageError("make-cert takes a folder and optionally --days N");
    const TestCertificates files = makeTestCertificates(args[0], days);
    std::cout << files.caCertificate.string() << "\n"
              << files.serverCertificate.string() << "\n"
              << files.serverKey.string() << "\n";
    return 0;
}

// Waits for a reason to stop (signal, end of standard input, time limit, or `wake`) and stops
// the server.
void watchForStop(NavsimServer& server, int signalFd, int wakeFd, bool watchStdin, double maxSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + toMilliseconds(maxSeconds);
    // The positions matter: the checks below read index 0 as the signal, 1 as the wake-up and 2 as
    // standard input, which exists only when watchStdin is set.
    std::vector<pollfd> fds{{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (watchStdin)
        fds.push_back({STDIN_FILENO, POLLIN, 0});
    for (;;) {
        // A timeout of -1 lets poll wait without end, so with no time limit the thread sleeps
        // until a descriptor has something to report.
        int timeout = -1;
        if (maxSeconds > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            // The cap keeps the value within an int. A longer wait is done in rounds: with 600 s
            // left, poll returns after at most 60 s and the remaining time is worked out again.
            timeout = static_cast<int>(std::min<long long>(left.count(), 60000));
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        // An interrupted poll is simply repeated. Another error ends the loop and so stops the
        // server, since the reasons to stop could no longer be noticed.
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (fds[0].revents != 0 || fds[1].revents != 0)
            break;
        if (watchStdin && fds[2].revents != 0) {
            // Input is read only to be thrown away; left in the pipe, it would make poll return at
            // once each time and the loop would spin. A read of 0 bytes is the end of input.
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    server.stop();
}

// The declaration order carries the lifetimes: the server keeps references to both simulators, and
// locals are destroyed in reverse, so the server goes first.
int serve(const Arguments& args)
{
    const SchemaSet schemas(schemaFolder(args.xsdDir));
    const XmlSchema schemas3(schema3Folder(args.xsd3Dir) / "schema-set.xsd");
    const std::vector<SimUser> users = loadUsers(args.users);
    Simulator simulator(schemas, users, args.sim);
    Simulator3 simulator3(schemas3, users, args.sim);
    NavsimServer server(simulator, args.server);
    server.serveVersion3(simulator3);
    // With port 0 the real number is known only after this call, so the port file and the
    // "listening" line have to come later.
    const int port = server.bind();

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // signalfd receives only signals that are blocked; otherwise their default action would end
    // the process. Blocking must come before any thread is started, because new threads inherit
    // the mask.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const UniqueFd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC));
    const UniqueFd wakeFd(::eventfd(0, EFD_CLOEXEC));
    if (!signalFd.valid() || !wakeFd.valid())
        throw std::runtime_error("cannot set up the stop watcher");

    // The temporary stream is closed at the end of the statement, so the port file is complete
    // before the line below announces the server.
    if (!args.portFile.empty())
        std::ofstream(args.portFile) << port << "\n";
    // NavsimProcess searches its child's output for this text, so it must stay equal to
    // kReadyPrefix there. The flush by endl is needed because output to a pipe is otherwise held
    // back in the buffer.
    std::cout << "navsim listening on https://127.0.0.1:" << port << std::endl;

    std::thread watcher(
        watchForStop, std::ref(server), signalFd.get(), wakeFd.get(), args.exitOnStdinEof, args.maxSeconds);
    server.run();
    // run() can also return without the watcher, for example after POST /navsim/stop. An eventfd
    // takes an 8-byte integer and becomes readable once its counter is above zero; without this
    // write, join() could wait forever.
    const std::uint64_t one = 1;
    static_cast<void>(::write(wakeFd.get(), &one, sizeof one));
    watcher.join();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // Recognised only as the sole argument; next to others, parseArguments refuses it as an
        // unknown option.
        if (args.size() == 1 && args[0] == "--version") {
            std::cout << "navsim " FISCORA_FILE_VERSION "\n";
            return 0;
        }
        if (!args.empty() && args[0] == "make-cert")
            return makeCertificates({args.begin() + 1, args.end()});
        return serve(parseArguments(args));
    } catch (const std::exception& error) {
        std::cerr << "navsim: " << error.what() << "\n";
        return 1;
    }
}
