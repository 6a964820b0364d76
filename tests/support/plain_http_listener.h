#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "common/unique_fd.h"

namespace fiscora::test {

/// A plain-HTTP server on 127.0.0.1 (no TLS) that answers every request with 200 and a body. Tests
/// of https-only rules point a client at it: a client that refuses plain HTTP never reaches it, one
/// that does not gets a reply that looks like success. Stops with the object.
class PlainHttpListener
{
public:
    explicit PlainHttpListener(std::string body);
    ~PlainHttpListener();
    PlainHttpListener(const PlainHttpListener&) = delete;
    PlainHttpListener& operator=(const PlainHttpListener&) = delete;

    int port() const { return m_port; }

    /// "http://127.0.0.1:PORT"
    std::string baseUrl() const;

    /// How many complete requests arrived and were answered.
    int requests() const { return m_requests; }

private:
    void serve();
    void answer(int connection);

    std::string m_body;
    UniqueFd m_listen;
    UniqueFd m_stopRead;
    UniqueFd m_stopWrite;
    int m_port = 0;
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

} // namespace fiscora::test
