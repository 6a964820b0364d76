// The export preparation and the hand-over to the client: the identity file, the client's start
// (detached, headless when the server is) or its wake-up, and the drop-folder path, with a
// stand-in client program that records what reaches it.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/control_channel.h"
#include "common/ini_file.h"
#include "common/program_folder.h"
#include "common/unique_fd.h"
#include "server/export/client_handover.h"
#include "server/export/export_preparation.h"
#include "tests/support/process.h"
#include "tests/support/recording_user_port.h"
#include "tests/support/temp_dir.h"

namespace fiscora::server::exporter {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ClientHandOverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("FISCORA_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
        fs::create_directories(m_program);
        fs::create_directories(m_drop);
    }

    void TearDown() override
    {
        // A client still starting gets its channel first, then the terminate message.
        for (int i = 0; i < 250 && IsProcessRunning(clientPath().string()); ++i) {
            if (controlWindowExists(control::kClientWindowClass)) {
                sendControlMessage(control::kClientWindowClass, {.message = control::kTerminate});
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        for (int i = 0; i < 250 && IsProcessRunning(clientPath().string()); ++i)
            std::this_thread::sleep_for(20ms);
        ::unsetenv("FISCORA_RUNTIME_DIR");
        ::unsetenv("FISCORA_KEY_DIR");
    }

    void installFakeClient() const
    {
        fs::copy_file(fs::path(FISCORA_BINARY_DIR) / "tests" / "bin" / "server_export_fake_client",
                      clientPath());
    }

    fs::path clientPath() const { return m_program / "Fiscora"; }

    PreparationInput input() const
    {
        PreparationInput in;
        in.programFolder = m_program;
        in.dropFolder = m_drop.string();
        in.anyDatabaseEnabled = true;
        in.clientMode = ClientStartMode::Headless;
        in.identity = buildSoftwareIdentity("1.0.0.7");
        in.senderId = 4242;
        return in;
    }

    // The stand-in client's record, once it holds at least `lines` lines.
    std::vector<std::string> clientLog(std::size_t lines) const
    {
        std::vector<std::string> result;
        for (int attempt = 0; attempt < 200; ++attempt) {
            result.clear();
            std::ifstream in(m_program / "fake_client.log");
            for (std::string line; std::getline(in, line);)
                result.push_back(line);
            if (result.size() >= lines)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return result;
    }

    test::TempDir m_dir;
    fs::path m_program = m_dir / "program";
    fs::path m_drop = m_dir / "drop";
};

TEST_F(ClientHandOverTest, AStoppedClientIsStartedDetachedAndARunningOneIsWokenNotStartedAgain)
{
    installFakeClient();
    // A descriptor of the server without close-on-exec must not reach the client.
    test::writeFile(m_dir / "server.marker", "x");
    const UniqueFd marker(::open((m_dir / "server.marker").c_str(), O_RDONLY));
    test::RecordingUserPort port;
    const Preparation first = PrepareExport(input(), port);
    EXPECT_TRUE(first.ok);
    EXPECT_TRUE(first.clientStarted);
    EXPECT_TRUE(first.pathDelivered); // the new client got the path although it had only just started
    EXPECT_TRUE(port.messages().empty());
    EXPECT_TRUE(IsProcessRunning(clientPath().string()));
    auto log = clientLog(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "start --headless cwd=" + m_program.string());
    EXPECT_NE(log[1], "session " + std::to_string(::getsid(0))); // a session of its own
    EXPECT_EQ(log[2], "copy 1129 " + m_drop.string());

    const Preparation second = PrepareExport(input(), port);
    EXPECT_TRUE(second.ok);
    EXPECT_FALSE(second.clientStarted);
    EXPECT_TRUE(second.pathDelivered);
    log = clientLog(5);
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[3], "message 1125"); // the wake-up arrives before the path
    EXPECT_EQ(log[4], "copy 1129 " + m_drop.string());
}

// The real client, started by the service: its channel opens only after its own start-up (store,
// settings, readiness), unlike the stand-in's, so the path reaches it only when the preparation
// waits for that channel. The client keeps the path as its drop-folder setting.
TEST_F(ClientHandOverTest, TheRealClientStartedByTheServiceReceivesTheDropFolder)
{
    ::setenv("FISCORA_KEY_DIR", (m_dir / "keys").c_str(), 1);
    for (const char* program : {"Fiscora", "fiscoractl"})
        fs::copy_file(fs::path(FISCORA_BINARY_DIR) / "bin" / program, m_program / program);
    const auto ctl = [this](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), (m_program / "fiscoractl").string());
        return test::runProcess(arguments, {}, {}, 30s);
    };
    const fs::path before = m_dir / "earlier drop";
    fs::create_directories(before);
    ASSERT_EQ(ctl({"set", "USER", "XML_PATH", before.string()}).exitCode, 0);

    test::RecordingUserPort port;
    const Preparation prepared = PrepareExport(input(), port);
    EXPECT_TRUE(prepared.ok);
    EXPECT_TRUE(prepared.clientStarted);
    EXPECT_TRUE(prepared.pathDelivered);
    EXPECT_TRUE(port.messages().empty());
    EXPECT_TRUE(IsProcessRunning(clientPath().string()));

    // The setting is written while the message is handled, before the answer.
    const auto setting = ctl({"get", "USER", "XML_PATH"});
    ASSERT_EQ(setting.exitCode, 0) << setting.output;
    EXPECT_EQ(setting.output, m_drop.string() + "\n");
}

// A client busy with its own start-up opens its channel late. A preparation that may not wait
// for it (a window's thread) counts as not prepared rather than as done: nobody has the path yet.
// The path reaches the client once its channel is open.
TEST_F(ClientHandOverTest, AClientWhoseChannelOpensLateIsNotCountedAsPrepared)
{
    installFakeClient();
    ::setenv("FAKE_CLIENT_CHANNEL_DELAY_MS", "1500", 1);
    PreparationInput late = input();
    late.clientStartWait = 0ms;
    test::RecordingUserPort port;
    const Preparation prepared = PrepareExport(late, port);
    ::unsetenv("FAKE_CLIENT_CHANNEL_DELAY_MS");
    EXPECT_TRUE(prepared.clientStarted);
    EXPECT_FALSE(prepared.pathDelivered);
    EXPECT_TRUE(prepared.awaitingClient);
    EXPECT_FALSE(prepared.ok);
    EXPECT_TRUE(port.messages().empty());

    ASSERT_TRUE(waitForClientWindow(20s));
    EXPECT_TRUE(SendDropFolderPath(4242, m_drop.string()));
    const auto log = clientLog(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2], "copy 1129 " + m_drop.string());
}

TEST_F(ClientHandOverTest, PreparationFailuresLeaveTheCycleStopped)
{
    test::RecordingUserPort port;
    // Drop folder missing or blank: the path field turns red, nothing is created or shown.
    PreparationInput missing = input();
    missing.dropFolder = (m_dir / "absent").string();
    Preparation result = PrepareExport(missing, port);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.dropFolderValid);
    EXPECT_FALSE(fs::exists(m_dir / "absent"));
    missing.dropFolder = "  ";
    EXPECT_FALSE(PrepareExport(missing, port).dropFolderValid);

    // No enabled database: the folder is fine, but there is nothing to start.
    PreparationInput none = input();
    none.anyDatabaseEnabled = false;
    result = PrepareExport(none, port);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.dropFolderValid);
    EXPECT_TRUE(port.messages().empty());
    EXPECT_FALSE(fs::exists(m_program / "Fiscora.ini"));

    // No client program in the folder: the general start failure, with the reason.
    result = PrepareExport(input(), port);
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(port.messages().size(), 1u);
    EXPECT_EQ(port.messages()[0].text,
              "A Fiscora programot nem sikerült elindítani!\r\nA \"" + (m_program / "Fiscora").string()
                  + "\" program nem található!");
    EXPECT_EQ(port.messages()[0].caption, "Fiscora Server");

    // A client file that cannot be run.
    test::writeFile(clientPath(), "not a program");
    ::chmod(clientPath().c_str(), 0755);
    result = PrepareExport(input(), port);
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(port.messages().size(), 2u);
    EXPECT_EQ(port.messages()[1].text, "A Fiscora programot nem sikerült elindítani!");
}

TEST_F(ClientHandOverTest, StartOrWakeClientCreatesAMissingDropFolder)
{
    const ClientHandOver result =
        StartOrWakeClient(m_program, m_dir / "new" / "drop", ClientStartMode::Headless);
    EXPECT_TRUE(fs::is_directory(m_dir / "new" / "drop"));
    EXPECT_FALSE(result.ok); // no client to start
    EXPECT_EQ(result.message, "A \"" + (m_program / "Fiscora").string() + "\" program nem található!");

    test::writeFile(m_dir / "file", "x");
    const ClientHandOver blocked =
        StartOrWakeClient(m_program, m_dir / "file" / "drop", ClientStartMode::Headless);
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.message, "A \"" + (m_dir / "file" / "drop").string() + "\" könyvtár nem létezik!");
}

TEST_F(ClientHandOverTest, WithoutAClientTheDropFolderPathIsNotDelivered)
{
    EXPECT_FALSE(SendDropFolderPath(1, m_drop.string()));
    std::vector<ControlMessage> received;
    std::atomic<bool> got{false};
    ControlChannelServer client(control::kClientWindowClass, [&](const ControlMessage& m) {
        received.push_back(m);
        got = true;
        return std::uint64_t{0};
    });
    // The sender first looks whether a receiver listens; that probe is a connection of its own.
    std::thread serve([&] {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!got && std::chrono::steady_clock::now() < deadline)
            client.dispatchPending(100ms);
    });
    EXPECT_TRUE(SendDropFolderPath(77, "/srv/Számlák"));
    serve.join();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, control::kCopyData);
    EXPECT_EQ(received[0].copyDataId, 1129u);
    EXPECT_EQ(received[0].wParam, 77u);
    EXPECT_EQ(received[0].data, "/srv/Számlák");
}

TEST_F(ClientHandOverTest, TheSoftwareIdentityIsWrittenAndOtherContentStays)
{
    test::writeFile(m_program / "Fiscora.ini",
                    "[STATUS_FILE]\r\nDBF=1\r\n[SOFTWARE]\r\nID=OLD\r\nEXTRA=kept\r\n");
    ASSERT_EQ(WriteSoftwareIdentity(m_program, buildSoftwareIdentity("1.0.0.7")), "");
    const auto ini = IniFile::load(m_program / "Fiscora.ini");
    ASSERT_TRUE(ini);
    EXPECT_EQ(ini->valueOr("STATUS_FILE", "DBF", ""), "1");
    EXPECT_EQ(ini->valueOr("SOFTWARE", "EXTRA", ""), "kept");
    const std::string id = ini->valueOr("SOFTWARE", "ID", "");
    EXPECT_EQ(id.size(), 18u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << id;
    EXPECT_EQ(ini->valueOr("SOFTWARE", "NAME", ""), "Ledgora");
    EXPECT_EQ(ini->valueOr("SOFTWARE", "MAINVERSION", ""), "1.0.0.7");
    EXPECT_FALSE(ini->valueOr("SOFTWARE", "DEVNAME", "").empty());
    EXPECT_NE(ini->valueOr("SOFTWARE", "DEVCONTACT", "").find('@'), std::string::npos);
    EXPECT_EQ(ini->valueOr("SOFTWARE", "DEVCOUNTRYCODE", ""), "HU");
    const std::string tax = ini->valueOr("SOFTWARE", "DEVTAXNUMBER", "");
    EXPECT_EQ(tax.size(), 8u);
    EXPECT_EQ(tax.find_first_not_of("0123456789"), std::string::npos);
}

TEST(IsProcessRunning, MatchesTheFileNameOrTheWholePathIgnoringCase)
{
    const std::string self = executablePath().string();
    const std::string name = executablePath().filename().string();
    EXPECT_TRUE(IsProcessRunning(self));
    EXPECT_TRUE(IsProcessRunning(name));
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(IsProcessRunning(upper));
    EXPECT_FALSE(IsProcessRunning("/no/such/program/Fiscora"));
    EXPECT_FALSE(IsProcessRunning(name + "-not"));
}

} // namespace
} // namespace fiscora::server::exporter
