/*
 * Prepares the taken document of a `files` row for the interface version in use, or ends the row
 * as a wrong invoice. The three document functions return the text to submit, or call
 * markNotConvertible and return nullopt, so a caller that gets nullopt has nothing left to send or
 * to record. That failure path commits the row's new state first and only then logs it, queues the
 * message and updates the status mirror. annulmentStatusMessage stands apart: it maps a status to
 * text and touches no store.
 */
#include "client/pipeline/submission3.h"

#include <pugixml.hpp>

#include "client/nav/annulment_data3.h"
#include "client/nav/invoice_data3.h"
#include "client/nav/invoice_service3.h"
#include "client/nav/reply_reader.h"
#include "client/pipeline/mirror_sync.h"
#include "client/store/sqlite_db.h"
#include "client/store/tdm_main.h"
#include "common/xml_text.h"

namespace fiscora::client::pipeline {
namespace {

// Spliced into statements as SQL, not bound as a value. SQLite evaluates it in UTC with
// milliseconds and keeps 'now' fixed within one statement step, so two uses in the same update
// store equal times.
constexpr std::string_view kNow = "STRFTIME('%Y-%m-%d %H:%M:%f', 'now')";

// The stored reply of a document that was not sent: a small document of its own with the reason.
std::string localReply(std::string_view reason)
{
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("LocalConversionResult");
    // The same status that markNotConvertible writes to `query_status`, so the stored reply and
    // the row agree.
    root.append_child("invoiceStatus").append_child(pugi::node_pcdata).set_value("ABORTED");
    const std::string text(reason);
    root.append_child("message").append_child(pugi::node_pcdata).set_value(text.c_str());
    // The declaration is written by hand, hence format_no_declaration below; without that flag
    // pugixml would put a second one in front of the root.
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    appendXmlText(out, document, "", pugi::format_raw | pugi::format_no_declaration);
    out += "\r\n";
    return out;
}

// Gives text the form it has as XML element content. Each input character is looked at once, so
// "A&B" becomes "A&amp;B" and the ampersand of an inserted entity is not escaped again.
std::string escaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// Returns one more than the number of earlier M and S rows that name the same original invoice:
// with such rows 4 and 7 in the store, row 9 gets 3. Rows with a higher id never count, so
// documents taken later do not shift the index when this row is tried again. A document that
// cannot be parsed or names no original gets 1.
int modificationIndexOf(store::TdmMain& dm,
                        std::int64_t id,
                        std::string_view taxNumber,
                        std::string_view document)
{
    pugi::xml_document parsed;
    if (!parsed.load_buffer(document.data(), document.size()))
        return 1;
    std::string original;
    try {
        original = nav::FindNodeText(parsed.document_element(), "originalInvoiceNumber");
    } catch (const nav::NavXmlError&) {
        return 1;
    }
    if (original.empty())
        return 1;
    const auto guard = dm.lock();
    auto count = dm.db().prepare("select count(*) from files where id < :id and tax_number = :tax "
                                 "and command in ('M', 'S') and instr(file, :needle) > 0");
    // The needle is the whole element, tags included, so that original "INV-1" does not match a
    // row about "INV-12". The number was unescaped by the parser and has to be escaped again,
    // because `file` is searched as raw XML text.
    count.bindInt(":id", id)
        .bindText(":tax", taxNumber)
        .bindText(":needle", "<originalInvoiceNumber>" + escaped(original) + "</originalInvoiceNumber>");
    return count.step() ? static_cast<int>(count.int64(0)) + 1 : 1;
}

// Both statuses are set in one update, so the row is never seen as refused but still open for a
// status query. `version` only affects the wording of the queued message.
void markNotConvertible(store::TdmMain& dm,
                        std::int64_t id,
                        std::string_view invoiceNumber,
                        const std::string& reason,
                        std::string_view version = "3.0")
{
    const std::string reply = localReply(reason);
    std::string sendTimestamp;
    std::string queryTimestamp;
    {
        const auto guard = dm.lock();
        store::Transaction tx(dm.db());
        // `:reply` stands twice in the statement but is one parameter to SQLite, so a single bind
        // fills both reply columns.
        auto update = dm.db().prepare(
            "update files set send_timestamp = " + std::string(kNow)
            + ", send_status = 'ERROR', send_reply_xml = :reply, query_timestamp = " + std::string(kNow)
            + ", query_status = 'ABORTED', query_reply_xml = :reply where id = :id");
        update.bindText(":reply", reply).bindInt(":id", id).execute();
        // The times were made inside SQLite, so they are read back for the mirror to carry the
        // same values as the row. They stay empty when no row has this id.
        auto row = dm.db().prepare("select send_timestamp, query_timestamp from files where id = :id");
        row.bindInt(":id", id);
        if (row.step()) {
            sendTimestamp = row.text(0);
            queryTimestamp = row.text(1);
        }
        tx.commit();
    }
    dm.WriteLog("DM", "SEND_XML", "Invoice not convertible: " + std::to_string(id));
    dm.PendingMessages().push("A(z) " + std::string(invoiceNumber) + " számla nem küldhető be "
                              + std::string(version) + "-s módban:\r\n" + reason);
    // The second mirror update is tried only when the first succeeded, and a failure of either
    // queues the same single message.
    if (dm.IsStatusMirrorEnabled()
        && (!mirrorUpdateSent(dm, id, sendTimestamp, "ERROR")
            || !mirrorUpdateQueried(dm, id, queryTimestamp, "ABORTED", reply)))
        dm.PendingMessages().push(mirrorRecordMissingText(id));
}

} // namespace

std::optional<std::string> invoiceDataForApi3(store::TdmMain& dm,
                                              std::int64_t id,
                                              std::string_view taxNumber,
                                              std::string_view invoiceNumber,
                                              std::string_view document)
{
    nav::ConversionContext context;
    // Worked out for every document, as the command is not known here; one without an original
    // invoice number simply gets 1.
    context.modificationIndex = modificationIndexOf(dm, id, taxNumber, document);
    nav::ConversionResult result = nav::convertInvoiceData(document, context);
    if (result.data)
        return std::move(result.data);
    markNotConvertible(dm, id, invoiceNumber, result.error);
    return std::nullopt;
}

std::optional<std::string> annulmentDataForApi3(store::TdmMain& dm,
                                                std::int64_t id,
                                                std::string_view invoiceNumber,
                                                std::string_view document)
{
    // Annulments need no modification index, so neither a tax number nor a look at earlier rows is
    // involved.
    nav::ConversionResult result = nav::convertAnnulmentData(document);
    if (result.data)
        return std::move(result.data);
    markNotConvertible(dm, id, invoiceNumber, result.error);
    return std::nullopt;
}

std::optional<std::string> annulmentStatusMessage(std::string_view invoiceNumber, std::string_view status)
{
    const std::string subject = "A(z) " + std::string(invoiceNumber) + " számla technikai érvénytelenítését ";
    if (status == nav::kAwaitingApproval)
        return subject
               + "a NAV befogadta; jóváhagyásra vár a NAV Online Számla felületén (jóváhagyásig a számla "
                 "érvényes).";
    if (status == nav::kApprovalRejected)
        return subject + "elutasították a NAV Online Számla felületén: a számla érvényes marad.";
    // "DONE" is read here as an approved annulment. The function cannot tell annulments from
    // ordinary invoices, so the caller must pass only the statuses of annulments.
    if (status == "DONE")
        return subject + "jóváhagyták: a számla adatszolgáltatása érvénytelen, a sorszám újra beküldhető.";
    return std::nullopt;
}

std::optional<std::string> documentForApi10(store::TdmMain& dm,
                                            std::int64_t id,
                                            std::string_view invoiceNumber,
                                            std::string_view document)
{
    // Only a document that names a 3.0 namespace is read again.
    const bool invoiceData3 =
        document.find("http://schemas.nav.gov.hu/OSA/3.0/data") != std::string_view::npos
        && nav::isInvoiceData3(document);
    // The annulment check runs only when the document is not 3.0 invoice data. Past this line the
    // document is therefore one or the other, and `invoiceData3` alone picks the right reason
    // below.
    if (!invoiceData3 && !nav::isAnnulmentData3(document))
        return std::string(document);
    markNotConvertible(dm,
                       id,
                       invoiceNumber,
                       invoiceData3
                           ? "A dokumentum 3.0-s számlaadat, az 1.0-s felület nem fogadja. Állítsa az "
                             "API verziót 3.0-ra (Beállítások, Egyéb lap), vagy a számlázó program írjon "
                             "1.0-s számlát."
                           : "A dokumentum 3.0-s technikai érvénytelenítés, az 1.0-s felület nem "
                             "fogadja. Állítsa az API verziót 3.0-ra (Beállítások, Egyéb lap).",
                       "1.0");
    return std::nullopt;
}

} // namespace fiscora::client::pipeline
