/*
 * Sends one XML POST through libcurl and picks values out of the reply by plain text search,
 * without an XML parser. A checked post is a plain post followed by a look at the reply's status
 * element. No handle or connection is kept between calls, so each post pays for its own connection
 * setup.
 */
#include "bench/support/bare_https.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <curl/curl.h>

namespace fiscora::bench {
namespace {

// The deleters also run when a failed transfer throws.
struct CurlCleanup
{
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct SlistFree
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl may call this several times for one reply, so it appends. Returning a count other than
// the one received would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

} // namespace

std::string barePost(const std::string& url, const std::string& body)
{
    const std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    std::unique_ptr<curl_slist, SlistFree> headers(
        curl_slist_append(nullptr, "Content-Type: application/xml"));
    // Append returns the head of the same list, so ownership is released first; otherwise reset
    // would free the list it is about to hold.
    headers.reset(curl_slist_append(headers.release(), "Accept: application/xml"));
    // A header name with no value makes libcurl leave that header out, so larger bodies do not
    // wait for a "100 Continue".
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    std::string reply;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // libcurl keeps only the pointer, so `body` must stay alive until the transfer ends.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, std::getenv("SSL_CERT_FILE"));
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
    const CURLcode result = curl_easy_perform(curl.get());
    // Only transfer errors are caught here; a reply with an HTTP error status is still returned as
    // text.
    if (result != CURLE_OK)
        throw std::runtime_error(std::string("bare post failed: ") + curl_easy_strerror(result));
    return reply;
}

std::string barePostOk(const std::string& url, const std::string& body)
{
    std::string reply = barePost(url, body);
    if (elementText(reply, "funcCode") != "OK")
        throw std::runtime_error("bare post to " + url + " not OK: " + elementText(reply, "funcCode") + " "
                                 + elementText(reply, "message"));
    return reply;
}

std::string elementText(const std::string& xml, const std::string& name)
{
    const auto start = xml.find("<" + name + ">");
    if (start == std::string::npos)
        return {};
    // The 2 stands for the angle brackets: in "<a>OK</a>" the text starts at 0 + 1 + 2 = 3 and
    // ends before the "<" at 5. With no later "<", substr stops at the end of the string.
    const auto from = start + name.size() + 2;
    return xml.substr(from, xml.find('<', from) - from);
}

} // namespace fiscora::bench
