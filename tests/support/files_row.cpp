/*
 * Puts one row straight into the store's `files` table by SQL, so that a test can begin from an
 * invoice in whatever state it needs. The function holds the store's lock, opens a transaction,
 * binds the fields of the given row, executes, and reads the new id before it commits. An
 * exception on the way leaves before the commit is reached.
 */
#include "tests/support/files_row.h"

#include "client/store/sqlite_db.h"
#include "client/store/tdm_main.h"

namespace fiscora::test {

std::int64_t insertFilesRow(client::store::TdmMain& dm, const client::store::InvoiceFile& row)
{
    // Declared before the transaction and so destroyed after it: the lock is still held while the
    // transaction ends, and until the id is read.
    const auto guard = dm.lock();
    client::store::Transaction tx(dm.db());
    // nullif turns an empty load time into NULL and coalesce then takes the current UTC time with
    // milliseconds, in the form 2026-12-16 08:30:00.123.
    client::store::Statement st = dm.db().prepare(
        "insert into files (load_timestamp, filename, command, file, hash, tax_number, invoice_number, "
        "send_timestamp, send_status, send_token, send_xml, send_reply_xml, transaction_id, "
        "query_timestamp, query_status, query_token, query_reply_xml, warning) values "
        "(coalesce(nullif(:load, ''), strftime('%Y-%m-%d %H:%M:%f','now')), :filename, :command, :file, "
        ":hash, :tax, :invoice, :sent, :send_status, :send_token, :send_xml, :send_reply, :tx, :queried, "
        ":query_status, :query_token, :reply, :warning)");
    st.bindText(":load", row.loadTimestamp)
        .bindText(":filename", row.filename)
        .bindText(":command", row.command)
        .bindText(":file", row.file)
        .bindText(":hash", row.hash)
        .bindText(":tax", row.taxNumber)
        .bindText(":invoice", row.invoiceNumber)
        .bindOptionalText(":sent", row.sendTimestamp)
        .bindOptionalText(":send_status", row.sendStatus)
        .bindOptionalText(":send_token", row.sendToken)
        .bindOptionalText(":send_xml", row.sendXml)
        .bindOptionalText(":send_reply", row.sendReplyXml)
        .bindOptionalText(":tx", row.transactionId)
        .bindOptionalText(":queried", row.queryTimestamp)
        .bindOptionalText(":query_status", row.queryStatus)
        .bindOptionalText(":query_token", row.queryToken)
        .bindOptionalText(":reply", row.queryReplyXml);
    if (row.warning)
        st.bindInt(":warning", *row.warning);
    else
        st.bindNull(":warning");
    st.execute();
    const std::int64_t id = dm.db().lastInsertRowid();
    tx.commit();
    return id;
}

} // namespace fiscora::test
