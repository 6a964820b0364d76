#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "tools/navsim/sim_users.h"

namespace fiscora::tools::navsim {

/// How the simulated service behaves.
struct SimOptions
{
    /// How long a submitted invoice stays RECEIVED, then PROCESSING, before DONE or ABORTED.
    std::chrono::milliseconds receivedFor{2000};
    std::chrono::milliseconds processingFor{2000};
    /// Validity of an exchange token.
    std::chrono::milliseconds tokenValidity{std::chrono::minutes(5)};
    /// How far a request's time stamp may be from the simulator's clock.
    std::chrono::milliseconds timestampTolerance{std::chrono::minutes(5)};
    /// An invoice whose decoded text contains one of these ends DONE with a WARN result.
    std::vector<std::string> warnIf;
    /// An invoice whose decoded text contains one of these ends ABORTED with an ERROR result.
    std::vector<std::string> abortIf;
    /// The simulator's clock stands still from the start and moves only by advance(), so that
    /// processing states change exactly when a test says (request time stamps are still checked
    /// against the real clock).
    bool frozenClock = false;
    /// A technical annulment whose processing ended DONE counts as confirmed by the taxpayer at
    /// once; otherwise it waits (VERIFICATION_PENDING) until decideAnnulment().
    bool confirmAnnulments = false;
};

/// What one API call produced: the HTTP answer and what the request log records of it.
struct SimExchange
{
    int status = 200;
    std::string body;
    std::string operation;
    std::string login;
    std::string requestId;
    std::string funcCode;
    std::string errorCode;
    std::string message;
    std::string transactionId;
    std::string invoiceStatus;
    bool replySchemaValid = true;
    /// The request's software/softwareDevTaxNumber; empty when the request has none.
    std::string softwareDevTaxNumber;
    /// manageInvoice: the invoice number of each invoice of the request, in request order;
    /// queryInvoiceData: the invoice number asked for.
    std::vector<std::string> invoiceNumbers;
    /// manageInvoice: the status each invoice of the request ends in (DONE or ABORTED), in
    /// request order.
    std::vector<std::string> finalStatuses;
};

/// An answered call with funcCode OK and `body`, for the request log.
SimExchange okExchange(std::string body, std::string_view operation, std::string_view requestId);

/// The request log's record of an error answer `body` (funcCode ERROR, the message as the
/// reply carries it).
SimExchange errorRecord(std::string body,
                        int status,
                        std::string_view operation,
                        std::string_view requestId,
                        std::string_view errorCode,
                        std::string_view message);

/// The request id an error reply carries: the request's, or a made-up one when it has none.
std::string replyRequestId(std::string_view requestId);

/// The characters of the ids the simulator makes up (transaction ids, missing request ids).
inline constexpr std::string_view kIdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

/// `length` random characters of `alphabet` (from the system's secure generator).
std::string randomText(std::size_t length, std::string_view alphabet = kIdAlphabet);

/// The last path segment, which names the operation (also for the request log of a wrong path).
std::string operationOf(std::string_view path);

/// Encrypts a token under an exchange key as the authority does: AES in ECB mode without padding
/// (key length rules as the client's), base64.
std::string encryptExchangeToken(std::string_view token, std::string_view exchangeKey);

/// A fresh 48-character token: an upper-case UUID-shaped part and 12 more characters.
std::string newExchangeToken();

/// True when `passwordHash` is the hash of the user's password (SHA-512, upper-case hex).
bool hasPasswordHash(const SimUser& user, std::string_view passwordHash);

/// The start of every request signature: request id, time stamp as yyyymmddhhnnss (UTC) and the
/// user's signature key; each version appends its invoice hashes and hashes the whole.
std::string signatureBase(std::string_view requestId, UtcTime timestamp, const SimUser& user);

/// A finding of the validation of one invoice.
struct ValidationMessage
{
    std::string resultCode; // ERROR, WARN (business) or CRITICAL, ERROR (technical)
    std::string errorCode;
    std::string message;
};

/// One invoice of a submission and what its processing found.
struct InvoiceItem
{
    int index = 1;
    std::string invoice;   // base64 text as received
    std::string operation; // CREATE, MODIFY, STORNO, ANNUL
    std::string invoiceNumber;
    std::string finalStatus;
    std::vector<ValidationMessage> technical;
    std::vector<ValidationMessage> business;
};

/// The taxpayer's decision on a technical annulment, taken on the authority's web interface.
enum class AnnulmentDecision
{
    None,
    Confirmed,
    Rejected
};

/// One accepted submission.
struct Transaction
{
    std::string login;
    UtcTime submitted;
    std::vector<InvoiceItem> items;
    /// A technical annulment (manageAnnulment): its items are ANNUL operations whose invoice
    /// number is the annulled one.
    bool annulment = false;
    AnnulmentDecision decision = AnnulmentDecision::None;
    UtcTime decidedAt{};
};

/// The business error of an invoice whose supplier is not the submitting user's tax number.
void checkSupplier(InvoiceItem& item,
                   const std::optional<std::string>& supplierTaxpayerId,
                   const SimUser& user);

/// The state both versions of the service keep: the simulator's clock, the technical users, the
/// exchange tokens issued and used, and the transactions with their processing states.
/// Thread-safe.
class SimState
{
public:
    SimState(std::vector<SimUser> users, SimOptions options, std::function<UtcTime()> clock);

    const SimOptions& options() const { return m_options; }

    /// The simulator's clock: the real clock moved by advance().
    UtcTime now() const;

    /// True when a request's time stamp is within the tolerance of the real clock.
    bool timestampAcceptable(UtcTime timestamp) const;

    /// Moves the simulator's own clock (token validity, processing states) forward.
    void advance(std::chrono::milliseconds step);

    /// Makes every token issued so far expired.
    void expireTokens();

    /// The user of that login when it belongs to `taxNumber`; null otherwise.
    const SimUser* user(const std::string& login, std::string_view taxNumber) const;

    /// The user of a login already authenticated.
    const SimUser& knownUser(const std::string& login) const { return m_users.at(login); }

    struct IssuedToken
    {
        std::string token;
        UtcTime validFrom;
        UtcTime validTo;
    };

    /// A new token for `login`, valid from now for the configured time.
    IssuedToken issueToken(const std::string& login);

    enum class TokenProblem
    {
        None,
        Unknown,
        Used,
        Expired
    };

    /// The time of the use and, when the token cannot be used, why (with the refusal's message).
    struct TokenUse
    {
        UtcTime now;
        TokenProblem problem = TokenProblem::None;
        std::string message;
    };

    /// Uses a token of `login` once: unknown, used and expired tokens are refused.
    TokenUse useToken(const std::string& token, const std::string& login);

    /// Stores a transaction; its new id.
    std::string addTransaction(Transaction transaction);

    struct TransactionLookup
    {
        UtcTime now;
        std::optional<Transaction> transaction;
    };

    /// The transaction of that id when `login` submitted it.
    TransactionLookup transaction(const std::string& id, const std::string& login) const;

    struct ListedTransaction
    {
        std::string id;
        Transaction transaction;
    };

    /// The transactions of the tax number of `login` (any of its users) submitted from `from` to
    /// `to` inclusive, oldest first.
    std::vector<ListedTransaction>
    transactionsBetween(const std::string& login, UtcTime from, UtcTime to) const;

    /// The approval state of a technical annulment at `now`: empty before its processing ended
    /// (and for other transactions), NOT_VERIFIABLE when an item was aborted, else
    /// VERIFICATION_PENDING until the taxpayer decides (VERIFICATION_DONE, VERIFICATION_REJECTED).
    std::string annulmentVerificationAt(const Transaction& transaction, UtcTime now) const;

    enum class DecisionProblem
    {
        None,
        Unknown,   // no such transaction, or not an annulment
        NotPending // still processing, aborted, or decided already
    };

    /// The taxpayer confirms or rejects a technical annulment that waits for approval.
    DecisionProblem decideAnnulment(const std::string& id, bool confirm);

    /// Whether a technical annulment of the number by the tax number is accepted and neither
    /// decided nor aborted (ANNULMENT_IN_PROGRESS).
    bool annulmentInProgress(const std::string& taxNumber, const std::string& invoiceNumber) const;

    /// Whether the tax number holds a valid report of the number (ended DONE, not annulled):
    /// what a technical annulment may refer to.
    bool reportValid(const std::string& taxNumber, const std::string& invoiceNumber) const;

    /// RECEIVED, then PROCESSING, then the item's final status, by the transaction's age at `now`.
    std::string statusAt(const Transaction& transaction, const InvoiceItem& item, UtcTime now) const;
    bool isFinished(const Transaction& transaction, UtcTime now) const;

    struct FoundInvoice
    {
        std::string transactionId;
        Transaction transaction;
        InvoiceItem item;
    };

    struct InvoiceLookup
    {
        UtcTime now;
        std::optional<FoundInvoice> found;
    };

    /// As the authority: only invoices whose processing ended DONE and that no confirmed
    /// technical annulment annulled are found, only by the users of their supplier's tax number;
    /// the first such submission of the number is the one.
    InvoiceLookup findInvoice(const std::string& login, const std::string& invoiceNumber) const;

    /// Adds the simulated findings (abortIf, warnIf) to an invoice and sets its final status:
    /// ABORTED when any finding is an error, else DONE. An invoice (CREATE) of `taxNumber` whose
    /// number an earlier invoice of the tax number took (it ends DONE) is refused as the
    /// authority does: INVOICE_NUMBER_NOT_UNIQUE.
    void conclude(InvoiceItem& item, std::string_view decoded, const std::string& taxNumber) const;

private:
    std::map<std::string, SimUser> m_users;
    SimOptions m_options;
    std::function<UtcTime()> m_clock;
    std::optional<UtcTime> m_frozenAt; // the clock's reading at the start, when it stands still

    struct TokenRecord
    {
        std::string login;
        UtcTime validTo;
        bool used = false;
    };

    mutable std::mutex m_mutex; // guards everything below
    std::chrono::milliseconds m_offset{0};
    std::map<std::string, TokenRecord> m_tokens;
    std::map<std::string, Transaction> m_transactions;

    UtcTime nowLocked() const { return m_frozenAt.value_or(m_clock()) + m_offset; }

    /// Whether a confirmed technical annulment of the tax number, sent after `reportedAt`,
    /// annulled the number (the caller holds the lock).
    bool annulledLocked(const std::string& taxNumber,
                        const std::string& invoiceNumber,
                        UtcTime reportedAt,
                        UtcTime now) const;

    /// Whether an invoice (CREATE) of the tax number with this number ended or ends DONE and
    /// was not annulled since.
    bool numberTaken(const std::string& taxNumber, const std::string& invoiceNumber) const;

    /// Whether a report of the tax number with this number (an invoice only, or any report but an
    /// annulment) ended or ends DONE and was not annulled since (the caller holds the lock).
    bool validReportLocked(const std::string& taxNumber,
                           const std::string& invoiceNumber,
                           bool invoicesOnly) const;
};

} // namespace fiscora::tools::navsim
