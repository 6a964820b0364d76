#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::pipeline {

/// The outcome of an export: `ok` when the archive was written and closed; `error` holds the
/// text that was shown when something failed; `rows` counts the rows written.
struct ExportResult
{
    bool ok = false;
    std::string error;
    std::size_t rows = 0;
};

/// "Hibás_számlák_" + local time "yyyymmdd_hhnn" + ".zip": the name the save dialog offers.
std::string defaultWrongInvoicesFileName(UtcTime now);

/// "Napló_" + local time "yyyymmdd_hhnn" + ".zip".
std::string defaultLogArchiveFileName(UtcTime now);

/// The entry name stem of one wrong invoice: "%s_%s" with tax number and invoice number, each of
/// : ? * \ / | < > “ " replaced by "-".
std::string wrongInvoiceBaseName(std::string_view taxNumber, std::string_view invoiceNumber);

/// `SaveWrongInvoices` into the archive the user chose: stores the archive's folder in
/// SAVE_ZIP_PATH, then writes for every row whose status is set and is neither "DONE" nor
/// "PROCESSING" the four documents (invoice, request with the password hash masked, reply, status
/// reply) and finally "Invoices_transaction_id.csv". A second row with the same tax number and
/// invoice number gets " (2)", " (3)" ... after its stem, so that no document is lost. A failure
/// is shown in an error box; the archive is then not written (an existing file stays as it was).
ExportResult SaveWrongInvoices(store::TdmMain& dm, const std::filesystem::path& archive);

/// `SaveLogArchive` into the archive the user chose: "Napló.csv" with every log row in id order.
/// An error while reading the log is shown and the rows read so far are still written; an error of
/// the archive itself is shown and ends the export.
ExportResult SaveLogArchive(store::TdmMain& dm, const std::filesystem::path& archive);

/// One entry of an archive: its name and its bytes.
struct ArchiveEntry
{
    std::string name;
    std::string content;
};

/// Writes a new archive at `archive` (replacing a file of that name) with the entries in order,
/// each with the local time of this moment and the "archive" attribute, as both exports write
/// theirs. Shows nothing: a failure is returned in `error`, and nothing reaches the path then.
ExportResult writeArchive(const std::filesystem::path& archive, const std::vector<ArchiveEntry>& entries);

} // namespace fiscora::client::pipeline
