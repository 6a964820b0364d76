// N submission round trips of the client in 3.0 mode (conversion of the 1.0 document with its
// schema check, tokenExchange and manageInvoice on /invoiceService/v3) beside the same number in
// 1.0 mode (tokenExchange and manageInvoice of the document as it is), interleaved in the same
// run against one navsim on 127.0.0.1, both through the client's version switch (InvoiceApi). Usage:
// api3_bench [N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/nav/round_trip_support.h"
#include "client/nav/invoice_api.h"
#include "client/nav/invoice_data3.h"
#include "tools/navsim/navsim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using fiscora::bench::median;
using fiscora::bench::newService;
using fiscora::client::nav::InvoiceApi;
using fiscora::client::nav::TConnectionType;
using fiscora::client::nav::TExchangeToken;
using fiscora::client::nav::TInvoiceService;
using fiscora::tools::navsim::NavsimProcess;

// Returns the time of one round trip in milliseconds. Creating the service is included, as a new
// one is made for each invoice.
double roundTrip10(const NavsimProcess& navsim, const std::string& invoice)
{
    const auto start = Clock::now();
    TInvoiceService service = newService(navsim, TConnectionType::WinHTTP);
    InvoiceApi api(service, "1.0");
    TExchangeToken token;
    std::string transactionId;
    // The submission is skipped when the exchange fails. The exception ends the benchmark, so a
    // failed trip never enters the medians.
    if (!api.TokenExchange(token) || !api.ManageInvoice(token, "CREATE", invoice, transactionId))
        throw std::runtime_error("1.0 round trip failed: " + service.LastResult.Message);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The clock starts before the conversion, so the result holds the full extra cost of 3.0 for one
// invoice.
double roundTrip30(const NavsimProcess& navsim, const std::string& invoice)
{
    const auto start = Clock::now();
    const auto converted = fiscora::client::nav::convertInvoiceData(invoice);
    // An empty data means that the conversion was refused; error then says why.
    if (!converted.data)
        throw std::runtime_error("conversion failed: " + converted.error);
    TInvoiceService service = newService(navsim, TConnectionType::WinHTTP);
    InvoiceApi api(service, "3.0");
    TExchangeToken token;
    std::string transactionId;
    if (!api.TokenExchange(token) || !api.ManageInvoice(token, "CREATE", *converted.data, transactionId))
        throw std::runtime_error("3.0 round trip failed: " + service.LastResult.Message);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number, 0 and negative values all become 1, so the medians have at least
    // one value.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    try {
        // Has to live as long as the navsim reference taken from it.
        const fiscora::bench::BenchNavsim bench("api3-bench");
        const NavsimProcess& navsim = bench.process();
        const std::string invoice = fiscora::bench::minimalInvoice();
        roundTrip30(navsim, invoice); // loads the schema set once, outside the measurement
        std::vector<double> v10;
        std::vector<double> v30;
        for (int i = 0; i < count; ++i) {
            // Swaps the order on every other turn, so that neither version gains from always going
            // first: turn 0 runs 1.0 then 3.0, turn 1 runs 3.0 then 1.0. Both lists end up with
            // count values.
            if (i % 2 == 0) {
                v10.push_back(roundTrip10(navsim, invoice));
                v30.push_back(roundTrip30(navsim, invoice));
            } else {
                v30.push_back(roundTrip30(navsim, invoice));
                v10.push_back(roundTrip10(navsim, invoice));
            }
        }
        const double base = median(v10);
        std::printf("submission round trips against navsim on %s, %d each, interleaved\n",
                    navsim.baseUri().c_str(),
                    count);
        std::printf("  %-44s median %8.3f ms\n", "1.0 (tokenExchange + manageInvoice)", base);
        // The ratio compares medians, so a few slow trips hardly move it: 6 ms against 4 ms prints
        // 1.500.
        std::printf("  %-44s median %8.3f ms   ratio %.3f\n",
                    "3.0 (conversion + schema check + the same)",
                    median(v30),
                    median(v30) / base);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "api3_bench: " << error.what() << "\n";
        return 1;
    }
}
