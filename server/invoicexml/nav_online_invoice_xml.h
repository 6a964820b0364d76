#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "common/user_port.h"
#include "server/invoicexml/vat_rate_accumulator.h"
#include "server/registry/firebird_db.h"

namespace fiscora::server::invoicexml {

/// The namespace of the invoice-data documents of schema 1.0.
inline constexpr std::string_view kInvoiceDataNamespace = "http://schemas.nav.gov.hu/OSA/1.0/data";

/// Turns one invoice of an ERP database into one invoice-data document ("Invoice", schema 1.0).
/// It reads the database only, in a transaction of its own (read committed, record version, no
/// wait) on a connection it does not own, with its statements prepared once for its whole life
/// (one export batch of one database).
class TNAVOnlineInvoiceXML
{
public:
    /// `connection` must stay open for the builder's life. Failures are shown on `userPort` as
    /// error message boxes with `caption` (the application title).
    TNAVOnlineInvoiceXML(registry::Database& connection, UserPort& userPort, std::string caption);
    ~TNAVOnlineInvoiceXML();
    TNAVOnlineInvoiceXML(const TNAVOnlineInvoiceXML&) = delete;
    TNAVOnlineInvoiceXML& operator=(const TNAVOnlineInvoiceXML&) = delete;

    /// The complete document of the invoice whose sz_szlafej row has this id; null when there is
    /// no such invoice (no message) or when building failed (the transaction is rolled back and
    /// the error's own text is shown in an error message box; nothing partial is returned).
    std::unique_ptr<pugi::xml_document> BuildInvoice(std::int64_t invoiceId);

    /// Appends dataName, dataDescription (first 255 characters, only when given) and dataValue
    /// (see additionalDataValue) to `item` (an additionalInvoiceData or additionalLineData element).
    void AddAdditionalData(pugi::xml_node item,
                           std::string_view dataName,
                           std::string_view dataValue,
                           std::optional<std::string_view> description);

    /// Fills invoiceReference from inv$invoice_info and returns its line count; without a row the
    /// element stays empty and the result is 0.
    std::int64_t AddInvoiceReference(pugi::xml_node reference, std::int64_t invoiceId);

    /// True when the pad's record (sorszam 0) has jelleg "I"; false also on any error.
    bool IsAdvancePad(std::string_view pad);

    /// The first account number found in the text, or empty.
    static std::string ExtractBankAccount(std::string_view text);

private:
    struct Invoice;

    registry::Statement& statement(std::optional<registry::Statement>& slot, std::string_view sql);
    std::unique_ptr<pugi::xml_document> build(std::int64_t invoiceId);
    void addSupplierInfo(pugi::xml_node head, const registry::ResultSet& header);
    void addCustomerInfo(pugi::xml_node head, const registry::ResultSet& header);
    void addInvoiceData(pugi::xml_node head, const registry::ResultSet& header, const Invoice& invoice);
    void addLines(pugi::xml_node exchange, const Invoice& invoice);
    void addLine(pugi::xml_node lines,
                 const registry::ResultSet& row,
                 const Invoice& invoice,
                 std::int64_t number);
    void addLineAmounts(pugi::xml_node line, const registry::ResultSet& row, const Invoice& invoice);
    void addSummary(pugi::xml_node exchange, const registry::ResultSet& header, const Invoice& invoice);

    registry::Transaction m_transaction;
    UserPort& m_userPort;
    std::string m_caption;
    VatRateAccumulator m_rates;
    std::optional<registry::Statement> m_exists;
    std::optional<registry::Statement> m_header;
    std::optional<registry::Statement> m_lines;
    std::optional<registry::Statement> m_pad;
    std::optional<registry::Statement> m_info;
};

/// The document as UTF-8 text: the declaration (version "1.0", encoding "UTF-8"), elements
/// indented by two spaces, LF line ends.
std::string serializeInvoice(const pugi::xml_document& document);

} // namespace fiscora::server::invoicexml
