/*
 * Delivers one alert by mail or webhook through libcurl. The mail path builds the full message
 * text and lets a read callback hand it out piece by piece; the webhook path builds one JSON
 * string, signs it if a secret is set, and posts it. Both take their timeouts, certificate checks
 * and cancel hook from commonOptions, and both report failure by throwing std::runtime_error, so a
 * normal return means the server accepted the alert. Each call makes its own curl handle and keeps
 * nothing for the next one. libcurl holds plain pointers to the lists and buffers, so these must
 * live until curl_easy_perform returns.
 */
#include "client/alert/alert_senders.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include "client/alert/alert_texts.h"
#include "common/base64.h"
#include "common/json_text.h"

namespace fiscora::client::alert {
namespace {

struct CurlCleanup
{
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Frees the whole chain from its head, so a CurlList must own the first node and no other pointer
// may free a later one.
struct ListCleanup
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;
using CurlList = std::unique_ptr<curl_slist, ListCleanup>;

// Bytes of a subject per encoded word: 45 bytes give 60 base64 characters, so that each word with
// its "=?UTF-8?B?" and "?=" stays within the 75 characters a header's encoded word may have.
constexpr std::size_t kSubjectChunk = 45;

// Base64 characters per body line (the mail line limit of MIME's base64 encoding).
constexpr std::size_t kBase64Line = 76;

void appendCurlList(CurlList& list, const std::string& item)
{
    curl_slist* grown = curl_slist_append(list.get(), item.c_str());
    // On failure curl_slist_append leaves the old list as it was and still owned here, so the
    // throw leaks nothing.
    if (grown == nullptr)
        throw std::runtime_error("curl_slist_append");
    (void)list.release();
    // For a list that is not empty the returned head is the old head. Without the release before
    // it, reset would free the very nodes it is about to own.
    list.reset(grown);
}

// Cuts the subject into base64 encoded words, one per header line: 100 ASCII bytes give words of
// 45, 45 and 10 bytes. A line break in the subject is encoded with the rest and cannot start a new
// header.
std::string encodedSubject(std::string_view subject)
{
    std::string out;
    while (!subject.empty()) {
        std::size_t take = std::min(kSubjectChunk, subject.size());
        // If the cut falls before a continuation byte, it moves back to the start of that
        // character: with a two-byte letter at offsets 44 and 45, take goes from 45 to 44 and the
        // letter opens the next word.
        while (take < subject.size() && take > 0
               && (static_cast<unsigned char>(subject[take]) & 0xC0) == 0x80)
            --take; // keep each UTF-8 sequence whole
        // A line break and a space continue the header. Readers drop the white space between
        // adjacent encoded words, so the subject joins up without a gap.
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + base64Encode(subject.substr(0, take)) + "?=";
        subject.remove_prefix(take);
    }
    return out;
}

// Gives each line feed exactly one carriage return by dropping those already there: "a\r\nb\n"
// becomes "a\r\nb\r\n". A carriage return on its own disappears.
std::string crlfLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r')
            continue;
        if (text[i] == '\n')
            out += '\r';
        out += text[i];
    }
    return out;
}

std::string rfc5322Date(UtcTime date)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm utc{};
    // The fields must be UTC because the format string below states the offset as a fixed +0000.
    gmtime_r(&seconds, &utc);
    std::array<char, 64> text{};
    // The C locale's day and month names are the English ones the mail format asks for.
    std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return text.data();
}

std::string hostName()
{
    std::array<char, 256> host{};
    // The last byte is withheld from gethostname and stays zero, so even a name cut short is
    // terminated.
    if (::gethostname(host.data(), host.size() - 1) != 0 || host[0] == '\0')
        return "localhost";
    return host.data();
}

// Built from the message and the host name alone, so a later try from the same machine repeats the
// same value. Test alerts all have id 0; the digits of their creation time tell them apart.
std::string messageIdHeader(const OutboxMessage& message)
{
    std::string digits;
    for (char c : message.created) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    return "<fiscora-alert-" + std::to_string(message.id) + "." + digits + "@" + hostName() + ">";
}

// The read callback of the mail upload: hands out the prepared text in pieces.
struct Upload
{
    // A view into the caller's mail text, not a copy; it shrinks from the front as libcurl reads.
    std::string_view rest;
};

// Returns 0 once nothing is left, which libcurl takes as the end of the mail: 100 bytes read with
// room for 64 give 64, 36 and 0.
size_t readUpload(char* buffer, size_t size, size_t count, void* user)
{
    auto* upload = static_cast<Upload*>(user);
    const size_t room = size * count;
    const size_t take = std::min(room, upload->rest.size());
    upload->rest.copy(buffer, take);
    upload->rest.remove_prefix(take);
    return take;
}

// Claims the whole piece as consumed; a smaller count would make libcurl fail the transfer.
size_t discardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// A non-zero result makes curl_easy_perform return an error, so a cancelled exchange reaches the
// caller as an ordinary failed delivery.
int abortWhenCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel != nullptr && cancel->load() ? 1 : 0;
}

void commonOptions(CURL* curl, const std::atomic<bool>* cancel)
{
    // Keeps libcurl from using signals for its timeouts, since deliveries also run on the alert
    // service's worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kExchangeSeconds);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The same trust store as the requests to the authority: the system's, or the bundle named
    // by SSL_CERT_FILE.
    if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile != nullptr && *caFile != '\0')
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
    // The progress callback is called only while this option is 0, and cancelling depends on it.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenCancelled);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
}

std::string curlReason(CURLcode code, const std::array<char, CURL_ERROR_SIZE>& detail)
{
    std::string reason = curl_easy_strerror(code);
    if (detail[0] != '\0')
        reason += " (" + std::string(detail.data()) + ")";
    return reason;
}

} // namespace

std::string buildMailText(const AlertSettings& settings, const OutboxMessage& message, UtcTime date)
{
    std::string to;
    for (const std::string& address : settings.mailTo)
        to += (to.empty() ? "" : ", ") + address;
    std::string text;
    text += "Date: " + rfc5322Date(date) + "\r\n";
    text += "From: Fiscora <" + settings.senderAddress() + ">\r\n";
    text += "To: " + to + "\r\n";
    text += "Message-ID: " + messageIdHeader(message) + "\r\n";
    text += "Subject: " + encodedSubject(message.subject) + "\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: text/plain; charset=UTF-8\r\n";
    text += "Content-Transfer-Encoding: base64\r\n";
    text += "X-Fiscora-Alert-Kind: " + message.kind + "\r\n";
    text += std::string(kAlertIdHeader) + ": " + std::to_string(message.id) + "\r\n";
    text += "\r\n";
    // Line ends are converted before encoding, because base64 hides them from the mail transport.
    // 100 bytes encode to 136 characters, sent as lines of 76 and 60.
    const std::string encoded = base64Encode(crlfLines(message.body));
    for (std::size_t at = 0; at < encoded.size(); at += kBase64Line)
        text += encoded.substr(at, kBase64Line) + "\r\n";
    return text;
}

std::string buildWebhookBody(const OutboxMessage& message)
{
    std::string body = "{\"id\":" + std::to_string(message.id) + ",\"kind\":\"";
    appendJsonEscaped(body, message.kind);
    body += "\",\"created\":\"";
    const auto created = parseStoreTimestamp(message.created);
    // A creation time that cannot be parsed is passed on as stored, so the alert still goes out.
    appendJsonEscaped(body, created ? formatIsoUtc(*created) : message.created);
    body += "\",\"subject\":\"";
    appendJsonEscaped(body, message.subject);
    body += "\",\"text\":\"";
    appendJsonEscaped(body, message.body);
    // Inserted without escaping, so invoicesJson must already be valid JSON; an empty one becomes
    // an empty array.
    body += "\",\"invoices\":" + (message.invoicesJson.empty() ? std::string("[]") : message.invoicesJson);
    body += "}";
    return body;
}

std::string hmacSha256Hex(std::string_view secret, std::string_view body)
{
    // Sized for the largest digest OpenSSL has; length then tells how many bytes count, 32 for
    // SHA-256, which gives 64 hex digits.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(),
             secret.data(),
             static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(body.data()),
             body.size(),
             digest.data(),
             &length)
        == nullptr)
        throw std::runtime_error("HMAC-SHA256");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

void sendMail(const AlertSettings& settings, const OutboxMessage& message, const std::atomic<bool>* cancel)
{
    CurlHandle curl(curl_easy_init());
    if (!curl)
        throw std::runtime_error(std::string(text::kMailFailed) + "curl_easy_init");
    const std::string url = std::string(settings.security == SmtpSecurity::Tls ? "smtps://" : "smtp://")
                            + settings.smtpServer + ":" + std::to_string(settings.smtpPort);
    const std::string mailText = buildMailText(settings, message, nowUtc());
    // Only a view, so mailText has to outlive the transfer.
    Upload upload{mailText};
    CurlList recipients;
    // These are the envelope recipients, which decide where the mail goes; the To header in the
    // text is only what the reader sees.
    for (const std::string& address : settings.mailTo)
        appendCurlList(recipients, "<" + address + ">");
    const std::string from = "<" + settings.senderAddress() + ">";
    std::array<char, CURL_ERROR_SIZE> detail{};

    CURL* h = curl.get();
    commonOptions(h, cancel);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // STARTTLS is required, never optional: a server that does not offer it gets no password.
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!settings.smtpUser.empty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, settings.smtpUser.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, settings.smtpPassword.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail.data());
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK)
        throw std::runtime_error(std::string(text::kMailFailed) + curlReason(code, detail));
}

void sendWebhook(const AlertSettings& settings, const OutboxMessage& message, const std::atomic<bool>* cancel)
{
    CurlHandle curl(curl_easy_init());
    if (!curl)
        throw std::runtime_error(std::string(text::kWebhookFailed) + "curl_easy_init");
    // Signature and request use this one string, as the receiver can only verify the exact bytes
    // that were signed.
    const std::string body = buildWebhookBody(message);
    CurlList headers;
    appendCurlList(headers, "Content-Type: application/json; charset=utf-8");
    appendCurlList(headers, std::string(kAlertIdHeader) + ": " + std::to_string(message.id));
    if (!settings.webhookSecret.empty())
        appendCurlList(headers,
                       std::string(kSignatureHeader)
                           + ": sha256=" + hmacSha256Hex(settings.webhookSecret, body));
    std::array<char, CURL_ERROR_SIZE> detail{};

    CURL* h = curl.get();
    commonOptions(h, cancel);
    curl_easy_setopt(h, CURLOPT_URL, settings.webhookUrl.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect is not followed, so its 3xx status ends as a failure in the check below.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps the pointer and does not copy the body; the size set next spares it from
    // looking for a terminating zero.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail.data());
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK)
        throw std::runtime_error(std::string(text::kWebhookFailed) + curlReason(code, detail));
    long status = 0;
    // An HTTP error still counts as a completed transfer for libcurl, so the status is checked
    // separately: 204 passes, 302 and 500 throw.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        throw std::runtime_error(std::string(text::kWebhookFailed) + std::string(text::kWebhookStatus)
                                 + std::to_string(status));
}

} // namespace fiscora::client::alert
