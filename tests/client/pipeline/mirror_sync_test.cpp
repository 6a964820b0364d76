/*
 * Checks that the DBF status mirror follows the store's files table when a client starts and takes
 * documents. Each test builds its own PipelineEnv; startStatusMirror writes the table from the
 * stored rows, after which an intake scan adds a record for a new document. The results are read
 * back from disk by a separate DBF reader, or judged by the messages the recording port kept. The
 * start comes before the scan, since it replaces whatever table it finds.
 */
#include <gtest/gtest.h>

#include "client/pipeline/intake.h"
#include "client/pipeline/mirror_sync.h"
#include "client/pipeline/status_mirror.h"
#include "client/store/sqlite_db.h"
#include "tests/client/pipeline/pipeline_fixture.h"

namespace fiscora::client::pipeline {
namespace {

using fixture::PipelineEnv;
using fixture::readWithDbfread;

// Adds one row and returns its id. Columns not named here, such as send_timestamp and
// query_timestamp, are left to their defaults. The id is read while the lock is still held, since
// another insert on the same connection would change it.
std::int64_t insertRow(store::TdmMain& dm, std::string_view invoiceNumber, std::string_view loadTimestamp)
{
    const auto guard = dm.lock();
    store::Transaction tx(dm.db());
    dm.db()
        .prepare(
            "insert into files (load_timestamp, filename, command, file, hash, tax_number, invoice_number) "
            "values (:load, '/drop/x.xml', 'C', '<x/>', '1', '12345678', :number)")
        .bindText(":load", loadTimestamp)
        .bindText(":number", invoiceNumber)
        .execute();
    const std::int64_t id = dm.db().lastInsertRowid();
    tx.commit();
    return id;
}

TEST(StatusMirrorSync, StartUpRebuildFromTheStore)
{
    PipelineEnv env(PipelineEnv::Options{.statusMirror = true});
    store::TdmMain& dm = env.dm();
    // 6,059 bytes in UTF-8, so the text fills more than one 512-byte memo block; the ő near the
    // end shows whether it arrives whole.
    const std::string reply =
        "<QueryInvoiceStatusResponse>" + std::string(6000, 'r') + "ő</QueryInvoiceStatusResponse>";
    insertRow(dm, "Árvíztűrő tükörfúrógép/1", "2018-07-10 08:15:02.123");
    // 60 characters against an INVOICENUM field of 50: the expected record below holds only the
    // first 50.
    const std::int64_t done = insertRow(dm, std::string(60, '6'), "2018-07-10 08:15:03.000");
    insertRow(dm, "SZ-3", "2018-07-10 08:15:04.000");
    {
        const auto guard = dm.lock();
        store::Transaction tx(dm.db());
        dm.db()
            .prepare("update files set send_timestamp = '2018-07-10 08:16:00.005', send_status = 'OK', "
                     "query_timestamp = '2018-07-10 08:17:00.000', query_status = 'DONE', query_reply_xml = "
                     ":reply "
                     "where id = :id")
            .bindText(":reply", reply)
            .bindInt(":id", done)
            .execute();
        tx.commit();
    }
    // Files of an earlier run, with a record the invoicing program added, are replaced.
    fiscora::test::writeFile(env.programFolder() / "FISCORA.DBF", std::string(2000, 'x'));
    fiscora::test::writeFile(env.programFolder() / "FISCORA.DBT", std::string(2000, 'y'));

    ASSERT_TRUE(startStatusMirror(dm));
    EXPECT_TRUE(env.port().messages().empty());

    // A document taken after the start gets its record appended, times not yet known left blank.
    env.dropFile("C-12345678-9.xml", fixture::invoiceDocument("12345678", "Új-4"));
    Intake intake(dm);
    ASSERT_EQ(intake.ScanDropFolder(), 1);

    // Five lines: the field list at index 0, the three stored rows, and the record added by the
    // scan. Index and ID therefore agree from lines[1] on.
    const auto lines = readWithDbfread(env.programFolder() / "FISCORA.DBF");
    ASSERT_EQ(lines.size(), 5u);
    // Unset times come out of the rebuild as 1899-12-30, not as blanks, and the stored '2018-07-10
    // 08:15:02.123' turns into 2018-07-10T08:15:02.123Z.
    EXPECT_EQ(
        lines[1],
        R"({"ID": 1, "TAXNUM": "12345678", "INVOICENUM": "Árvíztűrő tükörfúrógép/1", )"
        R"("LOADTIME": "2018-07-10T08:15:02.123Z", "SENDTIME": "1899-12-30T00:00:00.000Z", )"
        R"("QUERYTIME": "1899-12-30T00:00:00.000Z", "SENDSTATUS": "", "QRYSTATUS": "", "RESPONDXML": null})");
    EXPECT_EQ(lines[2],
              R"({"ID": 2, "TAXNUM": "12345678", "INVOICENUM": ")" + std::string(50, '6')
                  + R"(", "LOADTIME": "2018-07-10T08:15:03.000Z", "SENDTIME": "2018-07-10T08:16:00.005Z", )"
                    R"("QUERYTIME": "2018-07-10T08:17:00.000Z", "SENDSTATUS": "OK", "QRYSTATUS": "DONE", )"
                    R"("RESPONDXML": ")"
                  + reply + R"("})");
    EXPECT_NE(lines[3].find(R"("ID": 3, )"), std::string::npos);
    EXPECT_NE(lines[3].find(R"("SENDTIME": "1899-12-30T00:00:00.000Z")"), std::string::npos);
    EXPECT_NE(lines[4].find(R"("ID": 4, )"), std::string::npos);
    EXPECT_NE(lines[4].find(R"("INVOICENUM": "Új-4")"), std::string::npos);
    EXPECT_NE(lines[4].find(R"("SENDTIME": "", "QUERYTIME": "")"), std::string::npos) << lines[4];
}

TEST(StatusMirrorSync, OffTouchesNoFile)
{
    PipelineEnv env;
    // The default options leave statusMirror false; the start still reports success, and the scan
    // takes the document as usual.
    ASSERT_TRUE(startStatusMirror(env.dm()));
    env.dropFile("C-12345678-1.xml", fixture::invoiceDocument("12345678", "X-1"));
    Intake intake(env.dm());
    EXPECT_EQ(intake.ScanDropFolder(), 1);
    EXPECT_FALSE(std::filesystem::exists(env.programFolder() / "FISCORA.DBF"));
    EXPECT_FALSE(std::filesystem::exists(env.programFolder() / "FISCORA.DBT"));
}

TEST(StatusMirrorSync, FailuresEndTheProgramWithTheirMessages)
{
    PipelineEnv env(PipelineEnv::Options{.statusMirror = true});
    // A folder where the table should be: neither creating nor opening it can work.
    std::filesystem::create_directory(env.programFolder() / "FISCORA.DBF");
    EXPECT_FALSE(startStatusMirror(env.dm()));
    ASSERT_EQ(env.port().messages().size(), 1u);
    EXPECT_EQ(
        env.port().messages()[0].text,
        "A DBF fájlokat nem sikerült létrehozni!\r\nKérem vegye fel a kapcsolatot a program fejlesztőjével.");

    env.port().clear();
    // remove deletes a directory only when it is empty, so this also needs the failed start to
    // have left nothing inside.
    std::filesystem::remove(env.programFolder() / "FISCORA.DBF");
    EXPECT_FALSE(SyncStatusMirror(env.dm())); // the files were never created
    EXPECT_TRUE(env.port().terminationRequested());
    ASSERT_EQ(env.port().messages().size(), 1u);
    EXPECT_NE(env.port().messages()[0].text.find("FISCORA.DBF"), std::string::npos);
}

} // namespace
} // namespace fiscora::client::pipeline
