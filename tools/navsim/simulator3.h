#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/date_time.h"
#include "tools/navsim/sim_service.h"
#include "tools/navsim/sim_state.h"
#include "tools/navsim/sim_users.h"
#include "tools/navsim/xml_schema.h"

namespace fiscora::tools::navsim {

/// The path prefix of the simulated service of version 3.0.
inline constexpr std::string_view kService3Prefix = "/invoiceService/v3/";

/// The simulated Online Invoice API of version 3.0 beside the one of 1.0: every request is
/// validated against the 3.0 schema set, the password hash (SHA-512) and the request signature
/// (SHA3-512 with index hashes) are checked, exchange tokens are issued and used once, invoices
/// are walked through RECEIVED, PROCESSING and DONE or ABORTED, queryTransactionStatus reports
/// them (with the invoice data sent when asked), queryTransactionList lists the tax number's
/// transactions by time of receipt, and queryInvoiceData finds the ones that ended DONE by invoice
/// number. manageAnnulment takes technical annulments of the tax number's valid reports; one that
/// ended DONE waits for the taxpayer's approval (decideAnnulment) and, confirmed, takes the
/// annulled invoice out of queryInvoiceData and frees its number. Errors are answered as the
/// authority does: a GeneralErrorResponse with the authority's HTTP status and error code. Replies write the
/// common namespace with the prefix "ns2", as the authority does. Thread-safe.
class Simulator3 : public SimService
{
public:
    /// `schemaSet`: the compiled schema-set.xsd of version 3.0 (every namespace at once).
    Simulator3(const XmlSchema& schemaSet,
               std::vector<SimUser> users,
               SimOptions options,
               std::function<UtcTime()> clock = nowUtc);

    /// True for the paths this service answers (below /invoiceService/v3/).
    static bool servesPath(std::string_view path);

    /// Answers one POST to `path` (for example "/invoiceService/v3/tokenExchange").
    SimExchange handle(std::string_view path, std::string_view body) override;

    /// HTTP 500 with a GeneralErrorResponse (OPERATION_FAILED).
    SimExchange simulatedError(std::string_view path, std::string_view body) override;

    /// The taxpayer confirms or rejects, on the authority's web interface, a technical annulment
    /// that waits for approval: status 200 and "CONFIRMED" or "REJECTED", 404 for an unknown
    /// transaction, 409 when it does not wait (still processing, aborted or decided).
    SimExchange decideAnnulment(const std::string& transactionId, bool confirm);

private:
    struct Request;

    const XmlSchema& m_schema;

    mutable std::mutex m_modificationsMutex; // guards m_modifications
    /// Supplier tax number, original invoice number and modification index of every accepted
    /// modification or cancellation.
    mutable std::set<std::tuple<std::string, std::string, std::string>> m_modifications;
    mutable std::mutex m_annulmentsMutex; // one manageAnnulment checked and recorded at a time

    SimExchange process(std::string_view path, std::string_view body);
    SimExchange manageInvoice(const Request& request);
    SimExchange manageAnnulment(const Request& request);
    SimExchange queryTransactionStatus(const Request& request);
    SimExchange queryTransactionList(const Request& request);
    SimExchange queryInvoiceData(const Request& request);
    InvoiceItem checkAnnulment(int index, const std::string& decoded, const SimUser& user) const;
    /// Uses the request's exchange token once; the answer to a token that cannot be used.
    SimState::TokenUse useToken(const Request& request);
    SimExchange tokenRefusal(const Request& request, const SimState::TokenUse& use) const;
    /// The decoded document when it is well-formed, has this root and passes the schema; else
    /// null, with the technical error on `item`.
    XmlDocPtr validDocument(InvoiceItem& item,
                            const std::string& decoded,
                            std::string_view rootName,
                            std::string_view namespaceUri,
                            std::string_view what) const;
    InvoiceItem checkInvoice(int index,
                             const std::string& operation,
                             const std::string& decoded,
                             const SimUser& user) const;
};

} // namespace fiscora::tools::navsim
