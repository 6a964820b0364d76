/*
 * Carries out the steps of the operations that come after a request has been checked, and writes
 * their answers. Each operation reads or changes m_state first, then builds the XML with a Reply
 * in the form given at construction, and passes the text to okExchange, which makes the exchange
 * record for the log. The transaction id, invoice numbers and statuses are added to that record
 * afterwards. No lock is taken here: m_state does its own locking, and status answers work on a
 * transaction and a time the caller has already looked up.
 */
#include "tools/navsim/sim_service.h"

#include <algorithm>
#include <cctype>

#include <pugixml.hpp>

namespace fiscora::tools::navsim {

std::optional<std::string> requestRootOf(std::string_view operation,
                                         std::initializer_list<std::string_view> served)
{
    // The empty test also protects root[0] below, which needs a first character to replace.
    if (operation.empty() || std::find(served.begin(), served.end(), operation) == served.end())
        return std::nullopt;
    std::string root(operation);
    // toupper is undefined for negative values, so the character goes through unsigned char first.
    root[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
    return root + "Request";
}

// `form` is kept by reference, so it must outlive the service.
SimService::SimService(const ReplyForm& form,
                       std::vector<SimUser> users,
                       SimOptions options,
                       std::function<UtcTime()> clock)
    : m_state(std::move(users), std::move(options), std::move(clock))
    , m_form(form)
{}

void SimService::advance(std::chrono::milliseconds step)
{
    m_state.advance(step);
}

void SimService::expireTokens()
{
    m_state.expireTokens();
}

// Expects a login that has already been authenticated. The state keeps the token in plain text
// while the reply carries it encrypted with the user's exchange key, so a client must decrypt it
// before useToken can find it.
SimExchange SimService::tokenExchange(const RequestHead& request)
{
    const SimUser& user = m_state.knownUser(request.login);
    const SimState::IssuedToken issued = m_state.issueToken(user.login);
    // The reply takes validFrom as its time, so its header and tokenValidityFrom come from the
    // same reading of the simulator clock.
    Reply reply(m_form, "TokenExchangeResponse", request.requestId, issued.validFrom, request.software);
    reply.result("OK");
    addElement(reply.root(), "encodedExchangeToken", encryptExchangeToken(issued.token, user.exchangeKey));
    addElement(reply.root(), "tokenValidityFrom", formatIsoUtc(issued.validFrom));
    addElement(reply.root(), "tokenValidityTo", formatIsoUtc(issued.validTo));
    return okExchange(reply.text(), request.operation, request.requestId);
}

SimExchange SimService::acceptSubmission(const RequestHead& request,
                                         UtcTime submitted,
                                         std::vector<InvoiceItem> items,
                                         bool annulment)
{
    // The numbers and statuses are copied out here because `items` is moved into the transaction
    // below and can't be read after that.
    std::vector<std::string> invoiceNumbers;
    std::vector<std::string> finalStatuses;
    for (const InvoiceItem& item : items) {
        invoiceNumbers.push_back(item.invoiceNumber);
        finalStatuses.push_back(item.finalStatus);
    }
    // `submitted` is the moment from which RECEIVED, PROCESSING and the final status are later
    // counted. Each item's finalStatus must be settled by now, as it is stored as it stands.
    const std::string transactionId = m_state.addTransaction(Transaction{
        .login = request.login, .submitted = submitted, .items = std::move(items), .annulment = annulment});

    Reply reply(m_form,
                annulment ? "ManageAnnulmentResponse" : "ManageInvoiceResponse",
                request.requestId,
                submitted,
                request.software);
    reply.result("OK");
    addElement(reply.root(), "transactionId", transactionId);
    SimExchange exchange = okExchange(reply.text(), request.operation, request.requestId);
    exchange.transactionId = transactionId;
    exchange.invoiceNumbers = std::move(invoiceNumbers);
    exchange.finalStatuses = std::move(finalStatuses);
    return exchange;
}

// Nothing about progress is stored: each status is worked out from `now`, so `transaction` and
// `now` should come from the same lookup.
SimExchange SimService::transactionStatus(const RequestHead& request,
                                          const char* rootName,
                                          const std::string& transactionId,
                                          const Transaction& transaction,
                                          UtcTime now,
                                          const ResultsForm& form) const
{
    Reply reply(m_form, rootName, request.requestId, now, request.software);
    reply.result("OK");
    // A transaction without items gets a reply with no processingResults element at all.
    if (!transaction.items.empty()) {
        pugi::xml_node results = addElement(reply.root(), "processingResults");
        for (const InvoiceItem& item : transaction.items) {
            pugi::xml_node result = addProcessingResult(results,
                                                        item,
                                                        m_state.statusAt(transaction, item, now),
                                                        m_state.isFinished(transaction, now),
                                                        reply.commonPrefix());
            if (form.originalRequest)
                addElement(result, "originalRequest", item.invoice);
        }
        if (!form.originalRequestVersion.empty())
            addElement(results, "originalRequestVersion", form.originalRequestVersion);
        // Empty for an ordinary transaction and for an annulment still being processed; the
        // approval block is then left out.
        const std::string verification = m_state.annulmentVerificationAt(transaction, now);
        if (form.annulmentData && !verification.empty()) {
            pugi::xml_node data = addElement(results, "annulmentData");
            addElement(data, "annulmentVerificationStatus", verification);
            // With the confirmAnnulments option a status of VERIFICATION_DONE can appear without
            // any recorded decision, and then there is no date or user to write.
            if (transaction.decision != AnnulmentDecision::None) {
                addElement(data, "annulmentDecisionDate", formatIsoUtc(transaction.decidedAt));
                addElement(data, "annulmentDecisionUser", "NAVSIMUSER");
            }
        }
    }

    SimExchange exchange = okExchange(reply.text(), request.operation, request.requestId);
    exchange.transactionId = transactionId;
    // The log record holds a single status, that of the first item. Later items share its RECEIVED
    // and PROCESSING phases but may end differently.
    if (!transaction.items.empty())
        exchange.invoiceStatus = m_state.statusAt(transaction, transaction.items.front(), now);
    return exchange;
}

SimExchange SimService::invoiceDataExchange(std::string body,
                                            const RequestHead& request,
                                            const SimState::InvoiceLookup& lookup,
                                            const std::string& invoiceNumber)
{
    SimExchange exchange = okExchange(std::move(body), request.operation, request.requestId);
    // When the lookup found nothing the exchange is still an OK answer, with an empty transaction
    // id.
    exchange.transactionId = lookup.found ? lookup.found->transactionId : std::string();
    if (!invoiceNumber.empty())
        exchange.invoiceNumbers.push_back(invoiceNumber);
    return exchange;
}

} // namespace fiscora::tools::navsim
