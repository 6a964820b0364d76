/*
 * Copies the current row of a statement into an InvoiceFile, finding columns by name so that their
 * order does not matter. Each column is tested for presence before it is read, so a select of a
 * few columns fills just those fields. The statement is not stepped here: the caller must already
 * have positioned it on a row.
 */
#include "client/store/invoice_rows.h"

#include "client/store/sqlite_db.h"

namespace fiscora::client::store {
namespace {

// For fields that are plain strings and have no state for NULL. An absent column leaves the field
// untouched.
void readText(const Statement& row, std::string_view column, std::string& field)
{
    if (row.hasColumn(column))
        field = row.text(column);
}

// For nullable columns: NULL arrives as nullopt, so it stays distinct from an empty text.
void readOptional(const Statement& row, std::string_view column, std::optional<std::string>& field)
{
    if (row.hasColumn(column))
        field = row.optionalText(column);
}

} // namespace

InvoiceFile invoiceFileFromRow(const Statement& row)
{
    InvoiceFile file;
    if (row.hasColumn("id"))
        file.id = row.int64("id");
    readText(row, "load_timestamp", file.loadTimestamp);
    readText(row, "filename", file.filename);
    readText(row, "command", file.command);
    readText(row, "file", file.file);
    readText(row, "hash", file.hash);
    readText(row, "tax_number", file.taxNumber);
    readText(row, "invoice_number", file.invoiceNumber);
    readOptional(row, "send_timestamp", file.sendTimestamp);
    readOptional(row, "send_status", file.sendStatus);
    readOptional(row, "send_token", file.sendToken);
    readOptional(row, "send_xml", file.sendXml);
    readOptional(row, "send_reply_xml", file.sendReplyXml);
    readOptional(row, "transaction_id", file.transactionId);
    readOptional(row, "query_timestamp", file.queryTimestamp);
    readOptional(row, "query_status", file.queryStatus);
    readOptional(row, "query_token", file.queryToken);
    readOptional(row, "query_reply_xml", file.queryReplyXml);
    if (row.hasColumn("warning"))
        file.warning = row.optionalInt64("warning");
    return file;
}

} // namespace fiscora::client::store
