/*
 * Checks how technical users pass between memory and the nav_users table. The tests save through
 * the data module, look at the stored bytes or rows through RawDb, and load again to compare.
 * Sealed values carry the prefix fscsec1:, a value without it is read as plain text, and one
 * sealed under another key makes the load fail. Saving replaces the whole list or leaves the old
 * one, while adding and removing work on one user.
 */
#include <gtest/gtest.h>

#include "tests/client/store/store_fixture.h"

namespace fiscora::client::store {
namespace {

using test::RawDb;
using test::StoreFixture;

// The secrets are unusual strings, so a byte search finds one only if it was written in the clear.
// The entries are in tax number order, and the tests compare loaded users with them by index.
const TechnicalUserList kUsers{
    {"12345678", "Árvíztűrő Kft", "login-a", "Pw-secret-1", "signing-key-AAAA", "exchange-key-BBBB"},
    {"87654321", "Beta Bt", "login-b", "Pw-secret-2", "signing-key-CCCC", "exchange-key-DDDD"},
};

// Every byte of the store's files, so that a secret in the write-ahead log is found too.
std::string storeBytes(const StoreFixture& fx)
{
    std::string all;
    // The empty suffix stands for the database file itself; the two side files are skipped when
    // they do not exist.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const auto path = std::filesystem::path(fx.storeFile().string() + suffix);
        if (std::filesystem::exists(path))
            all += fiscora::test::readFile(path);
    }
    return all;
}

TEST(TechnicalUsers, SecretsAreSealedAtRestAndLoadBackUnchanged)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    ASSERT_TRUE(dm.SaveTechnicalUsers(kUsers));
    EXPECT_EQ(dm.CountTechnicalUsers(), 2);

    // The bytes are read while the module still has the store open, when fresh rows may so far be
    // only in the write-ahead log.
    const std::string bytes = storeBytes(fx);
    for (const auto& user : kUsers) {
        for (const std::string& secret : {user.password, user.xmlKey, user.xmlPublicKey})
            EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
        EXPECT_NE(bytes.find(user.username), std::string::npos); // the file is readable at all
    }
    RawDb raw(fx.storeFile());
    // The three conditions apply to the same row, so a count of 2 means that both users have all
    // three secrets sealed.
    EXPECT_EQ(raw.scalar("select count(*) from nav_users where password like 'fscsec1:%' "
                         "and xml_key like 'fscsec1:%' and xml_public_key like 'fscsec1:%'"),
              "2");

    TechnicalUserList loaded;
    // A new module has nothing in memory from the save, so the values must come from the file and
    // be unsealed with the key kept in the key folder.
    ASSERT_TRUE(fx.reopenModule().OpenDatabase());
    ASSERT_TRUE(fx.dm().LoadTechnicalUsers(loaded));
    ASSERT_EQ(loaded.size(), 2u);
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        EXPECT_EQ(loaded[i].taxNumber, kUsers[i].taxNumber);
        EXPECT_EQ(loaded[i].supplierName, kUsers[i].supplierName);
        EXPECT_EQ(loaded[i].username, kUsers[i].username);
        EXPECT_EQ(loaded[i].password, kUsers[i].password);
        EXPECT_EQ(loaded[i].xmlKey, kUsers[i].xmlKey);
        EXPECT_EQ(loaded[i].xmlPublicKey, kUsers[i].xmlPublicKey);
    }
    EXPECT_EQ(loaded[0].label(), "12345678 - Árvíztűrő Kft");
    fx.dm().FreeTechnicalUsers(loaded);
    EXPECT_TRUE(loaded.empty());
}

TEST(TechnicalUsers, PlainValuesWrittenByAnotherToolReadAsPlainAndAreSealedOnSave)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    RawDb raw(fx.storeFile());
    // Another tool writes past the module, so the secrets lack the seal prefix. The values go in
    // by column position, tax number first.
    raw.exec("insert into nav_users values ('11112222', 'Gamma', 'lg', 'plain-pw', 'plain-key', 'plain-ex')");
    TechnicalUserList users;
    ASSERT_TRUE(dm.LoadTechnicalUsers(users));
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].password, "plain-pw");
    EXPECT_EQ(users[0].xmlKey, "plain-key");
    EXPECT_EQ(users[0].xmlPublicKey, "plain-ex");
    ASSERT_TRUE(dm.SaveTechnicalUsers(users));
    // LIKE used as an expression yields 1 or 0, so "1" says that the password of the single row is
    // now sealed.
    EXPECT_EQ(raw.scalar("select password like 'fscsec1:%' from nav_users"), "1");
}

TEST(TechnicalUsers, ValueSealedWithAnotherKeyFailsTheLoad)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    // A box opened over a different folder has its own key. The value has the sealed form but
    // cannot be opened with the module's key; the other two secrets are plain, so the password is
    // what fails the load.
    const auto foreign = SecretBox::open(fx.folder() / "other-keys").protect("x");
    RawDb(fx.storeFile())
        .exec("insert into nav_users values ('11112222', 'G', 'lg', '" + foreign + "', 'k', 'e')");
    TechnicalUserList users;
    EXPECT_FALSE(dm.LoadTechnicalUsers(users));
    EXPECT_TRUE(fx.port().messages().empty()); // a failed load is not shown
}

TEST(TechnicalUsers, DuplicateTaxNumberKeepsTheOldRows)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    ASSERT_TRUE(dm.SaveTechnicalUsers(kUsers));
    // The first entry would fit on its own; the second breaks the primary key when part of the
    // save is already done, which is what the rollback has to undo.
    const TechnicalUserList duplicate{
        {"55555555", "New", "n", "p", "k", "e"},
        {"55555555", "New again", "n", "p", "k", "e"},
    };
    EXPECT_FALSE(dm.SaveTechnicalUsers(duplicate));
    const auto messages = fx.port().messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Fiscora - Kovex Kft.");
    EXPECT_EQ(messages[0].icon, MessageIcon::Error);
    // SQLite words a primary key conflict as a failed UNIQUE constraint, so the shown text must
    // carry the database's own reason.
    EXPECT_NE(messages[0].text.find("UNIQUE"), std::string::npos) << messages[0].text;

    TechnicalUserList loaded;
    ASSERT_TRUE(dm.LoadTechnicalUsers(loaded));
    // Two rows with the old values mean that neither the removal of the old list nor the first new
    // row survived.
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].taxNumber, "12345678");
    EXPECT_EQ(loaded[1].password, "Pw-secret-2");
    // The connection stays usable after the rollback.
    EXPECT_TRUE(dm.WriteLog("DM", "TEST", "after rollback"));
}

TEST(TechnicalUsers, AddAndRemoveOne)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    ASSERT_TRUE(dm.addTechnicalUser(kUsers[0]));
    EXPECT_FALSE(dm.addTechnicalUser(kUsers[0]));
    EXPECT_EQ(fx.port().messages().size(), 1u);
    EXPECT_EQ(dm.CountTechnicalUsers(), 1);
    // Removing an unknown tax number reports false, so a caller can tell it from a real removal.
    EXPECT_FALSE(dm.removeTechnicalUser("99999999"));
    EXPECT_TRUE(dm.removeTechnicalUser("12345678"));
    EXPECT_EQ(dm.CountTechnicalUsers(), 0);
}

} // namespace
} // namespace fiscora::client::store
