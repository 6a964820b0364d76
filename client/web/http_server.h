#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "client/web/web_message.h"

namespace fiscora::client::web {

/// Limits and the listening address of the HTTP layer.
struct WebServerOptions
{
    /// The service is for people and the invoicing program on the local network: it listens on
    /// all local IPv4 addresses unless told otherwise (tests use "127.0.0.1").
    std::string listenAddress = "0.0.0.0";
    /// Connections served at once, each on its own thread; further ones wait to be accepted.
    std::size_t maxConnections = 64;
    /// Larger request bodies are refused with 413 before the handler runs. Form bodies are
    /// further limited to 8 KiB and request lines and header lines to 8 KiB by the HTTP layer.
    std::size_t maxBodyBytes = 64 * 1024;
    int readTimeoutSeconds = 5;
    int writeTimeoutSeconds = 5;
    /// Idle time a connection is kept open for the next request. Stopping the server waits for
    /// idle connections at most this long.
    int keepAliveSeconds = 1;
    std::size_t keepAliveMaxRequests = 100;
};

using RequestHandler = std::function<WebResponse(const WebRequest&)>;

/// A small HTTP/1.1 server that hands every request to one handler: a listening thread accepts
/// connections and serves each on a thread of its own. All methods are thread-safe; `stop` and
/// the destructor wait for the connections being served, so they must not be called while
/// holding a lock that the handler takes.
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

    /// Stops listening and waits for the connections being served. Does nothing when stopped.
    void stop();

    bool isListening() const;

    /// The port listened on; 0 while stopped.
    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace fiscora::client::web
