#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/nav/invoice_service.h"
#include "client/nav/invoice_service3.h"

namespace fiscora::client::nav {

/// The operations the client's passes and checks use, in the interface version the API_VERSION
/// setting selects, on top of one configured TInvoiceService: its endpoint, transport,
/// credentials, software identity, clock, trace and LastResult serve either version. Construct it
/// after the service path is set: version 3.0 replaces it with "invoiceService/v3".
/// Each operation behaves as the one of its version (TInvoiceService, TInvoiceService3).
class InvoiceApi
{
public:
    /// `version` "3.0" speaks version 3.0; anything else 1.0.
    InvoiceApi(TInvoiceService& service, std::string_view version);

    bool isVersion3() const { return m_version3.has_value(); }

    /// The operations only version 3.0 has; null in 1.0.
    TInvoiceService3* version3() { return m_version3 ? &*m_version3 : nullptr; }

    bool TokenExchange(TExchangeToken& token);

    /// `operation`: the InvoiceCommand word. `invoice`: in 1.0 the document as taken from the drop
    /// folder, in 3.0 its converted invoice data; ANNUL in 3.0 goes as manageAnnulment with the
    /// annulment data (InvoiceAnnulment).
    bool ManageInvoice(const TExchangeToken& token,
                       std::string_view operation,
                       std::string_view invoice,
                       std::string& transactionId);

    /// The status of a transaction as the store keeps it: in 1.0 as reported (the store's own rule
    /// sets the warning from the reply), in 3.0 by storeStatusOf with `warning` set from the
    /// business validation. Both are written only on success.
    bool queryStatus(std::string_view transactionId, std::string& status, std::optional<bool>& warning);

    /// The invoice the authority holds under this number for the user's tax number.
    bool queryInvoiceData(std::string_view invoiceNumber, TInvoiceService::StoredInvoice& stored);

private:
    TInvoiceService& m_service;
    std::optional<TInvoiceService3> m_version3;
};

} // namespace fiscora::client::nav
