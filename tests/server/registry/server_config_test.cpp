// FiscoraServer.ini: the parameters with their bounds, the numbered database sections with the
// gap rule, the Item-n lists, and passwords sealed in an owner-only file.
#include <cstdlib>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/secret_box.h"
#include "server/registry/database_list.h"
#include "server/registry/server_config.h"
#include "tests/support/temp_dir.h"

namespace fiscora::server::registry {
namespace {

// Puts ini text on disk, either directly or through ServerConfig and SaveDatabaseList, then checks
// the raw text and what a load gets back. Every fixture test has its own temporary directory, and
// the ini file with its key folder is what the helpers share. A list travels through
// SaveDatabaseList into numbered sections and returns through LoadDatabaseList, so most tests save
// first and load afterwards. The last test needs no file and checks the list's own editing,
// sorting and display texts.
class ServerConfigTest : public ::testing::Test
{
protected:
    // Each call builds a new object on the same path, so a value it returns has come from the file
    // and not from an earlier object.
    ServerConfig config() const { return ServerConfig(m_dir / "FiscoraServer.ini", m_dir / "keys"); }

    std::string fileText() const { return test::readFile(m_dir / "FiscoraServer.ini"); }

    void writeText(std::string_view text) const { test::writeFile(m_dir / "FiscoraServer.ini", text); }

    // The captions come back in section order, which lets a test check both the rows and their
    // order in one comparison.
    std::vector<std::string> captions() const
    {
        DatabaseList list;
        LoadDatabaseList(list, config());
        std::vector<std::string> result;
        for (const auto& row : list.rows())
            result.push_back(row.caption);
        return result;
    }

    test::TempDir m_dir;
};

// Blanks around the number are dropped, then the whole value must be an integer: "12s" gives the
// default 5, not 12. A number outside the range moves to the nearer bound, so 61 becomes 60 and 4
// becomes 5.
TEST_F(ServerConfigTest, SearchPeriodIsKeptBetweenFiveAndSixtySeconds)
{
    EXPECT_EQ(config().searchPeriod(), 5); // no file at all
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 5},
        {"0", 5},
        {"4", 5},
        {"5", 5},
        {"17", 17},
        {"60", 60},
        {"61", 60},
        {"300", 60},
        {"-3", 5},
        {"abc", 5},
        {" 12 ", 12},
        {"12s", 5},
    };
    for (const auto& [stored, expected] : cases) {
        writeText("[PARAMETERS]\r\nSearchPeriod=" + stored + "\r\n");
        EXPECT_EQ(config().searchPeriod(), expected) << "stored \"" << stored << "\"";
    }
    // The section exists but the key does not, which must give the same default as a missing file.
    writeText("[PARAMETERS]\r\nXMLPath=/srv/drop\r\n");
    EXPECT_EQ(config().searchPeriod(), 5);
    EXPECT_EQ(config().xmlPath(), "/srv/drop");
}

TEST_F(ServerConfigTest, WritesKeepOtherContentAndTheFileIsOwnerOnly)
{
    // One key exists and the other does not: the existing SearchPeriod must change in its place,
    // while XMLPath is added at the end of its section.
    writeText("; kept comment\r\n[OTHER]\r\nKey=Value\r\n[PARAMETERS]\r\nSearchPeriod=10\r\n");
    ::chmod((m_dir / "FiscoraServer.ini").c_str(), 0644);
    ServerConfig c = config();
    c.setXmlPath("/srv/drop");
    c.setSearchPeriod(30);
    EXPECT_EQ(fileText(),
              "; kept comment\r\n[OTHER]\r\nKey=Value\r\n[PARAMETERS]\r\nSearchPeriod=30\r\n"
              "XMLPath=/srv/drop\r\n");

    struct stat info
    {};

    ASSERT_EQ(::stat((m_dir / "FiscoraServer.ini").c_str(), &info), 0);
    // The mask leaves just the permission bits. The file was set to 0644 above, so the write
    // itself must have narrowed it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A missing file is created at the first write, owner-only as well.
    ServerConfig fresh(m_dir / "new" / "FiscoraServer.ini", m_dir / "keys");
    // The object above was built before this directory existed, so construction must not need it.
    // The write creates the file, the test the directory.
    std::filesystem::create_directories(m_dir / "new");
    fresh.writeInteger("PARAMETERS", "SearchPeriod", 7);
    ASSERT_EQ(::stat((m_dir / "new" / "FiscoraServer.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The fallback 5 differs from the stored 7, so a failed read could not pass.
    EXPECT_EQ(fresh.readInteger("PARAMETERS", "SearchPeriod", 5), 7);
}

TEST_F(ServerConfigTest, SectionNumbersHaveTwoDigitsAndTheListHoldsNinetyNine)
{
    EXPECT_EQ(ServerConfig::databaseSection(1), "DATABASE-01");
    EXPECT_EQ(ServerConfig::databaseSection(9), "DATABASE-09");
    EXPECT_EQ(ServerConfig::databaseSection(42), "DATABASE-42");
    EXPECT_EQ(ServerConfig::databaseSection(99), "DATABASE-99");

    DatabaseList list;
    for (int i = 1; i <= 99; ++i)
        ASSERT_NE(list.AddDatabaseEntry("srv", "/db/" + std::to_string(i) + ".fdb", "SYSDBA", ""), nullptr);
    // With 99 rows the list is full: the add returns null and leaves the rows as they were, as the
    // reload below confirms.
    EXPECT_EQ(list.AddDatabaseEntry("srv", "/db/100.fdb", "SYSDBA", ""), nullptr);
    ServerConfig c = config();
    SaveDatabaseList(list, c);
    const auto loaded = captions();
    ASSERT_EQ(loaded.size(), 99u);
    EXPECT_EQ(loaded.back(), "srv:/db/99.fdb");
}

TEST_F(ServerConfigTest, DeletingTheSecondOfThreeRenumbersTheRest)
{
    DatabaseList list;
    list.AddDatabaseEntry("a", "/one.fdb", "U1", "p1");
    list.AddDatabaseEntry("b", "/two.fdb", "U2", "p2");
    list.AddDatabaseEntry("c", "/three.fdb", "U3", "p3");
    ServerConfig c = config();
    SaveDatabaseList(list, c);
    list.deleteDatabaseEntry(1);
    // The second save has one row fewer. It must also remove the old third section, or the next
    // load would read "c" twice.
    SaveDatabaseList(list, c);

    const std::string text = fileText();
    EXPECT_NE(text.find("[DATABASE-01]\r\nServer=a\r\nPath=/one.fdb\r\nUserName=U1\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[DATABASE-02]\r\nServer=c\r\nPath=/three.fdb\r\nUserName=U3\r\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("DATABASE-03"), std::string::npos) << text;
    EXPECT_EQ(text.find("/two.fdb"), std::string::npos) << text;

    DatabaseList loaded;
    LoadDatabaseList(loaded, c);
    ASSERT_EQ(loaded.size(), 2u);
    // The password moved from section 03 to 02 with its entry. Type, version and last query start
    // from their placeholder texts after a load.
    EXPECT_EQ(loaded[1].entry.Password, "p3");
    EXPECT_EQ(loaded[1].typeText, "Ismeretlen");
    EXPECT_EQ(loaded[1].versionText, "-");
    EXPECT_EQ(loaded[1].lastQueryText, "-");
    EXPECT_EQ(loaded[1].state, DatabaseState::Unknown);
    EXPECT_FALSE(loaded[1].entry.Enabled);
}

TEST_F(ServerConfigTest, AGapEndsTheListAndASaveErasesOnlyUpToIt)
{
    // Number 03 is missing, so loading stops after 02 and never reaches 04.
    writeText("[DATABASE-01]\r\nServer=a\r\nPath=/1.fdb\r\n[DATABASE-02]\r\nServer=b\r\nPath=/2.fdb\r\n"
              "[DATABASE-04]\r\nServer=d\r\nPath=/4.fdb\r\n");
    EXPECT_EQ(captions(), (std::vector<std::string>{"a:/1.fdb", "b:/2.fdb"}));

    DatabaseList list;
    ServerConfig c = config();
    LoadDatabaseList(list, c);
    list.deleteDatabaseEntry(0);
    // The one row left goes to section 01, and the old 02 is erased. Section 04 was not part of
    // the loaded list, so the save must not destroy it.
    SaveDatabaseList(list, c);
    const std::string text = fileText();
    EXPECT_NE(text.find("[DATABASE-01]\r\nServer=b"), std::string::npos) << text;
    EXPECT_EQ(text.find("[DATABASE-02]"), std::string::npos) << text;
    EXPECT_NE(text.find("[DATABASE-04]\r\nServer=d"), std::string::npos)
        << text; // beyond the gap: left alone
}

TEST_F(ServerConfigTest, PasswordsAreSealedInTheFileAndPlainOnesAreReadAsWritten)
{
    DatabaseList list;
    list.AddDatabaseEntry("srv", "/erp.fdb", "SYSDBA", "Titok-Jelszó-42");
    ServerConfig c = config();
    SaveDatabaseList(list, c);
    const std::string text = fileText();
    EXPECT_EQ(text.find("Titok-Jelszó-42"), std::string::npos) << text;
    // The prefix marks a sealed value; a value without it is read as plain text.
    EXPECT_NE(text.find("Password=fscsec1:"), std::string::npos) << text;
    DatabaseList loaded;
    LoadDatabaseList(loaded, c);
    EXPECT_EQ(loaded[0].entry.Password, "Titok-Jelszó-42");

    // A password typed into the file by a person is taken as it stands.
    writeText("[DATABASE-01]\r\nServer=srv\r\nPath=/erp.fdb\r\nUserName=SYSDBA\r\nPassword=masterkey\r\n");
    // The list already holds a row. Loading replaces the rows instead of appending, otherwise
    // index 0 would still show the earlier password.
    LoadDatabaseList(loaded, c);
    EXPECT_EQ(loaded[0].entry.Password, "masterkey");
    SaveDatabaseList(loaded, c);
    // The next save seals the typed password, so plain text lasts in the file only until then.
    EXPECT_EQ(fileText().find("masterkey"), std::string::npos);
}

TEST_F(ServerConfigTest, APasswordSealedOnAnotherComputerSurvivesASave)
{
    // A second key folder stands in for the other computer: the value is well formed, but the key
    // in "keys" cannot open it.
    const std::string foreign = SecretBox::open(m_dir / "other-keys").protect("elsewhere");
    writeText("[DATABASE-01]\r\nServer=srv\r\nPath=/erp.fdb\r\nUserName=SYSDBA\r\nPassword=" + foreign
              + "\r\n");
    DatabaseList list;
    ServerConfig c = config();
    LoadDatabaseList(list, c);
    // A password that cannot be opened loads as empty, without stopping the load.
    EXPECT_EQ(list[0].entry.Password, "");
    list.AddDatabaseEntry("srv", "/second.fdb", "SYSDBA", "new");
    SaveDatabaseList(list, c);
    // The sealed text is written back unchanged although the row shows an empty password. Writing
    // the empty one would lose it for good.
    EXPECT_NE(fileText().find("Password=" + foreign), std::string::npos);

    // A new password replaces it.
    list.editDatabaseEntry(0, "srv", "/erp.fdb", "SYSDBA", "fresh");
    SaveDatabaseList(list, c);
    EXPECT_EQ(fileText().find(foreign), std::string::npos);
    LoadDatabaseList(list, c);
    EXPECT_EQ(list[0].entry.Password, "fresh");
}

TEST_F(ServerConfigTest, ItemListsAreConsecutiveFromZeroAndRewrittenWhole)
{
    // Item-2 is missing, so reading ends after Item-1.
    writeText("[CADASTRA_PATH]\r\nItem-0=srv:/reg/a.fdb\r\nItem-1=/reg/b.fdb\r\nItem-3=/reg/d.fdb\r\n");
    ServerConfig c = config();
    EXPECT_EQ(c.readList("CADASTRA_PATH"), (std::vector<std::string>{"srv:/reg/a.fdb", "/reg/b.fdb"}));
    c.writeList("CADASTRA_PATH", {"/reg/x.fdb"});
    // Item-3 is gone too: unlike the database sections, a list is erased beyond its gap as well.
    EXPECT_EQ(fileText(), "[CADASTRA_PATH]\r\nItem-0=/reg/x.fdb\r\n");
    EXPECT_TRUE(ServerConfig(m_dir / "absent.ini", m_dir / "keys").readList("CADASTRA_PATH").empty());
}

TEST(DatabaseList, EditingSortingAndTheCounter)
{
    DatabaseList list;
    list.AddDatabaseEntry("srv", "/b.fdb", "U", "p");
    list.AddDatabaseEntry("", "/a.fdb", "U", "p");
    list.AddDatabaseEntry("SRV", "/a.fdb", "U", "p");
    // The colon stays even when the server is empty.
    EXPECT_EQ(list[1].caption, ":/a.fdb");
    list[2].entry.Enabled = true;
    // Three rows, one of them enabled.
    EXPECT_EQ(list.counterText(), "3 / 1");
    EXPECT_EQ(list.firstEnabled(), 2u);
    EXPECT_TRUE(list.contains("SRV", "/a.fdb"));
    EXPECT_FALSE(list.contains("srv", "/a.fdb")); // exact comparison

    // The order is by character code, so capitals precede small letters: ':' is 0x3A, 'S' 0x53 and
    // 's' 0x73.
    list.sortByCaption();
    EXPECT_EQ(list[0].caption, ":/a.fdb");
    EXPECT_EQ(list[1].caption, "SRV:/a.fdb");
    EXPECT_EQ(list[2].caption, "srv:/b.fdb");

    list.editDatabaseEntry(0, "host", "/c.fdb", "V", "q");
    // An edit renews the caption but does not sort again: "host" would belong after "SRV", yet the
    // row stays at index 0.
    EXPECT_EQ(list[0].caption, "host:/c.fdb");
    EXPECT_EQ(list[0].entry.UserName, "V");
    // Three rows have the indexes 0 to 2, so 3 is the first one refused.
    EXPECT_THROW(list.deleteDatabaseEntry(3), std::out_of_range);

    // Zero means no version is known. Units are ten-thousandths: 41100 is 4.1100, shown as "4.11"
    // once the trailing zeros go, and 50000 loses its point as well.
    EXPECT_EQ(versionDisplayText(Decimal()), "-");
    EXPECT_EQ(versionDisplayText(Decimal::fromUnits(41100)), "4.11");
    EXPECT_EQ(versionDisplayText(Decimal::fromUnits(41000)), "4.1");
    EXPECT_EQ(versionDisplayText(Decimal::fromUnits(50000)), "5");
}

} // namespace
} // namespace fiscora::server::registry
