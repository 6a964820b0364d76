/*
 * Reads the status table and single invoices from the store and hands the rows to the page and
 * JSON builders. DataModuleStatusSource connects the request handler to these reads and to the
 * data module's credential settings. Each read holds the store lock from its first query to its
 * last. Store exceptions stop here: the table is cut short, while a failed lookup carries its
 * error text out of the locked part so it can be shown afterwards.
 */
#include "client/web/status_queries.h"

#include <exception>
#include <optional>
#include <variant>

#include "client/store/invoice_list.h"
#include "client/store/invoice_reasons.h"
#include "client/store/sqlite_db.h"
#include "client/store/tdm_main.h"
#include "client/web/status_page.h"
#include "common/text_codec.h"

namespace fiscora::client::web {

namespace {

using store::Statement;
using store::TdmMain;

// invoiceStatusRowFrom reads these columns by position, so the select list and its indexes must
// change together.
constexpr std::string_view kInvoiceStatusSql =
    "select id, transaction_id, query_timestamp, query_status, query_reply_xml, warning from files "
    "where tax_number = :tax_number and invoice_number = :invoice_number order by id limit 1";

// The latest technical annulment of the invoice, taken after it.
constexpr std::string_view kAnnulmentSql =
    "select id, query_status from files where command = 'A' and id > :id and tax_number = :tax_number "
    "and invoice_number = :invoice_number order by id desc limit 1";

StatusRow statusRowFrom(const store::InvoiceListRow& row)
{
    return StatusRow{.transactionId = row.transactionId,
                     .taxNumber = row.taxNumber,
                     .invoiceNumber = row.invoiceNumber,
                     .sendTimestamp = row.sendTimestamp,
                     .sendStatus = row.sendStatus,
                     .queryTimestamp = row.queryTimestamp,
                     .queryStatus = row.queryStatus,
                     .warning = row.warning};
}

// The statement must stand on a row. The reasons and the annulment stay empty here; lookUpInvoice
// fills them with further queries.
InvoiceStatusRow invoiceStatusRowFrom(const Statement& st)
{
    return InvoiceStatusRow{st.int64(0),
                            st.optionalText(1),
                            st.optionalText(2),
                            st.optionalText(3),
                            st.optionalText(4),
                            st.optionalInt64(5)};
}

/// The invoice's row, nothing when no row matches, or the store's error text.
using InvoiceLookup = std::variant<std::optional<InvoiceStatusRow>, std::string>;

InvoiceLookup lookUpInvoice(TdmMain& dm, std::string_view taxNumber, std::string_view invoiceNumber)
{
    try {
        // Declared before the statements, so it is destroyed after them and they are closed under
        // the lock. On an exception it is released before the handler below runs.
        const auto guard = dm.lock();
        Statement st = dm.db().prepare(kInvoiceStatusSql);
        // The request's bytes are Windows-1250 and the store holds UTF-8, so an exact match needs
        // the conversion: "á" arrives as E1 and is stored as C3 A1.
        st.bindText(":tax_number", cp1250ToUtf8(taxNumber))
            .bindText(":invoice_number", cp1250ToUtf8(invoiceNumber));
        if (!st.step())
            return std::optional<InvoiceStatusRow>{};
        InvoiceStatusRow row = invoiceStatusRowFrom(st);
        // The row already owns copies of its texts, so the statement can be reset before the next
        // queries run.
        st.reset();
        row.reasons = store::readInvoiceReasons(dm.db(), row.id);
        Statement annulment = dm.db().prepare(kAnnulmentSql);
        annulment.bindInt(":id", row.id)
            .bindText(":tax_number", cp1250ToUtf8(taxNumber))
            .bindText(":invoice_number", cp1250ToUtf8(invoiceNumber));
        // With the invoice at id 10 and annulments at 12 and 15, the descending order yields 15;
        // an annulment with an id below 10 is not considered.
        if (annulment.step())
            row.annulment = InvoiceStatusRow::Annulment{annulment.int64(0), annulment.optionalText(1)};
        return std::optional<InvoiceStatusRow>{std::move(row)};
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

} // namespace

std::string GetWebStatusTable(TdmMain& dm)
{
    std::string table;
    // Stands outside the try block, so the header row is there even when taking the lock or the
    // first read fails.
    appendStatusTableHead(table);
    try {
        const auto guard = dm.lock();
        // Each row is turned into HTML as it is read, so building the table counts towards the
        // time the store lock is held.
        store::readInvoiceList(
            dm.db(),
            {.order = store::InvoiceListOrder::NewestSubmissionFirst},
            [&table](const store::InvoiceListRow& row) { appendStatusRow(table, statusRowFrom(row)); });
        appendStatusTableFoot(table);
    } catch (const std::exception&) {
        // The page shows the rows built so far; the statement is closed on the way out.
    }
    return table;
}

std::string GetInvoiceStatusJSON(TdmMain& dm, std::string_view taxNumber, std::string_view invoiceNumber)
{
    const InvoiceLookup lookup = lookUpInvoice(dm, taxNumber, invoiceNumber);
    if (const auto* error = std::get_if<std::string>(&lookup)) {
        // Shown only now, with the store lock released: a message box may wait for the user.
        dm.showError(*error);
        return {};
    }
    const auto& row = std::get<std::optional<InvoiceStatusRow>>(lookup);
    // No match and a store error both end as empty text, so the caller cannot tell them apart. The
    // numbers are passed on unconverted because the answer repeats them as sent.
    return row ? invoiceStatusJson(*row, taxNumber, invoiceNumber) : std::string{};
}

PageAccess DataModuleStatusSource::pageAccess()
{
    PageAccess access;
    access.user = m_dm.webServerUser();
    access.password = m_dm.webServerPassword();
    // An empty user name or password (also one stored sealed that this machine cannot open)
    // never opens the page to everyone on the network.
    access.mode = !access.user.empty() && !access.password.empty() ? PageAccess::Mode::Password
                                                                   : PageAccess::Mode::Refuse;
    return access;
}

QueryCredentials DataModuleStatusSource::queryCredentials()
{
    // Empty values pass through unchanged; answerInvoiceQuery is what closes the endpoint when
    // either is empty.
    return QueryCredentials{m_dm.webQueryUser(), m_dm.webQueryPassword()};
}

std::string DataModuleStatusSource::statusTable()
{
    return GetWebStatusTable(m_dm);
}

std::string DataModuleStatusSource::invoiceStatusJson(std::string_view taxNumber,
                                                      std::string_view invoiceNumber)
{
    return GetInvoiceStatusJSON(m_dm, taxNumber, invoiceNumber);
}

} // namespace fiscora::client::web
