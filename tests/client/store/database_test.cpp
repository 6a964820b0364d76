/*
 * Checks how the client store is opened, upgraded to version 4, closed and reconnected, and how
 * its file rows, warning trigger, issuer list and error messages behave. Tests act through the
 * fixture's TdmMain and look at the result through RawDb, a separate connection to the same file,
 * so they see what was really committed. Older or broken stores are written to disk before the
 * module opens them. Messages are checked in two places: upgrade notices in PendingMessages,
 * errors at the fixture's port.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "client/store/sqlite_db.h"
#include "tests/client/store/store_fixture.h"

namespace fiscora::client::store {
namespace {

using test::RawDb;
using test::StoreFixture;

// Compared as a whole string, so the trailing space counts.
const std::string kUpgradeMessage = "Adatbázis struktúra frisítve 4-es verzióra! ";

// Joins the warning column of all file rows in id order, such as "1,0,0". group_concat skips
// nulls, so they are spelled out as 'null'; otherwise three unset rows could not be told from an
// empty table.
std::string warnings(RawDb& db)
{
    return db.scalar(
        "select group_concat(coalesce(warning, 'null'), ',') from (select warning from files order by id)");
}

TEST(ClientDatabase, NewFolderPassesEveryStepAndQueuesTheUpgradeMessage)
{
    StoreFixture fx;
    ASSERT_FALSE(std::filesystem::exists(fx.storeFile()));
    TdmMain& dm = fx.open();
    EXPECT_TRUE(dm.IsConnected());
    EXPECT_EQ(dm.dbVersion(), 4);
    EXPECT_EQ(dm.PendingMessages().snapshot(), std::vector<std::string>{kUpgradeMessage});
    EXPECT_TRUE(fx.port().messages().empty());

    RawDb raw(fx.storeFile());
    EXPECT_EQ(
        raw.scalar("select int_value from settings where group_name='SYSTEM' and var_name='DB_VERSION'"),
        "4");
    EXPECT_EQ(raw.scalar("select count(*) from pragma_table_info('files') where name = 'warning'"), "1");
    EXPECT_EQ(raw.scalar("select count(*) from sqlite_master where type='trigger' and name='update_warning'"),
              "1");
    EXPECT_EQ(raw.scalar("select module || '/' || function || '/' || description from log where id = 1"),
              "DATA_MODUL/OPEN/Connecting database: " + fx.storeFile().string());
    // Durability settings of the connection: write-ahead log, synced at every commit.
    EXPECT_EQ(raw.scalar("pragma journal_mode"), "wal");
    // The synchronous setting belongs to a connection and is not stored in the file, so it has to
    // be read through the module's own connection. The journal mode above is kept in the file,
    // which is why RawDb can see it.
    const auto guard = dm.lock();
    auto sync = dm.db().prepare("pragma synchronous");
    ASSERT_TRUE(sync.step());
    EXPECT_EQ(sync.int64(0), 2); // FULL
}

TEST(ClientDatabase, OldStoresGetExactlyTheirMissingSteps)
{
    struct Case
    {
        int version;
        // When false, the store is still upgraded to version 4 but no message is queued.
        bool popup;
        std::string warningsAfter; // warning of the three fixture rows after opening
    };

    // Versions 0 and 1 pass the warning step (the WARN reply in any letter case gives 1); a
    // version-2 store only gets the trigger, so its rows keep what they had.
    const Case cases[] = {
        {0, true, "1,0,0"},
        {1, true, "1,0,0"},
        {2, true, "null,null,null"},
        {1, false, "1,0,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + (c.popup ? "" : " popup off"));
        StoreFixture fx;
        test::writeOldStore(fx.storeFile(), c.version, c.popup);
        TdmMain& dm = fx.open();
        EXPECT_EQ(dm.dbVersion(), 4);
        EXPECT_EQ(dm.PendingMessages().snapshot(),
                  c.popup ? std::vector<std::string>{kUpgradeMessage} : std::vector<std::string>{});
        RawDb raw(fx.storeFile());
        EXPECT_EQ(warnings(raw), c.warningsAfter);
        // The upgrade must change the existing version row or add the first one, never leave a
        // second beside it.
        EXPECT_EQ(raw.scalar("select count(*) from settings where var_name = 'DB_VERSION'"), "1");
        EXPECT_EQ(raw.scalar("select count(*) from files"), "3");
        // The view carries the new column.
        EXPECT_EQ(raw.scalar("select count(*) from pragma_table_info('v_files') where name = 'warning'"),
                  "1");
    }
}

TEST(ClientDatabase, CurrentStoreIsLeftAloneAndQueuesNothing)
{
    StoreFixture fx;
    fx.open();
    fx.dm().PendingMessages().clear();
    TdmMain& again = fx.reopenModule();
    ASSERT_TRUE(again.OpenDatabase());
    EXPECT_TRUE(again.PendingMessages().empty());
    EXPECT_EQ(again.dbVersion(), 4);
}

// The insert names no int_value, so the version row exists without a number. Opening must still
// run the steps from 0 and end at 4.
TEST(ClientDatabase, AVersionRowWithoutNumberCountsAsZeroAndIsMended)
{
    StoreFixture fx;
    test::writeOldStore(fx.storeFile(), 0);
    RawDb(fx.storeFile()).exec("INSERT INTO settings (group_name, var_name) VALUES ('SYSTEM', 'DB_VERSION')");
    EXPECT_EQ(fx.open().dbVersion(), 4);
}

// Steps commit one at a time and the version moves with them. Here step 0 commits, creating
// v_files and setting the version to 1; the next step then fails on the duplicate column, so
// opening fails while the store stays at 1 and not back at 0.
TEST(ClientDatabase, AFailedStepKeepsTheStepsCommittedBeforeIt)
{
    StoreFixture fx;
    test::writeOldStore(fx.storeFile(), 0);
    // A column of that name already there makes the warning step fail after step 0 committed.
    RawDb(fx.storeFile()).exec("ALTER TABLE files ADD COLUMN warning INTEGER");
    EXPECT_FALSE(fx.dm().OpenDatabase());
    EXPECT_FALSE(fx.dm().IsConnected());
    const auto messages = fx.port().messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Adatbázis hiba");
    EXPECT_EQ(messages[0].icon, MessageIcon::Error);
    EXPECT_NE(messages[0].text.find("duplicate column"), std::string::npos) << messages[0].text;
    RawDb raw(fx.storeFile());
    EXPECT_EQ(raw.scalar("select int_value from settings where var_name = 'DB_VERSION'"), "1");
    EXPECT_EQ(raw.scalar("select count(*) from sqlite_master where name = 'v_files'"), "1");
}

TEST(ClientDatabase, DamagedOrForeignFileIsReportedAndLeftAsItWas)
{
    StoreFixture fx;
    std::string damaged;
    {
        // A real store with its schema page overwritten.
        fiscora::test::TempDir other;
        {
            // The inner block closes this connection before the file is read back, so the bytes
            // copied are those of a finished store.
            RawDb db(other / "x.db");
            db.exec("create table t(a); insert into t values (1);");
        }
        damaged = fiscora::test::readFile(other / "x.db");
        // An SQLite file starts with a 100-byte header. Overwriting from byte 100 on leaves that
        // header intact, so this file still looks like a database at first and fails only when the
        // schema is read, unlike the plain text, which has no valid header at all.
        for (std::size_t i = 100; i < 400 && i < damaged.size(); ++i)
            damaged[i] = static_cast<char>(0xA5);
    }
    const std::string contents[] = {
        std::string("This is not a database, just text.\n") + std::string(5000, 'x'), damaged};
    for (const std::string& content : contents) {
        fiscora::test::writeFile(fx.storeFile(), content);
        // Drops the message of the previous round, so that the size check below counts this
        // opening alone.
        fx.port().clear();
        TdmMain& dm = fx.reopenModule();
        EXPECT_FALSE(dm.OpenDatabase());
        EXPECT_FALSE(dm.IsConnected());
        const auto messages = fx.port().messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].caption, "Adatbázis hiba");
        EXPECT_EQ(messages[0].icon, MessageIcon::Error);
        EXPECT_FALSE(messages[0].text.empty());
        EXPECT_EQ(fiscora::test::readFile(fx.storeFile()), content);
        // Later operations fail quietly instead of touching the file.
        EXPECT_FALSE(dm.WriteLog("DM", "X", "y"));
        // A failed count gives 0, the same as a store with no users, so callers can't tell the two
        // apart by this value.
        EXPECT_EQ(dm.CountTechnicalUsers(), 0);
        EXPECT_EQ(fiscora::test::readFile(fx.storeFile()), content);
    }
}

TEST(ClientDatabase, CloseReconnectAndConnectionState)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    dm.CloseDatabase();
    EXPECT_FALSE(dm.IsConnected());
    EXPECT_FALSE(dm.WriteLog("DM", "X", "closed"));
    EXPECT_TRUE(dm.Reconnect());
    EXPECT_TRUE(dm.IsConnected());
    EXPECT_TRUE(dm.WriteLog("DM", "X", "open again"));
    // A statement kept across a reconnect fails cleanly instead of using the old connection.
    auto guard = dm.lock();
    auto stale = dm.db().prepare("select count(*) from log");
    // Called while guard is held by the same thread, so the lock has to allow nested locking. The
    // statement prepared above belongs to the connection being replaced, and stepping it must
    // throw.
    ASSERT_TRUE(dm.Reconnect());
    EXPECT_THROW(stale.step(), SqlError);
}

TEST(ClientDatabase, WarningFollowsEachStatusReply)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    RawDb raw(fx.storeFile());
    raw.exec("insert into files (filename, command, file, hash, tax_number, invoice_number) "
             "values ('f', 'C', '<x/>', '1', '12345678', 'A/1')");
    // Inserting a row leaves the warning unset; it gets a value only when the status reply is
    // updated.
    EXPECT_EQ(raw.scalar("select coalesce(warning, 'null') from files"), "null");
    // The expected values alternate 1, 0, 1, 0, so an update that failed to change the warning
    // would show up in the next check. A reply with no result code counts as 0, not null.
    const std::pair<const char*, const char*> replies[] = {
        {"<a><validationResultCode>wArN</validationResultCode></a>", "1"},
        {"<a><validationResultCode>ERROR</validationResultCode></a>", "0"},
        {"<a><validationResultCode>WARN</validationResultCode></a>", "1"},
        {"<a/>", "0"},
    };
    for (const auto& [reply, expected] : replies) {
        const auto guard = dm.lock();
        Transaction tx(dm.db());
        dm.db()
            .prepare("update files set query_status = 'DONE', query_reply_xml = :reply where id = 1")
            .bindText(":reply", reply)
            .execute();
        // RawDb is another connection and sees the new warning only after this commit.
        tx.commit();
        EXPECT_EQ(raw.scalar("select warning from files where id = 1"), expected) << reply;
    }
}

TEST(ClientDatabase, DeleteAllInvoicesNeverReusesIds)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    RawDb raw(fx.storeFile());
    const char* insert = "insert into files (filename, command, file, hash, tax_number, invoice_number) "
                         "values ('f', 'C', '<x/>', '1', '12345678', 'A/1')";
    raw.exec(insert);
    raw.exec(insert);
    ASSERT_TRUE(dm.DeleteAllInvoices());
    EXPECT_EQ(raw.scalar("select count(*) from files"), "0");
    EXPECT_EQ(raw.scalar("select description from log order by id desc limit 1"), "Delete all invoices");
    raw.exec(insert);
    // Ids 1 and 2 were deleted, yet the next row gets 3. A plain SQLite rowid would start again at
    // 1 once the table is empty, and an old id could then point to a different invoice.
    EXPECT_EQ(raw.scalar("select id from files"), "3");

    // Without a store the failure is shown with the application title.
    dm.CloseDatabase();
    EXPECT_FALSE(dm.DeleteAllInvoices());
    const auto messages = fx.port().messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Fiscora - Kovex Kft.");
    // RawDb has its own connection, so it still works after CloseDatabase and shows that the
    // failed delete left the row in place.
    EXPECT_EQ(raw.scalar("select count(*) from files"), "1");
}

TEST(ClientDatabase, InvoicesWithoutTechnicalUserAndTheIssuerFilter)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    ASSERT_TRUE(dm.SaveTechnicalUsers(
        {{"11111111", "Zeta Kft", "u1", "p", "k", "e"}, {"22222222", "Alfa Bt", "u2", "p", "k", "e"}}));
    RawDb raw(fx.storeFile());
    // 33333333 has no technical user and 11111111 comes twice. The view must keep the row without
    // a user, with nulls for its user columns, giving three named rows out of four; the filter
    // must list 11111111 once.
    for (const char* tax : {"11111111", "22222222", "33333333", "11111111"}) {
        raw.exec(std::string("insert into files (filename, command, file, hash, tax_number, invoice_number) "
                             "values ('f', 'C', '<x/>', '1', '")
                 + tax + "', 'A/1')");
    }
    EXPECT_EQ(raw.scalar("select coalesce(supplier_name, 'null') || '/' || coalesce(username, 'null') "
                         "from v_files where tax_number = '33333333'"),
              "null/null");
    EXPECT_EQ(raw.scalar("select count(*) from v_files where supplier_name is not null"), "3");

    IssuerFilter filter;
    ASSERT_TRUE(dm.FillIssuerFilter(filter));
    std::vector<std::string> labels;
    for (const auto& entry : filter.entries)
        labels.push_back(entry.label);
    // The entry for all issuers comes first and the rest are ordered by name, not by tax number:
    // "(Nincs regisztrálva)" sorts before "Alfa Bt", and that before "Zeta Kft".
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Összes számla kiállító",
                                        "33333333 - (Nincs regisztrálva)",
                                        "22222222 - Alfa Bt",
                                        "11111111 - Zeta Kft"}));
    // A first fill selects nothing. As -1 is no valid index, selected must be checked before it is
    // used on entries.
    EXPECT_EQ(filter.selected, -1);
    EXPECT_EQ(filter.entries[1].name, "(Nincs regisztrálva)");

    // The selected issuer stays selected when the list is filled again.
    filter.selected = 3;
    ASSERT_TRUE(dm.FillIssuerFilter(filter));
    EXPECT_EQ(filter.entries[static_cast<std::size_t>(filter.selected)].taxNumber, "11111111");
    dm.ClearIssuerFilter(filter);
    EXPECT_TRUE(filter.entries.empty());
    EXPECT_EQ(filter.selected, -1);
}

TEST(ClientDatabase, LoadInvoiceFileReadsEveryColumn)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    RawDb(fx.storeFile())
        .exec("insert into files (filename, command, file, hash, tax_number, invoice_number, send_status, "
              "transaction_id) values ('/d/C-1.xml', 'C', '<x/>', '42', '12345678', 'A/1', 'OK', 'T1')");
    const auto file = dm.loadInvoiceFile(1);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->filename, "/d/C-1.xml");
    EXPECT_EQ(file->hash, "42");
    EXPECT_EQ(file->sendStatus, "OK");
    EXPECT_EQ(file->transactionId, "T1");
    EXPECT_FALSE(file->queryStatus.has_value());
    EXPECT_FALSE(file->warning.has_value());
    // The insert gives no load time, so the store fills it in. A time such as "2018-07-10
    // 08:15:02.123" has 23 characters: 10 for the date, a space and 12 for the time with
    // milliseconds.
    EXPECT_EQ(file->loadTimestamp.size(), 23u);
    EXPECT_FALSE(dm.loadInvoiceFile(2).has_value());
}

} // namespace
} // namespace fiscora::client::store
