/*
 * Serves HTTP/1.1 over IPv4 with one connection thread and a pool of handler threads. The
 * connection thread polls the sockets, feeds received bytes to each connection's reader and queues
 * a complete request as a job. A handler thread turns the job into finished response bytes, stores
 * them under the pool's mutex and writes to an eventfd, which wakes the connection thread to send
 * them. Jobs and answers name their connection by id, so handler threads never touch a connection.
 * Requests that are refused or time out are answered by the connection thread itself.
 */
#include "client/web/http_server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <zlib.h>

#include "client/web/http_request_reader.h"
#include "common/unique_fd.h"
#include "common/user_texts.h"

namespace fiscora::client::web {

namespace {

using Clock = std::chrono::steady_clock;

/// Answers smaller than this go out as they are: compressing them gains nothing.
constexpr std::size_t kGzipFromBytes = 1024;
/// After a refusal the client's remaining bytes are read and dropped for this long, or up to this
/// much, so that the answer reaches it before the connection closes.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::size_t kDrainBytes = 1024 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
/// Reads per connection and wake-up, so that one fast sender does not starve the others.
constexpr int kReadsPerWakeUp = 4;
// Further clients stay in the listen backlog; poll reports the listener again on the next pass.
constexpr int kAcceptsPerWakeUp = 64;

// A status without a case still gets a well-formed status line, for example "HTTP/1.1 418
// Unknown".
std::string_view reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 417:
        return "Expectation Failed";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

// Compresses in a single deflate call: deflateBound sizes the output for the worst case, so
// Z_FINISH can reach the end of the stream at once. On false the contents of `compressed` are of
// no use, and the caller falls back to the plain body.
bool gzipCompress(std::string_view data, std::string& compressed)
{
    z_stream stream{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of the
    // zlib ones, as "Content-Encoding: gzip" requires.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    compressed.resize(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_out = static_cast<uInt>(compressed.size());
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    compressed.resize(stream.total_out);
    deflateEnd(&stream);
    return done;
}

// Zero is handled apart because the system's message for it would read like a success.
std::string errnoText(int error)
{
    if (error == 0)
        return "unknown error";
    return std::error_code(error, std::generic_category()).message();
}

std::string listenError(int port, std::string_view reason)
{
    return user_text::failureText(user_text::kCannotListenOnPort, std::to_string(port), reason);
}

// Returns an invalid descriptor on failure and puts the reason in `error`. Each failing path
// builds its text before `sock` is destroyed, because closing the socket could change errno.
UniqueFd openListener(const std::string& address, int port, std::string& error)
{
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock.valid()) {
        error = listenError(port, errnoText(errno));
        return {};
    }
    // SO_REUSEADDR lets a restarted server take its port back at once; SO_REUSEPORT is left off
    // so that no other socket can share the port.
    const int yes = 1;
    ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton accepts dotted IPv4 notation only and returns 0 for anything else, so a host name
    // such as "localhost" ends here.
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        error = listenError(port, "not an IPv4 address: " + address);
        return {};
    }
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0
        || ::listen(sock.get(), SOMAXCONN) != 0) {
        error = listenError(port, errnoText(errno));
        return {};
    }
    return sock;
}

// Owns its request outright, so the connection's reader can go on to the next one. `keepAlive` is
// the final decision, which also counts the requests served; `received.keepAlive` is only what the
// reader reported.
struct Job
{
    std::uint64_t connection = 0;
    ReceivedRequest received;
    bool keepAlive = false;
};

struct Answer
{
    std::uint64_t connection = 0;
    std::string bytes;
    bool keepAlive = false;
};

/// The threads that run the handler. Answers go back through `answered`, followed by a wake-up
/// of the connection thread.
class HandlerPool
{
public:
    // `handler` is kept by reference and called without a lock, so it must outlive the pool and,
    // with more than one thread, bear concurrent calls. A thread count of 0 is raised to 1, since
    // otherwise no job would ever be answered.
    HandlerPool(const RequestHandler& handler, std::size_t threads, int wakeFd)
        : m_handler(handler)
        , m_wakeFd(wakeFd)
    {
        for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
            m_threads.emplace_back([this] { run(); });
    }

    // Setting the flag under the mutex keeps a worker from missing it between testing its
    // condition and going to sleep. Handlers already running are waited for, while jobs still
    // queued are discarded, because `run` tests the flag before it takes a job.
    ~HandlerPool()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        for (auto& thread : m_threads)
            thread.join();
    }

    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;

    void submit(Job job)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_changed.notify_one();
    }

    std::vector<Answer> takeAnswers()
    {
        const std::lock_guard lock(m_mutex);
        std::vector<Answer> answers;
        answers.swap(m_answers);
        return answers;
    }

private:
    void run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_stopping)
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // The handler and the compression run here with the mutex released, so a slow request
            // holds up neither the other workers nor the connection thread.
            Answer answer{job.connection, answerBytes(job), job.keepAlive};
            {
                const std::lock_guard lock(m_mutex);
                m_answers.push_back(std::move(answer));
            }
            // The answer must be stored before this write: the connection thread, once woken, has
            // to find it in the list.
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof(one));
        }
    }

    // An exception leaving a thread function would end the process, so whatever the handler throws
    // becomes a fresh 500 response.
    std::string answerBytes(const Job& job) const
    {
        const WebRequest& request = job.received.request;
        WebResponse response;
        try {
            response = m_handler(request);
        } catch (...) {
            response = WebResponse{};
            response.status = 500;
        }
        return serializeResponse(response, request.method == "HEAD", job.keepAlive, job.received.acceptsGzip);
    }

    const RequestHandler& m_handler;
    const int m_wakeFd;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    std::vector<Answer> m_answers;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

enum class Stage
{
    Reading,  // waiting for (the rest of) a request
    Handling, // the request is with a handler thread; nothing is read meanwhile
    Writing,  // the answer goes out
    Draining, // after a refusal: the client's bytes are dropped until it closes or time is up
};

// Used by the connection thread alone, hence without a lock. Resetting `fd` marks the connection
// as finished; the map entry stays until `closeFinished`, so references and iterators remain valid
// for the rest of the pass.
struct Connection
{
    Connection(std::uint64_t number, UniqueFd socket, const RequestLimits& limits)
        : id(number)
        , fd(std::move(socket))
        , reader(limits)
    {}

    std::uint64_t id;
    UniqueFd fd;
    HttpRequestReader reader;
    Stage stage = Stage::Reading;
    // What it bounds depends on the stage: the wait for a request, the whole request, a stalled
    // write or the draining. It is not looked at while Handling, so a handler may take as long as
    // it needs.
    Clock::time_point deadline;
    bool inRequest = false; // bytes of the current request have arrived
    std::string out;
    std::size_t outPos = 0;
    bool keepAlive = false; // after the answer being written
    bool drainAfter = false;
    std::size_t served = 0;
    std::size_t drained = 0;
};

/// The connection thread: accepts, reads and writes every connection without blocking.
class ConnectionLoop
{
public:
    ConnectionLoop(UniqueFd listener, const RequestHandler& handler, const WebServerOptions& options)
        : m_listener(std::move(listener))
        , m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
        , m_options(options)
        , m_limits{options.maxRequestLineBytes,
                   options.maxHeadBytes,
                   options.maxHeaderCount,
                   options.maxBodyBytes}
        , m_pool(handler, options.handlerThreads, m_wake.get())
        , m_thread([this] { run(); })
    {}

    // The connection thread is joined first. The members then go in reverse order, so the pool
    // joins its workers while the eventfd they write to is still open.
    ~ConnectionLoop()
    {
        m_stopping = true;
        wake();
        m_thread.join();
    }

    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

private:
    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake.get(), &one, sizeof(one));
    }

    void run()
    {
        std::vector<pollfd> polled;
        std::vector<std::uint64_t> ids;
        while (!m_stopping) {
            polled.clear();
            ids.clear();
            polled.push_back({m_wake.get(), POLLIN, 0});
            // Remembered for the whole pass, because `m_acceptPaused` can change before the
            // indexes into `polled` are worked out.
            const bool accepting = !m_acceptPaused;
            if (accepting)
                polled.push_back({m_listener.get(), POLLIN, 0});
            for (auto& [id, connection] : m_connections) {
                const short events = connection.stage == Stage::Writing    ? POLLOUT
                                     : connection.stage == Stage::Handling ? 0
                                                                           : POLLIN;
                // Left out of the list altogether: poll reports errors and hang-ups even when no
                // events are asked for, which would wake the loop again and again while the
                // handler runs.
                if (events == 0)
                    continue;
                polled.push_back({connection.fd.get(), events, 0});
                ids.push_back(id);
            }
            const int ready = ::poll(polled.data(), polled.size(), pollTimeoutMs());
            if (ready < 0 && errno != EINTR)
                break;
            if (m_stopping)
                break;
            if (ready > 0) {
                if ((polled[0].revents & POLLIN) != 0)
                    takeAnswers();
                // `polled` starts with the eventfd and, when accepting, the listener; connections
                // follow in the order of `ids`. With both present, polled[2] belongs to ids[0].
                const std::size_t first = accepting ? 2 : 1;
                if (accepting && polled[1].revents != 0)
                    acceptNew();
                for (std::size_t i = first; i < polled.size(); ++i)
                    if (polled[i].revents != 0)
                        serviceReady(ids[i - first], polled[i].revents);
            }
            // Runs after timeouts and interrupted polls too. Deadlines come before the clean-up so
            // that connections closed by either step are removed in the same pass.
            expireDeadlines();
            closeFinished();
        }
        m_connections.clear();
        m_listener.reset();
    }

    int pollTimeoutMs() const
    {
        Clock::time_point earliest = Clock::time_point::max();
        for (const auto& entry : m_connections)
            if (entry.second.stage != Stage::Handling)
                earliest = std::min(earliest, entry.second.deadline);
        if (earliest == Clock::time_point::max())
            return 1000;
        // Rounding up avoids a busy loop just before a deadline: 0.4 ms left gives a wait of 1 ms,
        // not 0. A deadline already past gives 0, and no wait exceeds one second.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 1000));
    }

    void acceptNew()
    {
        for (int i = 0; i < kAcceptsPerWakeUp; ++i) {
            UniqueFd socket(::accept4(m_listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!socket.valid()) {
                // Poll would report the listener at once again while clients queue, so with
                // nothing to drop it is taken out of the list until a connection closes.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // No descriptor to be had: make room, and wait for one to close.
                    if (!dropOldestWaiting())
                        m_acceptPaused = true;
                }
                return;
            }
            if (m_connections.size() >= std::max<std::size_t>(m_options.maxConnections, 1)
                && !dropOldestWaiting())
                continue; // every connection is being served: this one is closed unanswered
            const int yes = 1;
            ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
            // Ids are not reused, so a late answer cannot reach a newer connection. As they only
            // grow, the map is also ordered by time of accept, which `dropOldestWaiting` relies on
            // when it takes the first match.
            const std::uint64_t id = m_nextId++;
            auto [it, added] = m_connections.try_emplace(id, id, std::move(socket), m_limits);
            it->second.deadline = Clock::now() + std::chrono::seconds(m_options.readTimeoutSeconds);
        }
    }

    /// Closes the connection that has waited longest for its request; false when none waits.
    bool dropOldestWaiting()
    {
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            if (it->second.stage == Stage::Reading || it->second.stage == Stage::Draining) {
                m_connections.erase(it);
                m_acceptPaused = false;
                return true;
            }
        }
        return false;
    }

    void takeAnswers()
    {
        std::uint64_t count = 0;
        // Reading resets the counter to zero, and one read covers several answers. It must come
        // before the answers are fetched: one added afterwards raises the counter again, whereas
        // the reverse order could swallow its wake-up.
        [[maybe_unused]] const auto got = ::read(m_wake.get(), &count, sizeof(count));
        for (Answer& answer : m_pool.takeAnswers()) {
            const auto it = m_connections.find(answer.connection);
            // The connection may be gone, since `serviceReady` can close one for a socket error
            // right after its request was dispatched. Its answer is then dropped.
            if (it != m_connections.end())
                startWriting(it->second, std::move(answer.bytes), answer.keepAlive, false);
        }
    }

    void serviceReady(std::uint64_t id, short revents)
    {
        // Looked up by id because `acceptNew`, earlier in the same pass, may have erased this
        // connection to make room.
        const auto it = m_connections.find(id);
        if (it == m_connections.end())
            return;
        Connection& connection = it->second;
        if (connection.stage == Stage::Writing)
            writeSome(connection);
        else if (connection.stage == Stage::Reading)
            readSome(connection);
        else if (connection.stage == Stage::Draining)
            drainSome(connection);
        // POLLHUP alone does not close the connection: bytes may still be waiting, and recv
        // reports the end once they are read.
        if ((revents & (POLLERR | POLLNVAL)) != 0)
            markClosed(connection);
    }

    void readSome(Connection& connection)
    {
        char buffer[kReadChunk];
        // The stage is tested each time because a complete or refused request ends Reading; later
        // bytes then stay in the socket.
        for (int i = 0; i < kReadsPerWakeUp && connection.stage == Stage::Reading; ++i) {
            const ssize_t got = ::recv(connection.fd.get(), buffer, sizeof(buffer), 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                markClosed(connection);
                return;
            }
            if (got < 0)
                return;
            // The deadline is set at the first byte and not moved by later ones, so sending slowly
            // does not buy more time.
            if (!connection.inRequest) {
                connection.inRequest = true;
                connection.deadline = Clock::now() + std::chrono::seconds(m_options.readTimeoutSeconds);
            }
            afterFeed(connection,
                      connection.reader.feed(std::string_view(buffer, static_cast<std::size_t>(got))));
        }
    }

    void afterFeed(Connection& connection, HttpRequestReader::State state)
    {
        switch (state) {
        case HttpRequestReader::State::Complete:
            dispatch(connection);
            return;
        case HttpRequestReader::State::Refused:
            refuse(connection, connection.reader.refusalStatus());
            return;
        case HttpRequestReader::State::NeedMore:
            break;
        }
        if (connection.reader.wantsContinue()) {
            connection.reader.continueSent();
            const std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
            const ssize_t sent = ::send(connection.fd.get(), interim.data(), interim.size(), MSG_NOSIGNAL);
            // Nothing buffers the rest of an interim answer, so a partial send closes the
            // connection.
            if (sent != static_cast<ssize_t>(interim.size()))
                markClosed(connection);
        }
    }

    void dispatch(Connection& connection)
    {
        connection.stage = Stage::Handling;
        Job job;
        job.connection = connection.id;
        job.received = connection.reader.take();
        // With a limit of 100, the request handled when `served` is 99 gives 100 < 100, which is
        // false, so the hundredth answer closes the connection.
        job.keepAlive = job.received.keepAlive && connection.served + 1 < m_options.keepAliveMaxRequests;
        m_pool.submit(std::move(job));
    }

    void refuse(Connection& connection, int status)
    {
        WebResponse response;
        response.status = status;
        startWriting(connection, serializeResponse(response, false, false, false), false, true);
    }

    // Tries to send at once instead of waiting for poll. The whole answer may go out within this
    // call, so on return the connection can already be in another stage or closed.
    void startWriting(Connection& connection, std::string bytes, bool keepAlive, bool drainAfter)
    {
        connection.stage = Stage::Writing;
        connection.out = std::move(bytes);
        connection.outPos = 0;
        connection.keepAlive = keepAlive;
        connection.drainAfter = drainAfter;
        connection.deadline = Clock::now() + std::chrono::seconds(m_options.writeTimeoutSeconds);
        writeSome(connection);
    }

    void writeSome(Connection& connection)
    {
        while (connection.outPos < connection.out.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error; without it, SIGPIPE would
            // by default end the process.
            const ssize_t sent = ::send(connection.fd.get(),
                                        connection.out.data() + connection.outPos,
                                        connection.out.size() - connection.outPos,
                                        MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    return;
                markClosed(connection);
                return;
            }
            connection.outPos += static_cast<std::size_t>(sent);
            // Renewed after each piece sent, so the timeout limits a stall and not the length of
            // the whole transfer.
            connection.deadline = Clock::now() + std::chrono::seconds(m_options.writeTimeoutSeconds);
        }
        finishedWriting(connection);
    }

    void finishedWriting(Connection& connection)
    {
        connection.out.clear();
        connection.out.shrink_to_fit();
        connection.outPos = 0;
        // Only the sending side is shut down. Closing a socket with unread input makes TCP reset
        // the connection, which can destroy the answer before the client has read it.
        if (connection.drainAfter) {
            ::shutdown(connection.fd.get(), SHUT_WR);
            connection.stage = Stage::Draining;
            connection.deadline = Clock::now() + kDrainTime;
            return;
        }
        if (!connection.keepAlive) {
            markClosed(connection);
            return;
        }
        ++connection.served;
        connection.stage = Stage::Reading;
        connection.inRequest = false;
        connection.deadline = Clock::now() + std::chrono::seconds(m_options.keepAliveSeconds);
        // A request sent right behind the previous one may be here already.
        const HttpRequestReader::State state = connection.reader.feed({});
        // Leftover bytes mean the next request has begun, so the request timeout replaces the
        // keep-alive one. Both are set before `afterFeed`, which may start an answer with a
        // deadline of its own.
        if (!connection.reader.idle()) {
            connection.inRequest = true;
            connection.deadline = Clock::now() + std::chrono::seconds(m_options.readTimeoutSeconds);
        }
        afterFeed(connection, state);
    }

    // The deadline is not extended here, so steady sending cannot prolong the draining. End of
    // input, an error or reaching the byte limit closes the connection.
    void drainSome(Connection& connection)
    {
        char buffer[kReadChunk];
        for (int i = 0; i < kReadsPerWakeUp; ++i) {
            const ssize_t got = ::recv(connection.fd.get(), buffer, sizeof(buffer), 0);
            if (got > 0) {
                connection.drained += static_cast<std::size_t>(got);
                if (connection.drained < kDrainBytes)
                    continue;
            } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                return;
            }
            markClosed(connection);
            return;
        }
    }

    void expireDeadlines()
    {
        const Clock::time_point now = Clock::now();
        for (auto& [id, connection] : m_connections) {
            // A connection already closed in this pass must be skipped, or a 408 would be written
            // to a descriptor that is gone.
            if (connection.stage == Stage::Handling || connection.deadline > now || !connection.fd.valid())
                continue;
            // Only a request that has begun is answered with 408; a connection that is idle,
            // writing or draining is closed without a word.
            if (connection.stage == Stage::Reading && connection.inRequest)
                refuse(connection, 408);
            else
                markClosed(connection);
        }
    }

    void markClosed(Connection& connection) { connection.fd.reset(); }

    void closeFinished()
    {
        std::erase_if(m_connections, [this](const auto& entry) {
            if (entry.second.fd.valid())
                return false;
            // A freed descriptor lets accepting resume.
            m_acceptPaused = false;
            return true;
        });
    }

    UniqueFd m_listener;
    UniqueFd m_wake;
    const WebServerOptions m_options;
    const RequestLimits m_limits;
    std::map<std::uint64_t, Connection> m_connections;
    std::uint64_t m_nextId = 0;
    bool m_acceptPaused = false;
    std::atomic<bool> m_stopping{false};
    // Declared after `m_wake`, whose descriptor it uses, so that it is destroyed first.
    HandlerPool m_pool;
    // Must stay the last member: the thread starts during construction, and `run` uses all the
    // others.
    std::thread m_thread;
};

} // namespace

// For a HEAD request the headers, Content-Length included, are those of the full answer,
// compressed if it would be. Empty location, authentication and content type fields produce no
// header line.
std::string serializeResponse(const WebResponse& response, bool headRequest, bool keepAlive, bool gzip)
{
    std::string body;
    bool compressed = false;
    if (gzip && response.body.size() >= kGzipFromBytes)
        compressed = gzipCompress(response.body, body);
    if (!compressed)
        body = response.body;
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " "
                      + std::string(reasonPhrase(response.status)) + "\r\n";
    const auto header = [&out](std::string_view name, std::string_view value) {
        out.append(name).append(": ").append(value).append("\r\n");
    };
    if (!response.location.empty())
        header("Location", response.location);
    if (!response.wwwAuthenticate.empty())
        header("WWW-Authenticate", response.wwwAuthenticate);
    if (!response.contentType.empty())
        header("Content-Type", response.contentType);
    if (compressed)
        header("Content-Encoding", "gzip");
    header("Content-Length", std::to_string(body.size()));
    header("Connection", keepAlive ? "keep-alive" : "close");
    out.append("\r\n");
    if (!headRequest)
        out.append(body);
    return out;
}

// `control` guards `loop` and `port` and stays locked while `stopLocked` waits for running
// handlers. A handler must therefore not call the server's own methods, or both sides could wait
// for each other. `handler` is declared before `loop`, which refers to it.
struct HttpServer::Impl
{
    RequestHandler handler;
    WebServerOptions options;
    mutable std::mutex control;
    std::unique_ptr<ConnectionLoop> loop;
    int port = 0;

    void stopLocked()
    {
        loop.reset();
        port = 0;
    }
};

HttpServer::HttpServer(RequestHandler handler, WebServerOptions options)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->handler = std::move(handler);
    m_impl->options = std::move(options);
}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::start(int port, std::string& error)
{
    const std::lock_guard lock(m_impl->control);
    // Stopping comes first so that the same port can be bound again. It also means that a failed
    // start, even for an invalid port number, leaves a running server stopped.
    m_impl->stopLocked();
    if (port < 1 || port > 65535) {
        error = listenError(port, "not a valid port number");
        return false;
    }
    UniqueFd listener = openListener(m_impl->options.listenAddress, port, error);
    if (!listener.valid())
        return false;
    m_impl->loop = std::make_unique<ConnectionLoop>(std::move(listener), m_impl->handler, m_impl->options);
    m_impl->port = port;
    return true;
}

void HttpServer::stop()
{
    const std::lock_guard lock(m_impl->control);
    m_impl->stopLocked();
}

bool HttpServer::isListening() const
{
    const std::lock_guard lock(m_impl->control);
    return m_impl->loop != nullptr;
}

int HttpServer::port() const
{
    const std::lock_guard lock(m_impl->control);
    return m_impl->port;
}

} // namespace fiscora::client::web
