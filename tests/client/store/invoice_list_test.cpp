// The store's own tables and operations beside `files`: the intake's claims and the invoice rows
// the lists read.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/store/intake_claims.h"
#include "client/store/invoice_list.h"
#include "client/store/sqlite_db.h"
#include "tests/client/store/store_fixture.h"

namespace fiscora::client::store {
namespace {

using test::RawDb;
using test::StoreFixture;

// The claim table as the intake of earlier builds created it on its first use.
constexpr const char* kLazyClaimTable =
    "create table if not exists intake_claims ("
    "device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL, "
    "mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, path TEXT NOT NULL, "
    "file_id INTEGER NOT NULL, PRIMARY KEY (device, inode))";

// Folds the table's shape into one string of name:type:notnull:pk entries, so a single comparison
// covers names, types and key. The last part is the column's 1-based place in the primary key, or
// 0 outside it: "device:INTEGER:1:1" and "inode:INTEGER:1:2" together mean PRIMARY KEY (device,
// inode).
std::string claimTableColumns(RawDb& raw)
{
    return raw.scalar("select group_concat(name || ':' || type || ':' || \"notnull\" || ':' || pk, ',') "
                      "from pragma_table_info('intake_claims')");
}

TEST(IntakeClaims, EveryStoreHasTheTableAndAnEarlierLazyOneKeepsItsClaims)
{
    // The same seven columns as in kLazyClaimTable, in the same order. If the store's table and
    // the earlier lazy one drift apart, the last block below fails.
    const std::string expectedColumns = "device:INTEGER:1:1,inode:INTEGER:1:2,size:INTEGER:1:0,"
                                        "mtime_ns:INTEGER:1:0,ctime_ns:INTEGER:1:0,path:TEXT:1:0,"
                                        "file_id:INTEGER:1:0";
    {
        SCOPED_TRACE("a new store");
        StoreFixture fx;
        fx.open();
        RawDb raw(fx.storeFile());
        EXPECT_EQ(claimTableColumns(raw), expectedColumns);
    }
    {
        SCOPED_TRACE("a version-4 store written before the table belonged to the store");
        StoreFixture fx;
        fx.open();
        // The module has to let go of the file first. Dropping the table behind a closed store
        // leaves the next OpenDatabase to find it missing and put it back.
        fx.dm().CloseDatabase();
        RawDb(fx.storeFile()).exec("drop table intake_claims");
        TdmMain& dm = fx.reopenModule();
        ASSERT_TRUE(dm.OpenDatabase());
        // The table comes back without a change of version and without a message to the user.
        EXPECT_EQ(dm.dbVersion(), 4);
        EXPECT_TRUE(dm.PendingMessages().empty());
        RawDb raw(fx.storeFile());
        EXPECT_EQ(claimTableColumns(raw), expectedColumns);
    }
    {
        SCOPED_TRACE("a store whose intake created the table and left a claim in it");
        StoreFixture fx;
        fx.open();
        fx.dm().CloseDatabase();
        {
            // The inner block ends the raw connection before the module opens the store again.
            RawDb raw(fx.storeFile());
            raw.exec("drop table intake_claims");
            raw.exec(kLazyClaimTable);
            // The values follow the column order: device 7, inode 42, size 100, mtime_ns 1,
            // ctime_ns 2, then path and file id. The lookup after reopening uses the same five
            // numbers.
            raw.exec("insert into intake_claims values (7, 42, 100, 1, 2, '/drop/C-1.xml', 1)");
        }
        TdmMain& dm = fx.reopenModule();
        ASSERT_TRUE(dm.OpenDatabase());
        const auto guard = dm.lock();
        // Comparing columns alone would also pass if opening dropped the table and created it
        // anew; finding the claim shows that the existing rows were kept.
        EXPECT_TRUE(isClaimed(dm.db(), {.device = 7, .inode = 42, .size = 100, .mtimeNs = 1, .ctimeNs = 2}));
        RawDb raw(fx.storeFile());
        EXPECT_EQ(claimTableColumns(raw), expectedColumns);
    }
}

// The table's key is only device and inode, yet a claim must match on size and both times too.
// Otherwise a new file that gets a freed inode would be taken for one already handled.
TEST(IntakeClaims, AClaimHoldsOnlyTheVeryFileUntilReleased)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    const auto guard = dm.lock();
    const FileIdentity taken{.device = 1, .inode = 10, .size = 500, .mtimeNs = 1000, .ctimeNs = 2000};
    {
        // A Transaction that leaves its scope without commit() rolls back, so both claims would be
        // lost without the call at the end of this block.
        Transaction tx(dm.db());
        recordIntakeClaim(dm.db(), taken, "/drop/C-12345678-1.xml", 1);
        // Size and times keep their defaults here. This claim is the bystander that has to survive
        // the release of the first one.
        recordIntakeClaim(dm.db(), {.device = 1, .inode = 11}, "/drop/C-12345678-2.xml", 2);
        tx.commit();
    }
    EXPECT_TRUE(isClaimed(dm.db(), taken));
    // The same inode with another size or time is another file under a reused inode.
    for (const FileIdentity& other : {FileIdentity{1, 10, 501, 1000, 2000},
                                      FileIdentity{1, 10, 500, 1001, 2000},
                                      FileIdentity{1, 10, 500, 1000, 2001},
                                      FileIdentity{2, 10, 500, 1000, 2000}})
        EXPECT_FALSE(isClaimed(dm.db(), other)) << other.device << '/' << other.size;

    const std::vector<IntakeClaim> claims = readIntakeClaims(dm.db());
    ASSERT_EQ(claims.size(), 2u);
    EXPECT_EQ(claims[0].identity, taken);
    EXPECT_EQ(claims[0].path, "/drop/C-12345678-1.xml");

    // Releasing takes a list of identities and removes just those: inode 10 goes, inode 11 stays,
    // so one claim of two is left.
    releaseIntakeClaims(dm.db(), {taken});
    EXPECT_FALSE(isClaimed(dm.db(), taken));
    EXPECT_EQ(readIntakeClaims(dm.db()).size(), 1u);
}

// Gives each test a store of four invoices written by raw SQL, which sets timestamps and states
// exactly without a pipeline run. The tests then read them through the reopened module.
class InvoiceListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This first opening creates the tables that the raw inserts need. The store is closed
        // again before the raw connection writes.
        m_fx.open();
        m_fx.dm().CloseDatabase();
        {
            RawDb raw(m_fx.storeFile());
            // Row 3 has the same send_timestamp as row 1, to make a tie for the submission order.
            // Row 2 was not submitted and belongs to 22222222, which has no nav_users row. The
            // UPDATE gives row 1 a reply containing WARN, the source of its warning flag.
            raw.exec(R"sql(
INSERT INTO nav_users VALUES ('11111111', 'Első Kft.', 'u', 'p', 'k', 'x');
INSERT INTO files (id, load_timestamp, filename, command, file, hash, tax_number, invoice_number,
                   send_timestamp, send_status, transaction_id, query_timestamp, query_status) VALUES
 (1, '2026-12-01 08:00:00.000', '/d/C-1.xml', 'C', '<a/>', '1', '11111111', 'A/1',
  '2026-12-01 08:00:05.000', 'OK', 'T1', '2026-12-01 08:01:00.000', 'DONE'),
 (2, '2026-12-02 08:00:00.000', '/d/C-2.xml', 'C', '<a/>', '2', '22222222', 'Számla/ő',
  NULL, NULL, NULL, NULL, NULL),
 (3, '2026-12-03 08:00:00.000', '/d/C-3.xml', 'C', '<a/>', '3', '11111111', 'A/3',
  '2026-12-01 08:00:05.000', 'OK', 'T3', NULL, NULL),
 (4, '2026-12-04 08:00:00.000', '/d/C-4.xml', 'C', '<a/>', '4', '11111111', 'A/4',
  '2026-12-04 08:00:05.000', 'OK', 'T4', '2026-12-04 08:01:00.000', 'PROCESSING');
UPDATE files SET query_reply_xml = '<validationResultCode>WARN</validationResultCode>' WHERE id = 1;
)sql");
        }
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a store
        // that did not open.
        ASSERT_TRUE(m_fx.reopenModule().OpenDatabase());
    }

    // Holds the module's lock for the whole read, as the callback runs while the statement is
    // being stepped, and returns copies for use after the lock is released.
    std::vector<InvoiceListRow> rows(const InvoiceListSelection& selection)
    {
        std::vector<InvoiceListRow> read;
        const auto guard = m_fx.dm().lock();
        readInvoiceList(
            m_fx.dm().db(), selection, [&read](const InvoiceListRow& row) { read.push_back(row); });
        return read;
    }

    // Keeps the order of the rows, so comparing ids checks selection and sorting at once.
    static std::vector<std::int64_t> idsOf(const std::vector<InvoiceListRow>& rows)
    {
        std::vector<std::int64_t> ids;
        for (const InvoiceListRow& row : rows)
            ids.push_back(row.id);
        return ids;
    }

    StoreFixture m_fx;
};

TEST_F(InvoiceListTest, SelectionsAndOrdersOfTheThreeLists)
{
    struct Case
    {
        const char* name;
        InvoiceListSelection selection;
        std::vector<std::int64_t> ids;
    };

    // By submission, 4 was sent on 12-04, 3 and 1 tie at 12-01 08:00:05 and 2 has no time, hence
    // 4, 3, 1, 2. The lower bound is inclusive: row 2 was taken in at exactly 2026-12-02
    // 08:00:00.000 and stays. With the issuer added, row 2 drops out and 4, 3 remain. Listed ids
    // choose rows but not their order, and the unknown 9 is passed over. An id list that is
    // present but empty selects nothing, while an absent one sets no limit.
    const Case cases[] = {
        {"fiscoractl: every row in intake order", {}, {1, 2, 3, 4}},
        // Never submitted last; equal submission times by id, newest first.
        {"status page", {.order = InvoiceListOrder::NewestSubmissionFirst}, {4, 3, 1, 2}},
        {"window, every period", {.order = InvoiceListOrder::NewestIntakeFirst}, {4, 3, 2, 1}},
        {"window, from a time on",
         {.takenFrom = "2026-12-02 08:00:00.000", .order = InvoiceListOrder::NewestIntakeFirst},
         {4, 3, 2}},
        {"window, one issuer",
         {.takenFrom = "2026-12-02 00:00:00.000",
          .taxNumber = "11111111",
          .order = InvoiceListOrder::NewestIntakeFirst},
         {4, 3}},
        {"window page: these ids only", {.ids = std::vector<std::int64_t>{4, 2, 9}}, {2, 4}},
        {"no ids", {.ids = std::vector<std::int64_t>{}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idsOf(rows(c.selection)), c.ids);
    }
}

TEST_F(InvoiceListTest, RowsCarryTheStoredValuesAndTheTechnicalUserOnlyWhenAsked)
{
    const auto plain = rows({});
    ASSERT_EQ(plain.size(), 4u);
    EXPECT_EQ(plain[0].filename, "/d/C-1.xml");
    EXPECT_EQ(plain[0].taxNumber, "11111111");
    EXPECT_EQ(plain[0].invoiceNumber, "A/1");
    EXPECT_EQ(plain[0].loadTimestamp, "2026-12-01 08:00:00.000");
    EXPECT_EQ(plain[0].sendTimestamp, "2026-12-01 08:00:05.000");
    EXPECT_EQ(plain[0].sendStatus, "OK");
    EXPECT_EQ(plain[0].transactionId, "T1");
    EXPECT_EQ(plain[0].queryTimestamp, "2026-12-01 08:01:00.000");
    EXPECT_EQ(plain[0].queryStatus, "DONE");
    // Taken from the WARN result code in the stored reply. Row 2 has no reply and gives nullopt
    // below, not 0.
    EXPECT_EQ(plain[0].warning, 1);
    // False although 11111111 has a technical user, because this selection did not ask for the
    // lookup. A false here is no proof that the user is missing.
    EXPECT_FALSE(plain[0].hasTechnicalUser);
    EXPECT_EQ(plain[1].sendStatus, std::nullopt);
    EXPECT_EQ(plain[1].warning, std::nullopt);

    // Asking for the technical user must not filter: row 2 has none and is still among the four
    // rows, with its flag false.
    const auto joined = rows({.withTechnicalUser = true});
    ASSERT_EQ(joined.size(), 4u);
    EXPECT_TRUE(joined[0].hasTechnicalUser);
    EXPECT_FALSE(joined[1].hasTechnicalUser);
}

TEST_F(InvoiceListTest, LengthsFollowTheSameSelectionAndCountCharacters)
{
    std::vector<std::int64_t> ids;
    std::vector<InvoiceListLengths> lengths;
    {
        const auto guard = m_fx.dm().lock();
        readInvoiceListLengths(m_fx.dm().db(),
                               {.taxNumber = "22222222", .order = InvoiceListOrder::NewestIntakeFirst},
                               [&](std::int64_t id, const InvoiceListLengths& row) {
                                   ids.push_back(id);
                                   lengths.push_back(row);
                               });
    }
    // Stops the test before lengths[0] is read from an empty vector. Both vectors grow together in
    // the callback, so one id also means one row of lengths.
    ASSERT_EQ(ids, std::vector<std::int64_t>{2});
    // A row of lengths is indexed by the numeric value of the column enum, so the enum's order and
    // the array's layout have to change together.
    const auto at = [&](InvoiceListColumn column) {
        return lengths[0][static_cast<std::size_t>(column)];
    };
    EXPECT_EQ(at(InvoiceListColumn::TaxNumber), 8);
    EXPECT_EQ(at(InvoiceListColumn::InvoiceNumber), 8); // "Számla/ő": characters, not bytes
    // "2026-12-02 08:00:00.000" is 10 characters of date, a space and 12 of time.
    EXPECT_EQ(at(InvoiceListColumn::LoadTimestamp), 23);
    // A NULL column has no length at all, which is kept apart from a length of 0.
    EXPECT_EQ(at(InvoiceListColumn::SendStatus), std::nullopt);
    EXPECT_EQ(at(InvoiceListColumn::QueryTimestamp), std::nullopt);
}

} // namespace
} // namespace fiscora::client::store
