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
#include "tools/navsim/xml_schema.h"

namespace fiscora::tools::navsim {

inline constexpr std::string_view kApiNamespace = "http://schemas.nav.gov.hu/OSA/1.0/api";
inline constexpr std::string_view kDataNamespace = "http://schemas.nav.gov.hu/OSA/1.0/data";

/// The error codes the simulator answers with (funcCode "ERROR").
namespace error_code {
inline constexpr std::string_view kInvalidXml = "INVALID_XML";
inline constexpr std::string_view kInvalidRoot = "INVALID_ROOT_ELEMENT";
inline constexpr std::string_view kMissingBlock = "MISSING_BLOCK";
inline constexpr std::string_view kInvalidRequestId = "INVALID_REQUEST_ID";
inline constexpr std::string_view kInvalidTimestamp = "INVALID_TIMESTAMP";
inline constexpr std::string_view kInvalidInvoiceBase64 = "INVALID_INVOICE_BASE64";
inline constexpr std::string_view kInvalidInvoiceXml = "INVALID_INVOICE_XML";
inline constexpr std::string_view kSchemaViolation = "SCHEMA_VIOLATION";
inline constexpr std::string_view kInvalidUser = "INVALID_USER";
inline constexpr std::string_view kInvalidPasswordHash = "INVALID_PASSWORD_HASH";
inline constexpr std::string_view kInvalidSignature = "INVALID_REQUEST_SIGNATURE";
inline constexpr std::string_view kInvalidExchangeToken = "INVALID_EXCHANGE_TOKEN";
inline constexpr std::string_view kExchangeTokenExpired = "EXCHANGE_TOKEN_EXPIRED";
inline constexpr std::string_view kExchangeTokenReused = "EXCHANGE_TOKEN_REUSED";
inline constexpr std::string_view kUnknownTransaction = "UNKNOWN_TRANSACTION";
inline constexpr std::string_view kInvalidOperation = "INVALID_OPERATION";
inline constexpr std::string_view kSimulatedError = "SIMULATED_ERROR";
} // namespace error_code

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
};

/// The simulated Online Invoice API (schema 1.0): checks every request strictly, issues exchange
/// tokens, accepts invoices and walks them through RECEIVED, PROCESSING and DONE or ABORTED, and
/// answers queryInvoiceData by invoice number for the invoices that ended DONE.
/// Thread-safe: the HTTP server calls handle() from several threads.
class Simulator
{
public:
    Simulator(const SchemaSet& schemas,
              std::vector<SimUser> users,
              SimOptions options,
              std::function<UtcTime()> clock = nowUtc);

    /// Answers one POST to `path` (for example "/invoiceService/tokenExchange").
    SimExchange handle(std::string_view path, std::string_view body);

    /// A funcCode "ERROR" answer with errorCode SIMULATED_ERROR, the request left unprocessed.
    SimExchange simulatedError(std::string_view path, std::string_view body);

    /// Moves the simulator's own clock (token validity, processing states) forward.
    void advance(std::chrono::milliseconds step);

    /// Makes every token issued so far expired.
    void expireTokens();

private:
    struct ValidationMessage
    {
        std::string resultCode; // ERROR, WARN (business) or CRITICAL, ERROR (technical)
        std::string errorCode;
        std::string message;
    };

    struct InvoiceItem
    {
        int index = 1;
        std::string invoice; // base64 text as received
        std::string invoiceNumber;
        std::string finalStatus;
        std::vector<ValidationMessage> technical;
        std::vector<ValidationMessage> business;
    };

    struct Transaction
    {
        std::string login;
        UtcTime submitted;
        std::vector<InvoiceItem> items;
    };

    struct IssuedToken
    {
        std::string login;
        UtcTime validTo;
        bool used = false;
    };

    struct Request;

    const SchemaSet& m_schemas;
    std::map<std::string, SimUser> m_users;
    SimOptions m_options;
    std::function<UtcTime()> m_clock;

    mutable std::mutex m_mutex; // guards everything below
    std::chrono::milliseconds m_offset{0};
    std::map<std::string, IssuedToken> m_tokens;
    std::map<std::string, Transaction> m_transactions;

    UtcTime simNow() const;
    SimExchange process(std::string_view path, std::string_view body);
    std::optional<SimExchange>
    parseEnvelope(std::string_view body, std::string_view expectedRoot, UtcTime now, Request& request) const;
    std::optional<SimExchange> checkContent(UtcTime now, Request& request) const;
    std::optional<SimExchange> authenticate(UtcTime now, const Request& request) const;
    SimExchange dispatch(const Request& request);
    SimExchange tokenExchange(const Request& request);
    SimExchange manageInvoice(const Request& request);
    SimExchange queryInvoiceStatus(const Request& request);
    SimExchange queryInvoiceData(const Request& request);
    InvoiceItem checkInvoice(int index,
                             const std::string& base64Text,
                             const std::string& decoded,
                             const SimUser& user) const;
};

/// The reply text with every element written with the prefix `prefix` (declared on the root in
/// place of the default namespace), as some servers answer.
std::string prefixElements(std::string_view replyXml, std::string_view prefix);

/// Encrypts a token under an exchange key as the authority does: AES in ECB mode without padding
/// (key length rules as the client's), base64.
std::string encryptExchangeToken(std::string_view token, std::string_view exchangeKey);

/// A fresh 48-character token: an upper-case UUID-shaped part and 12 more characters.
std::string newExchangeToken();

} // namespace fiscora::tools::navsim
