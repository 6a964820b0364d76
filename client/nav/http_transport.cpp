/*
 * Posts one XML request over HTTPS with libcurl and sorts the outcome into the caller's record.
 * executePostXmlRequest first marks the record as failed, then builds headers and URL, has
 * configure set the handle's options and runs the transfer on the calling thread; an early return
 * leaves the failure values standing. Meanwhile appendBody gathers the reply and watchTransfer
 * ends an exchange that has gone silent. Both reach their state through pointers to locals of
 * executePostXmlRequest, which must outlive the transfer.
 */
#include "client/nav/http_transport.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace fiscora::client::nav {
namespace {

constexpr std::int32_t kDefaultConnectTimeout = 5;
constexpr std::int32_t kDefaultTransferTimeout = 30;
constexpr long kErrorStatus = 500;

struct EasyDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct SlistDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

void initialiseCurlOnce()
{
    // curl_global_init has to run before other libcurl use; call_once makes threads that post
    // their first requests together wait until the one call has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Send and receive time-out: once the connection stands, the exchange ends when no byte has moved
// either way for the limit.
struct TransferWatch
{
    CURL* curl = nullptr;
    std::chrono::milliseconds limit{30000};
    curl_off_t down = -1;
    curl_off_t up = -1;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
};

// libcurl calls this during the transfer, and a non-zero return makes curl_easy_perform fail. With
// a limit of 30 s and the last byte at second 10, a call at second 40 still returns 0 and the
// first one after it returns 1.
int watchTransfer(void* target, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto& watch = *static_cast<TransferWatch*>(target);
    const auto now = std::chrono::steady_clock::now();
    // The handshake time stays 0 until TLS is up. Until then the clock is reset on each call,
    // since the connect time-out limits that phase.
    curl_off_t connected = 0;
    const bool standing =
        curl_easy_getinfo(watch.curl, CURLINFO_APPCONNECT_TIME_T, &connected) == CURLE_OK && connected > 0;
    if (!standing || downloaded != watch.down || uploaded != watch.up) {
        watch.down = downloaded;
        watch.up = uploaded;
        watch.lastActivity = now;
        return 0;
    }
    return now - watch.lastActivity > watch.limit ? 1 : 0;
}

size_t appendBody(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

bool appendHeader(HeaderList& list, const std::string& line)
{
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr)
        return false;
    // The extended list starts at the same node the list already owns once it is not empty, so
    // ownership is given up first; reset alone would free the nodes just kept.
    static_cast<void>(list.release());
    list.reset(extended);
    return true;
}

// Sets every option of one exchange; false when one is refused.
bool configure(CURL* curl,
               const TPostXMLRequestRecord& record,
               const std::string& url,
               curl_slist* headers,
               std::string& body,
               TransferWatch& watch)
{
    // Zero or negative time-outs fall back to the defaults; a Timeout of 5 gives 5000 ms.
    const long connectMs = 1000L * (record.Timeout > 0 ? record.Timeout : kDefaultConnectTimeout);
    watch.curl = curl;
    watch.limit =
        std::chrono::seconds(record.TransferTimeout > 0 ? record.TransferTimeout : kDefaultTransferTimeout);
    bool ok = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK;
    // libcurl keeps only the pointer, so RequestText must stay unchanged until the transfer ends.
    // The size is set explicitly because the text would otherwise be measured up to its first zero
    // byte.
    ok = ok && curl_easy_setopt(curl, CURLOPT_POSTFIELDS, record.RequestText.data()) == CURLE_OK;
    ok = ok
         && curl_easy_setopt(
                curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(record.RequestText.size()))
                == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_USERAGENT, "Fiscora") == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs) == CURLE_OK;
    // The progress callback, and with it the transfer time-out, runs only when progress is
    // switched on.
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watchTransfer) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body) == CURLE_OK;
    // libcurl does not read SSL_CERT_FILE by itself; the system's certificate folder stays in use.
    if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile != nullptr && *caFile != '\0')
        ok = ok && curl_easy_setopt(curl, CURLOPT_CAINFO, caFile) == CURLE_OK;
    return ok;
}

} // namespace

TConnectionType connectionTypeFromSetting(int commInterface)
{
    return commInterface == 0 ? TConnectionType::WinINet : TConnectionType::WinHTTP;
}

std::string_view connectionTypeDisplayName(TConnectionType type)
{
    return type == TConnectionType::WinINet ? "Microsoft Windows Internet (WinINet)"
                                            : "Microsoft Windows HTTP Services (WinHTTP)";
}

std::string operationUrl(std::string_view serverUri, std::string_view servicePath, std::string_view operation)
{
    std::string url;
    url.reserve(serverUri.size() + servicePath.size() + operation.size() + 2);
    url.append(serverUri).append("/").append(servicePath).append("/").append(operation);
    return url;
}

void executePostXmlRequest(TPostXMLRequestRecord& record) noexcept
{
    record.StatusCode = kErrorStatus;
    record.HttpStatus = 0;
    record.ReplyText.clear();
    record.RefusalText.clear();
    try {
        initialiseCurlOnce();
        const EasyHandle curl(curl_easy_init());
        if (!curl)
            return;
        HeaderList headers;
        // The bare "Expect:" removes the header libcurl may add to larger posts, which would hold
        // the body back until the server agrees.
        if (!appendHeader(headers, "Content-Type: " + record.ContentType)
            || !appendHeader(headers, "Accept: " + record.ContentType) || !appendHeader(headers, "Expect:"))
            return;
        const std::string url = operationUrl(record.ServerUri, record.ServicePath, record.Operation);
        std::string body;
        TransferWatch watch;
        if (!configure(curl.get(), record, url, headers.get(), body, watch))
            return;
        if (curl_easy_perform(curl.get()) != CURLE_OK)
            return;
        long status = 0;
        if (curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
            return;
        // Reached only after a complete transfer. A 404 gives HttpStatus 404, StatusCode 500 and
        // the body in RefusalText; a 302 is not followed and comes back as StatusCode 302.
        record.HttpStatus = static_cast<std::int32_t>(status);
        if (status >= 400) {
            record.RefusalText = std::move(body);
            return;
        }
        record.StatusCode = static_cast<std::int32_t>(status);
        record.ReplyText = std::move(body);
    } catch (...) {
        // The function is noexcept, so an exception such as a failed allocation must end here or
        // it would terminate the program.
        record.StatusCode = kErrorStatus;
        record.ReplyText.clear();
    }
}

} // namespace fiscora::client::nav
