/*
 * Runs the real web service over a temporary store and speaks to it through libcurl on the
 * loopback address. The constructor opens the store, sets both pairs of credentials and builds the
 * service, which does not listen yet. startService() picks a port and starts it; get() and
 * postQuery() then build an HttpCall for that port and hand it to httpCall(), which blocks until
 * the reply is complete or has failed. Rows and raw settings are written straight to the store,
 * without passing through HTTP.
 */
#include "tests/client/web/web_fixture.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "client/store/sqlite_db.h"
#include "common/text_codec.h"
#include "common/unique_fd.h"
#include "tests/support/files_row.h"

namespace fiscora::client::web::test {

namespace {

// Lets a unique_ptr own the handle, so httpCall() frees it on the failure return as well.
struct CurlDeleter
{
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct SlistDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl may deliver one body in several pieces, so each is appended by length. Returning
// anything but the full byte count would make libcurl abort the transfer.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Called once for each header line, line end included; the data has no terminating zero. The blank
// line that closes the headers matches neither branch and is ignored.
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* reply = static_cast<HttpReply*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
        // Status line: "HTTP/1.1 401 Unauthorized"
        const std::size_t first = line.find(' ');
        // In "HTTP/1.1 401 Unauthorized" the blanks are at 8 and 12, so the reason starts at 13. A
        // status line without a second blank leaves the reason empty.
        const std::size_t second = line.find(' ', first + 1);
        reply->reason = second == std::string_view::npos ? "" : std::string(line.substr(second + 1));
        // A further status line begins another response in the same transfer, such as after an
        // interim one, so the headers gathered before it are dropped.
        reply->headers.clear();
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        const std::string name = asciiLower(line.substr(0, colon));
        // emplace() does not overwrite, which is what keeps the first value of a repeated header.
        reply->headers.emplace(name, std::string(trimBlanks(line.substr(colon + 1))));
    }
    return size * count;
}

} // namespace

std::string HttpReply::header(std::string_view name) const
{
    // Names are stored in lower case, so the caller must pass them that way; an absent header and
    // an empty one both give "".
    const auto it = headers.find(std::string(name));
    return it == headers.end() ? std::string{} : it->second;
}

HttpReply httpCall(int port, const HttpCall& call)
{
    HttpReply reply;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + call.target;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Keeps proxy settings in the environment from diverting the loopback call.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_FORBID_REUSE, 1L);
    // A server that never answers ends as a transport failure after 20 seconds instead of hanging
    // the test run.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply);
    // HEAD needs its own option: sent as a mere custom method, libcurl would wait for the body
    // that Content-Length announces.
    if (call.method == "HEAD")
        curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    else if (call.method != "GET")
        curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, call.method.c_str());
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    const auto addHeader = [&headers](const std::string& line) {
        // Appending returns the head of the list, usually the same pointer. Ownership is released
        // first, or reset() would free the very list it is about to hold.
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    if (call.body) {
        // libcurl keeps this pointer without copying, so call.body must stay unchanged until the
        // transfer ends. The explicit size lets a body contain zero bytes.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, call.body->c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body->size()));
        addHeader("Content-Type: " + call.contentType);
    } else if (call.method == "POST") {
        // CUSTOMREQUEST changes only the method word, so the empty body has to be announced by
        // hand.
        addHeader("Content-Length: 0");
    }
    if (call.user) {
        // With Basic as the sole method, libcurl sends the credentials in the first request and
        // does not wait for a 401.
        curl_easy_setopt(curl.get(), CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl.get(), CURLOPT_USERNAME, call.user->c_str());
        curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, call.password.value_or("").c_str());
    }
    if (call.authorization)
        addHeader("Authorization: " + *call.authorization);
    // A header name with no value removes the "Expect: 100-continue" libcurl may add to larger
    // bodies, and with it the wait for an interim reply.
    addHeader("Expect:");
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    const CURLcode rc = curl_easy_perform(curl.get());
    // Only transport trouble counts here; a 401 or 404 is still CURLE_OK and is reported through
    // status.
    if (rc != CURLE_OK) {
        reply.transportFailed = true;
        reply.transportError = curl_easy_strerror(rc);
        return reply;
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

int freeLoopbackPort()
{
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname() then writes the chosen port into the same
    // structure. The socket closes on return, so the number is not reserved and another process
    // can take it before the caller binds.
    address.sin_port = 0;
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        throw std::runtime_error("cannot bind a loopback port");
    socklen_t length = sizeof(address);
    ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

WebFixture::WebFixture()
{
    ::setenv("FISCORA_KEY_DIR", (m_dir.path() / "keys").c_str(), 1);
    m_dm = std::make_unique<store::TdmMain>(m_dir.path(), m_port, m_dir.path() / "keys");
    if (!m_dm->OpenDatabase())
        throw std::runtime_error("the store does not open");
    m_dm->setWebServerUser(kPageUser);
    m_dm->setWebServerPassword(kPagePassword);
    m_dm->setWebQueryUser(kQueryUser);
    m_dm->setWebQueryPassword(kQueryPassword);
    WebServerOptions options;
    options.listenAddress = "127.0.0.1";
    m_service = std::make_unique<StatusWebService>(*m_dm, options);
    // Drops messages recorded during setup, so that a test counts only those it causes itself.
    m_port.clear();
}

WebFixture::~WebFixture()
{
    // The service was built on the store, so it is destroyed before the database closes; the other
    // order could take the store away from a request in progress.
    m_service.reset();
    m_dm->CloseDatabase();
}

void WebFixture::startService()
{
    m_dm->setWebServerEnabled(true);
    m_dm->setWebServerPort(freeLoopbackPort());
    // ASSERT_TRUE leaves only this function: the failure is recorded, but the calling test carries
    // on.
    ASSERT_TRUE(m_service->ApplyWebServerSettings());
    ASSERT_TRUE(m_service->isListening());
}

std::int64_t WebFixture::insertInvoice(const InvoiceRow& row)
{
    store::InvoiceFile file;
    file.filename = "/drop/C-" + row.taxNumber + "-" + row.invoiceNumber + ".xml";
    file.command = "C";
    file.file = "<InvoiceData/>";
    file.hash = "0";
    file.taxNumber = row.taxNumber;
    file.invoiceNumber = row.invoiceNumber;
    file.sendTimestamp = row.sendTimestamp;
    file.sendStatus = row.sendStatus;
    file.transactionId = row.transactionId;
    file.queryTimestamp = row.queryTimestamp;
    file.queryStatus = row.queryStatus;
    file.queryReplyXml = row.queryReplyXml;
    file.warning = row.warning;
    return fiscora::test::insertFilesRow(*m_dm, file);
}

void WebFixture::writeRawSetting(std::string_view name, std::string_view storedValue)
{
    {
        // The inner block ends the transaction and then the lock before the cache is cleared.
        // Without the clearing, a value read earlier could hide the one just written.
        const auto guard = m_dm->lock();
        store::Transaction tx(m_dm->db());
        m_dm->db()
            .prepare(
                "insert or replace into settings (group_name, var_name, str_value) values ('SYSTEM', :n, :v)")
            .bindText(":n", name)
            .bindText(":v", storedValue)
            .execute();
        tx.commit();
    }
    m_dm->ClearSettingsCache();
}

HttpReply WebFixture::get(std::string_view target, bool withPageCredentials)
{
    HttpCall call;
    call.target = std::string(target);
    if (withPageCredentials) {
        call.user = std::string(kPageUser);
        call.password = std::string(kPagePassword);
    }
    return httpCall(port(), call);
}

HttpReply WebFixture::postQuery(std::string_view body, bool withQueryCredentials)
{
    HttpCall call;
    call.method = "POST";
    call.target = "/queryInvoice";
    call.body = std::string(body);
    if (withQueryCredentials) {
        call.user = std::string(kQueryUser);
        call.password = std::string(kQueryPassword);
    }
    return httpCall(port(), call);
}

std::string runCommand(const std::string& command, int& status)
{
    std::string output;
    // Only standard output comes through the pipe; a command that wants its error output captured
    // must redirect it.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    // Reads to the end before pclose(), since a command with much output would otherwise block on
    // a full pipe or be cut off.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    // An exit code of 3 gives 3; a shell ended by a signal gives -1, the same as a pipe that could
    // not be opened.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

} // namespace fiscora::client::web::test
