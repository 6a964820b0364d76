// A running export service brings itself up to its stored settings before each pass: a database
// list changed in the settings file is taken over whole, and a new drop folder must reach the
// client before any pass writes there; otherwise passes are held with one message per cause.
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/control_channel.h"
#include "server/ui/server_runtime.h"
#include "tests/server/registry/sample_erp_database.h"
#include "tests/support/recording_user_port.h"
#include "tests/support/temp_dir.h"

namespace fiscora::server::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SettingsFollowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("FISCORA_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
        ::setenv("FISCORA_KEY_DIR", (m_dir / "keys").c_str(), 1);
        fs::create_directories(m_program);
        fs::create_directories(m_drop);
        fs::copy_file(fs::path(FISCORA_BINARY_DIR) / "tests" / "bin" / "server_export_fake_client",
                      m_program / "Fiscora");
        test::SampleErpOptions options;
        options.invoices = 0;
        test::createSampleErpDatabase(m_dir / "first.fdb", options);
        fs::copy_file(m_dir / "first.fdb", m_dir / "second.fdb");
        m_config.setXmlPath(m_drop.string());
        m_config.writeDatabases({{"", (m_dir / "first.fdb").string(), "SYSDBA", "", ""}});
    }

    void TearDown() override
    {
        sendControlMessage(control::kClientWindowClass, {.message = control::kTerminate}, 2s);
        ::unsetenv("FISCORA_RUNTIME_DIR");
        ::unsetenv("FISCORA_KEY_DIR");
    }

    std::string clientLog() const { return test::readFile(m_program / "fake_client.log"); }

    test::TempDir m_dir;
    fs::path m_program = m_dir / "program";
    fs::path m_drop = m_dir / "drop";
    registry::ServerConfig m_config{m_program / "FiscoraServer.ini", m_dir / "keys"};
    test::RecordingUserPort m_port;
    std::ostringstream m_progress;
};

TEST_F(SettingsFollowTest, ListAndDropFolderChangedInTheFileAreTakenOverBeforeThePass)
{
    ServerOptions options{m_program, m_dir / "keys", "1.0.0.1", true, true};
    ServerRuntime runtime(m_port, options, m_progress);
    ASSERT_EQ(runtime.start(), ServerStart::Prepared) << m_progress.str();
    ASSERT_FALSE(runtime.paused());
    EXPECT_EQ(runtime.handedFolder(), m_drop.string());

    // Nothing changed: the pass may run.
    EXPECT_TRUE(runtime.followSettings());
    EXPECT_TRUE(m_port.messages().empty());

    // A database added from outside is loaded and checked as a whole.
    m_config.writeDatabases({{"", (m_dir / "first.fdb").string(), "SYSDBA", "", ""},
                             {"", (m_dir / "second.fdb").string(), "SYSDBA", "", ""}});
    EXPECT_TRUE(runtime.followSettings());
    ASSERT_EQ(runtime.list().size(), 2u);
    EXPECT_EQ(runtime.list().counterText(), "2 / 2");
    EXPECT_EQ(runtime.cycle().currentIndex(), 0);

    // So is a database whose VAT cases alone changed (--set-vat-case).
    registry::DatabaseSettings withCase{"", (m_dir / "second.fdb").string(), "SYSDBA", "", ""};
    ASSERT_EQ(withCase.vatCases.set("M", "AAM"), "");
    m_config.writeDatabases({{"", (m_dir / "first.fdb").string(), "SYSDBA", "", ""}, withCase});
    EXPECT_TRUE(runtime.followSettings());
    EXPECT_EQ(runtime.list()[1].entry.VatCases.at("M").caseCode, "AAM");

    // A drop folder that does not exist holds the passes, with one message however often asked.
    const fs::path next = m_dir / "next drop";
    m_config.setXmlPath(next.string());
    EXPECT_FALSE(runtime.followSettings());
    EXPECT_FALSE(runtime.followSettings());
    ASSERT_EQ(m_port.messages().size(), 1u);
    EXPECT_NE(m_port.messages()[0].text.find(next.string()), std::string::npos) << m_port.messages()[0].text;
    EXPECT_NE(m_port.messages()[0].text.find("szünetel"), std::string::npos) << m_port.messages()[0].text;
    EXPECT_EQ(runtime.handedFolder(), m_drop.string()); // nothing is written to the new folder yet

    // Once it exists, the client is told the new folder before the pass runs.
    fs::create_directories(next);
    EXPECT_TRUE(runtime.followSettings());
    EXPECT_EQ(runtime.handedFolder(), next.string());
    EXPECT_NE(clientLog().find("copy 1129 " + next.string()), std::string::npos) << clientLog();

    // Without a client to tell, the new folder is not used and the passes are held.
    ASSERT_TRUE(sendControlMessage(control::kClientWindowClass, {.message = control::kTerminate}, 2s));
    for (int i = 0; i < 100 && controlWindowExists(control::kClientWindowClass); ++i)
        std::this_thread::sleep_for(20ms);
    fs::remove(m_program / "Fiscora");
    m_config.setXmlPath(m_drop.string());
    EXPECT_FALSE(runtime.followSettings());
    EXPECT_EQ(m_port.messages().size(), 2u);
    EXPECT_NE(runtime.handedFolder(), m_drop.string());
}

// The client stops taking documents when its drop folder goes and stays so until it is told the
// folder again. A folder that vanishes holds the passes; once it is back, the client is woken and
// told the path before anything is handed over there.
TEST_F(SettingsFollowTest, ADropFolderThatVanishesAndComesBackIsToldToTheClientAgain)
{
    ServerOptions options{m_program, m_dir / "keys", "1.0.0.1", true, true};
    ServerRuntime runtime(m_port, options, m_progress);
    ASSERT_EQ(runtime.start(), ServerStart::Prepared) << m_progress.str();
    const auto told = [this] {
        const std::string log = clientLog();
        const std::string line = "copy 1129 " + m_drop.string();
        std::size_t count = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++count;
        return count;
    };
    ASSERT_EQ(told(), 1u) << clientLog();

    fs::remove_all(m_drop);
    EXPECT_FALSE(runtime.followSettings());
    EXPECT_FALSE(runtime.followSettings());
    ASSERT_EQ(m_port.messages().size(), 1u);
    EXPECT_NE(m_port.messages()[0].text.find(m_drop.string()), std::string::npos)
        << m_port.messages()[0].text;

    fs::create_directories(m_drop);
    EXPECT_TRUE(runtime.followSettings());
    EXPECT_EQ(runtime.handedFolder(), m_drop.string());
    EXPECT_EQ(told(), 2u) << clientLog();
    const std::string log = clientLog();
    EXPECT_NE(log.find("message 1125", log.find("copy 1129 ")), std::string::npos) << log; // woken again
    EXPECT_TRUE(runtime.followSettings());
    EXPECT_EQ(told(), 2u) << clientLog(); // told once, not before every pass
}

} // namespace
} // namespace fiscora::server::shell
