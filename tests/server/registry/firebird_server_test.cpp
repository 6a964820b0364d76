/*
 * Runs the registry's database classes against a real Firebird server process that the test starts
 * on 127.0.0.1. The first test copies a sample file into the server's folder, reads and updates it
 * over the connection, creates a second database, and then provokes a wrong password, a missing
 * file and a stopped server. The second connects to a port where nothing listens. Failed
 * connections are compared by their message text.
 */
#include <gtest/gtest.h>

#include "server/registry/firebird_db.h"
#include "tests/server/registry/firebird_test_server.h"
#include "tests/server/registry/sample_erp_database.h"
#include "tests/support/temp_dir.h"

namespace fiscora::server::registry {
namespace {

// Returns the error's text, or "connected" if no error came, so that an unexpected success shows
// up as a failed text comparison. Exceptions other than FirebirdError pass through.
std::string connectError(const ConnectionParams& params)
{
    Database db;
    try {
        db.connect(params);
    } catch (const FirebirdError& e) {
        return e.what();
    }
    return "connected";
}

// Through a real server on 127.0.0.1: a sample database made on the embedded engine is served,
// and the three failures the database check tells apart come with the server's own texts.
TEST(FirebirdServer, ServesDatabasesAndReportsLoginAndPathFailuresInItsOwnWords)
{
    test::TempDir dir;
    test::SampleErpOptions schemaOnly;
    schemaOnly.invoices = 0;
    test::createSampleErpDatabase(dir / "erp.fdb", schemaOnly);
    test::FirebirdTestServer server;
    const auto path = server.adopt(dir / "erp.fdb", "erp.fdb");

    Database db;
    db.connect(server.params(path));
    EXPECT_EQ(db.params().connectionString(), server.server() + ":" + path.string());
    {
        // The block ends the result set, the statement and the transaction before the connection
        // they work on is closed.
        Transaction tr(db);
        Statement version(tr, "select verzio from a_vezer where id = 1");
        ResultSet rs = version.open();
        ASSERT_TRUE(rs.next());
        EXPECT_EQ(rs["verzio"].asText(), "4.11");
        Statement(tr, "update a_vezer set megjegyzes = ? where id = 1")
            .bind(ParameterNumber{1}, "Kiszolgálón át")
            .execute();
        tr.commit();
    }
    db.disconnect();

    // A database created through the server belongs to the server's user.
    Database created;
    created.create(server.params(server.dataDir() / "new.fdb"));
    EXPECT_TRUE(created.connected());

    EXPECT_EQ(connectError(server.params(path, "SYSDBA", "wrong")),
              "Your user name and password are not defined. Ask your database administrator to set up a "
              "Firebird login.");
    const std::string missing = connectError(server.params(server.dataDir() / "missing.fdb"));
    EXPECT_NE(missing.find("No such file or directory"), std::string::npos) << missing;
    EXPECT_NE(missing.find("missing.fdb"), std::string::npos) << missing;

    // The address is kept so that the last connect goes to the very port the server has just left.
    const std::string address = server.server();
    server.stop();
    const std::string down = connectError({address, path.string(), "SYSDBA", "x"});
    EXPECT_NE(down.find("Unable to complete network request to host \"127.0.0.1\""), std::string::npos)
        << down;
}

TEST(FirebirdServer, NothingListeningGivesTheNetworkError)
{
    // The probing socket is closed again before the number is returned, so the connect meets a
    // closed port and is refused.
    const int port = test::FirebirdTestServer::unusedLoopbackPort();
    const std::string text = connectError({"127.0.0.1/" + std::to_string(port), "/db/x.fdb", "SYSDBA", "x"});
    EXPECT_NE(text.find("Unable to complete network request to host \"127.0.0.1\""), std::string::npos)
        << text;
    EXPECT_NE(text.find("Failed to establish a connection"), std::string::npos) << text;
}

} // namespace
} // namespace fiscora::server::registry
