#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "common/user_port.h"
#include "server/registry/decimal.h"
#include "server/registry/firebird_db.h"
#include "server/registry/vat_cases.h"

namespace fiscora::server::invoicexml {

/// The namespaces of the invoice data of version 3.0.
inline constexpr std::string_view kInvoiceData3Namespace = "http://schemas.nav.gov.hu/OSA/3.0/data";
inline constexpr std::string_view kInvoiceBase3Namespace = "http://schemas.nav.gov.hu/OSA/3.0/base";

/// The cases of the VAT keys M, EM and AHK are kept per ERP database with its settings.
using registry::defaultVatCases;
using registry::VatCase;

/// Turns one invoice of an ERP database into invoice data of version 3.0 (root `InvoiceData`),
/// reading the same rows as the 1.0 builder. The ERP's VAT keys become the 3.0 VAT rate choices:
///
/// | key                     | 3.0                                                              |
/// |-------------------------|------------------------------------------------------------------|
/// | 5, 12, 18, 27           | vatPercentage 0.05, 0.12, 0.18, 0.27                             |
/// | 20, 25                  | vatPercentage, only for a delivery before 2013 or a modification |
/// | 0, 15 and 20, 25 else   | none: the invoice is not built, the user is told why             |
/// | M, EM, AHK              | vatExemption or vatOutOfScope with case and reason (VatCase)     |
/// | FA                      | vatDomesticReverseCharge true (only for a DOMESTIC customer)     |
///
/// The customer's VAT status comes from the partner's identifier and country:
///
/// | identifier (trimmed)                         | customerVatStatus, customerVatData        |
/// |----------------------------------------------|-------------------------------------------|
/// | Hungarian tax number (8 or 11 digits)        | DOMESTIC, customerTaxNumber                |
/// | "HU" and 8 digits                            | DOMESTIC, customerTaxNumber/taxpayerId     |
/// | member state prefix and 2 to 13 characters   | OTHER, communityVatNumber                  |
/// | anything else                                | OTHER, thirdStateTaxId                     |
/// | none, partner abroad with name and address   | OTHER, no VAT data                         |
/// | none, partner in Hungary (or no address)     | PRIVATE_PERSON, no name, no address        |
///
/// A Hungarian business that is a VAT subject has its tax number on the invoice, so a domestic
/// partner without one is taken for a private person, whose name and address are not reported; a
/// partner abroad without an identifier is a business outside the Community (a private person
/// abroad rarely gets an invoice with a full address) and keeps its name and address.
/// Elements the ERP does not hold (an empty payment date) are left out; the exchange rate keeps
/// the ERP's decimals.
class TNAVOnlineInvoiceData3
{
public:
    /// `connection` must stay open for the builder's life. Failures and refusals are shown on
    /// `userPort` as error message boxes with `caption`.
    TNAVOnlineInvoiceData3(registry::Database& connection,
                           UserPort& userPort,
                           std::string caption,
                           std::vector<VatCase> vatCases = defaultVatCases());
    ~TNAVOnlineInvoiceData3();
    TNAVOnlineInvoiceData3(const TNAVOnlineInvoiceData3&) = delete;
    TNAVOnlineInvoiceData3& operator=(const TNAVOnlineInvoiceData3&) = delete;

    /// The complete invoice data of the invoice whose sz_szlafej row has this id; null when there
    /// is no such invoice (no message), when the invoice cannot be reported in 3.0 as the ERP holds
    /// it or when building failed (the reason is shown in an error message box).
    std::unique_ptr<pugi::xml_document> BuildInvoice(std::int64_t invoiceId);

    /// The reason of the last null result of BuildInvoice (empty when there was none or the
    /// invoice does not exist).
    const std::string& lastError() const { return m_lastError; }

    /// True when the last null result was a refusal (the invoice cannot be reported in 3.0 as
    /// the ERP holds it), not a failure of the database.
    bool lastWasRefusal() const { return m_lastWasRefusal; }

    /// Refusals are not shown on the user port but left to the caller (lastError), which can
    /// show a refusal that comes back at every pass once; failures are still shown.
    void setRefusalsLeftToCaller(bool left) { m_refusalsLeftToCaller = left; }

private:
    struct Invoice;
    struct RateTotals;

    registry::Statement& statement(std::optional<registry::Statement>& slot, std::string_view sql);
    std::unique_ptr<pugi::xml_document> build(std::int64_t invoiceId);
    std::int64_t addReference(pugi::xml_node invoiceNode, std::int64_t invoiceId);
    void addSupplierInfo(pugi::xml_node head, const registry::ResultSet& header);
    /// Returns the customer's VAT status.
    std::string addCustomerInfo(pugi::xml_node head, const registry::ResultSet& header);
    void addInvoiceDetail(pugi::xml_node head, const registry::ResultSet& header, const Invoice& invoice);
    void addLines(pugi::xml_node invoiceNode, Invoice& invoice);
    void addLine(pugi::xml_node lines, const registry::ResultSet& row, Invoice& invoice, std::int64_t number);
    void addVatRate(pugi::xml_node parent,
                    const char* name,
                    const std::string& key,
                    const Invoice& invoice,
                    const std::string& where) const;
    void addSummary(pugi::xml_node invoiceNode, const registry::ResultSet& header, const Invoice& invoice);

    registry::Transaction m_transaction;
    UserPort& m_userPort;
    std::string m_caption;
    std::vector<VatCase> m_vatCases;
    std::string m_lastError;
    bool m_lastWasRefusal = false;
    bool m_refusalsLeftToCaller = false;
    std::optional<registry::Statement> m_exists;
    std::optional<registry::Statement> m_header;
    std::optional<registry::Statement> m_lines;
    std::optional<registry::Statement> m_pad;
    std::optional<registry::Statement> m_info;
    std::optional<registry::Statement> m_index;
};

} // namespace fiscora::server::invoicexml
