#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "tools/navsim/sim_service.h"
#include "tools/navsim/sim_state.h"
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

/// The simulated Online Invoice API (schema 1.0): checks every request strictly, issues exchange
/// tokens, accepts invoices and walks them through RECEIVED, PROCESSING and DONE or ABORTED, and
/// answers queryInvoiceData by invoice number for the invoices that ended DONE.
/// Thread-safe: the HTTP server calls handle() from several threads.
class Simulator : public SimService
{
public:
    Simulator(const SchemaSet& schemas,
              std::vector<SimUser> users,
              SimOptions options,
              std::function<UtcTime()> clock = nowUtc);

    SimExchange handle(std::string_view path, std::string_view body) override;

    /// A funcCode "ERROR" answer with errorCode SIMULATED_ERROR.
    SimExchange simulatedError(std::string_view path, std::string_view body) override;

private:
    struct Request;

    const SchemaSet& m_schemas;

    SimExchange process(std::string_view path, std::string_view body);
    std::optional<SimExchange>
    parseEnvelope(std::string_view body, std::string_view expectedRoot, UtcTime now, Request& request) const;
    std::optional<SimExchange> checkContent(UtcTime now, Request& request) const;
    std::optional<SimExchange> authenticate(UtcTime now, const Request& request) const;
    SimExchange dispatch(const Request& request);
    SimExchange manageInvoice(const Request& request);
    SimExchange queryInvoiceStatus(const Request& request);
    SimExchange queryInvoiceData(const Request& request);
    InvoiceItem checkInvoice(int index,
                             const std::string& operation,
                             const std::string& base64Text,
                             const std::string& decoded,
                             const SimUser& user) const;
};

} // namespace fiscora::tools::navsim
