#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "client/web/web_message.h"

namespace fiscora::client::web {

/// Limits and the listening address of the HTTP layer. Every limit bounds what one client on the
/// network can hold of the server: memory, connections, threads and time.
struct WebServerOptions
{
    /// The service is for people and the invoicing program on the local network: it listens on
    /// all local IPv4 addresses unless told otherwise (tests use "127.0.0.1").
    std::string listenAddress = "0.0.0.0";
    /// Connections held open at once. Waiting connections cost no thread; when the limit is
    /// reached, the connection that has waited longest for its request is dropped for a new one.
    std::size_t maxConnections = 512;
    /// Threads that run the request handler; requests beyond wait for a free one.
    std::size_t handlerThreads = 4;
    /// A request whose Content-Length is larger is refused with 413 before its body is read; a
    /// chunked body is refused as soon as it grows past it.
    std::size_t maxBodyBytes = 64 * 1024;
    /// Request line, and request line with all header lines together.
    std::size_t maxRequestLineBytes = 8 * 1024;
    std::size_t maxHeadBytes = 16 * 1024;
    std::size_t maxHeaderCount = 64;
    /// Time a client has for one whole request, from its first byte (and for the first byte after
    /// connecting); a client too slow gets 408 and is disconnected.
    int readTimeoutSeconds = 5;
    /// Time an answer may wait for the client to take more of it.
    int writeTimeoutSeconds = 5;
    /// Idle time a connection is kept open for the next request.
    int keepAliveSeconds = 1;
    /// Requests served on one connection before it is closed.
    std::size_t keepAliveMaxRequests = 100;
};

using RequestHandler = std::function<WebResponse(const WebRequest&)>;

/// A small HTTP/1.1 server that hands every request to one handler. One thread waits on every
/// connection at once and reads and writes without blocking; complete requests go to a small
/// pool of handler threads. All methods are thread-safe; `stop` and the destructor wait for the
/// handlers running, so they must not be called while holding a lock that the handler takes.
class HttpServer
{
public:
    explicit HttpServer(RequestHandler handler, WebServerOptions options = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// Binds the port and starts listening. When the port cannot be bound the server stays
    /// stopped, `error` receives the reason and the result is false. A server that listens
    /// already is stopped first.
    bool start(int port, std::string& error);

    /// Stops listening, drops every connection and waits for the handlers running. Does nothing
    /// when stopped.
    void stop();

    bool isListening() const;

    /// The port listened on; 0 while stopped.
    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// The bytes of one answer: status line, headers, and the body unless `headRequest`. The body is
/// gzip-compressed when `gzip` and it is large enough to gain from it.
std::string serializeResponse(const WebResponse& response, bool headRequest, bool keepAlive, bool gzip);

} // namespace fiscora::client::web
