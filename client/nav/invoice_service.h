#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "client/nav/exchange_token.h"
#include "client/nav/http_transport.h"
#include "client/nav/reply_reader.h"
#include "common/authority_endpoints.h"
#include "common/date_time.h"
#include "common/software_identity.h"
#include "common/user_port.h"

namespace fiscora::client::nav {

/// The result of the last operation of a TInvoiceService.
struct NavResult
{
    /// The request exactly as sent (password hash included: mask it with maskPasswordHash before
    /// storing or showing it). Present also when sending failed.
    std::string RequestXml;
    /// The reply body as received; empty when the exchange failed.
    std::string ReplyXml;
    /// HTTP status; 500 for every failure of the exchange; 0 before the first exchange.
    std::int32_t ResponseCode = 0;
    /// The HTTP status as the server answered, also a refusal of 400 or above; 0 when no answer
    /// came at all (see TPostXMLRequestRecord::HttpStatus).
    std::int32_t HttpStatus = 0;
    /// The body of a refusal with an HTTP status of 400 or above (see
    /// TPostXMLRequestRecord::RefusalText); empty otherwise.
    std::string RefusalXml;
    /// First non-empty funcCode, errorCode and message of the last reply read.
    std::string FuncCode;
    std::string ErrorCode;
    std::string Message;
};

/// The software block's values: the developer's registration data at the authority, the
/// store's TSoftwareIDRecord as read from the software identity file. softwareOperation is not
/// sent from here: the request always says "LOCAL_SOFTWARE".
using TSoftwareIdentity = SoftwareIdentity;

/// One technical user's credentials as plain strings (from a store row).
struct NavCredentials
{
    std::string login;        // username
    std::string password;     // password
    std::string signatureKey; // xml_key
    std::string exchangeKey;  // xml_public_key
    std::string taxNumber;    // tax_number (first eight digits)
};

/// Builds, signs and sends the requests of the Online Invoice API (schema 1.0) for one technical
/// user and reads the replies. Create one per use, fill it, run operations, drop it; nothing
/// survives the object. Operations return true only when the exchange succeeded with HTTP 200, a
/// non-empty body and funcCode "OK" (any case); LastResult tells the rest. A reply that is not
/// well-formed XML raises NavXmlError out of the operation.
class TInvoiceService
{
public:
    /// `userPort` lets events run while an exchange waits in WinINet mode; null for none.
    explicit TInvoiceService(UserPort* userPort = nullptr);

    // Endpoint and transport.
    std::string ServerUri{kTestBaseUrl};
    std::string ServicePath = "invoiceService";
    std::int32_t Timeout = 5; // connect time-out, seconds
    std::string ContentType = "application/xml";
    TConnectionType ConnectionType = TConnectionType::WinINet;
    bool Trace = false;

    // Credentials.
    std::string Login;
    std::string PasswordHash;
    std::string TaxNumber;
    std::string SignatureKey;
    std::string ExchangeKey;

    // The current request.
    UtcTime Timestamp = kZeroTime;
    std::string RequestId;

    NavResult LastResult;
    TSoftwareIdentity SoftwareIdentity;

    /// Folder of the trace file Fiscora.log (default: the program folder).
    std::filesystem::path TraceFolder;
    /// Send and receive time-out of an exchange, seconds.
    std::int32_t TransferTimeout = 30;
    /// Source of the current UTC time (tests replace it).
    std::function<UtcTime()> Clock = nowUtc;

    /// Stores the password and sets PasswordHash to its SHA-512 (128 upper-case hex digits).
    void SetPassword(std::string_view password);

    /// Login, password, signing key, exchange key and tax number of one technical user.
    void setCredentials(const NavCredentials& credentials);

    /// Copies the software identity; without `withDevTaxNumber` the developer tax number is left
    /// empty, so the requests carry no softwareDevTaxNumber (submission, user check, test).
    void setSoftwareIdentity(const TSoftwareIdentity& identity, bool withDevTaxNumber);

    /// Timestamp := now (UTC, milliseconds).
    void NewTimestamp();

    /// A new 30-character RequestId from Timestamp (taking a new time stamp first when it is
    /// unset): 16 hex digits of date and time and 14 random characters of A-Z and 0-9.
    void NewRequestId();

    /// The common blocks, appended to the request root; false when one cannot be written.
    bool BuildHeader(pugi::xml_node root);
    bool BuildUser(pugi::xml_node root, std::optional<std::uint32_t> invoiceChecksum = std::nullopt);
    bool BuildSoftware(pugi::xml_node root);

    /// The request texts of the three operations for the current Timestamp and RequestId;
    /// nullopt when a common block cannot be written.
    std::optional<std::string> buildTokenExchangeRequest();
    std::optional<std::string> buildManageInvoiceRequest(const TExchangeToken& token,
                                                         std::string_view operation,
                                                         std::string_view invoice);
    std::optional<std::string> buildQueryInvoiceStatusRequest(std::string_view transactionId);
    std::optional<std::string> buildQueryInvoiceDataRequest(std::string_view invoiceNumber);

    /// Asks for an exchange token; on success fills `token` (its Token is empty when the
    /// decrypted value does not have the token shape). On failure `token` is left as it was.
    bool TokenExchange(TExchangeToken& token);

    /// Submits one invoice document (its bytes as stored) with `operation` CREATE, MODIFY,
    /// STORNO or ANNUL (any case); `transactionId` is written only on success.
    bool ManageInvoice(const TExchangeToken& token,
                       std::string_view operation,
                       std::string_view invoice,
                       std::string& transactionId);

    /// Asks for the processing status of a transaction; `invoiceStatus` (the first invoice's
    /// status) is written only on success.
    bool QueryInvoiceStatus(std::string_view transactionId, std::string& invoiceStatus);

    /// What queryInvoiceData tells of one invoice number: nothing found, or the invoice as the
    /// authority holds it (its bytes) and the transaction that brought it.
    struct StoredInvoice
    {
        bool found = false;
        std::string invoice;       // the invoice's bytes, decoded from base64
        std::string transactionId; // from auditData; empty when it was not sent by machine
    };

    /// Looks the invoice number up among the invoices the authority holds for the user's tax
    /// number (first page). `stored` is written only on success.
    bool queryInvoiceData(std::string_view invoiceNumber, StoredInvoice& stored);

    /// Posts a request to ServerUri/ServicePath/operation, sets LastResult.ResponseCode, writes
    /// the trace record when Trace is on; true when the status is 200 and the reply not empty.
    /// Never throws for a failed exchange.
    bool PostXMLRequest(std::string_view operation, const std::string& requestXml, std::string& replyXml);

private:
    UserPort* m_userPort = nullptr;
    std::string m_password;

    // Steps shared by every operation before its request is built.
    void beginOperation();
    // Sends the request (already in LastResult.RequestXml) and, when sending succeeded, parses the
    // reply into `reply` and reads its result fields; false when nothing was read.
    bool exchange(std::string_view operation, pugi::xml_document& reply);
    // Keeps the built request (nothing is sent when it could not be built), sends it and reads
    // the reply; true when the reply's funcCode is "OK".
    bool
    sendRequest(std::string_view operation, std::optional<std::string> request, pugi::xml_document& reply);
    void processEvents();
    void runOnWorker(TPostXMLRequestRecord& record);
};

} // namespace fiscora::client::nav
