#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::pipeline {

/// `CreateStatusMirrorFiles`: writes the empty FISCORA.DBF and FISCORA.DBT into the program
/// folder, replacing what was there. Shows nothing; false on failure.
bool CreateStatusMirrorFiles(store::TdmMain& dm);

/// `SyncStatusMirror`: fills the (fresh) table with one record per `files` row, in id order, in
/// one pass over the table (time linear in the number of rows). A store time that is NULL is
/// written as 1899-12-30T00:00:00.000Z. A failure is shown, the end of the program is requested,
/// and the result is false.
bool SyncStatusMirror(store::TdmMain& dm);

/// The start-up steps when the mirror is on: `CreateStatusMirrorFiles`, then `SyncStatusMirror`,
/// each with its message on failure. False means the program must end. Does nothing (true) when
/// the mirror is off.
bool startStatusMirror(store::TdmMain& dm);

/// The row hooks of intake, submission and status query. Each opens the table, writes and closes
/// it. The times are the store's UTC text as read back from the row. The update hooks return false
/// when the table has no record with the id; every hook throws std::runtime_error when the files
/// cannot be written.
void mirrorAppend(store::TdmMain& dm,
                  std::int64_t id,
                  std::string_view taxNumber,
                  std::string_view invoiceNumber,
                  std::string_view loadTimestamp);
bool mirrorUpdateSent(store::TdmMain& dm,
                      std::int64_t id,
                      std::string_view sendTimestamp,
                      std::string_view sendStatus);
bool mirrorUpdateQueried(store::TdmMain& dm,
                         std::int64_t id,
                         std::string_view queryTimestamp,
                         std::string_view status,
                         std::string_view replyXml);

/// "A DBF fájlban nem találom a %d azonosítójú számlát!" with the id.
std::string mirrorRecordMissingText(std::int64_t id);

} // namespace fiscora::client::pipeline
