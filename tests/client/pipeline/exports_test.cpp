/*
 * Checks the two zip exports, of wrong invoices and of the log, by writing archives from a real
 * store and reading them back with the unzip program, which must be installed. Rows are put
 * straight into the files table, without the pipeline, so each test picks the exact statuses and
 * texts it needs. Entry names are compared in archive order and contents byte for byte, while CSV
 * text is first converted from Windows-1250 to UTF-8.
 */
#include <array>
#include <cstdio>
#include <ctime>
#include <memory>

#include <gtest/gtest.h>

#include "client/pipeline/exports.h"
#include "client/store/sqlite_db.h"
#include "common/text_codec.h"
#include "tests/client/pipeline/pipeline_fixture.h"

namespace fiscora::client::pipeline {
namespace {

using fixture::PipelineEnv;

// Collects standard output only, and drops the command's exit status, so callers must judge by the
// text. If the pipe cannot be opened the loop is skipped and the result is empty. Appending by
// count keeps zero bytes intact.
std::string run(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while (pipe && (got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
        out.append(buffer.data(), got);
    return out;
}

// Cuts at \n only, so a CSV line keeps its \r. Text after the last \n is dropped: "a\r\nb" gives
// just "a\r".
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// Entry names as unzip lists them (zipinfo, names only, in archive order).
std::vector<std::string> entryNames(const std::filesystem::path& archive)
{
    return lines(run("unzip -Z1 '" + archive.string() + "'"));
}

// One entry's bytes as unzip extracts it.
std::string entry(const std::filesystem::path& archive, const std::string& name)
{
    // The single quotes keep the shell from touching spaces, parentheses and typographic quotes in
    // the name, but the name must not contain a single quote itself. A name that is not in the
    // archive also gives an empty string.
    return run("unzip -p '" + archive.string() + "' '" + name + "'");
}

// The status also decides the query reply and the transaction id: "ABORTED" for 2018/12:A gives
// <q>ABORTED</q> and TID-2018/12:A, while nullopt leaves all three without a value. An empty
// string is not nullopt and still produces a reply and an id.
void insertInvoice(store::TdmMain& dm,
                   std::string_view taxNumber,
                   std::string_view invoiceNumber,
                   std::optional<std::string> status,
                   std::optional<std::string> sendXml = std::nullopt,
                   std::optional<std::string> sendReply = std::nullopt)
{
    // Declared before the transaction, so it is released after it and the transaction ends under
    // the lock.
    const auto guard = dm.lock();
    store::Transaction tx(dm.db());
    dm.db()
        .prepare("insert into files (filename, command, file, hash, tax_number, invoice_number, send_xml, "
                 "send_reply_xml, query_reply_xml, transaction_id, query_status) values ('/drop/x.xml', 'C', "
                 ":file, '1', :tax, :number, :send, :reply, :query, :tid, :status)")
        .bindText(":file", "<Invoice>" + std::string(invoiceNumber) + "</Invoice>\r\n")
        .bindText(":tax", taxNumber)
        .bindText(":number", invoiceNumber)
        .bindOptionalText(":send", sendXml)
        .bindOptionalText(":reply", sendReply)
        .bindOptionalText(":query",
                          status ? std::optional<std::string>("<q>" + *status + "</q>") : std::nullopt)
        .bindOptionalText(
            ":tid", status ? std::optional<std::string>("TID-" + std::string(invoiceNumber)) : std::nullopt)
        .bindOptionalText(":status", status)
        .execute();
    tx.commit();
}

// Of the seven rows, the two ABORTED and the RECEIVED one are exported; DONE, PROCESSING, a
// missing status and an empty one are left out. Three rows with four entries each, plus the index,
// make the 13 expected names.
TEST(Exports, WrongInvoicesArchive)
{
    PipelineEnv env;
    store::TdmMain& dm = env.dm();
    // Holds a readable hash on purpose, to show that the export itself masks it: ten characters
    // become ten asterisks.
    const std::string request =
        "<ManageInvoiceRequest><user><passwordHash>ABCDEF0123</passwordHash></user></ManageInvoiceRequest>";
    insertInvoice(dm, "12345678", "2018/12:A", "ABORTED", request, "<reply/>");
    insertInvoice(dm, "12345678", "DONE-1", "DONE");
    insertInvoice(dm, "12345678", "PROC-1", "PROCESSING");
    insertInvoice(dm, "12345678", "NONE-1", std::nullopt);
    insertInvoice(dm, "12345678", "EMPTY-1", std::string());
    // In the entry names “ turns into a dash but ” stays, and the seven characters after it become
    // seven dashes.
    insertInvoice(dm, "87654321", "Ár“víz”\"?*|<>\\", "RECEIVED");
    // A repeated base name gets " (2)" before the entry suffix, so its files do not collide with
    // the first row's. Its missing request and reply still yield entries.
    insertInvoice(dm, "12345678", "2018/12:A", "ABORTED", std::nullopt, std::nullopt); // same names again

    const auto archive = env.programFolder() / "out" / "Hibás_számlák_20180701_1405.zip";
    std::filesystem::create_directory(archive.parent_path());
    // The export has to replace a file that is already there, not add to it or fail.
    fiscora::test::writeFile(archive, "an older file of that name");
    const ExportResult result = SaveWrongInvoices(dm, archive);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.rows, 3u);
    // Only the folder is remembered, with a closing slash and without the file name.
    EXPECT_EQ(dm.saveZipPath(), archive.parent_path().string() + "/");

    const std::vector<std::string> expected{
        "12345678_2018-12-A_Invoice.xml",
        "12345678_2018-12-A_ManageInvoice_Request.xml",
        "12345678_2018-12-A_ManageInvoice_Respond.xml",
        "12345678_2018-12-A_QueryInvoice_Respond.xml",
        "87654321_Ár-víz”-------_Invoice.xml",
        "87654321_Ár-víz”-------_ManageInvoice_Request.xml",
        "87654321_Ár-víz”-------_ManageInvoice_Respond.xml",
        "87654321_Ár-víz”-------_QueryInvoice_Respond.xml",
        "12345678_2018-12-A (2)_Invoice.xml",
        "12345678_2018-12-A (2)_ManageInvoice_Request.xml",
        "12345678_2018-12-A (2)_ManageInvoice_Respond.xml",
        "12345678_2018-12-A (2)_QueryInvoice_Respond.xml",
        "Invoices_transaction_id.csv",
    };
    EXPECT_EQ(entryNames(archive), expected);

    EXPECT_EQ(entry(archive, "12345678_2018-12-A_Invoice.xml"), "<Invoice>2018/12:A</Invoice>\r\n");
    const std::string sent = entry(archive, "12345678_2018-12-A_ManageInvoice_Request.xml");
    EXPECT_EQ(sent.find("ABCDEF0123"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<passwordHash>**********</passwordHash>"), std::string::npos) << sent;
    EXPECT_EQ(entry(archive, "12345678_2018-12-A_ManageInvoice_Respond.xml"), "<reply/>");
    // An absent entry would read the same, so this relies on the name list compared above.
    EXPECT_EQ(entry(archive, "12345678_2018-12-A (2)_ManageInvoice_Respond.xml"), ""); // zero bytes
    EXPECT_EQ(entry(archive, "12345678_2018-12-A_QueryInvoice_Respond.xml"), "<q>ABORTED</q>");

    // The index carries the invoice number as stored, with slash, colon and inner quotes, unlike
    // the entry names with their dashes.
    const std::string csv = entry(archive, "Invoices_transaction_id.csv");
    // “ and ” exist in Windows-1250 (0x93, 0x94), so the number comes back unchanged.
    EXPECT_EQ(cp1250ToUtf8(csv),
              "\"Adószám\";\"Számlaszám\";\"Transaction ID\"\r\n"
              "\"12345678\";\"2018/12:A\";\"TID-2018/12:A\"\r\n"
              "\"87654321\";\"Ár“víz”\"?*|<>\\\";\"TID-Ár“víz”\"?*|<>\\\"\r\n"
              "\"12345678\";\"2018/12:A\";\"TID-2018/12:A\"\r\n");
    // 0xE2 is the first UTF-8 byte of both “ and ”. In Windows-1250 it would be â, which does not
    // occur in this text.
    EXPECT_EQ(csv.find("\xE2"), std::string::npos); // no UTF-8 left in the Windows-1250 text

    // unzip extracts every entry and checks every CRC.
    const auto extracted = env.programFolder() / "extracted";
    // -o overwrites without asking, so unzip cannot stop at a prompt.
    run("unzip -q -o '" + archive.string() + "' -d '" + extracted.string() + "'");
    EXPECT_TRUE(std::filesystem::exists(extracted / "87654321_Ár-víz”-------_QueryInvoice_Respond.xml"));
    EXPECT_NE(run("unzip -t '" + archive.string() + "'").find("No errors detected"), std::string::npos);
    // The DOS "archive" attribute and a modification time of today.
    const std::string listing = run("unzip -Z -l '" + archive.string() + "'");
    EXPECT_NE(listing.find("-rw-a--     6.3 vft"), std::string::npos) << listing;
    const std::time_t now = std::time(nullptr);
    // Zip entries store DOS times, which are local and carry no zone, so the expected day is local
    // too. The format gives 18-Jul-01 for 1 July 2018, the form zipinfo lists.
    std::tm local{};
    ::localtime_r(&now, &local);
    char today[16];
    std::strftime(today, sizeof today, "%y-%b-%d", &local);
    EXPECT_NE(listing.find(today), std::string::npos) << listing;
}

// Having nothing to export is a success, and the index still gets its header line.
TEST(Exports, NoWrongInvoicesGivesOnlyTheIndex)
{
    PipelineEnv env;
    insertInvoice(env.dm(), "12345678", "OK-1", "DONE");
    const auto archive = env.programFolder() / "empty.zip";
    ASSERT_TRUE(SaveWrongInvoices(env.dm(), archive).ok);
    EXPECT_EQ(entryNames(archive), std::vector<std::string>{"Invoices_transaction_id.csv"});
    EXPECT_EQ(cp1250ToUtf8(entry(archive, "Invoices_transaction_id.csv")),
              "\"Adószám\";\"Számlaszám\";\"Transaction ID\"\r\n");
}

// The export does not create the missing folder. The same error text is returned and shown, in
// exactly one message.
TEST(Exports, UnwritableArchiveIsReported)
{
    PipelineEnv env;
    const ExportResult result = SaveWrongInvoices(env.dm(), env.programFolder() / "missing-folder" / "x.zip");
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(env.port().messages().size(), 1u);
    EXPECT_EQ(env.port().messages()[0].text, result.error);
    EXPECT_EQ(env.port().messages()[0].caption, "Fiscora - Kovex Kft.");
}

TEST(Exports, LogArchive)
{
    PipelineEnv env;
    store::TdmMain& dm = env.dm();
    // The quotes, the semicolon and the accented letter are there to show how the CSV carries
    // them: quotes inside a field are written as they are, not doubled.
    ASSERT_TRUE(dm.WriteLog("MAIN_FORM", "MENU", "Entering the menu: \"VIEW LOG\"; ékezet"));
    const auto archive = env.programFolder() / "Napló_20180701_1405.zip";
    const ExportResult result = SaveLogArchive(dm, archive);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(entryNames(archive), std::vector<std::string>{"Napló.csv"});

    const std::string csv = cp1250ToUtf8(entry(archive, "Napló.csv"));
    const auto rows = lines(csv);
    ASSERT_GE(rows.size(), 3u); // header, the store's opening row, ours and the user saves
    EXPECT_EQ(rows[0], "\"ID\";\"TIMESTAMP\";\"MODULE\";\"FUNCTION\";\"DESCRIPTION\";\"HASH\"\r");
    EXPECT_TRUE(csv.ends_with("\r\n"));
    // The header is not counted in result.rows. Because the text ends in \r\n, lines() loses no
    // row.
    EXPECT_EQ(rows.size() - 1, result.rows);

    std::string expectedLast;
    {
        // Read after the export, yet expected to be the MENU row written above, so the export must
        // not log a later row of its own.
        const auto guard = dm.lock();
        auto last = dm.db().prepare("select id, timestamp, hash from log order by id desc limit 1");
        ASSERT_TRUE(last.step());
        const auto time = parseStoreTimestamp(last.text(1));
        ASSERT_TRUE(time);
        // Log times are written in UTC, unlike the local time in the default file names.
        expectedLast = "\"" + std::to_string(last.int64(0)) + "\";\""
                       + formatDateTime("yyyy.mm.dd hh:nn:ss", *time, Zone::Utc)
                       + "\";\"MAIN_FORM\";\"MENU\";\"Entering the menu: \"VIEW LOG\"; ékezet\";\""
                       + last.text(2) + "\"\r";
    }
    EXPECT_EQ(rows.back(), expectedLast);
}

TEST(Exports, DefaultNames)
{
    const UtcTime t = *fromCivilUtc({2018, 7, 1, 12, 5, 0, 0});
    // Taking the local form from the same formatter keeps the test independent of the machine's
    // time zone; at UTC+2 it is 20180701_1405.
    const std::string local = formatDateTime("yyyymmdd_hhnn", t, Zone::Local);
    EXPECT_EQ(defaultWrongInvoicesFileName(t), "Hibás_számlák_" + local + ".zip");
    EXPECT_EQ(defaultLogArchiveFileName(t), "Napló_" + local + ".zip");
    EXPECT_EQ(wrongInvoiceBaseName("12345678", "2018/12:A"), "12345678_2018-12-A");
}

} // namespace
} // namespace fiscora::client::pipeline
