// The status web service's request reader: any bytes, cut into pieces as the network might
// deliver them. Whatever comes, no request passes with more than the limits allow (request line,
// head, header lines, body), a refusal has one of its statuses, and the pieces give the same
// requests as the whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/web/http_request_reader.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using fiscora::client::web::HttpRequestReader;
using fiscora::client::web::ReceivedRequest;
using fiscora::client::web::RequestLimits;

constexpr RequestLimits kLimits{256, 1024, 16, 2048};

struct Outcome
{
    std::vector<std::string> requests; // method, path, query, body of each complete request
    int refusal = 0;
};

Outcome readAll(std::string_view stream, const std::vector<std::size_t>& cuts)
{
    HttpRequestReader reader(kLimits);
    Outcome outcome;
    std::size_t at = 0;
    std::size_t cut = 0;
    while (at < stream.size() && outcome.refusal == 0) {
        const std::size_t length =
            cut < cuts.size() ? std::max<std::size_t>(1, cuts[cut++]) : stream.size() - at;
        HttpRequestReader::State state = reader.feed(stream.substr(at, length));
        at += std::min(length, stream.size() - at);
        while (state == HttpRequestReader::State::Complete) {
            const ReceivedRequest got = reader.take();
            FUZZ_CHECK(got.request.body.size() <= kLimits.maxBodyBytes);
            outcome.requests.push_back(got.request.method + '\n' + got.request.path + '\n'
                                       + got.request.queryString + '\n' + got.request.body);
            state = reader.feed({});
        }
        if (state == HttpRequestReader::State::Refused) {
            outcome.refusal = reader.refusalStatus();
            const int s = outcome.refusal;
            FUZZ_CHECK(s == 400 || s == 413 || s == 414 || s == 417 || s == 431 || s == 501 || s == 505);
        }
    }
    return outcome;
}

// The head of the first request in `stream`, measured here without the reader: lines end at LF
// (a CR before it belongs to the line end), blank lines before the request line count towards
// the head.
struct FirstHead
{
    bool complete = false;
    std::size_t requestLineBytes = 0; // without its line end
    std::size_t headBytes = 0;        // up to and with the blank line that ends the head
    std::size_t headerLines = 0;
};

FirstHead firstHead(std::string_view stream)
{
    FirstHead head;
    bool requestLine = false;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = stream.find('\n', at);
        if (end == std::string_view::npos)
            return head;
        std::string_view line = stream.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        at = end + 1;
        if (!requestLine) {
            if (!line.empty()) {
                requestLine = true;
                head.requestLineBytes = line.size();
            }
        } else if (line.empty()) {
            head.complete = true;
            head.headBytes = at;
            return head;
        } else {
            ++head.headerLines;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fiscora::fuzz::FuzzInput input(data, size);
    std::vector<std::size_t> cuts;
    for (std::uint8_t n = input.byte() % 8; n > 0; --n)
        cuts.push_back(input.byte());
    const std::string stream(input.rest());
    const Outcome whole = readAll(stream, {});
    const Outcome pieces = readAll(stream, cuts);
    FUZZ_CHECK(whole.requests == pieces.requests);
    FUZZ_CHECK(whole.refusal == pieces.refusal);
    // A request that passed kept to the limits of its head.
    if (!whole.requests.empty()) {
        const FirstHead head = firstHead(stream);
        FUZZ_CHECK(head.complete);
        FUZZ_CHECK(head.requestLineBytes <= kLimits.maxRequestLineBytes);
        FUZZ_CHECK(head.headBytes <= kLimits.maxHeadBytes);
        FUZZ_CHECK(head.headerLines <= kLimits.maxHeaderCount);
    }
    return 0;
}
