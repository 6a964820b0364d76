/*
 * Serves a fixed body over plain HTTP on a loopback port from one background thread. The
 * constructor opens the socket and a stop pipe and then starts the thread; `serve` waits on both
 * and hands connections to `answer`, one after the other. The destructor closes the pipe's writing
 * end to end the loop and joins the thread.
 */
#include "tests/support/plain_http_listener.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace fiscora::test {
namespace {

// The value of a Content-Length header in `head`, 0 when there is none.
std::size_t contentLength(std::string_view head)
{
    std::string lower(head);
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // The leading line break keeps names that merely end in content-length from matching. The
    // needle is 17 characters long, hence the offset below; strtoul skips the blank before the
    // number.
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return 0;
    return std::strtoul(lower.c_str() + at + 17, nullptr, 10);
}

} // namespace

PlainHttpListener::PlainHttpListener(std::string body)
    : m_body(std::move(body))
{
    m_listen.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays zero, so the system picks a free one; getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!m_listen.valid()
        || ::bind(m_listen.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listen.get(), 16) != 0
        || ::getsockname(m_listen.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    m_stopRead.reset(pipeEnds[0]);
    m_stopWrite.reset(pipeEnds[1]);
    // Started last, since the thread uses the sockets and the pipe set up above.
    m_thread = std::thread([this] { serve(); });
}

PlainHttpListener::~PlainHttpListener()
{
    m_stopWrite.reset(); // the reading end sees end of file
    m_thread.join();
}

std::string PlainHttpListener::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void PlainHttpListener::serve()
{
    for (;;) {
        pollfd entries[2] = {{m_listen.get(), POLLIN, 0}, {m_stopRead.get(), POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0)
            continue;
        // Checked before accepting, so a waiting connection cannot delay the stop.
        if (entries[1].revents != 0)
            return;
        const UniqueFd connection(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.valid())
            answer(connection.get());
    }
}

// Reads until head and body are complete, then replies and counts. A client that closes early or
// stays silent for five seconds gets no reply and is not counted.
void PlainHttpListener::answer(int connection)
{
    std::string received;
    char buffer[4096];
    std::size_t headEnd = std::string::npos;
    for (;;) {
        pollfd entry{connection, POLLIN, 0};
        if (::poll(&entry, 1, 5000) <= 0)
            return;
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        received.append(buffer, static_cast<std::size_t>(got));
        if (headEnd == std::string::npos)
            headEnd = received.find("\r\n\r\n");
        // With a head of 100 bytes and a Content-Length of 20, the request is complete at 124
        // bytes: head, blank line, body.
        if (headEnd != std::string::npos
            && received.size() >= headEnd + 4 + contentLength(std::string_view(received).substr(0, headEnd)))
            break;
    }
    // Counted before sending, so a client that holds its reply finds it already counted.
    ++m_requests;
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: "
                              + std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
    std::string_view rest = reply;
    while (!rest.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error result; a SIGPIPE would by default end
        // the test process.
        const ssize_t sent = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
}

} // namespace fiscora::test
