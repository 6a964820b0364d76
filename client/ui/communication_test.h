#pragma once

#include <functional>
#include <string>

#include "client/nav/invoice_service.h"
#include "common/date_time.h"
#include "common/user_port.h"

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::ui {

/// Number of timed token exchanges of one communication test.
inline constexpr int kCommTestAttempts = 10;

/// What one communication test works with, read from the settings when it starts: the endpoint
/// and transport of the cycle, and the test identity of the environment the address names
/// ("test" in SERVER_URI, exact case: the _TEST keys, else the _PROD keys).
struct CommTestSetup
{
    std::string serverUri;
    int timeout = 5;
    nav::TConnectionType connection = nav::TConnectionType::WinINet;
    bool testEnvironment = false;
    nav::NavCredentials credentials;
    std::string apiVersion; // SYSTEM / API_VERSION
};

CommTestSetup readCommTestSetup(store::TdmMain& dm);

/// "Teszt környezet" or "Éles környezet".
std::string environmentLabel(const CommTestSetup& setup);

/// Receives the protocol of a run as it grows.
class CommTestProtocol
{
public:
    virtual ~CommTestProtocol() = default;
    virtual void appendLine(const std::string& line) = 0;
    /// The last line appended, completed with `suffix` (" (12 ms)" style results).
    virtual void completeLastLine(const std::string& line) = 0;
};

/// How a run ended.
struct CommTestOutcome
{
    int attempts = 0;   // attempt lines written
    bool error = false; // an attempt failed
    /// The text of an error that ended the run early (a reply that is not XML); no closing log
    /// row is written then.
    std::string failure;
};

/// `btnStartClick` without its buttons: logs "Test started", writes the environment and transport
/// lines, then up to ten attempts ("%s - Token lekérése " completed with "(%d ms)" or "(hiba)"),
/// asking `cancelRequested` before each one and letting events run through `events` before and
/// after each one (and, in worker-thread mode, while an exchange waits), and logs "Test ended %s
/// error". Every exchange appends its record to the trace file in the program folder. `clock`
/// gives the times of the lines.
CommTestOutcome runCommunicationTest(store::TdmMain& dm,
                                     CommTestProtocol& protocol,
                                     const std::function<bool()>& cancelRequested,
                                     UserPort* events,
                                     const std::function<UtcTime()>& clock = nowUtc);

} // namespace fiscora::client::ui
