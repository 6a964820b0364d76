#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "client/store/sqlite_db.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fiscora::client::store {
namespace {

class SqliteDbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        db.open(dir / "t.db");
        db.exec("create table t (id integer primary key autoincrement, name text, n integer)");
    }

    std::int64_t count()
    {
        auto st = db.prepare("select count(*) from t");
        return st.step() ? st.int64(0) : -1;
    }

    fiscora::test::TempDir dir;
    Database db;
};

TEST_F(SqliteDbTest, BindsAndReadsByIndexAndName)
{
    auto insert = db.prepare("insert into t (name, n) values (:name, :n)");
    insert.bindText(":name", "it's; drop table t; --").bindInt(":n", -5).execute();
    EXPECT_EQ(db.lastInsertRowid(), 1);
    insert.reset();
    insert.bindNull(ParameterNumber{1}).bindInt(ParameterNumber{2}, 7).execute();
    EXPECT_EQ(db.changes(), 1);
    insert.reset();
    insert.bindOptionalText(":name", std::string()).bindInt(":n", 0).execute();
    insert.reset();
    insert.bindText("name", "without its colon").bindInt("n", 9).execute(); // the ':' may be left out

    auto st = db.prepare("select id, name, n from t order by id");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text("NAME"), "it's; drop table t; --");
    EXPECT_EQ(st.int64(2), -5);
    ASSERT_TRUE(st.step());
    EXPECT_TRUE(st.isNull("name"));
    EXPECT_EQ(st.optionalText(1), std::nullopt);
    EXPECT_EQ(st.text(1), "");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.optionalText("name"), std::string()); // empty text is not NULL
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(1), "without its colon");
    EXPECT_EQ(st.int64(2), 9);
    EXPECT_FALSE(st.step());
    EXPECT_THROW(st.text(0), SqlError); // no current row
    EXPECT_THROW(db.prepare("select nope from t"), SqlError);
    EXPECT_THROW(insert.bindText(":missing", "x"), SqlError);
    EXPECT_THROW(db.prepare("select 1; select 2"), SqlError);
}

TEST_F(SqliteDbTest, TransactionsCommitRollBackAndNest)
{
    {
        Transaction tx(db);
        db.prepare("insert into t (name) values ('a')").execute();
    } // rolled back
    EXPECT_EQ(count(), 0);
    {
        Transaction outer(db);
        db.prepare("insert into t (name) values ('b')").execute();
        {
            Transaction inner(db);
            EXPECT_TRUE(inner.nested());
            db.prepare("insert into t (name) values ('c')").execute();
        } // back to the savepoint only
        {
            Transaction inner(db);
            db.prepare("insert into t (name) values ('d')").execute();
            inner.commit();
        }
        outer.commit();
    }
    auto st = db.prepare("select group_concat(name) from t");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "b,d");
    EXPECT_FALSE(db.inTransaction());

    // A failing statement inside a transaction leaves the connection usable.
    {
        Transaction tx(db);
        EXPECT_THROW(db.prepare("insert into t (id, name) values (1, 'dup')").execute(), SqlError);
    }
    EXPECT_EQ(count(), 2);
}

TEST_F(SqliteDbTest, StatementsOutlivingTheConnectionFailCleanly)
{
    auto st = db.prepare("select count(*) from t");
    db.close();
    EXPECT_FALSE(db.isOpen());
    EXPECT_THROW(st.step(), SqlError);
    EXPECT_THROW(db.prepare("select 1"), SqlError);
}

// Another program's connection to the same file (the sqlite3 shell): it runs its statement and
// disconnects, checkpointing and removing the write-ahead log when it finds no other user.
std::string runInAnotherProgram(const std::filesystem::path& file, const std::string& sql)
{
    const auto result = fiscora::test::runProcess({"sqlite3", file.string(), sql});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

TEST_F(SqliteDbTest, ALockDroppedElsewhereInTheProcessIsTakenAgainBeforeTheNextWrite)
{
    db.prepare("insert into t (name) values ('before')").execute();
    EXPECT_TRUE(db.holdsFileLock());

    // Any descriptor of the file closed in this process drops the process's locks on it, as a
    // file dialog does when it looks into the file to tell its type.
    const int fd = ::open((dir / "t.db").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_FALSE(db.holdsFileLock());

    // Believing itself alone, the other program checkpoints and deletes the log on leaving.
    runInAnotherProgram(dir / "t.db", "insert into t (name) values ('other');");
    {
        Transaction tx(db);
        db.prepare("insert into t (name) values ('after')").execute();
        tx.commit();
    }
    EXPECT_TRUE(db.holdsFileLock());
    EXPECT_EQ(db.lockRecoveries(), 1u);
    EXPECT_EQ(runInAnotherProgram(dir / "t.db", "select group_concat(name) from t;"), "before,other,after\n");
}

} // namespace
} // namespace fiscora::client::store
