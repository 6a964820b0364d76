#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/navsim/test_certificates.h"

namespace fiscora::client::alert::test {

/// One mail or webhook request as the receiver wrote it: its header lines ("FROM", "SUBJECT",
/// "SIGNATURE", ...) and its decoded body.
struct Received
{
    std::map<std::string, std::string> fields;
    std::string body;
};

/// A receiver of alert_receivers.py started by the test on 127.0.0.1: an SMTP server (STARTTLS or
/// TLS from the start, AUTH required) or an HTTPS webhook that checks the signature. It ends with
/// the object, and by itself when the test dies (its standard input closes).
class ReceiverProcess
{
public:
    struct Options
    {
        std::string mode{};          // "smtp" or "webhook"
        std::filesystem::path out{}; // where received items are written
        tools::navsim::TestCertificates certificates{};
        int port = 0;             // 0: a free one
        std::string password{};   // smtp: the password of user "alerts"
        bool implicitTls = false; // smtp: TLS from the first byte
        std::string secret{};     // webhook: the shared secret
        int failFirst = 0;        // webhook: answer 503 to this many requests first
    };

    explicit ReceiverProcess(Options options);
    ~ReceiverProcess();
    ReceiverProcess(const ReceiverProcess&) = delete;
    ReceiverProcess& operator=(const ReceiverProcess&) = delete;

    int port() const { return m_port; }

    /// Ends the receiver (the port is free again afterwards).
    void stop();

private:
    int m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
};

/// Everything received in `out`, in order of arrival.
std::vector<Received> receivedIn(const std::filesystem::path& out);

/// Waits until `out` holds at least `count` items or `limit` passes; what it holds then.
std::vector<Received>
waitForReceived(const std::filesystem::path& out, std::size_t count, std::chrono::seconds limit);

} // namespace fiscora::client::alert::test
