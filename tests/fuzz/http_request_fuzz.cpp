// The status web service's request reader: any bytes, cut into pieces as the network might
// deliver them. Whatever comes, no request passes with more than the limits allow, a refusal has
// one of its statuses, and the pieces give the same requests as the whole.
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
    return 0;
}
