/*
 * Builds ZIP archives from the store's invoice documents, from its log and from entries a caller
 * supplies, with one ZipWriter behind all three exports. Rows are read under the store's lock and
 * their texts handed to the writer; a CSV table grows in memory beside them and goes in as the
 * last entry. The archive is written out only in `close()`, so an exception before that leaves an
 * older file at the path untouched. Failures end up in the ExportResult; the two exports that read
 * the store also show them through TdmMain.
 */
#include "client/pipeline/exports.h"

#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include <zip.h>

#include "client/nav/trace_file.h"
#include "client/store/sqlite_db.h"
#include "client/store/tdm_main.h"
#include "common/text_codec.h"
#include "common/user_texts.h"

namespace fiscora::client::pipeline {
namespace {

// The Windows "archive" attribute. The entries say they were made on VFAT: readers take the low
// byte as Windows attributes, and unzip takes the names as the UTF-8 they are flagged to be (for
// entries made on FAT it converts them from the DOS code page whatever the flag says).
constexpr zip_uint32_t kDosArchiveAttribute = 0x20;

// Discards instead of closing, so a ZipWriter that is destroyed before `close()`, for example by
// an exception, drops its pending entries without writing them.
struct ZipDiscard
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

/// A new archive at a path. Entries are added from texts that the writer keeps until `close()`,
/// because the archive reads its sources only when it is written out. Nothing reaches the path
/// unless `close()` succeeds.
class ZipWriter
{
public:
    explicit ZipWriter(const std::filesystem::path& path)
    {
        int code = 0;
        m_archive.reset(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
        if (!m_archive) {
            // With no archive to ask, the message has to be built from the bare code. It is copied
            // into a string first, because zip_error_fini frees the text that zip_error_strerror
            // returned.
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            const std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            throw std::runtime_error(user_text::fileFailure(user_text::kCannotCreate, path, text));
        }
    }

    /// Adds one entry with the local time of this moment and the DOS "archive" attribute.
    void add(const std::string& name, std::string content)
    {
        // The source keeps only a pointer to these bytes (the last argument, 0, tells libzip not
        // to free them). A deque leaves its elements in place when it grows; a vector would move
        // them, and a short string's bytes would move along.
        const std::string& data = m_contents.emplace_back(std::move(content));
        zip_source_t* source = zip_source_buffer(m_archive.get(), data.data(), data.size(), 0);
        if (source == nullptr)
            fail(user_text::failureText(user_text::kCannotAddToArchive, std::string_view(name)));
        // On success the archive owns the source; only after a failure must it be freed here.
        const zip_int64_t index = zip_file_add(m_archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail(user_text::failureText(user_text::kCannotAddToArchive, std::string_view(name)));
        }
        const auto entry = static_cast<zip_uint64_t>(index);
        if (zip_file_set_mtime(m_archive.get(), entry, std::time(nullptr), 0) < 0
            || zip_file_set_external_attributes(
                   m_archive.get(), entry, 0, ZIP_OPSYS_VFAT, kDosArchiveAttribute)
                   < 0)
            fail(user_text::failureText(user_text::kCannotSetEntryAttributes, std::string_view(name)));
    }

    void close()
    {
        // A failed zip_close leaves the archive open, so `fail` can still read its error and the
        // destructor then discards it.
        if (zip_close(m_archive.get()) < 0)
            fail(std::string(user_text::kCannotWriteArchive));
        static_cast<void>(m_archive.release()); // zip_close freed it
        m_contents.clear();
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error(what + ": " + zip_strerror(m_archive.get()));
    }

    std::unique_ptr<zip_t, ZipDiscard> m_archive;
    std::deque<std::string> m_contents;
};

// CSV conventions of both exports: every field quoted as it stands, ";" between fields, CR LF
// after every line, Windows-1250.
std::string csvLine(std::initializer_list<std::string_view> fields)
{
    // An empty `line` marks the first field reliably, since even an empty field adds its two
    // quotes: {"", "x"} becomes "";"x".
    std::string line;
    for (const std::string_view field : fields) {
        if (!line.empty())
            line += ';';
        line += '"';
        line += field;
        line += '"';
    }
    return utf8ToCp1250(line) + "\r\n";
}

// Entry stems already used in this archive, so that a repeated stem gets " (2)", " (3)" ...
class StemRegistry
{
public:
    std::string unique(const std::string& stem)
    {
        // The count starts at 0 for a new stem, so the first use returns it unchanged. libzip
        // refuses a second entry of the same name, which would end the whole export.
        const int seen = ++m_seen[stem];
        return seen == 1 ? stem : stem + " (" + std::to_string(seen) + ")";
    }

private:
    std::map<std::string, int> m_seen;
};

std::string logTimeText(std::string_view stored)
{
    // Printed in UTC, unlike the local time in the default file names. A stored value that cannot
    // be parsed is passed on as it stands, so its log row is still exported.
    const auto time = parseStoreTimestamp(stored);
    return time ? formatDateTime("yyyy.mm.dd hh:nn:ss", *time, Zone::Utc) : std::string(stored);
}

std::string folderWithSeparator(const std::filesystem::path& archive)
{
    // Made absolute first, because a bare "out.zip" has no parent path. "/data/out.zip" gives
    // "/data/", and "/out.zip" gives "/" without a second separator.
    std::string folder = std::filesystem::absolute(archive).parent_path().string();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

std::string defaultWrongInvoicesFileName(UtcTime now)
{
    return "Hibás_számlák_" + formatDateTime("yyyymmdd_hhnn", now, Zone::Local) + ".zip";
}

std::string defaultLogArchiveFileName(UtcTime now)
{
    return "Napló_" + formatDateTime("yyyymmdd_hhnn", now, Zone::Local) + ".zip";
}

std::string wrongInvoiceBaseName(std::string_view taxNumber, std::string_view invoiceNumber)
{
    constexpr std::string_view kLeftDoubleQuote = "\u201C"; // 0x93 in Windows-1250
    const std::string stem = std::string(taxNumber) + "_" + std::string(invoiceNumber);
    std::string base;
    base.reserve(stem.size());
    // Tax number 12345678 with invoice 2024/15 gives "12345678_2024-15"; a kept "/" would read as
    // a folder inside the archive. The left quote is three bytes in UTF-8, so it is matched as a
    // whole and its other two bytes are skipped, leaving one "-".
    for (std::size_t i = 0; i < stem.size(); ++i) {
        if (std::string_view(stem).substr(i).starts_with(kLeftDoubleQuote)) {
            base += '-';
            i += kLeftDoubleQuote.size() - 1;
            continue;
        }
        const char c = stem[i];
        const bool replaced = std::string_view(":?*\\/|<>\"").find(c) != std::string_view::npos;
        base += replaced ? '-' : c;
    }
    return base;
}

ExportResult SaveWrongInvoices(store::TdmMain& dm, const std::filesystem::path& archive)
{
    ExportResult result;
    try {
        // Stored before the archive is opened, so the chosen folder is kept even when the export
        // fails later.
        dm.setSaveZipPath(folderWithSeparator(archive));
        ZipWriter zip(archive);
        std::string index = csvLine({"Adószám", "Számlaszám", "Transaction ID"});
        StemRegistry stems;
        {
            // The lock covers reading and queuing the rows; it is released before `close()` does
            // the slow writing.
            const auto guard = dm.lock();
            auto rows = dm.db().prepare("select tax_number, invoice_number, file, send_xml, send_reply_xml, "
                                        "query_reply_xml, transaction_id "
                                        "from files where query_status is not null and query_status <> '' "
                                        "and query_status not in ('DONE', 'PROCESSING') order by id");
            while (rows.step()) {
                const std::string taxNumber = rows.text(0);
                const std::string invoiceNumber = rows.text(1);
                const std::string base = stems.unique(wrongInvoiceBaseName(taxNumber, invoiceNumber));
                zip.add(base + "_Invoice.xml", rows.text(2));
                zip.add(base + "_ManageInvoice_Request.xml", nav::maskPasswordHash(rows.text(3)));
                zip.add(base + "_ManageInvoice_Respond.xml", rows.text(4));
                zip.add(base + "_QueryInvoice_Respond.xml", rows.text(5));
                // The index carries the invoice number unaltered, while the entry names hold it
                // with its special characters replaced.
                index += csvLine({taxNumber, invoiceNumber, rows.text(6)});
                ++result.rows;
            }
        }
        zip.add("Invoices_transaction_id.csv", std::move(index));
        zip.close();
        result.ok = true;
    } catch (const std::exception& e) {
        result.error = e.what();
        dm.showError(result.error);
    }
    return result;
}

ExportResult SaveLogArchive(store::TdmMain& dm, const std::filesystem::path& archive)
{
    ExportResult result;
    try {
        ZipWriter zip(archive);
        std::string table = csvLine({"ID", "TIMESTAMP", "MODULE", "FUNCTION", "DESCRIPTION", "HASH"});
        try {
            const auto guard = dm.lock();
            auto rows = dm.db().prepare(
                "select id, timestamp, module, function, description, hash from log order by id");
            while (rows.step()) {
                table += csvLine({std::to_string(rows.int64(0)),
                                  logTimeText(rows.text(1)),
                                  rows.text(2),
                                  rows.text(3),
                                  rows.text(4),
                                  rows.text(5)});
                ++result.rows;
            }
        } catch (const std::exception& e) {
            // The lines read so far are still written.
            result.error = e.what();
            dm.showError(result.error);
        }
        zip.add("Napló.csv", std::move(table));
        zip.close();
        // After a read error `ok` stays false although the archive, with the rows read until then,
        // has been written.
        result.ok = result.error.empty();
    } catch (const std::exception& e) {
        result.ok = false;
        result.error = e.what();
        dm.showError(result.error);
    }
    return result;
}

ExportResult writeArchive(const std::filesystem::path& archive, const std::vector<ArchiveEntry>& entries)
{
    ExportResult result;
    try {
        ZipWriter zip(archive);
        for (const auto& entry : entries) {
            // Names are used as given, without the numbering of StemRegistry, so a repeated name
            // makes `add` throw and nothing is written.
            zip.add(entry.name, entry.content);
            ++result.rows;
        }
        zip.close();
        result.ok = true;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

} // namespace fiscora::client::pipeline
