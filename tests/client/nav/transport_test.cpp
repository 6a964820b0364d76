/*
 * Exercises the invoice service's HTTPS exchange over loopback sockets, mostly against a simulator
 * process that each test starts first with startNavsim. A test then takes a service from
 * newService, adjusts its public settings, arms a simulator fault if it needs one, and makes the
 * call. The outcome is read from the return value and LastResult, and in some tests also from the
 * simulator's request log, the user port's event counter or the trace file. Tests that need the
 * raw reply text call PostXMLRequest directly, and the others go through TokenExchange or
 * ManageInvoice. The certificate file and the time zone are process-wide environment variables, so
 * the tests that change them set them again before they end.
 */
#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "client/nav/trace_file.h"
#include "common/unique_fd.h"
#include "tests/client/nav/nav_test_support.h"
#include "tests/support/plain_http_listener.h"
#include "tests/support/recording_user_port.h"
#include "tools/navsim/test_certificates.h"

namespace fiscora::client::nav {
namespace {

using namespace std::chrono_literals;

// A TCP socket listening on 127.0.0.1 that never accepts: connections complete in the kernel but
// the TLS handshake never gets an answer.
UniqueFd silentListener(int& port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The zeroed structure leaves sin_port at 0, which makes the kernel pick a free port;
    // getsockname below then overwrites the structure with the port really chosen.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The order matters: the port is known only after bind, and connections complete in the kernel
    // only after listen. The first call that fails stops the chain and ends in the exception, so a
    // caller never gets a port that is not listening.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(fd.get(), 16) != 0
        || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen");
    port = ntohs(address.sin_port);
    return fd;
}

// A port on 127.0.0.1 where nothing listens.
int closedPort()
{
    int port = 0;
    // The returned descriptor is an unnamed temporary, so it is destroyed at the end of this
    // statement while the number stays in port.
    silentListener(port); // closed again at once
    return port;
}

// One way for an exchange to fail. The arrange step runs after the service is built and before the
// request is sent, so it can change the simulator, the service's settings or the environment.
struct FailureCase
{
    const char* name;
    std::function<void(test::NavsimTest&, tools::navsim::NavsimProcess&, TInvoiceService&)> arrange;
    int expectedStatus;
};

// The parameter is the connection type, so every TEST_P below runs once per mode and both modes
// must give the same results.
class NavTransport : public test::NavsimTest, public ::testing::WithParamInterface<TConnectionType>
{};

// Where an HTTP reply arrives, its own status is reported, even 204 or a 200 without a body, and
// the call still returns false. Where none arrives (refused, timed out, certificate not accepted),
// the status is 500.
TEST_P(NavTransport, FailuresGiveTheirStatusAnEmptyReplyAndFalse)
{
    startNavsim();
    const fiscora::test::TempDir otherCa;
    const auto otherCaFile = tools::navsim::makeTestCertificates(otherCa.path()).caCertificate;
    int silentPort = 0;
    // Held for the whole test: if this descriptor were closed before the time-out case ran, the
    // connection would be refused at once and no time-out would be tested.
    const UniqueFd silent = silentListener(silentPort);

    const std::vector<FailureCase> cases{
        {"refused connection",
         [](auto&, auto&, TInvoiceService& s) {
             s.ServerUri = "https://127.0.0.1:" + std::to_string(closedPort());
         },
         500},
        {"HTTP 500", [](auto&, auto& sim, auto&) { sim.control("/navsim/fault?kind=http500"); }, 500},
        {"HTTP 204",
         [](auto&, auto& sim, auto&) { sim.control("/navsim/fault?kind=status&status=204"); },
         204},
        {"HTTP 200 with an empty body",
         [](auto&, auto& sim, auto&) { sim.control("/navsim/fault?kind=empty"); },
         200},
        {"reply later than the transfer time-out",
         [](auto&, auto& sim, TInvoiceService& s) {
             // The reply is held back for 30 s against a limit of 1 s, so only the transfer
             // time-out can end this case early.
             sim.control("/navsim/fault?kind=delay&seconds=30");
             s.TransferTimeout = 1;
         },
         500},
        {"connect (TLS handshake) time-out",
         [silentPort](auto&, auto&, TInvoiceService& s) {
             // Here Timeout is shortened and TransferTimeout is left alone, which shows that the
             // handshake is bounded by the connect limit and not by the transfer limit.
             s.ServerUri = "https://127.0.0.1:" + std::to_string(silentPort);
             s.Timeout = 1;
         },
         500},
        {"certificate of an unknown CA",
         [&otherCaFile](auto&, auto&, auto&) { ::setenv("SSL_CERT_FILE", otherCaFile.c_str(), 1); },
         500},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("SSL_CERT_FILE", m_navsim->caFile().c_str(), 1);
        // A new service for each case, together with resetting SSL_CERT_FILE above, keeps one
        // case's address, time-outs or certificate file from leaking into the next.
        TInvoiceService service = newService();
        service.ConnectionType = GetParam();
        c.arrange(*this, *m_navsim, service);
        service.NewRequestId();
        const std::string request = *service.buildTokenExchangeRequest();
        // The text put in beforehand shows that a failed call empties the reply instead of leaving
        // the caller's old content in it.
        std::string reply = "left over";
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(service.PostXMLRequest("tokenExchange", request, reply));
        // Each failure ends within its time-outs (1 s where the case sets one). The bound leaves a
        // loaded machine room and still fails where a time-out is not applied: the held-back reply
        // comes after 30 s, and an unanswered handshake would wait for the 30 s transfer time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
        EXPECT_EQ(service.LastResult.ResponseCode, c.expectedStatus);
        EXPECT_EQ(reply, "");
    }
    ::setenv("SSL_CERT_FILE", m_navsim->caFile().c_str(), 1);
    TInvoiceService service = newService();
    service.ConnectionType = GetParam();
    TExchangeToken token;
    // The certificate file was set back just above because the last case had pointed it at a
    // foreign CA, with which this exchange would fail too.
    EXPECT_TRUE(service.TokenExchange(token)) << "the simulator still answers afterwards";
}

// A plain-HTTP server that would answer 200 with a body: the request must never reach it.
TEST_P(NavTransport, PlainHttpIsNeverSpoken)
{
    startNavsim(); // for the service's settings; the request goes elsewhere
    // The listener has a body ready, so a client that did speak plain HTTP would get a usable
    // answer and the checks below would fail.
    fiscora::test::PlainHttpListener plain("<TokenExchangeResponse/>");
    TInvoiceService service = newService();
    service.ConnectionType = GetParam();
    service.ServerUri = plain.baseUrl();
    service.NewRequestId();
    const std::string request = *service.buildTokenExchangeRequest();
    std::string reply = "left over";
    EXPECT_FALSE(service.PostXMLRequest("tokenExchange", request, reply));
    EXPECT_EQ(service.LastResult.ResponseCode, 500);
    EXPECT_EQ(reply, "");
    // This count is what tells a refusal before sending from a request that went out and then
    // failed; the 500 alone would fit both.
    EXPECT_EQ(plain.requests(), 0);
}

// The base address ends in a slash and the join adds its own, so the doubled slash must reach the
// server as it is. Collapsing it would make the exchange succeed and hide a wrong setting.
TEST_P(NavTransport, UrlIsJoinedWithoutNormalisation)
{
    startNavsim();
    TInvoiceService service = newService();
    service.ConnectionType = GetParam();
    service.ServerUri = m_navsim->baseUri() + "/";
    TExchangeToken token;
    EXPECT_FALSE(service.TokenExchange(token));
    EXPECT_EQ(service.LastResult.ResponseCode, 500); // the simulator knows no "//invoiceService" path
    const auto lines = m_navsim->logLines();
    // One logged line shows that the request did reach the simulator and was sent once. It is an
    // ASSERT because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"path\":\"//invoiceService/tokenExchange\""), std::string::npos) << lines[0];
    EXPECT_EQ(operationUrl("https://h/", "invoiceService", "manageInvoice"),
              "https://h//invoiceService/manageInvoice");
    // Dot segments are kept as well: "a/../b" is not shortened to "b".
    EXPECT_EQ(operationUrl("https://h", "a/../b", "x"), "https://h/a/../b/x");
}

TEST_P(NavTransport, SendsContentTypeAndAcceptAndSucceedsOnlyWith200AndABody)
{
    startNavsim();
    TInvoiceService service = newService();
    service.ConnectionType = GetParam();
    TExchangeToken token;
    ASSERT_TRUE(service.TokenExchange(token));
    EXPECT_EQ(service.LastResult.ResponseCode, 200);
    const auto lines = m_navsim->logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"contentType\":\"application/xml\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"accept\":\"application/xml\""), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(BothModes,
                         NavTransport,
                         ::testing::Values(TConnectionType::WinINet, TConnectionType::WinHTTP),
                         [](const auto& param) {
                             // These strings become the last part of the test names. GoogleTest
                             // requires them to be unique and made of letters, digits or
                             // underscores.
                             return param.param == TConnectionType::WinINet ? std::string("WinINet")
                                                                            : std::string("WinHTTP");
                         });

class NavTransportEvents : public test::NavsimTest
{};

TEST_F(NavTransportEvents, WorkerModeLetsEventsRunOnTheCallingThreadWhileItWaits)
{
    startNavsim();
    fiscora::test::RecordingUserPort port;
    std::vector<std::thread::id> threads;
    // The hook notes which thread each event call runs on, so the loop at the end can show that
    // none came from another thread.
    port.setEventHook([&threads] { threads.push_back(std::this_thread::get_id()); });
    TInvoiceService service = newService(&port);
    m_navsim->control("/navsim/fault?kind=delay&seconds=0.8");
    TExchangeToken token;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(service.TokenExchange(token));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Once before, then after every 100 ms slice of waiting: the reply held back for 0.8 s gives
    // at least seven slices, and however long the exchange took, no more slices than 100 ms fit
    // into it (a loop that does not wait would call thousands of times).
    EXPECT_GE(port.processEventsCalls(), 1 + 7);
    // For example, an exchange that took 850 ms allows at most 2 + 8 = 10 calls, while the lower
    // bound above asks for 8.
    EXPECT_LE(port.processEventsCalls(), 2 + took.count() / 100) << took.count() << " ms";
    for (const auto id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

// The reply is held back for 0.5 s, long enough for several 100 ms slices, yet exactly one event
// call is expected because the calling thread itself is busy with the exchange.
TEST_F(NavTransportEvents, CallingThreadModeLetsEventsRunOnlyBeforeTheExchange)
{
    startNavsim();
    fiscora::test::RecordingUserPort port;
    TInvoiceService service = newService(&port);
    service.ConnectionType = connectionTypeFromSetting(1);
    m_navsim->control("/navsim/fault?kind=delay&seconds=0.5");
    TExchangeToken token;
    EXPECT_TRUE(service.TokenExchange(token));
    EXPECT_EQ(port.processEventsCalls(), 1);
    EXPECT_EQ(connectionTypeDisplayName(service.ConnectionType), "Microsoft Windows HTTP Services (WinHTTP)");
    EXPECT_EQ(connectionTypeDisplayName(connectionTypeFromSetting(0)),
              "Microsoft Windows Internet (WinINet)");
}

class NavTrace : public test::NavsimTest
{};

TEST_F(NavTrace, RecordsHaveTheLayoutAndNeverTheHash)
{
    const char* savedZone = std::getenv("TZ");
    ::setenv("TZ", "FSC-03", 1); // three hours east of UTC, so local and UTC differ
    ::tzset();
    startNavsim();
    TInvoiceService service = newService();
    service.Trace = true;
    TExchangeToken token;
    ASSERT_TRUE(service.TokenExchange(token));
    // Copied now because the next call on the same service replaces LastResult.
    const std::string firstRequest = service.LastResult.RequestXml;
    const std::string firstReply = service.LastResult.ReplyXml;
    // The second exchange fails on purpose, so that the trace also holds a record with an empty
    // reply and a status other than 200.
    m_navsim->control("/navsim/fault?kind=http500");
    std::string transactionId;
    EXPECT_FALSE(service.ManageInvoice(token, "CREATE", "<Invoice/>", transactionId));
    const std::string secondRequest = service.LastResult.RequestXml;

    const std::string trace = fiscora::test::readFile(m_dir / "Fiscora.log");
    const std::regex stamp(R"(\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) - )");
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), stamp); it != std::sregex_iterator();
         ++it) {
        const auto local = parseStoreTimestamp((*it)[1].str());
        ASSERT_TRUE(local);
        // Trace times are local. A stamp of 15:00 minus 3 h is 12:00 UTC, close to now; had UTC
        // been written, the difference would be about three hours and break the 30 s limit.
        const auto difference = *local - std::chrono::hours(3) - nowUtc();
        EXPECT_LT(std::chrono::abs(difference), 30s) << (*it)[1].str();
    }
    // With every time replaced by "T", the rest of the file can be compared exactly, including the
    // CRLF line ends.
    const std::string normalised = std::regex_replace(trace, stamp, "[T - ");
    const auto record = [](const std::string& request, const std::string& reply, int code) {
        return "------------- [T - Request] -------------\r\n" + maskPasswordHash(request)
               + "\r\n------------- [T - Response] -------------\r\n" + reply
               + "\r\n------------- [T - ResponseCode] -------------\r\n" + std::to_string(code) + "\r\n";
    };
    // Equality over the whole file also proves that the second record is appended after the first
    // and that nothing else is written between or after them.
    EXPECT_EQ(normalised, record(firstRequest, firstReply, 200) + record(secondRequest, "", 500));
    EXPECT_EQ(trace.find(service.PasswordHash), std::string::npos);
    EXPECT_NE(firstRequest.find(service.PasswordHash), std::string::npos); // the wire form is unchanged

    if (savedZone != nullptr)
        ::setenv("TZ", savedZone, 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// Tracing must not affect the exchange: with a folder that does not exist, the call still succeeds
// with 200, and the folder is not created on the way.
TEST_F(NavTrace, UnwritableTraceFolderChangesNothing)
{
    startNavsim();
    TInvoiceService service = newService();
    service.Trace = true;
    service.TraceFolder = m_dir / "missing" / "folder";
    TExchangeToken token;
    EXPECT_TRUE(service.TokenExchange(token));
    EXPECT_EQ(service.LastResult.ResponseCode, 200);
    EXPECT_FALSE(std::filesystem::exists(service.TraceFolder));
}

} // namespace
} // namespace fiscora::client::nav
