// The database check against a real Firebird server on 127.0.0.1: each row ends in its own
// state, only unexpected failures reach the user, and a usable database records this computer.
#include <gtest/gtest.h>

#include "server/registry/computer_id.h"
#include "server/registry/database_check.h"
#include "tests/server/registry/firebird_test_server.h"
#include "tests/server/registry/sample_erp_database.h"
#include "tests/support/recording_user_port.h"
#include "tests/support/temp_dir.h"

namespace fiscora::server::registry {
namespace {

std::optional<std::string> dedicatedComputer(const ConnectionParams& params)
{
    Database db;
    db.connect(params);
    Transaction tr(db);
    Statement query(tr,
                    "select value_str from kvx$settings where group_name = 'NAV' and property_name = "
                    "'DedicatedComputer'");
    ResultSet rs = query.open();
    if (!rs.next())
        return std::nullopt;
    return rs["value_str"].asText();
}

TEST(DatabaseCheck, EveryRowIsCheckedOnItsOwnAndOnlyUnexpectedFailuresAreShown)
{
    test::TempDir dir;
    test::SampleErpOptions current;
    current.invoices = 0;
    test::createSampleErpDatabase(dir / "current.fdb", current);
    test::SampleErpOptions old = current;
    old.version = "4.10";
    test::createSampleErpDatabase(dir / "old.fdb", old);

    test::FirebirdTestServer server;
    const auto currentPath = server.adopt(dir / "current.fdb", "current.fdb");
    const auto oldPath = server.adopt(dir / "old.fdb", "old.fdb");
    const std::string nobody = "127.0.0.1/" + std::to_string(test::FirebirdTestServer::unusedLoopbackPort());
    const std::string user(test::FirebirdTestServer::kUserName);
    const std::string password = server.password();

    DatabaseList list;
    list.AddDatabaseEntry(server.server(), currentPath.string(), user, "wrong-password");
    list.AddDatabaseEntry(server.server(), (server.dataDir() / "missing.fdb").string(), user, password);
    list.AddDatabaseEntry(nobody, "/nowhere/erp.fdb", user, password);
    list.AddDatabaseEntry(server.server(), oldPath.string(), user, password);
    list.AddDatabaseEntry(server.server(), currentPath.string(), user, password);

    test::RecordingUserPort port;
    const std::string computerId = computerIdentifier();
    CheckDatabases(list, port, computerId);

    struct Expected
    {
        DatabaseState state;
        bool enabled;
        std::string type;
        std::string version;
    };

    const std::vector<Expected> expected = {
        {DatabaseState::LoginRejected, false, "Ismeretlen", "-"},
        {DatabaseState::FileNotFound, false, "Ismeretlen", "-"},
        {DatabaseState::Failed, false, "Ismeretlen", "-"},
        {DatabaseState::TooOld, false, "Ledgora", "4.1"},
        {DatabaseState::Ready, true, "Ledgora", "4.11"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(list[i].caption);
        EXPECT_EQ(list[i].state, expected[i].state);
        EXPECT_EQ(list[i].entry.Enabled, expected[i].enabled);
        EXPECT_EQ(list[i].typeText, expected[i].type);
        EXPECT_EQ(list[i].versionText, expected[i].version);
        // Every failure keeps its reason on the row; a row that answered has none.
        EXPECT_EQ(list[i].problem.empty(), expected[i].type == "Ledgora");
    }
    EXPECT_EQ(list.counterText(), "5 / 1");

    // Only the unreachable server produced a message box, which names the database, and the rows
    // after it were still checked.
    const auto messages = port.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.find(list[2].caption), std::string::npos) << messages[0].text;
    EXPECT_NE(messages[0].text.find("Unable to complete network request to host \"127.0.0.1\""),
              std::string::npos)
        << messages[0].text;
    EXPECT_EQ(messages[0].caption, "Fiscora Server");
    EXPECT_EQ(messages[0].icon, MessageIcon::Error);

    EXPECT_EQ(dedicatedComputer(server.params(currentPath)), computerId);
    EXPECT_EQ(dedicatedComputer(server.params(oldPath)), std::nullopt);

    // A second check leaves one record (update or insert) and keeps the row enabled.
    checkDatabase(list[4], port, "0BADF00D");
    EXPECT_EQ(dedicatedComputer(server.params(currentPath)), "0BADF00D");
    EXPECT_TRUE(list[4].entry.Enabled);

    // A database that stops answering keeps Enabled: the check never clears it.
    server.stop();
    checkDatabase(list[4], port, computerId);
    EXPECT_TRUE(list[4].entry.Enabled);
    EXPECT_EQ(port.messages().size(), 2u);
}

TEST(DatabaseCheck, FailureTextsMapToTheirStates)
{
    EXPECT_EQ(stateOfFailure("Your user name and password are not defined. Ask your database administrator"),
              DatabaseState::LoginRejected);
    EXPECT_EQ(
        stateOfFailure("I/O error during \"open\" operation for file \"/x.fdb\"\n-Error while trying to open "
                       "file\n-No such file or directory"),
        DatabaseState::FileNotFound);
    EXPECT_EQ(stateOfFailure("Unable to complete network request to host \"127.0.0.1\""), std::nullopt);
}

} // namespace
} // namespace fiscora::server::registry
