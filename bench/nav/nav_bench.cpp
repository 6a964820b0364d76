// N sequential token exchange + manageInvoice round trips of the API client against navsim on
// 127.0.0.1, beside bare libcurl posting the same pre-built requests (a fresh connection per
// request, as the client makes) in the same run. Usage: nav_bench [N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "bench/nav/round_trip_support.h"
#include "bench/support/bare_https.h"
#include "client/nav/invoice_service.h"
#include "tools/navsim/navsim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using fiscora::bench::barePost;
using fiscora::bench::elementText;
using fiscora::bench::median;
using fiscora::bench::newService;
using fiscora::client::nav::TExchangeToken;
using fiscora::client::nav::TInvoiceService;
using fiscora::tools::navsim::NavsimProcess;

constexpr std::string_view kPlaceholder = "PLACEHOLDER-TOKEN-PLACEHOLDER-TOKEN-PLACEHOLDER-";

// The client as the submission uses it: one service per invoice, exchange then submit. The
// time of one round trip in milliseconds.
double clientRoundTrip(const NavsimProcess& navsim,
                       fiscora::client::nav::TConnectionType mode,
                       const std::string& invoice)
{
    const auto start = Clock::now();
    TInvoiceService service = newService(navsim, mode);
    TExchangeToken token;
    std::string transactionId;
    if (!service.TokenExchange(token) || token.Token.empty()
        || !service.ManageInvoice(token, "CREATE", invoice, transactionId))
        throw std::runtime_error("client round trip failed: " + service.LastResult.Message);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct PreBuilt
{
    std::string tokenRequest;
    std::string manageRequest; // with kPlaceholder where the token goes
};

std::vector<PreBuilt> preBuild(const NavsimProcess& navsim, const std::string& invoice, int count)
{
    std::vector<PreBuilt> requests;
    TExchangeToken placeholder;
    placeholder.Token = std::string(kPlaceholder);
    for (int i = 0; i < count; ++i) {
        TInvoiceService service = newService(navsim, fiscora::client::nav::TConnectionType::WinHTTP);
        service.NewTimestamp();
        service.NewRequestId();
        PreBuilt built;
        built.tokenRequest = *service.buildTokenExchangeRequest();
        service.NewTimestamp();
        service.NewRequestId();
        built.manageRequest = *service.buildManageInvoiceRequest(placeholder, "CREATE", invoice);
        requests.push_back(std::move(built));
    }
    return requests;
}

// The same exchange with bare libcurl: post the pre-built token request, take the token out of
// the reply, put it into the pre-built manageInvoice request and post that.
double bareRoundTrip(const NavsimProcess& navsim, PreBuilt built)
{
    const std::string base = navsim.baseUri() + "/invoiceService/";
    const auto start = Clock::now();
    const std::string reply = barePost(base + "tokenExchange", built.tokenRequest);
    const std::string token = fiscora::client::nav::DecryptExchangeToken(
        elementText(reply, "encodedExchangeToken"), NavsimProcess::sampleUser().exchangeKey);
    built.manageRequest.replace(built.manageRequest.find(kPlaceholder), kPlaceholder.size(), token);
    const std::string answer = barePost(base + "manageInvoice", built.manageRequest);
    if (elementText(answer, "funcCode") != "OK")
        throw std::runtime_error("bare round trip failed: " + elementText(answer, "message"));
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double mean(const std::vector<double>& values)
{
    double sum = 0;
    for (const double v : values)
        sum += v;
    return sum / static_cast<double>(values.size());
}

// Round trips of the three kinds interleaved one by one, the order rotating, so that the load of
// the machine falls on all of them alike.
void measure(const NavsimProcess& navsim, const std::string& label, const std::string& invoice, int count)
{
    using fiscora::client::nav::TConnectionType;
    std::vector<double> bare;
    std::vector<double> inet;
    std::vector<double> http;
    std::vector<PreBuilt> requests = preBuild(navsim, invoice, count);
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 3; ++k) {
            switch ((i + k) % 3) {
            case 0:
                bare.push_back(bareRoundTrip(navsim, std::move(requests[static_cast<std::size_t>(i)])));
                break;
            case 1:
                inet.push_back(clientRoundTrip(navsim, TConnectionType::WinINet, invoice));
                break;
            default:
                http.push_back(clientRoundTrip(navsim, TConnectionType::WinHTTP, invoice));
            }
        }
    }
    const double b = median(bare);
    std::printf("%s: %d round trips each (tokenExchange + manageInvoice), invoice %zu bytes\n",
                label.c_str(),
                count,
                invoice.size());
    std::printf(
        "  %-34s median %8.3f ms   mean %8.3f ms\n", "bare libcurl, pre-built requests", b, mean(bare));
    std::printf("  %-34s median %8.3f ms   mean %8.3f ms   ratio %.3f\n",
                "client, worker thread (WinINet)",
                median(inet),
                mean(inet),
                median(inet) / b);
    std::printf("  %-34s median %8.3f ms   mean %8.3f ms   ratio %.3f\n",
                "client, calling thread (WinHTTP)",
                median(http),
                mean(http),
                median(http) / b);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    try {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        const fiscora::bench::BenchNavsim bench("nav-bench");
        const NavsimProcess& navsim = bench.process();
        const std::string invoice = fiscora::bench::minimalInvoice();
        std::string large = invoice;
        std::string filler = "<!-- ";
        while (filler.size() < 1024 * 1024)
            filler += "line of filler text 0123456789 ";
        large.insert(large.find("<invoiceExchange>"), filler + "-->");

        std::printf("navsim on %s\n", navsim.baseUri().c_str());
        measure(navsim, "typical invoice", invoice, count);
        measure(navsim, "1 MB invoice", large, std::max(3, count / 10));
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "nav_bench: " << error.what() << "\n";
        return 1;
    }
}
