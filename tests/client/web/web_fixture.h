#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/store/tdm_main.h"
#include "client/web/status_web_service.h"
#include "tests/support/recording_user_port.h"
#include "tests/support/temp_dir.h"

namespace fiscora::client::web::test {

/// What a real HTTP client saw: status, reason phrase, headers (names lower-case, first value)
/// and the body bytes.
struct HttpReply
{
    long status = 0;
    std::string reason;
    std::map<std::string, std::string> headers;
    std::string body;
    bool transportFailed = false;
    std::string transportError;

    bool hasHeader(std::string_view name) const { return headers.count(std::string(name)) != 0; }

    std::string header(std::string_view name) const;
};

struct HttpCall
{
    std::string method = "GET";
    std::string target = "/";                   // path and query string
    std::optional<std::string> user{};          // Basic credentials when set
    std::optional<std::string> password{};      // (empty when only the user is set)
    std::optional<std::string> authorization{}; // a raw Authorization header instead
    std::optional<std::string> body{};
    std::string contentType = "application/x-www-form-urlencoded";
};

/// Sends one request with libcurl to 127.0.0.1:port, on a fresh connection.
HttpReply httpCall(int port, const HttpCall& call);

/// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

/// One `files` row for a fixture; unset optionals are stored as NULL.
struct InvoiceRow
{
    std::string taxNumber = "12345678";
    std::string invoiceNumber;
    std::optional<std::string> sendTimestamp{};
    std::optional<std::string> sendStatus{};
    std::optional<std::string> transactionId{};
    std::optional<std::string> queryTimestamp{};
    std::optional<std::string> queryStatus{};
    std::optional<std::string> queryReplyXml{};
    std::optional<std::int64_t> warning{};
};

/// A program folder with an open store, the settings of the web service and the service itself,
/// listening on 127.0.0.1 only.
class WebFixture
{
public:
    static constexpr std::string_view kPageUser = "webadmin";
    static constexpr std::string_view kPagePassword = "titkos";
    static constexpr std::string_view kQueryUser = "szamlazo";
    static constexpr std::string_view kQueryPassword = "lekerd3z4";

    WebFixture();
    ~WebFixture();

    store::TdmMain& dm() { return *m_dm; }

    fiscora::test::RecordingUserPort& userPort() { return m_port; }

    StatusWebService& service() { return *m_service; }

    /// Turns the service on at a free port and applies the settings; fails the test when the
    /// service does not listen afterwards.
    void startService();

    int port() const { return m_service->port(); }

    std::int64_t insertInvoice(const InvoiceRow& row);

    /// Writes a setting's raw str_value, bypassing sealing and the cache (which is cleared).
    void writeRawSetting(std::string_view name, std::string_view storedValue);

    HttpReply get(std::string_view target, bool withPageCredentials = true);
    HttpReply postQuery(std::string_view body, bool withQueryCredentials = true);

private:
    fiscora::test::TempDir m_dir;
    fiscora::test::RecordingUserPort m_port;
    std::unique_ptr<store::TdmMain> m_dm;
    std::unique_ptr<StatusWebService> m_service;
};

/// `sh -c` with the output captured; the exit status goes to `status`.
std::string runCommand(const std::string& command, int& status);

} // namespace fiscora::client::web::test
