/*
 * Measures how long token exchanges with the configured server take and reports each one as a
 * protocol line. The settings are read once into a setup record before the loop, so the endpoint,
 * transport and credentials stay the same for the whole run. An attempt first appends an open
 * line, then does the exchange, then completes the same line with the time or an error mark.
 * Cancelling takes effect between attempts, not during an exchange.
 */
#include "client/ui/communication_test.h"

#include <chrono>
#include <cmath>

#include "client/nav/invoice_api.h"
#include "client/store/tdm_main.h"
#include "client/ui/user_check.h"
#include "common/authority_endpoints.h"

namespace fiscora::client::ui {
namespace {

constexpr std::string_view kModule = "COMM_TEST";
constexpr std::string_view kFunction = "TEST";

std::string lineTime(const std::function<UtcTime()>& clock)
{
    return formatDateTime("yyyy.mm.dd hh:nn:ss.zzz", clock(), Zone::Local);
}

// A run without a user port is allowed; then no events are processed.
void letEventsRun(UserPort* events)
{
    if (events != nullptr)
        events->processEvents();
}

} // namespace

CommTestSetup readCommTestSetup(store::TdmMain& dm)
{
    CommTestSetup setup;
    setup.serverUri = dm.serverUri();
    setup.timeout = dm.serverTimeout();
    setup.connection = nav::connectionTypeFromSetting(dm.commInterface());
    // Only the lower-case word selects the test identity: "Test" in an address does not.
    setup.testEnvironment = setup.serverUri.find("test") != std::string::npos;
    const bool production = !setup.testEnvironment;
    // The values are assigned by position, so their order must stay that of the members of
    // NavCredentials. The tax number takes no flag: both environments share it.
    setup.credentials = {dm.commTestLogin(production),
                         dm.commTestPassword(production),
                         dm.commTestSignatureKey(production),
                         dm.commTestExchangeKey(production),
                         dm.commTestTaxNumber()};
    setup.apiVersion = dm.apiVersion();
    return setup;
}

std::string environmentLabel(const CommTestSetup& setup)
{
    return setup.testEnvironment ? "Teszt környezet" : "Éles környezet";
}

CommTestOutcome runCommunicationTest(store::TdmMain& dm,
                                     CommTestProtocol& protocol,
                                     const std::function<bool()>& cancelRequested,
                                     UserPort* events,
                                     const std::function<UtcTime()>& clock)
{
    CommTestOutcome outcome;
    dm.WriteLog(kModule, kFunction, "Test started");

    const CommTestSetup setup = readCommTestSetup(dm);
    nav::TInvoiceService service(events);
    service.Trace = true;
    service.TraceFolder = dm.programFolder();
    service.ConnectionType = setup.connection;
    service.ServerUri = setup.serverUri;
    service.ServicePath = std::string(kServicePath);
    service.Timeout = setup.timeout;
    service.setCredentials(setup.credentials);
    service.setSoftwareIdentity(dm.softwareIdentity(), false);
    nav::InvoiceApi api(service, setup.apiVersion);

    protocol.appendLine(lineTime(clock) + " - " + environmentLabel(setup));
    protocol.appendLine(lineTime(clock) + " - "
                        + std::string(nav::connectionTypeDisplayName(setup.connection)));

    // One token record for the whole run, as the service fills it only on success.
    nav::TExchangeToken token;
    for (int attempt = 0; attempt < kCommTestAttempts; ++attempt) {
        // An empty function means the run cannot be cancelled. Leaving by break still writes the
        // closing log row; a cancel before the first attempt gives 0 attempts and "without error".
        if (cancelRequested && cancelRequested())
            break;
        letEventsRun(events);
        // Kept for later, because completeLastLine is given the whole line again and not just its
        // ending.
        const std::string line = lineTime(clock) + " - Token lekérése ";
        protocol.appendLine(line);
        // Counted before the exchange, so an attempt that throws is included.
        ++outcome.attempts;
        const auto started = std::chrono::steady_clock::now();
        bool ok = false;
        try {
            ok = api.TokenExchange(token);
        } catch (const std::exception& e) {
            // The line stays open here and error keeps the value of the earlier attempts, so a
            // caller has to look at failure too.
            outcome.failure = e.what();
            return outcome;
        }
        if (ok) {
            const std::chrono::duration<double, std::milli> elapsed =
                std::chrono::steady_clock::now() - started;
            // Rounded to whole milliseconds: 12.4 gives "(12 ms)" and 12.6 gives "(13 ms)".
            protocol.completeLastLine(line + "(" + std::to_string(std::lround(elapsed.count())) + " ms)");
        } else {
            protocol.completeLastLine(line + "(hiba)");
            outcome.error = true;
        }
        letEventsRun(events);
    }
    dm.WriteLog(kModule, kFunction, outcome.error ? "Test ended with an error" : "Test ended without error");
    return outcome;
}

} // namespace fiscora::client::ui
