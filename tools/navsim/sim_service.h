#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "tools/navsim/sim_state.h"
#include "tools/navsim/sim_users.h"
#include "tools/navsim/sim_xml.h"

namespace fiscora::tools::navsim {

/// The root element of a request to `operation` when it is one of `served`: the authority names
/// it after the operation, with a capital and "Request" (tokenExchange: TokenExchangeRequest).
std::optional<std::string> requestRootOf(std::string_view operation,
                                         std::initializer_list<std::string_view> served);

/// What the operations of either version read of a request once its envelope has been checked.
struct RequestHead
{
    std::string operation;
    std::string requestId;
    std::string login;
    /// The software block the reply echoes after its result; empty where a version echoes none.
    SoftwareFields software;
};

/// How a version writes the processing results of a status answer.
struct ResultsForm
{
    /// Each result carries the invoice as it was submitted.
    bool originalRequest = false;
    /// Written after the results when not empty.
    std::string_view originalRequestVersion{};
    /// A technical annulment's approval data (annulmentData) is written after them.
    bool annulmentData = false;
};

/// The part both versions of the simulated service share: their state with its clock controls,
/// and the steps of the operations that do not depend on the version. Each version reads and
/// checks its own requests, answers its own errors, and calls these for the rest.
/// Thread-safe, as the state is.
class SimService
{
public:
    virtual ~SimService() = default;

    /// Answers one POST to `path` (for example "/invoiceService/tokenExchange").
    virtual SimExchange handle(std::string_view path, std::string_view body) = 0;

    /// An error answer of this version for a simulated failure of the service, the request left
    /// unprocessed.
    virtual SimExchange simulatedError(std::string_view path, std::string_view body) = 0;

    /// Moves the simulator's own clock (token validity, processing states) forward.
    void advance(std::chrono::milliseconds step);

    /// Makes every token issued so far expired.
    void expireTokens();

protected:
    SimService(const ReplyForm& form,
               std::vector<SimUser> users,
               SimOptions options,
               std::function<UtcTime()> clock);

    SimState m_state;

    /// Issues an exchange token to the authenticated user and answers it encrypted.
    SimExchange tokenExchange(const RequestHead& request);

    /// Records the checked invoices of an accepted manageInvoice (or, with `annulment`, the
    /// technical annulments of a manageAnnulment) as a new transaction and answers its id.
    SimExchange acceptSubmission(const RequestHead& request,
                                 UtcTime submitted,
                                 std::vector<InvoiceItem> items,
                                 bool annulment = false);

    /// The status answer `rootName` of a transaction the user submitted: the processing result of
    /// each invoice as it stands at `now`.
    SimExchange transactionStatus(const RequestHead& request,
                                  const char* rootName,
                                  const std::string& transactionId,
                                  const Transaction& transaction,
                                  UtcTime now,
                                  const ResultsForm& form) const;

    /// The request log's record of a queryInvoiceData answer `body`.
    static SimExchange invoiceDataExchange(std::string body,
                                           const RequestHead& request,
                                           const SimState::InvoiceLookup& lookup,
                                           const std::string& invoiceNumber);

private:
    const ReplyForm& m_form;
};

} // namespace fiscora::tools::navsim
