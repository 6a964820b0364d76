/*
 * Connects the store to the DBF status table, opening the table anew for each operation and
 * keeping nothing between calls. At start-up startStatusMirror() empties both files and
 * SyncStatusMirror() refills them from the `files` rows; afterwards the three hooks carry single
 * row changes into the table. The rebuild puts the zero time in place of a stamp it cannot read,
 * while the hooks throw on one.
 */
#include "client/pipeline/mirror_sync.h"

#include <stdexcept>

#include "client/pipeline/status_mirror.h"
#include "client/store/sqlite_db.h"
#include "client/store/tdm_main.h"
#include "common/user_texts.h"

namespace fiscora::client::pipeline {
namespace {

StatusMirror mirrorOf(const store::TdmMain& dm)
{
    return StatusMirror(dm.programFolder());
}

// A time stamp of the rebuild: NULL (or a value that is no time stamp) is the zero date-time.
UtcTime rebuildTime(const std::optional<std::string>& stored)
{
    if (!stored)
        return kZeroTime;
    return parseStoreTimestamp(*stored).value_or(kZeroTime);
}

// A time stamp read back from a row that was just written: it must be there.
UtcTime rowTime(std::string_view stored)
{
    const auto time = parseStoreTimestamp(stored);
    if (!time)
        throw std::runtime_error(
            user_text::failureText(user_text::kInvalidStoredTime, "\"" + std::string(stored) + "\""));
    return *time;
}

} // namespace

bool CreateStatusMirrorFiles(store::TdmMain& dm)
{
    try {
        mirrorOf(dm).createFiles();
        return true;
    } catch (const std::exception&) {
        // The reason is dropped here; startStatusMirror() shows one general message instead.
        return false;
    }
}

bool SyncStatusMirror(store::TdmMain& dm)
{
    try {
        // Opened before the store is locked, so a table that cannot be opened fails without taking
        // the lock.
        auto session = mirrorOf(dm).open();
        {
            // The inner block ends the query and then the lock before close() does its last
            // writes; upsert() may still write inside it when its buffers fill.
            const auto guard = dm.lock();
            auto rows = dm.db().prepare(
                "select id, tax_number, invoice_number, load_timestamp, send_timestamp, query_timestamp, "
                "send_status, query_status, query_reply_xml from files order by id");
            while (rows.step()) {
                MirrorRecord record;
                record.id = rows.int64(0);
                record.taxNumber = rows.text(1);
                record.invoiceNumber = rows.text(2);
                record.loadTime = rebuildTime(rows.optionalText(3));
                record.sendTime = rebuildTime(rows.optionalText(4));
                record.queryTime = rebuildTime(rows.optionalText(5));
                record.sendStatus = rows.text(6);
                record.queryStatus = rows.text(7);
                record.replyXml = rows.text(8);
                session.upsert(record);
            }
        }
        // Closed by hand because the session's destructor swallows errors: a failed last write
        // must reach the catch below, not pass as success.
        session.close();
        return true;
    } catch (const std::exception& e) {
        dm.showError(e.what());
        dm.userPort().requestTermination();
        return false;
    }
}

bool startStatusMirror(store::TdmMain& dm)
{
    if (!dm.IsStatusMirrorEnabled())
        return true;
    // Creation comes first because opening needs both files to exist, and because emptying them
    // drops records whose rows have left the store.
    if (!CreateStatusMirrorFiles(dm)) {
        dm.showError("A DBF fájlokat nem sikerült létrehozni!\r\nKérem vegye fel a kapcsolatot a program "
                     "fejlesztőjével.");
        return false;
    }
    // SyncStatusMirror() has already shown the exception's text and requested the end; this
    // message adds the advice.
    if (!SyncStatusMirror(dm)) {
        dm.showError("Nem sikerült a DBF fájlt szinkronizálni!\r\n"
                     "Kérem vegye fel a kapcsolatot a számlázó program fejlesztőjével.");
        return false;
    }
    return true;
}

void mirrorAppend(store::TdmMain& dm,
                  std::int64_t id,
                  std::string_view taxNumber,
                  std::string_view invoiceNumber,
                  std::string_view loadTimestamp)
{
    // rowTime() runs before append() opens the table, so a bad stamp throws with the file
    // untouched.
    mirrorOf(dm).append(id, taxNumber, invoiceNumber, rowTime(loadTimestamp));
}

bool mirrorUpdateSent(store::TdmMain& dm,
                      std::int64_t id,
                      std::string_view sendTimestamp,
                      std::string_view sendStatus)
{
    return mirrorOf(dm).updateSent(id, rowTime(sendTimestamp), sendStatus);
}

bool mirrorUpdateQueried(store::TdmMain& dm,
                         std::int64_t id,
                         std::string_view queryTimestamp,
                         std::string_view status,
                         std::string_view replyXml)
{
    return mirrorOf(dm).updateQueried(id, rowTime(queryTimestamp), status, replyXml);
}

std::string mirrorRecordMissingText(std::int64_t id)
{
    return "A DBF fájlban nem találom a " + std::to_string(id) + " azonosítójú számlát!";
}

} // namespace fiscora::client::pipeline
