#include "client/web/http_server.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>

namespace fiscora::client::web {

namespace {

// Matches every path, line breaks included (a decoded path may hold any byte).
const std::string kAnyPath = R"([\s\S]*)";

/// Serves every accepted connection on a thread of its own, at most `limit` at once; the
/// listening thread waits for a free place before it accepts more. `shutdown` waits for every
/// connection and joins every thread.
class ConnectionThreads final : public httplib::TaskQueue
{
public:
    explicit ConnectionThreads(std::size_t limit)
        : m_limit(limit > 0 ? limit : 1)
    {
    }

    ~ConnectionThreads() override { shutdown(); }

    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    void enqueue(std::function<void()> fn) override
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_active < m_limit; });
        joinFinished();
        const std::uint64_t id = m_nextId++;
        ++m_active;
        const auto task = [this, id, fn = std::move(fn)] {
            fn();
            finished(id);
        };
        try {
            m_threads.emplace(id, std::thread(task));
            return;
        } catch (const std::system_error&) {
            // No thread to be had: the connection is served here rather than dropped.
        }
        lock.unlock();
        task();
    }

    void shutdown() override
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_active == 0; });
        for (auto& entry : m_threads)
            entry.second.join();
        m_threads.clear();
        m_finished.clear();
    }

private:
    void finished(std::uint64_t id)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_finished.push_back(id);
            --m_active;
        }
        m_changed.notify_all();
    }

    // Called with the mutex held. A finished thread has left `finished` and only returns.
    void joinFinished()
    {
        for (const std::uint64_t id : m_finished) {
            const auto it = m_threads.find(id);
            if (it != m_threads.end()) {
                it->second.join();
                m_threads.erase(it);
            }
        }
        m_finished.clear();
    }

    const std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_active = 0;
    std::uint64_t m_nextId = 0;
    std::map<std::uint64_t, std::thread> m_threads;
    std::vector<std::uint64_t> m_finished;
};

void setListeningSocketOptions(socket_t sock)
{
    // SO_REUSEADDR lets a restarted server take its port back at once; SO_REUSEPORT is left off
    // so that no other socket can share the port. The socket is not inherited by child programs.
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
}

std::string errnoText(int error)
{
    if (error == 0)
        return "unknown error";
    return std::error_code(error, std::generic_category()).message();
}

WebRequest toWebRequest(const httplib::Request& req)
{
    WebRequest request;
    request.method = req.method;
    request.path = req.path;
    const std::size_t question = req.target.find('?');
    if (question != std::string::npos)
        request.queryString = req.target.substr(question + 1);
    request.contentType = req.get_header_value("Content-Type");
    request.body = req.body;
    if (req.has_header("Authorization"))
        request.authorization = req.get_header_value("Authorization");
    return request;
}

void writeResponse(WebResponse response, httplib::Response& res)
{
    res.status = response.status;
    if (!response.location.empty())
        res.set_header("Location", response.location);
    if (!response.wwwAuthenticate.empty())
        res.set_header("WWW-Authenticate", response.wwwAuthenticate);
    if (!response.contentType.empty())
        res.set_header("Content-Type", response.contentType);
    res.body = std::move(response.body);
}

bool hasRouteFor(const std::string& method)
{
    return method == "GET" || method == "HEAD" || method == "POST" || method == "PUT" || method == "PATCH"
        || method == "DELETE" || method == "OPTIONS";
}

/// Brotli at the library's quality costs seconds per megabyte; gzip stays, as it is cheap and
/// shrinks a large status page a lot.
void keepOnlyGzip(httplib::Headers& headers)
{
    const bool gzip = headers.count("Accept-Encoding") != 0
        && headers.find("Accept-Encoding")->second.find("gzip") != std::string::npos;
    headers.erase("Accept-Encoding");
    if (gzip)
        headers.emplace("Accept-Encoding", "gzip");
}

} // namespace

struct HttpServer::Impl
{
    RequestHandler handler;
    WebServerOptions options;
    mutable std::mutex control;
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    int port = 0;

    void serve(const httplib::Request& req, httplib::Response& res) const
    {
        writeResponse(handler(toWebRequest(req)), res);
    }

    std::unique_ptr<httplib::Server> makeServer() const
    {
        auto s = std::make_unique<httplib::Server>();
        const std::size_t limit = options.maxConnections;
        s->new_task_queue = [limit] { return new ConnectionThreads(limit); };
        s->set_address_family(AF_INET);
        s->set_tcp_nodelay(true);
        s->set_socket_options(setListeningSocketOptions);
        s->set_read_timeout(options.readTimeoutSeconds, 0);
        s->set_write_timeout(options.writeTimeoutSeconds, 0);
        s->set_keep_alive_timeout(options.keepAliveSeconds);
        s->set_keep_alive_max_count(options.keepAliveMaxRequests);
        s->set_payload_max_length(options.maxBodyBytes);
        s->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            // The library hands its own, non-const request object to this hook.
            keepOnlyGzip(const_cast<httplib::Request&>(req).headers);
            if (hasRouteFor(req.method))
                return httplib::Server::HandlerResponse::Unhandled;
            // Methods the library does not route: answered here, before any body is read, so the
            // connection is closed afterwards.
            serve(req, res);
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        });
        const auto route = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
        s->Get(kAnyPath, route);
        s->Post(kAnyPath, route);
        s->Put(kAnyPath, route);
        s->Patch(kAnyPath, route);
        s->Delete(kAnyPath, route);
        s->Options(kAnyPath, route);
        s->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            res.status = 500;
            res.headers.clear();
            res.body.clear();
        });
        return s;
    }

    void stopLocked()
    {
        if (!server)
            return;
        server->stop();
        if (listener.joinable())
            listener.join();
        server.reset();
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
    m_impl->stopLocked();
    if (port < 1 || port > 65535) {
        error = "Cannot listen on TCP port " + std::to_string(port) + ": not a valid port number";
        return false;
    }
    auto server = m_impl->makeServer();
    errno = 0;
    if (!server->bind_to_port(m_impl->options.listenAddress, port)) {
        error = "Cannot listen on TCP port " + std::to_string(port) + ": " + errnoText(errno);
        return false;
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    httplib::Server* s = server.get();
    m_impl->listener = std::thread([s, ended] {
        s->listen_after_bind();
        ended->store(true);
    });
    // The library ignores a stop request that comes before its accept loop runs: wait for it.
    while (!s->is_running() && !ended->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ended->load()) {
        m_impl->listener.join();
        error = "Cannot listen on TCP port " + std::to_string(port) + ": the server ended at once";
        return false;
    }
    m_impl->server = std::move(server);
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
    return m_impl->server != nullptr;
}

int HttpServer::port() const
{
    const std::lock_guard lock(m_impl->control);
    return m_impl->port;
}

} // namespace fiscora::client::web
