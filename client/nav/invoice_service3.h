#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "client/nav/invoice_service.h"

namespace fiscora::client::nav {

/// What queryTransactionStatus tells of the first invoice of a transaction.
struct TTransactionStatus
{
    /// The processing status as the authority reported it: RECEIVED, PROCESSING, SAVED, DONE or
    /// ABORTED (empty when the reply names none).
    std::string InvoiceStatus;
    /// True when a business validation result of the invoice is WARN.
    bool Warning = false;
    /// The taxpayer's approval of a technical annulment (annulmentVerificationStatus):
    /// NOT_VERIFIABLE, VERIFICATION_PENDING, VERIFICATION_DONE or VERIFICATION_REJECTED; empty
    /// for an invoice, and before the authority has processed the annulment.
    std::string AnnulmentVerification;
    /// When the original request was asked for: the invoice data each result of the transaction
    /// carries, decoded from base64 (as sent, packed when it was sent packed), in reply order.
    std::vector<std::string> OriginalRequests;
};

/// One transaction of the tax number as queryTransactionList lists it.
struct TListedTransaction
{
    std::string TransactionId;
    std::string InsDate;       ///< time of receipt, as the authority wrote it
    std::string InsCusUser;    ///< the technical user that sent it
    std::string RequestStatus; ///< RECEIVED, PROCESSING, SAVED, FINISHED or NOTIFIED
    bool TechnicalAnnulment = false;
    std::string OriginalRequestVersion;
};

/// One page of queryTransactionList.
struct TTransactionListPage
{
    int CurrentPage = 0;
    int AvailablePage = 0;
    std::vector<TListedTransaction> Transactions;
};

/// The status the store keeps for a reported status: SAVED (kept, not processed yet) is still
/// being processed and is kept as "PROCESSING", so the status pass asks again; every other
/// status is kept as reported. A technical annulment processed DONE is kept as
/// kAwaitingApproval while the taxpayer's approval is pending, as kApprovalRejected once the
/// taxpayer rejected it, as DONE once approved, and as ABORTED when it cannot be approved
/// (NOT_VERIFIABLE).
std::string storeStatusOf(std::string_view invoiceStatus, std::string_view annulmentVerification = {});

/// The stored status of a technical annulment that waits for the taxpayer's approval on the
/// authority's web interface.
inline constexpr std::string_view kAwaitingApproval = "VERIFICATION_PENDING";
/// The stored status of a technical annulment the taxpayer rejected (nothing was annulled).
inline constexpr std::string_view kApprovalRejected = "REJECTED";

/// The operations of version 3.0 of the Online Invoice API on top of a configured
/// TInvoiceService: its endpoint, transport, credentials, software identity, clock, trace and
/// last result are used as they are, so callers configure one service for either version.
/// Operations return true only when the exchange succeeded with HTTP 200, a non-empty body and
/// funcCode "OK" (any case); the service's LastResult tells the rest: its FuncCode, ErrorCode and
/// Message are those of the last reply, also of a refusal of HTTP 400 or above whose body is a
/// readable error reply, and empty when nothing could be read. A reply of HTTP 200 that is not
/// well-formed XML raises NavXmlError. Replies are read by namespace and local name, whatever
/// prefixes the service writes.
class TInvoiceService3
{
public:
    /// Points the service at the 3.0 path (ServicePath := "invoiceService/v3").
    explicit TInvoiceService3(TInvoiceService& service);

    /// The request texts for the service's current Timestamp and RequestId; nullopt when a
    /// block cannot be written.
    std::optional<std::string> buildTokenExchangeRequest();
    std::optional<std::string> buildManageInvoiceRequest(const TExchangeToken& token,
                                                         std::string_view operation,
                                                         std::string_view invoiceData);
    std::optional<std::string> buildManageAnnulmentRequest(const TExchangeToken& token,
                                                           std::string_view annulmentData);
    std::optional<std::string> buildQueryTransactionStatusRequest(std::string_view transactionId,
                                                                  bool returnOriginalRequest = false);
    std::optional<std::string> buildQueryTransactionListRequest(int page, UtcTime from, UtcTime to);
    std::optional<std::string> buildQueryInvoiceDataRequest(std::string_view invoiceNumber);

    /// Asks for an exchange token; on success fills `token` (Token empty when the decrypted value
    /// does not have the token shape); on failure `token` is left as it was.
    bool TokenExchange(TExchangeToken& token);

    /// Submits one invoice data document of version 3.0 (its bytes) with `operation` CREATE,
    /// MODIFY or STORNO (any case) as index 1, uncompressed; `transactionId` is written only on
    /// success.
    bool ManageInvoice(const TExchangeToken& token,
                       std::string_view operation,
                       std::string_view invoiceData,
                       std::string& transactionId);

    /// Submits one technical annulment (an InvoiceAnnulment document of version 3.0, its bytes) as
    /// index 1 with operation ANNUL; `transactionId` is written only on success.
    bool
    ManageAnnulment(const TExchangeToken& token, std::string_view annulmentData, std::string& transactionId);

    /// Asks for the processing result of a transaction; `status` (of the invoice of index 1, or
    /// the first one reported; with every invoice data sent when `returnOriginalRequest`) is
    /// written only on success. Original requests that are not base64 raise NavXmlError.
    bool queryTransactionStatus(std::string_view transactionId,
                                TTransactionStatus& status,
                                bool returnOriginalRequest = false);

    /// Lists page `page` (from 1) of the transactions the tax number's users sent from `from` to
    /// `to` (the authority's time of receipt, at most 35 days apart); `list` is written only on
    /// success.
    bool queryTransactionList(int page, UtcTime from, UtcTime to, TTransactionListPage& list);

    /// Looks an invoice number up among the invoices the user's tax number issued (direction
    /// OUTBOUND). `stored` (nothing found, or the invoice data as the authority holds it and the
    /// transaction that brought it) is written only on success. Invoice data the authority keeps
    /// compressed is not unpacked: `stored.invoice` then holds the packed bytes.
    bool queryInvoiceData(std::string_view invoiceNumber, TInvoiceService::StoredInvoice& stored);

    /// The result of the last exchange (the service's LastResult).
    const NavResult& lastResult() const { return m_service.LastResult; }

private:
    TInvoiceService& m_service;

    pugi::xml_node newRequest(pugi::xml_document& document, const char* rootName, std::string_view signature);
    void beginOperation();
    void readResult(const pugi::xml_node& root);
    bool
    sendRequest(std::string_view operation, std::optional<std::string> request, pugi::xml_document& reply);
};

} // namespace fiscora::client::nav
