/*
 * Decides whether a stored invoice can be annulled technically and, if so, leaves an annulment
 * document in the drop folder. requestAnnulment first applies annullableRow, then checks the code,
 * the reason, the tax number and whether an annulment already exists as a row or as a waiting
 * file; only after that does it write anything. Every refusal is an AnnulmentRefused with a
 * Hungarian text for the user. No row is inserted here: the file name and the document carry the
 * request onward, and the readers take the store's lock just for their own statement.
 */
#include "client/pipeline/annulment_request.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "client/nav/annulment_data3.h"
#include "client/nav/api3_envelope.h"
#include "client/nav/invoice_service3.h"
#include "client/store/sqlite_db.h"
#include "client/store/tdm_main.h"
#include "common/text_codec.h"

namespace fiscora::client::pipeline {
namespace {

constexpr std::size_t kLongestReason = 1024; // characters of annulmentReason

struct ReportedRow
{
    std::string command;
    std::string taxNumber;
    std::string invoiceNumber;
    std::string sendStatus;
    std::string queryStatus;
};

std::optional<ReportedRow> readRow(store::TdmMain& dm, std::int64_t id)
{
    const auto guard = dm.lock();
    auto row = dm.db().prepare(
        "select command, tax_number, invoice_number, send_status, query_status from files where id = :id");
    row.bindInt(":id", id);
    if (!row.step())
        return std::nullopt;
    // The columns are taken by position, so the select list and the members of ReportedRow must
    // keep the same order.
    return ReportedRow{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4)};
}

// An annulment of the same invoice taken after it, not refused or rejected: on its way,
// waiting for approval, or approved.
bool annulmentUnderway(store::TdmMain& dm, std::int64_t id, const ReportedRow& invoice)
{
    const auto guard = dm.lock();
    // coalesce matters because a comparison with NULL is not true in SQL: without it, a new
    // annulment with no status yet would be missed and a second one let through. For invoice row
    // 41, a later 'A' row 57 with empty statuses or with DONE blocks, while one with ERROR,
    // ABORTED or the rejected status does not.
    auto row = dm.db().prepare("select 1 from files where command = 'A' and id > :id and tax_number = :tax "
                               "and invoice_number = :number "
                               "and coalesce(send_status, '') <> 'ERROR' and coalesce(query_status, '') not "
                               "in ('ABORTED', :rejected) "
                               "limit 1");
    row.bindInt(":id", id)
        .bindText(":tax", invoice.taxNumber)
        .bindText(":number", invoice.invoiceNumber)
        .bindText(":rejected", nav::kApprovalRejected);
    return row.step();
}

// An annulment document of the row still in the drop folder, not taken yet.
bool annulmentWaitingInFolder(const std::filesystem::path& folder, const std::string& prefix)
{
    std::error_code ec;
    // A folder that cannot be read sets `ec` and counts as holding no annulment.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".xml"))
            return true;
    }
    return false;
}

std::size_t characterCount(std::string_view text)
{
    // Counts the bytes that do not continue a UTF-8 character (10xxxxxx): "ügy" is four bytes but
    // three characters. Malformed text gets a count too, so the caller checks validity separately.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool isTaxNumber(std::string_view text)
{
    return text.size() == 8
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffered rest, so a full disk shows up in the test below; left to the
    // destructor, that failure would go unnoticed.
    out.close();
    if (!out)
        throw AnnulmentRefused("Nem sikerült írni: " + path.string() + " (" + std::strerror(errno) + ")");
}

} // namespace

Annullable annullableRow(store::TdmMain& dm, std::int64_t id)
{
    const auto row = readRow(dm, id);
    if (!row)
        return {false, "Nincs " + std::to_string(id) + " azonosítójú számla."};
    // Tested before the statuses, because an annulment row can itself be OK and DONE.
    if (row->command == "A")
        return {false, "A(z) " + std::to_string(id) + " sor maga is technikai érvénytelenítés."};
    // Both statuses must agree: the submission was accepted and the processing ended in DONE. An
    // invoice still in PROCESSING is refused.
    if (row->sendStatus != "OK" || row->queryStatus != "DONE")
        return {false,
                "A(z) " + row->invoiceNumber
                    + " számla nem érvényteleníthető: csak a NAV által befogadott (DONE) számla "
                      "adatszolgáltatása érvényteleníthető technikailag."};
    return {true, {}};
}

std::filesystem::path requestAnnulment(
    store::TdmMain& dm, std::int64_t id, std::string_view code, std::string_view reason, UtcTime now)
{
    const Annullable annullable = annullableRow(dm, id);
    if (!annullable.allowed)
        throw AnnulmentRefused(annullable.reason);
    if (!nav::isAnnulmentCode(code)) {
        std::string codes;
        for (const std::string_view known : nav::kAnnulmentCodes)
            codes += (codes.empty() ? "" : ", ") + std::string(known);
        throw AnnulmentRefused("Ismeretlen érvénytelenítési kód: " + std::string(code)
                               + " (lehetséges: " + codes + ").");
    }
    // The trimmed text is what gets checked and written, so a reason of blanks alone is refused as
    // empty.
    const std::string why(trimBlanks(reason));
    if (why.empty())
        throw AnnulmentRefused("Az érvénytelenítés oka nem lehet üres.");
    if (characterCount(why) > kLongestReason || !isValidUtf8(why))
        throw AnnulmentRefused("Az érvénytelenítés oka legfeljebb 1024 karakteres UTF-8 szöveg lehet.");

    const ReportedRow row = *readRow(dm, id);
    if (!isTaxNumber(row.taxNumber))
        throw AnnulmentRefused("A(z) " + row.invoiceNumber + " számla adószáma (" + row.taxNumber
                               + ") nem 8 számjegy: az érvénytelenítés fájlneve nem hordozhatja.");
    const std::filesystem::path folder = dm.xmlPath();
    // Tax number 12345678 and row 41 give "A-12345678-41-". The closing dash keeps row 41 from
    // matching the files of row 410.
    const std::string prefix = "A-" + row.taxNumber + "-" + std::to_string(id) + "-";
    if (annulmentUnderway(dm, id, row) || annulmentWaitingInFolder(folder, prefix))
        throw AnnulmentRefused("A(z) " + row.invoiceNumber
                               + " számla technikai érvénytelenítése már folyamatban van vagy jóváhagyták.");

    const nav::AnnulmentFields fields{row.invoiceNumber, now, std::string(code), why};
    const std::string document = dm.apiVersion() == nav::api3::kVersion30 ? nav::invoiceAnnulment3(fields)
                                                                          : nav::invoiceAnnulment10(fields);
    // The drop folder takes "*.xml" only: the document gets its name once it is complete.
    const std::string name = prefix + formatDateTime("yyyymmddhhnnss", now, Zone::Utc);
    // Both names lie in the same folder, so the rename below only changes the name and copies
    // nothing. The leading dot also keeps a partial file from matching the prefix in
    // annulmentWaitingInFolder.
    const std::filesystem::path partial = folder / ("." + name + ".part");
    const std::filesystem::path target = folder / (name + ".xml");
    std::error_code ec;
    // The name is exact only to the second, and a rename on Linux replaces an existing target
    // without an error, so the clash has to be caught beforehand.
    if (std::filesystem::exists(target, ec))
        throw AnnulmentRefused("Már létezik: " + target.string());
    writeFile(partial, document);
    std::filesystem::rename(partial, target, ec);
    if (ec) {
        // Removes the partial file so that a failed attempt leaves nothing behind. This call
        // overwrites `ec`, which is why the message is built without it.
        std::filesystem::remove(partial, ec);
        throw AnnulmentRefused("Nem sikerült létrehozni: " + target.string());
    }
    dm.WriteLog("DM",
                "ANNUL",
                "Technical annulment of invoice " + std::to_string(id) + " written: " + target.string());
    return target;
}

} // namespace fiscora::client::pipeline
