/*
 * Puts the simulators behind an HTTPS server on the loopback address and can spoil their replies
 * on demand. An API request first takes a waiting fault for its operation, then goes to the
 * simulator that its path selects; the reply is changed as the fault says, sent and logged.
 * Control paths under /navsim/ fill or clear the fault queue, move the clocks, expire tokens or
 * stop the server. Handlers run on several threads of httplib, so the stop flag and the counter
 * are atomic and log writes hold a mutex. Call serveVersion3() and bind() before run(), which
 * blocks until a stop is asked for.
 */
#include "tools/navsim/navsim_server.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <httplib.h>

#include "common/date_time.h"
#include "common/json_text.h"
#include "common/unique_fd.h"
#include "tools/navsim/sim_xml.h"

namespace fiscora::tools::navsim {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHost = "127.0.0.1";
// 64 MiB; httplib refuses a larger body itself, so no handler sees it.
constexpr std::size_t kMaxRequestBytes = 64u * 1024 * 1024;

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    appendJsonEscaped(out, text);
    out += '"';
    return out;
}

std::string jsonStringList(const std::vector<std::string>& texts)
{
    std::string out = "[";
    // A length of 1 means that only the bracket is there, so the first item gets no comma. Two
    // texts A and B give ["A","B"], and an empty list gives [].
    for (const std::string& text : texts)
        out += (out.size() == 1 ? "" : ",") + jsonString(text);
    out += ']';
    return out;
}

// Seconds given as a decimal text ("1.5"); nullopt when it is not one or is negative.
std::optional<std::chrono::milliseconds> parseSeconds(const std::string& text)
{
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // The upper bound keeps the product below in range: 1e7 seconds are 1e10 ms. It also refuses
    // "inf", while "nan" fails the test !(seconds >= 0).
    if (text.empty() || end == nullptr || *end != '\0' || !(seconds >= 0) || seconds > 1e7)
        return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
}

// Accepts whole decimal numbers from 0 to 1000000. strtol returns the largest long for a number
// too big for it, which the upper bound then refuses, so the cast to int loses nothing.
std::optional<int> parseCount(const std::string& text)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0 || value > 1000000)
        return std::nullopt;
    return static_cast<int>(value);
}

void badRequest(httplib::Response& response, const char* text)
{
    response.status = 400;
    response.set_content(text, "text/plain");
}

// The request with the text of every passwordHash element (any prefix) replaced by asterisks:
// the hash lets anyone sign in as the user, so the log never keeps it.
std::string maskPasswordHashes(std::string_view body)
{
    // Masking replaces characters one for one, so positions found earlier stay valid and the
    // logged text keeps the length of the request.
    std::string masked(body);
    constexpr std::string_view kName = "passwordHash";
    for (std::size_t at = masked.find(kName); at != std::string::npos; at = masked.find(kName, at + 1)) {
        const std::size_t nameStart = masked.rfind('<', at);
        // A closing tag has "/" right after its "<" and no text of its own to mask.
        if (nameStart == std::string::npos || masked.compare(nameStart + 1, 1, "/") == 0)
            continue;
        // What stands between "<" and the name can only be a prefix such as "ns2:". A space or ">"
        // in it shows that the word was found in an attribute or in plain text.
        const std::string_view between = std::string_view(masked).substr(nameStart + 1, at - nameStart - 1);
        if (between.find_first_of(" \t\r\n>") != std::string_view::npos)
            continue; // the word inside other markup or text, not an element name
        const std::size_t open = masked.find('>', at);
        // A tag that is cut off or closes itself has no text after it.
        if (open == std::string::npos || masked[open - 1] == '/')
            continue;
        // The text runs to the next "<", or to the end of a request that breaks off there. In
        // "<passwordHash>ABC</passwordHash>" the three letters become "***".
        const std::size_t close = masked.find('<', open);
        const std::size_t stop = close == std::string::npos ? masked.size() : close;
        for (std::size_t i = open + 1; i < stop; ++i)
            masked[i] = '*';
        // The search goes on behind the masked text. If that is the end of the body, find() gets a
        // position past it and returns npos, which ends the loop.
        at = stop;
    }
    return masked;
}

} // namespace

// Holds the state shared by the handlers, which capture its address; the unique_ptr in
// NavsimServer keeps that address fixed. The simulators are only referred to, so they must outlive
// the server.
struct NavsimServer::Impl
{
    Impl(Simulator& sim, const ServerOptions& opts)
        : simulator(sim)
        , options(opts)
        , server(opts.certFile.c_str(), opts.keyFile.c_str())
    {}

    Simulator& simulator;
    // Null until serveVersion3() is called; until then paths of version 3.0 go to the other
    // simulator too.
    Simulator3* simulator3 = nullptr;
    ServerOptions options;
    httplib::SSLServer server;
    FaultQueue faults;
    std::mutex logMutex;
    UniqueFd log;
    std::atomic<bool> stopping{false};
    // Counts API exchanges only; control requests are left out.
    std::atomic<long> exchanges{0};

    // Sleeps in steps of 10 ms, so a long delay fault does not hold up the end of the server.
    void sleepUnlessStopping(std::chrono::milliseconds duration) const
    {
        const auto until = std::chrono::steady_clock::now() + duration;
        while (!stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
    }

    void writeLog(const httplib::Request& request,
                  const SimExchange& exchange,
                  std::string_view fault,
                  std::size_t replyBytes,
                  std::chrono::steady_clock::duration took)
    {
        // Without a log file the descriptor is not valid and nothing is logged.
        if (!log.valid())
            return;
        std::string line = "{";
        line += "\"time\":" + jsonString(formatIsoUtc(nowUtc()));
        line += ",\"method\":" + jsonString(request.method);
        line += ",\"path\":" + jsonString(request.path);
        line += ",\"operation\":" + jsonString(exchange.operation);
        line += ",\"status\":" + std::to_string(exchange.status);
        line += ",\"funcCode\":" + jsonString(exchange.funcCode);
        line += ",\"errorCode\":" + jsonString(exchange.errorCode);
        line += ",\"message\":" + jsonString(exchange.message);
        line += ",\"login\":" + jsonString(exchange.login);
        line += ",\"requestId\":" + jsonString(exchange.requestId);
        line += ",\"transactionId\":" + jsonString(exchange.transactionId);
        line += ",\"invoiceStatus\":" + jsonString(exchange.invoiceStatus);
        line += ",\"fault\":" + jsonString(fault);
        line += ",\"contentType\":" + jsonString(request.get_header_value("Content-Type"));
        line += ",\"accept\":" + jsonString(request.get_header_value("Accept"));
        line += ",\"requestBytes\":" + std::to_string(request.body.size());
        line += ",\"replyBytes\":" + std::to_string(replyBytes);
        line += ",\"replySchemaValid\":" + std::string(exchange.replySchemaValid ? "true" : "false");
        line += ",\"softwareDevTaxNumber\":" + jsonString(exchange.softwareDevTaxNumber);
        line += ",\"invoiceNumbers\":" + jsonStringList(exchange.invoiceNumbers);
        line += ",\"finalStatuses\":" + jsonStringList(exchange.finalStatuses);
        line += ",\"durationMs\":"
                + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
        if (options.logRequests)
            line += ",\"request\":" + jsonString(maskPasswordHashes(request.body));
        line += "}\n";
        // The line is built before the lock is taken and written under it, so lines of parallel
        // requests do not mix and the threads wait only for the write.
        const std::lock_guard lock(logMutex);
        writeAll(log.get(), line);
    }

    bool version3(const httplib::Request& request) const
    {
        return simulator3 != nullptr && Simulator3::servesPath(request.path);
    }

    SimService& serviceFor(const httplib::Request& request)
    {
        // The cast gives both branches of the conditional the common base type; two different
        // simulator classes would not combine by themselves.
        return version3(request) ? static_cast<SimService&>(*simulator3) : simulator;
    }

    void serveApi(const httplib::Request& request, httplib::Response& response)
    {
        const auto started = std::chrono::steady_clock::now();
        // The fault is taken before the method is looked at, so even a GET that ends with 405 uses
        // one up.
        const std::optional<Fault> fault = faults.take(operationOf(request.path));
        SimExchange exchange;
        // These two kinds answer without asking a simulator, so the request changes nothing there
        // and the reply has no body.
        if (fault && (fault->kind == FaultKind::Http500 || fault->kind == FaultKind::Status)) {
            exchange.status = fault->kind == FaultKind::Http500 ? 500 : fault->status;
            exchange.operation = operationOf(request.path);
        } else if (fault && fault->kind == FaultKind::Error) {
            exchange = serviceFor(request).simulatedError(request.path, request.body);
        } else if (request.method != "POST") {
            exchange.status = 405;
            exchange.operation = operationOf(request.path);
        } else {
            // Delay, Empty, Malformed, Prefixed and Lost faults get here too: a POST is really
            // processed and only the reply suffers. A client can thus meet the case where its
            // invoice was taken but the answer did not arrive.
            exchange = serviceFor(request).handle(request.path, request.body);
        }

        std::string body = exchange.body;
        if (fault) {
            switch (fault->kind) {
            case FaultKind::Delay:
                sleepUnlessStopping(fault->delay);
                break;
            case FaultKind::Empty:
                body.clear();
                break;
            case FaultKind::Malformed:
                // Cuts the XML in the middle: of 1001 bytes the first 500 are sent.
                body = body.substr(0, body.size() / 2);
                break;
            case FaultKind::Prefixed:
                body = prefixElements(body, version3(request) ? "ns3" : "ns2");
                break;
            default:
                break;
            }
        }
        response.status = exchange.status;
        // At least one byte is announced, so that the connection breaks off early even when the
        // reply is empty.
        if (fault && fault->kind == FaultKind::Lost) {
            // The headers announce the reply, then the connection ends before its first byte.
            response.set_content_provider(std::max<std::size_t>(body.size(), 1),
                                          "application/xml;charset=UTF-8",
                                          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        } else if (!body.empty() || exchange.status == 200) {
            // An empty body gets a content type only with status 200, as after an Empty fault; a
            // bare 405 or 500 is sent without one.
            response.set_content(body, "application/xml;charset=UTF-8");
        }
        ++exchanges;
        // httplib sends the response after this handler returns, so the log line is written before
        // the client has its answer. The duration therefore leaves out the sending, and a lost
        // reply counts as 0 bytes.
        writeLog(request,
                 exchange,
                 fault ? faultName(fault->kind) : std::string_view(),
                 fault && fault->kind == FaultKind::Lost ? 0 : body.size(),
                 std::chrono::steady_clock::now() - started);
    }

    void serveFault(const httplib::Request& request, httplib::Response& response)
    {
        const auto kind = faultKindFromName(request.get_param_value("kind"));
        if (!kind) {
            badRequest(response, "unknown fault kind\n");
            return;
        }
        // The fault is filled step by step and queued only at the end, so a request with a bad
        // parameter leaves the queue as it was. Without "count" or "status" the defaults of Fault
        // stay.
        Fault fault;
        fault.kind = *kind;
        if (request.has_param("count")) {
            const auto count = parseCount(request.get_param_value("count"));
            if (!count) {
                badRequest(response, "bad count\n");
                return;
            }
            fault.count = *count;
        }
        if (request.has_param("status")) {
            const auto status = parseCount(request.get_param_value("status"));
            if (!status || *status < 100 || *status > 599) {
                badRequest(response, "bad status\n");
                return;
            }
            fault.status = *status;
        }
        fault.operation = request.get_param_value("operation");
        // A Delay fault without "seconds" waits 3 seconds.
        fault.delay = 3s;
        if (request.has_param("seconds")) {
            const auto delay = parseSeconds(request.get_param_value("seconds"));
            if (!delay) {
                badRequest(response, "bad seconds\n");
                return;
            }
            fault.delay = *delay;
        }
        faults.push(fault);
        response.set_content("OK\n", "text/plain");
    }

    void serveAdvance(const httplib::Request& request, httplib::Response& response)
    {
        const auto step = parseSeconds(request.get_param_value("seconds"));
        if (!step) {
            badRequest(response, "bad seconds\n");
            return;
        }
        // Both simulators move by the same step, so their clocks do not drift apart.
        simulator.advance(*step);
        if (simulator3 != nullptr)
            simulator3->advance(*step);
        response.set_content("OK\n", "text/plain");
    }

    // The taxpayer's decision on a technical annulment of version 3.0.
    void serveAnnulmentDecision(const httplib::Request& request, httplib::Response& response)
    {
        const std::string decision = request.get_param_value("decision");
        // The decision must be exactly "confirm" or "reject"; past this test, whatever is not
        // "confirm" counts as a rejection.
        if (simulator3 == nullptr || (decision != "confirm" && decision != "reject")) {
            badRequest(response, "decision must be confirm or reject (version 3.0)\n");
            return;
        }
        const SimExchange answer =
            simulator3->decideAnnulment(request.get_param_value("transaction"), decision == "confirm");
        response.status = answer.status;
        response.set_content(answer.body, "text/plain");
    }

    void installHandlers()
    {
        server.set_payload_max_length(kMaxRequestBytes);
        // Without it, small replies wait for the delayed acknowledgement of the client (about 40 ms).
        server.set_tcp_nodelay(true);
        // httplib tries the patterns in the order of registration, so the control paths must come
        // before the ".*" patterns at the end, which would otherwise take them.
        server.Post("/navsim/fault",
                    [this](const httplib::Request& q, httplib::Response& r) { serveFault(q, r); });
        server.Post("/navsim/reset", [this](const httplib::Request&, httplib::Response& r) {
            // Drops only the waiting faults; clocks, tokens and invoices stay as they are.
            faults.clear();
            r.set_content("OK\n", "text/plain");
        });
        server.Post("/navsim/advance",
                    [this](const httplib::Request& q, httplib::Response& r) { serveAdvance(q, r); });
        server.Post("/navsim/annulment", [this](const httplib::Request& q, httplib::Response& r) {
            serveAnnulmentDecision(q, r);
        });
        server.Post("/navsim/expire-tokens", [this](const httplib::Request&, httplib::Response& r) {
            simulator.expireTokens();
            if (simulator3 != nullptr)
                simulator3->expireTokens();
            r.set_content("OK\n", "text/plain");
        });
        server.Post("/navsim/stop", [this](const httplib::Request&, httplib::Response& r) {
            // Only the flag is set here. The watcher thread in run() sees it within about 20 ms
            // and stops the server, and a delay in progress ends early.
            stopping = true;
            r.set_content("OK\n", "text/plain");
        });
        server.Get("/navsim/status", [this](const httplib::Request&, httplib::Response& r) {
            r.set_content("{\"pendingFaults\":" + std::to_string(faults.pending())
                              + ",\"exchanges\":" + std::to_string(exchanges.load()) + "}\n",
                          "application/json");
        });
        const auto api = [this](const httplib::Request& q, httplib::Response& r) {
            serveApi(q, r);
        };
        // Everything else counts as an API call. The methods other than POST are registered so
        // that they get the simulator's own 405 and a log line; a GET of /navsim/fault ends up
        // here as well.
        server.Post(".*", api);
        server.Get(".*", api);
        server.Put(".*", api);
        server.Delete(".*", api);
    }
};

NavsimServer::NavsimServer(Simulator& simulator, const ServerOptions& options)
    : m_impl(std::make_unique<Impl>(simulator, options))
{
    // httplib reports a certificate or key it could not load only through is_valid(), so it is
    // checked before anything else is set up.
    if (!m_impl->server.is_valid())
        throw std::runtime_error("cannot use the certificate " + options.certFile.string() + " and key "
                                 + options.keyFile.string());
    if (!options.logFile.empty()) {
        // O_APPEND puts each write at the end of the file, so the lines of earlier runs are kept.
        m_impl->log =
            UniqueFd(::open(options.logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
        if (!m_impl->log.valid())
            throw std::runtime_error("cannot open the request log " + options.logFile.string());
    }
    m_impl->installHandlers();
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header does not
// have it.
NavsimServer::~NavsimServer() = default;

int NavsimServer::bind()
{
    // The two httplib calls report differently, one with the port and the other with a bool; both
    // become a port number, or a value that is not positive on failure.
    const int port =
        m_impl->options.port == 0
            ? m_impl->server.bind_to_any_port(kHost)
            : (m_impl->server.bind_to_port(kHost, m_impl->options.port) ? m_impl->options.port : -1);
    if (port <= 0)
        throw std::runtime_error("cannot listen on " + std::string(kHost) + ":"
                                 + std::to_string(m_impl->options.port));
    return port;
}

// Blocks until the server has ended. On return the jthread asks its loop to finish and joins it,
// which takes about 20 ms at most.
void NavsimServer::run()
{
    // stop() may come before the server runs or while it starts; a watcher repeats it until the
    // server has ended.
    std::jthread watcher([this](std::stop_token done) {
        while (!done.stop_requested()) {
            if (m_impl->stopping)
                m_impl->server.stop();
            std::this_thread::sleep_for(20ms);
        }
    });
    // Skips listening if the stop came first. A stop that falls between this test and the start of
    // the server is caught by the watcher, which tries again.
    if (!m_impl->stopping)
        m_impl->server.listen_after_bind();
}

void NavsimServer::stop()
{
    // The flag is set first: if the server is not running yet, the call below has no effect, and
    // the watcher in run() repeats it because of the flag.
    m_impl->stopping = true;
    m_impl->server.stop();
}

// The same queue that POST /navsim/fault fills, for code that runs the server in its own process.
FaultQueue& NavsimServer::faults()
{
    return m_impl->faults;
}

// Stores a plain pointer that the handler threads read without a lock, so call this before run()
// and keep simulator3 alive as long as the server.
void NavsimServer::serveVersion3(Simulator3& simulator3)
{
    m_impl->simulator3 = &simulator3;
}

} // namespace fiscora::tools::navsim
