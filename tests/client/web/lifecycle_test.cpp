// Starting, stopping and moving the service by its settings, and serving while the store is
// being written.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "client/store/sqlite_db.h"
#include "common/unique_fd.h"
#include "tests/client/web/web_fixture.h"

namespace fiscora::client::web::test {
namespace {

bool answersOn(int port)
{
    HttpCall call;
    call.target = "/";
    const HttpReply reply = httpCall(port, call);
    return !reply.transportFailed && reply.status == 302;
}

std::size_t rowCount(std::string_view page)
{
    std::size_t count = 0;
    for (std::size_t at = page.find("<tr>"); at != std::string_view::npos; at = page.find("<tr>", at + 1))
        ++count;
    return count;
}

/// A socket that holds a loopback port, as another program would.
UniqueFd occupyPort(int port)
{
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(sock.get(), 1) != 0)
        ADD_FAILURE() << "cannot occupy port " << port;
    return sock;
}

TEST(WebServiceLifecycle, StartsStopsAndMovesAsTheSettingsSay)
{
    WebFixture fx;
    StatusWebService& service = fx.service();
    // Off by default: applying the settings of a new store leaves it stopped.
    EXPECT_TRUE(service.ApplyWebServerSettings());
    EXPECT_FALSE(service.isListening());

    const int first = freeLoopbackPort();
    fx.dm().setWebServerPort(first);
    fx.dm().setWebServerEnabled(true);
    ASSERT_TRUE(service.ApplyWebServerSettings());
    EXPECT_EQ(service.port(), first);
    EXPECT_TRUE(answersOn(first));

    // Applying unchanged settings keeps the server as it is.
    EXPECT_TRUE(service.ApplyWebServerSettings());
    EXPECT_TRUE(answersOn(first));

    // A new port takes effect at once: the old one is given up.
    const int second = freeLoopbackPort();
    fx.dm().setWebServerPort(second);
    ASSERT_TRUE(service.ApplyWebServerSettings());
    EXPECT_EQ(service.port(), second);
    EXPECT_TRUE(answersOn(second));
    EXPECT_FALSE(answersOn(first));

    fx.dm().setWebServerEnabled(false);
    EXPECT_TRUE(service.ApplyWebServerSettings());
    EXPECT_FALSE(service.isListening());
    EXPECT_FALSE(answersOn(second));
    EXPECT_TRUE(fx.userPort().messages().empty());
}

TEST(WebServiceLifecycle, PortThatCannotBeBoundIsShownAndTheClientGoesOn)
{
    WebFixture fx;
    StatusWebService& service = fx.service();
    const int busy = freeLoopbackPort();
    const UniqueFd holder = occupyPort(busy);
    fx.dm().setWebServerPort(busy);
    fx.dm().setWebServerEnabled(true);
    EXPECT_FALSE(service.ApplyWebServerSettings());
    EXPECT_FALSE(service.isListening());
    auto messages = fx.userPort().messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Fiscora - Kovex Kft.");
    EXPECT_EQ(messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(messages[0].text,
              std::string("Nem sikerült figyelni a TCP porton: ") + std::to_string(busy)
                  + ": Address already in use");

    // A running server moved to a busy port stops and stays stopped.
    fx.dm().setWebServerPort(freeLoopbackPort());
    ASSERT_TRUE(service.ApplyWebServerSettings());
    fx.dm().setWebServerPort(busy);
    EXPECT_FALSE(service.ApplyWebServerSettings());
    EXPECT_FALSE(service.isListening());

    // Once the settings name a usable port, the next apply starts it.
    const int usable = freeLoopbackPort();
    fx.dm().setWebServerPort(usable);
    EXPECT_TRUE(service.ApplyWebServerSettings());
    EXPECT_TRUE(answersOn(usable));

    fx.userPort().clear();
    fx.dm().setWebServerPort(0);
    EXPECT_FALSE(service.ApplyWebServerSettings());
    messages = fx.userPort().messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              std::string("Nem sikerült figyelni a TCP porton: ") + "0: not a valid port number");
}

TEST(WebServiceLifecycle, StopsPromptlyWithAnIdleConnectionOpen)
{
    WebFixture fx;
    fx.startService();
    // A client that keeps its connection open after one request.
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(fx.port()));
    ASSERT_EQ(::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(writeAll(sock.get(), request));
    char buffer[256];
    ASSERT_GT(::recv(sock.get(), buffer, sizeof(buffer), 0), 0);

    // Bounded by the keep-alive time-out (1 s), not by the client, which never closes: a stop that
    // waits for the client does not end before the connection is closed below. The 20 s leave a
    // loaded machine room.
    auto stopped = std::async(std::launch::async, [&fx] { fx.service().stop(); });
    const bool promptly = stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!promptly)
        ::shutdown(sock.get(), SHUT_RDWR); // lets a stop that waits for the client end after all
    stopped.get();
    EXPECT_TRUE(promptly) << "the service waited for the idle client to close its connection";
    EXPECT_FALSE(fx.service().isListening());
}

// Clients read the page and the JSON answer while another thread writes the store, as the
// timer tick does: every request is answered in full and nothing deadlocks.
TEST(WebServiceLifecycle, ServesWhileAnotherThreadWritesTheStore)
{
    WebFixture fx;
    for (int i = 0; i < 50; ++i)
        fx.insertInvoice(
            {.invoiceNumber = "SZ-" + std::to_string(i), .sendTimestamp = "2018-07-01 10:00:00.000"});
    fx.startService();

    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        int round = 0;
        while (!stop) {
            const auto guard = fx.dm().lock();
            store::Transaction tx(fx.dm().db());
            fx.dm()
                .db()
                .prepare("update files set query_status = :s, query_timestamp = strftime('%Y-%m-%d "
                         "%H:%M:%f','now'), "
                         "query_reply_xml = :x where id = :id")
                .bindText(":s", round % 2 != 0 ? "DONE" : "PROCESSING")
                .bindText(":x", "<r>" + std::to_string(round) + "</r>")
                .bindInt(":id", 1 + round % 50)
                .execute();
            tx.commit();
            ++round;
            ++writes;
        }
    });
    std::atomic<int> failures{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < 25; ++i) {
                const HttpReply reply =
                    c % 2 == 0 ? fx.get("/query")
                               : fx.postQuery("taxNumber=12345678&invoiceNumber=SZ-" + std::to_string(i));
                const bool complete =
                    c % 2 == 0
                        ? rowCount(reply.body) == 51 && reply.body.ends_with("</tbody></table></body></html>")
                        : reply.body.ends_with("}}");
                if (reply.transportFailed || reply.status != 200 || !complete) {
                    ++failures;
                    ADD_FAILURE() << "client " << c << " request " << i << ": " << reply.transportError << " "
                                  << reply.status << " " << reply.body.size() << " "
                                  << reply.body.substr(0, 200);
                }
                ++answered;
            }
        });
    }
    for (auto& t : clients)
        t.join();
    stop = true;
    writer.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(answered.load(), 100);
    EXPECT_GT(writes.load(), 0);
}

} // namespace
} // namespace fiscora::client::web::test
