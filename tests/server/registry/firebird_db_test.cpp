/*
 * Exercises the Firebird wrapper on real embedded databases, from binding and reading values to
 * transactions, procedures and error texts. A Database carries Transactions, a Statement is
 * prepared within a Transaction, and open() gives a ResultSet that next() must advance before a
 * row is read, while execute() runs the statement directly. Callers work in UTF-8 while the
 * database stores Windows-1250. The closing connection string test needs no database.
 */
#include <gtest/gtest.h>

#include "common/text_codec.h"
#include "server/registry/firebird_db.h"
#include "tests/support/temp_dir.h"

namespace fiscora::server::registry {
namespace {

using namespace std::chrono;

// Builds the expected UTC time from calendar parts; omitted time parts mean midnight.
UtcTime at(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0, int ms = 0)
{
    return UtcTime{sys_days{year{y} / month{m} / day{d}}} + hours(hh) + minutes(mm) + seconds(ss)
           + milliseconds(ms);
}

// A new database on the embedded engine in a temporary folder, one per test.
class EmbeddedDatabase : public ::testing::Test
{
protected:
    // The empty server name selects the embedded engine. create() also leaves m_db connected, so
    // the tests can start transactions at once.
    void SetUp() override
    {
        m_params = {"", (m_dir / "test.fdb").string(), "SYSDBA", ""};
        m_db.create(m_params);
    }

    // Runs one statement without committing; the transaction stays in the caller's hands.
    void exec(Transaction& tr, std::string_view sql)
    {
        Statement statement(tr, sql);
        statement.execute();
    }

    // Runs DDL in a transaction of its own, committed.
    void ddl(std::string_view sql)
    {
        // Firebird completes schema changes at commit, so the new table or procedure is ready for
        // the statements that a test prepares afterwards.
        Transaction tr(m_db);
        exec(tr, sql);
        tr.commit();
    }

    // Declared before m_db and therefore destroyed after it, so the folder still exists while the
    // database object is torn down.
    test::TempDir m_dir;
    ConnectionParams m_params;
    Database m_db;
};

TEST_F(EmbeddedDatabase, ValuesRoundTripWithExactScalesDatesNullsAndText)
{
    ddl("create table t (id integer, big bigint, n4 numeric(18,4), n2 numeric(9,2), n6 numeric(18,6), "
        "dbl double precision, dt date, ts timestamp, tm time, c char(5), v varchar(50), "
        "raw varchar(10) character set octets, memo blob sub_type text, bin blob sub_type binary, flag "
        "boolean)");
    Transaction tr(m_db);
    Statement insert(
        tr,
        "insert into t values (:id, :big, :n4, :n2, :n6, :dbl, :dt, :ts, :tm, :c, :v, :raw, :memo, "
        ":bin, :flag)");
    // Longer than the 65535 bytes that one blob segment can hold, so the memo cannot travel in a
    // single segment. The closing two-byte letter checks that text conversion reaches the end.
    const std::string longText = std::string(70000, 'x') + "ő";
    // 9007199254740993 is 2^53 + 1, which a double cannot represent, so any detour through
    // floating point would change it. The byte strings are built with explicit lengths because a
    // zero byte would otherwise end the literal.
    insert.bind("id", 1)
        .bind("big", 9007199254740993LL)
        .bind("n4", *Decimal::parse("-12345678901234.5678"))
        .bind("n2", *Decimal::parse("310.125"))
        .bind("n6", "0.123456")
        .bind("dbl", 1.005)
        .bind("dt", Date{year{2018} / 7 / 1})
        .bind("ts", at(2018, 7, 1, 10, 15, 0, 123))
        .bind("tm", "10:15:30")
        .bind("c", "ab")
        .bind("v", "Árvíztűrő tükörfúrógép")
        .bind("raw", Param::bytes(std::string("\x00\xff\x80", 3)))
        .bind("memo", longText)
        .bind("bin", Param::bytes(std::string("\x01\x02\xf5", 3)))
        .bind("flag", true);
    insert.execute();
    EXPECT_EQ(insert.affectedRows(), 1u);
    // The second row sets only id, by position, and leaves the other columns null for the checks
    // further down.
    Statement nulls(tr, "insert into t (id) values (?)");
    nulls.bind(ParameterNumber{1}, 2).execute();

    Statement select(tr, "select * from t order by id");
    ResultSet rs = select.open();
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs["ID"].asInteger(), 1);
    EXPECT_EQ(rs["big"].asInteger(), 9007199254740993LL);
    EXPECT_EQ(rs["n4"].asDecimal(), *Decimal::parse("-12345678901234.5678"));
    EXPECT_EQ(rs["n4"].asText(), "-12345678901234.5678");
    // The database rounds the third decimal of a NUMERIC(9,2) itself; we read it exactly.
    EXPECT_EQ(rs["n2"].asText(), "310.13");
    EXPECT_EQ(rs["n2"].asDecimal(), *Decimal::parse("310.13"));
    EXPECT_EQ(rs["n6"].asText(), "0.123456");
    // Decimal holds four places, so 0.123456 is rounded to 0.1235 here, while asText() and
    // asDouble() keep all six.
    EXPECT_EQ(rs["n6"].asDecimal(), *Decimal::parse("0.1235"));
    EXPECT_DOUBLE_EQ(rs["n6"].asDouble(), 0.123456);
    EXPECT_DOUBLE_EQ(rs["dbl"].asDouble(), 1.005);
    EXPECT_EQ(rs["dbl"].asDecimal(), *Decimal::parse("1.005"));
    // A DATE reads as midnight of that day.
    EXPECT_EQ(rs["dt"].asDateTime(), at(2018, 7, 1));
    EXPECT_EQ(rs["dt"].asText(), "2018-07-01");
    EXPECT_EQ(rs["ts"].asDateTime(), at(2018, 7, 1, 10, 15, 0, 123));
    EXPECT_EQ(rs["ts"].asText(), "2018-07-01 10:15:00.123");
    EXPECT_EQ(rs["tm"].asText(), "10:15:30.000");
    EXPECT_EQ(rs["c"].asText(), "ab   ") << "CHAR columns keep their padding";
    EXPECT_EQ(rs["v"].asText(), "Árvíztűrő tükörfúrógép");
    EXPECT_EQ(rs["raw"].asText(), std::string("\x00\xff\x80", 3));
    EXPECT_EQ(rs["memo"].asText(), longText);
    EXPECT_EQ(rs["bin"].asText(), std::string("\x01\x02\xf5", 3));
    EXPECT_TRUE(rs["flag"].asBoolean());
    EXPECT_FALSE(rs["v"].isNull());

    ASSERT_TRUE(rs.next());
    for (const char* column : {"big", "n4", "dbl", "dt", "ts", "v", "memo", "flag"}) {
        EXPECT_TRUE(rs[column].isNull()) << column;
        EXPECT_EQ(rs[column].asText(), "") << column;
    }
    // A null converts to the zero value of the requested type instead of throwing, so callers that
    // must tell null from 0 have to ask isNull().
    EXPECT_EQ(rs["n4"].asDecimal(), Decimal{});
    EXPECT_EQ(rs["big"].asInteger(), 0);
    EXPECT_EQ(rs["dt"].asDateTime(), kZeroTime);
    EXPECT_FALSE(rs["flag"].asBoolean());
    EXPECT_FALSE(rs.next());
}

TEST_F(EmbeddedDatabase, TextIsStoredAsWindows1250BytesAndReadBackAsUtf8)
{
    ddl("create table t (v varchar(40))");
    const std::string text = "őŐűŰ áÁ éÉ – „idézet”";
    Transaction tr(m_db);
    Statement(tr, "insert into t values (?)").bind(ParameterNumber{1}, text).execute();
    // The cast to OCTETS exposes the stored bytes without character conversion, so they can be
    // compared with utf8ToCp1250(). The sample text has 21 characters.
    Statement raw(tr, "select cast(v as varchar(40) character set octets) as b, char_length(v) as n from t");
    ResultSet rs = raw.open();
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs["b"].asText(), utf8ToCp1250(text));
    EXPECT_EQ(rs["n"].asInteger(), 21);
    Statement back(tr, "select v from t where v = ?");
    // Parameters in a condition are converted as well; without that the accented text would not
    // match the stored row.
    back.bind(ParameterNumber{1}, text);
    ResultSet again = back.open();
    ASSERT_TRUE(again.next());
    EXPECT_EQ(again["V"].asText(), text);
}

TEST_F(EmbeddedDatabase, ColumnsAreFoundByNameIgnoringCaseAndAbsentRowsReadAsNull)
{
    ddl("create table t (\"MixedCase\" integer, plain varchar(5))");
    Transaction tr(m_db);
    Statement select(tr, "select \"MixedCase\", plain as Renamed from t");
    ResultSet rs = select.open();
    // The table is empty, yet the column names are known and reading a column gives null values
    // rather than an error.
    EXPECT_FALSE(rs.next());
    EXPECT_TRUE(rs.hasColumn("mixedcase"));
    EXPECT_TRUE(rs.hasColumn("RENAMED"));
    // Column indexes count from 0, unlike parameter positions, so 1 is the second column.
    EXPECT_EQ(rs.columnName(1), "RENAMED");
    EXPECT_TRUE(rs["MIXEDCASE"].isNull());
    EXPECT_EQ(rs["renamed"].asText(), "");
    EXPECT_EQ(rs["Renamed"].asInteger(), 0);
    // The alias replaces the original name: this column is found only as RENAMED.
    try {
        (void)rs["plain"];
        FAIL() << "a column that the statement does not return must not be found";
    } catch (const DatabaseError& e) {
        EXPECT_STREQ(e.what(), "Column unknown: plain");
    }
}

TEST_F(EmbeddedDatabase, ConversionsOfTextFollowTheValueAndFailClearly)
{
    Transaction tr(m_db);
    // All four columns are text, so each conversion depends on the content. The spaces around 3.25
    // do not hinder asDecimal().
    Statement select(tr,
                     "select '12' as i, ' 3.25 ' as d, 'abc' as bad, '2018-07-01' as dt from rdb$database");
    ResultSet rs = select.open();
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs["i"].asInteger(), 12);
    EXPECT_EQ(rs["d"].asDecimal(), *Decimal::parse("3.25"));
    EXPECT_EQ(rs["dt"].asDateTime(), at(2018, 7, 1));
    EXPECT_THROW(rs["bad"].asInteger(), DatabaseError);
    EXPECT_THROW(rs["bad"].asDecimal(), DatabaseError);
    EXPECT_THROW(rs["bad"].asDateTime(), DatabaseError);
    // A fractional number is refused as an integer, not cut to 3.
    EXPECT_THROW(rs["d"].asInteger(), DatabaseError);
}

TEST_F(EmbeddedDatabase, NamedParametersAreBoundWhereverTheyStandAndNeverInsideLiterals)
{
    ddl("create table t (a varchar(10), b varchar(40))");
    Transaction tr(m_db);
    Statement insert(tr, "insert into t (a, b) values (:x, :y)");
    insert.bind("x", "one").bind("y", "two").execute();
    // Parameter names ignore case and may be given with their leading colon. The second value
    // contains SQL, which must be stored as plain text.
    insert.bind("X", "two").bind(":Y", "x'); drop table t; --").execute();

    // The :y in the literal and in both comments must not count as a parameter. The two spellings
    // of :value take one position each, which makes the count 2, and a single bind by name fills
    // both.
    Statement select(tr,
                     "select count(*) as n, ':y' as literal /* :y */ from t -- :y\n"
                     "where a = :value or b = :VALUE");
    EXPECT_EQ(select.parameterCount(), 2u);
    select.bind("value", "two");
    ResultSet rs = select.open();
    ASSERT_TRUE(rs.next());
    // The first row matches through b and the second through a, so a count of 2 shows that both
    // positions were filled.
    EXPECT_EQ(rs["n"].asInteger(), 2);
    EXPECT_EQ(rs["literal"].asText(), ":y");
    EXPECT_THROW(select.bind("nosuch", 1), DatabaseError);
    // The statement has two positions, so 6 is out of range.
    EXPECT_THROW(select.bind(ParameterNumber{6}, 1), DatabaseError);
    EXPECT_THROW(select.bind(ParameterNumber{0}, 1), DatabaseError); // positions count from 1

    Statement hostile(tr, "select b from t where a = ?");
    hostile.bind(ParameterNumber{1}, "two");
    ResultSet back = hostile.open();
    ASSERT_TRUE(back.next());
    EXPECT_EQ(back["b"].asText(), "x'); drop table t; --");
}

TEST_F(EmbeddedDatabase, SelectableAndExecutableProceduresAreCalled)
{
    ddl("create table log (v integer)");
    // Each suspend hands one row to the caller, which is what makes the procedure usable in a
    // select; n = 3 gives 2, 4 and 6.
    ddl("create procedure numbers (n integer) returns (i integer, twice integer) as "
        "begin i = 1; while (i <= n) do begin twice = 2 * i; suspend; i = i + 1; end end");
    // Without suspend the output comes back as the single Row that execute() returns.
    ddl("create procedure remember (v integer) returns (total integer) as "
        "begin insert into log values (:v); select sum(v) from log into :total; end");
    ddl("create procedure touch as begin insert into log values (0); end");
    Transaction tr(m_db);
    Statement select(tr, "select * from numbers(:n)");
    select.bind("n", 3);
    ResultSet rs = select.open();
    std::vector<std::int64_t> twice;
    while (rs.next())
        twice.push_back(rs["TWICE"].asInteger());
    EXPECT_EQ(twice, (std::vector<std::int64_t>{2, 4, 6}));

    Statement call(tr, "execute procedure remember(?)");
    call.bind(ParameterNumber{1}, 5).execute();
    // The prepared call is run again with a new value. The log already holds 5, so the total
    // becomes 5 + 7 = 12.
    const Row row = call.bind(ParameterNumber{1}, 7).execute();
    EXPECT_EQ(row["total"].asInteger(), 12);

    Statement touch(tr, "execute procedure touch");
    // A procedure without output parameters gives a Row with no columns.
    EXPECT_EQ(touch.execute().columnCount(), 0u);
    // The temporary Statement is gone after this line, so the ResultSet has to stay usable without
    // it. The log now holds 5, 7 and 0.
    ResultSet sum = Statement(tr, "select sum(v) as s, count(*) as n from log").open();
    ASSERT_TRUE(sum.next());
    EXPECT_EQ(sum["s"].asInteger(), 12);
    EXPECT_EQ(sum["n"].asInteger(), 3);
}

TEST_F(EmbeddedDatabase, TransactionsReadCommittedRecordVersionsAndNeverWait)
{
    ddl("create table t (id integer primary key, v integer)");
    {
        Transaction tr(m_db);
        Statement(tr, "insert into t values (1, 10)").execute();
        tr.commit();
    }
    // A second connection to the same file, so that two transactions can compete for one row.
    Database other;
    other.connect(m_params);
    Transaction writer(other);
    // Left uncommitted on purpose: it holds the row while the reader first reads it and then tries
    // to change it.
    Statement(writer, "update t set v = 20 where id = 1").execute();

    Transaction reader(m_db);
    // Opened twice in this test; the inner block ends the first result set before the second open.
    Statement read(reader, "select v from t where id = 1");
    {
        // Record version: the committed version is read at once instead of waiting.
        ResultSet rs = read.open();
        ASSERT_TRUE(rs.next());
        EXPECT_EQ(rs["v"].asInteger(), 10);
    }
    // No wait: a conflicting update fails at once with the server's text.
    Statement update(reader, "update t set v = 30 where id = 1");
    try {
        update.execute();
        FAIL() << "the conflicting update must fail";
    } catch (const FirebirdError& e) {
        // rfind() with position 0 tests for a prefix. Only the beginning is compared, so whatever
        // detail the server adds after it does not matter.
        EXPECT_EQ(std::string(e.what()).rfind("deadlock\n-update conflicts with concurrent update\n", 0), 0u)
            << e.what();
        EXPECT_EQ(e.gdsCode(), 335544336L); // isc_deadlock
    }
    // Ends the conflict and publishes 20, which the reader must see without starting a new
    // transaction.
    writer.commit();
    // Read committed: the same transaction now sees the other's commit.
    ResultSet rs = read.open();
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs["v"].asInteger(), 20);
}

TEST_F(EmbeddedDatabase, UnfinishedWorkIsRolledBackAndStatementsOutliveCommits)
{
    ddl("create table t (v integer)");
    {
        Transaction tr(m_db);
        Statement(tr, "insert into t values (1)").execute();
        // Destroyed without commit: rolled back.
    }
    Transaction tr(m_db);
    Statement count(tr, "select count(*) as n from t");
    // Opens the same prepared statement on each call, and the result set ends with the call, so
    // the count can be repeated across commits.
    auto rows = [&] {
        ResultSet rs = count.open();
        rs.next();
        return rs["n"].asInteger();
    };
    EXPECT_EQ(rows(), 0);
    Statement insert(tr, "insert into t values (?)");
    insert.bind(ParameterNumber{1}, 1).execute();
    tr.commit();
    EXPECT_FALSE(tr.active());
    // Prepared statements survive the commit; the transaction restarts by itself.
    insert.bind(ParameterNumber{1}, 2).execute();
    EXPECT_TRUE(tr.active());
    // One row is committed and the other is pending in the restarted transaction, which sees its
    // own work.
    EXPECT_EQ(rows(), 2);
    // Disconnecting rolls back what is still open.
    m_db.disconnect();
    EXPECT_FALSE(tr.active());
    // A statement prepared before the disconnect reports an error instead of reconnecting by
    // itself.
    EXPECT_THROW(insert.execute(), DatabaseError);
    m_db.connect(m_params);
    Transaction check(m_db);
    Statement again(check, "select count(*) as n from t");
    ResultSet rs = again.open();
    rs.next();
    // Only the committed row is left; the pending one went with the disconnect.
    EXPECT_EQ(rs["n"].asInteger(), 1);
}

TEST_F(EmbeddedDatabase, ErrorsCarryTheServersOwnText)
{
    Transaction tr(m_db);
    try {
        // Preparing already fails, so the constructor throws and no execute() is needed.
        Statement(tr, "select nosuchcolumn from rdb$database");
        FAIL();
    } catch (const FirebirdError& e) {
        EXPECT_STREQ(e.what(),
                     "Dynamic SQL Error\n-SQL error code = -206\n-Column unknown\n-NOSUCHCOLUMN\n-At line 1, "
                     "column 8");
        EXPECT_EQ(e.sqlState(), "42S22");
    }
    ddl("create table t (v varchar(3))");
    try {
        // The failed prepare leaves tr usable, and under read committed it sees the table that
        // ddl() has committed in between. Four characters do not fit varchar(3), and the value
        // must be refused, not shortened.
        Statement(tr, "insert into t values (?)").bind(ParameterNumber{1}, "four").execute();
        FAIL();
    } catch (const FirebirdError& e) {
        EXPECT_NE(std::string(e.what()).find("string right truncation"), std::string::npos) << e.what();
    }
    Database missing;
    try {
        // connect() does not create an absent file, and after the failure the object must report
        // itself as not connected.
        missing.connect({"", (m_dir / "nothere.fdb").string(), "SYSDBA", ""});
        FAIL();
    } catch (const FirebirdError& e) {
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(missing.connected());
}

TEST(ConnectionParams, SplitsConnectionStringsIntoServerAndPath)
{
    struct Case
    {
        const char* text;
        const char* server;
        const char* path;
    };

    // Only the colon after the server name separates: in "srv:D:\\REG\\REG.FDB" the drive colon
    // stays in the path, and a port written after a slash stays with the server. A leading colon
    // or none at all means an empty server.
    const Case cases[] = {
        {":/var/db/erp.fdb", "", "/var/db/erp.fdb"},
        {"/var/db/erp.fdb", "", "/var/db/erp.fdb"},
        {"srv:D:\\REG\\REG.FDB", "srv", "D:\\REG\\REG.FDB"},
        {"127.0.0.1/3051:/db/erp.fdb", "127.0.0.1/3051", "/db/erp.fdb"},
        {"erp", "", "erp"},
    };
    for (const auto& c : cases) {
        const auto params = ConnectionParams::fromConnectionString(c.text, "u", "p");
        EXPECT_EQ(params.server, c.server) << c.text;
        EXPECT_EQ(params.path, c.path) << c.text;
        EXPECT_EQ(params.userName, "u");
    }
    EXPECT_EQ((ConnectionParams{"srv", "/db/a.fdb", "", ""}.connectionString()), "srv:/db/a.fdb");
    // The colon is written even for an empty server, a form that fromConnectionString() splits
    // back into the same path.
    EXPECT_EQ((ConnectionParams{"", "/db/a.fdb", "", ""}.connectionString()), ":/db/a.fdb");
}

} // namespace
} // namespace fiscora::server::registry
