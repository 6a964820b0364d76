/*
 * Routes each invoice operation to the 1.0 service or, when the constructor was given version
 * "3.0", to a TInvoiceService3 built on that same service. Whether m_version3 holds a value
 * decides each call, and that does not change after construction. The service is held by reference
 * and must outlive this object.
 */
#include "client/nav/invoice_api.h"

#include "client/nav/api3_envelope.h"
#include "common/text_codec.h"

namespace fiscora::client::nav {

InvoiceApi::InvoiceApi(TInvoiceService& service, std::string_view version)
    : m_service(service)
{
    // The match is exact, so a setting of "3" or "v3.0" selects 1.0.
    if (version == api3::kVersion30)
        m_version3.emplace(service);
}

bool InvoiceApi::TokenExchange(TExchangeToken& token)
{
    return m_version3 ? m_version3->TokenExchange(token) : m_service.TokenExchange(token);
}

bool InvoiceApi::ManageInvoice(const TExchangeToken& token,
                               std::string_view operation,
                               std::string_view invoice,
                               std::string& transactionId)
{
    if (!m_version3)
        return m_service.ManageInvoice(token, operation, invoice, transactionId);
    // 3.0 reports a technical annulment with an operation of its own.
    if (asciiUpper(operation) == "ANNUL")
        return m_version3->ManageAnnulment(token, invoice, transactionId);
    return m_version3->ManageInvoice(token, operation, invoice, transactionId);
}

bool InvoiceApi::queryStatus(std::string_view transactionId,
                             std::string& status,
                             std::optional<bool>& warning)
{
    // In 1.0 `warning` is left as the caller passed it.
    if (!m_version3)
        return m_service.QueryInvoiceStatus(transactionId, status);
    // Filled locally first, so a failed query leaves both outputs untouched.
    TTransactionStatus reported;
    if (!m_version3->queryTransactionStatus(transactionId, reported))
        return false;
    status = storeStatusOf(reported.InvoiceStatus, reported.AnnulmentVerification);
    warning = reported.Warning;
    return true;
}

bool InvoiceApi::queryInvoiceData(std::string_view invoiceNumber, TInvoiceService::StoredInvoice& stored)
{
    return m_version3 ? m_version3->queryInvoiceData(invoiceNumber, stored)
                      : m_service.queryInvoiceData(invoiceNumber, stored);
}

} // namespace fiscora::client::nav
