// The HTTP layer of the status web service under requests a browser would not send: without a
// length, too large, too many headers, too slow, many at once. Raw sockets, because the headers
// themselves are the point.

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/web/http_request_reader.h"
#include "client/web/http_server.h"
#include "common/base64.h"
#include "common/unique_fd.h"
#include "tests/client/web/web_fixture.h"

namespace fiscora::client::web::test {
namespace {

UniqueFd connectTo(int port)
{
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        ADD_FAILURE() << "cannot connect to port " << port;
    // A safety net against a hanging test, not a measurement: a server that stops reading without
    // closing the connection makes a send fail after it, as a server that never answers makes a
    // receive fail.
    timeval patience{30, 0};
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
    return sock;
}

/// Everything the server sends until it closes the connection.
std::string readToEnd(int fd)
{
    std::string reply;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0)
            return reply;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
}

/// Sends `request`, says that nothing more comes, and returns the whole answer.
std::string exchange(int port, std::string_view request)
{
    const UniqueFd sock = connectTo(port);
    EXPECT_TRUE(writeAll(sock.get(), request));
    ::shutdown(sock.get(), SHUT_WR);
    return readToEnd(sock.get());
}

int statusOf(std::string_view answer)
{
    if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12)
        return 0;
    return std::stoi(std::string(answer.substr(9, 3)));
}

std::string bodyOf(std::string_view answer)
{
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string_view::npos ? std::string{} : std::string(answer.substr(end + 4));
}

std::string basic(std::string_view user, std::string_view password)
{
    return "Basic " + base64Encode(std::string(user) + ":" + std::string(password));
}

std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class HttpLimits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fx.insertInvoice({.invoiceNumber = "SZ-1", .transactionId = "TX1", .queryStatus = "DONE"});
        fx.startService();
    }

    std::string queryAuthorization() const
    {
        return basic(WebFixture::kQueryUser, WebFixture::kQueryPassword);
    }

    /// The service still answers an ordinary request.
    void expectStillServing()
    {
        const std::string answer = exchange(fx.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(statusOf(answer), 302) << answer;
    }

    WebFixture fx;
};

TEST_F(HttpLimits, RequestWithoutLengthHasNoBodyAndGetsItsOrdinaryAnswer)
{
    struct Case
    {
        const char* name;
        const char* method;
        const char* contentType; // empty: no Content-Type header
        bool json;
    };

    const Case cases[] = {
        {"POST with parameters in the query string", "POST", "", true},
        {"POST declaring a form body it does not send", "POST", "application/x-www-form-urlencoded", true},
        {"PUT is not the JSON query", "PUT", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string request =
            std::string(c.method)
            + " /queryInvoice?taxNumber=12345678&invoiceNumber=SZ-1 HTTP/1.1\r\nHost: x\r\nAuthorization: "
            + queryAuthorization() + "\r\n";
        if (*c.contentType != '\0')
            request += "Content-Type: " + std::string(c.contentType) + "\r\n";
        request += "Connection: close\r\n\r\n";
        const std::string answer = exchange(fx.port(), request);
        ASSERT_EQ(statusOf(answer), 200) << answer;
        if (c.json) {
            EXPECT_NE(answer.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << answer;
            EXPECT_TRUE(bodyOf(answer).starts_with("{\"invoice\":{\"id\":1, \"tax_number\":\"12345678\""))
                << answer;
        } else {
            EXPECT_NE(answer.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << answer;
            EXPECT_EQ(bodyOf(answer), "");
        }
    }
}

TEST_F(HttpLimits, AbusiveRequestsAreRefusedBeforeTheyAreRead)
{
    std::string manyHeaders = "GET /query HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 200; ++i)
        manyHeaders += "X-Filler-" + std::to_string(i) + ": a\r\n";

    struct Case
    {
        const char* name;
        std::string request; // sent as it is, then the sending side is closed
        int status;
    };

    const Case cases[] = {
        {"200 header lines", manyHeaders + "\r\n", 431},
        {"one header line of 20 KiB",
         "GET /query HTTP/1.1\r\nX-Big: " + std::string(20 * 1024, 'a') + "\r\n\r\n",
         431},
        {"a target of 10 KiB", "GET /" + std::string(10 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 414},
        // 8 KiB + 1 before a bare LF: the line end is not part of the line's limit.
        {"a request line one byte too long, ended by LF alone",
         "GET /" + std::string(8 * 1024 + 1 - 14, 'a') + " HTTP/1.1\n\n",
         414},
        // Only the head is sent: an answer at all shows that the body was not waited for.
        {"100 MB announced", "POST /queryInvoice HTTP/1.1\r\nContent-Length: 104857600\r\n\r\n", 413},
        {"a chunk of 100 MB announced",
         "POST /queryInvoice HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n6400000\r\nabc",
         413},
        {"chunks adding up past the limit",
         "POST /queryInvoice HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n8000\r\n"
             + std::string(0x8000, 'a') + "\r\n8000\r\n" + std::string(0x8000, 'a') + "\r\n1\r\n",
         413},
        {"a length that does not fit",
         "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         413},
        {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"a transfer coding not understood", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"not a request line", "hello\r\n\r\n", 400},
        {"folded header line", "GET / HTTP/1.1\r\nX-A: 1\r\n continued\r\n\r\n", 400},
        {"another protocol version", "GET / HTTP/2.0\r\n\r\n", 505},
        {"the head cut short", "GET /query HTTP/1.1\r\nHost: x\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = exchange(fx.port(), c.request);
        EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 200);
        if (c.status != 0) {
            EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
            EXPECT_EQ(bodyOf(answer), "");
        }
    }
    expectStillServing();
}

// Parallel chunked uploads of 100 MB without credentials: each is refused once it passes the
// body limit, the senders cannot push more than the socket buffers hold, and the server's
// memory stays where it was.
TEST_F(HttpLimits, ParallelHugeChunkedUploadsKeepMemoryFlat)
{
    constexpr int kSenders = 8;
    constexpr std::size_t kUpload = 100u * 1024 * 1024;
    const std::size_t before = residentBytes();
    std::vector<std::size_t> sent(kSenders, 0);
    std::vector<int> statuses(kSenders, 0);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            const UniqueFd sock = connectTo(fx.port());
            std::string head = "POST /queryInvoice HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
            if (!writeAll(sock.get(), head))
                return;
            const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
            while (sent[s] < kUpload) {
                const ssize_t n = ::send(sock.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent[s] += static_cast<std::size_t>(n);
            }
            ::shutdown(sock.get(), SHUT_WR);
            statuses[s] = statusOf(readToEnd(sock.get()));
        });
    }
    for (auto& t : senders)
        t.join();
    const std::size_t after = residentBytes();
    for (int s = 0; s < kSenders; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(statuses[s], 413);
        EXPECT_LT(sent[s], kUpload / 4) << "the server read the upload instead of refusing it";
    }
    EXPECT_LT(after, before + 32u * 1024 * 1024) << "before " << before << " after " << after;
    expectStillServing();
}

// Two hundred clients that open a connection and then go quiet in the middle of their request
// hold no server thread: a new client is answered while every one of them is still connected.
TEST_F(HttpLimits, SilentClientsDoNotKeepNewOnesWaiting)
{
    std::vector<UniqueFd> silent;
    for (int i = 0; i < 200; ++i) {
        silent.push_back(connectTo(fx.port()));
        ASSERT_TRUE(writeAll(silent.back().get(), "GET /query HTTP/1.1\r\nHost: x\r\n"));
    }
    for (int i = 0; i < 5; ++i) {
        const HttpReply reply = fx.get("/query");
        ASSERT_FALSE(reply.transportFailed) << reply.transportError;
        EXPECT_EQ(reply.status, 200);
    }
    int open = 0;
    for (const UniqueFd& sock : silent) {
        char byte = 0;
        const ssize_t got = ::recv(sock.get(), &byte, 1, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            ++open;
    }
    EXPECT_EQ(open, 200) << "the new client was answered only after silent ones were dropped";
}

TEST(HttpServerLimits, SlowRequestTimesOutAndKeepAliveEndsAfterItsLimit)
{
    WebServerOptions options;
    options.listenAddress = "127.0.0.1";
    options.readTimeoutSeconds = 1;
    options.keepAliveMaxRequests = 3;
    HttpServer server(
        [](const WebRequest& request) {
            WebResponse response;
            response.body = request.method + request.path;
            return response;
        },
        options);
    std::string error;
    ASSERT_TRUE(server.start(freeLoopbackPort(), error)) << error;

    // A head that never ends: 408 once the request time is up, then the connection closes.
    {
        const UniqueFd sock = connectTo(server.port());
        ASSERT_TRUE(writeAll(sock.get(), "GET /a HTTP/1.1\r\nHost: x\r\n"));
        EXPECT_EQ(statusOf(readToEnd(sock.get())), 408);
    }
    // Three requests sent back to back on one connection: all answered, in order, the third
    // with the end of the connection.
    {
        const UniqueFd sock = connectTo(server.port());
        std::string requests;
        for (const char* path : {"/1", "/2", "/3", "/4"})
            requests += "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_TRUE(writeAll(sock.get(), requests));
        const std::string answers = readToEnd(sock.get());
        const std::size_t first = answers.find("GET/1");
        const std::size_t second = answers.find("GET/2");
        const std::size_t third = answers.find("GET/3");
        ASSERT_NE(third, std::string::npos) << answers;
        EXPECT_LT(first, second);
        EXPECT_LT(second, third);
        EXPECT_EQ(answers.find("GET/4"), std::string::npos);
        EXPECT_EQ(answers.find("Connection: close"), answers.rfind("Connection: ")) << answers;
    }
}

// The reader fed one byte at a time gives the same requests as fed at once.
TEST(HttpRequestReader, BytewiseFeedingGivesTheSameRequests)
{
    const std::string stream =
        "POST /a%20b?x=1 HTTP/1.1\r\nContent-Type: t\r\nContent-Length: 3\r\n\r\nabc"
        "PUT /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2;ext=1\r\nde\r\n1\r\nf\r\n0\r\n"
        "X-Trailer: 1\r\n\r\n"
        "GET / HTTP/1.0\r\n\r\n";
    for (const bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "byte by byte" : "at once");
        HttpRequestReader reader;
        std::vector<ReceivedRequest> got;
        const auto collect = [&](HttpRequestReader::State state) {
            while (state == HttpRequestReader::State::Complete) {
                got.push_back(reader.take());
                state = reader.feed({});
            }
            EXPECT_NE(state, HttpRequestReader::State::Refused);
        };
        if (bytewise) {
            for (const char c : stream)
                collect(reader.feed(std::string_view(&c, 1)));
        } else {
            collect(reader.feed(stream));
        }
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].request.path, "/a b");
        EXPECT_EQ(got[0].request.queryString, "x=1");
        EXPECT_EQ(got[0].request.contentType, "t");
        EXPECT_EQ(got[0].request.body, "abc");
        EXPECT_TRUE(got[0].keepAlive);
        EXPECT_EQ(got[1].request.method, "PUT");
        EXPECT_EQ(got[1].request.body, "def");
        EXPECT_EQ(got[2].request.path, "/");
        EXPECT_FALSE(got[2].keepAlive);
        EXPECT_TRUE(reader.idle());
    }
}

} // namespace
} // namespace fiscora::client::web::test
