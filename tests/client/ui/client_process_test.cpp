// The client program driven from outside, as the export service and the invoicing program drive
// it: a real `Fiscora --headless` in a temporary program folder, control messages over the local
// channel, the store read back from its file.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/control_channel.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace fiscora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kIdentity = "[SOFTWARE]\r\nID=HU12345678-0001\r\nNAME=Ledgora\r\nMAINVERSION=1.0\r\n"
                                       "DEVNAME=Dev Kft.\r\nDEVCONTACT=dev@example.org\r\nDEVCOUNTRYCODE=HU\r\n"
                                       "DEVTAXNUMBER=12345678\r\n";

class ClientProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(m_program);
        ::setenv("FISCORA_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
        install("Fiscora");
        install("fiscoractl");
        test::writeFile(m_program / "Fiscora.ini", kIdentity);
    }

    void TearDown() override
    {
        for (const pid_t pid : m_started) {
            if (::kill(pid, 0) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        ::unsetenv("FISCORA_RUNTIME_DIR");
    }

    // Copies a built program into the temporary program folder under the given name.
    void install(const std::string& name, const std::string& as = {})
    {
        fs::copy_file(fs::path(FISCORA_BINARY_DIR) / "bin" / name, m_program / (as.empty() ? name : as),
                      fs::copy_options::overwrite_existing);
    }

    pid_t start(const std::string& program = "Fiscora")
    {
        const std::string path = (m_program / program).string();
        const std::string keyDir = "FISCORA_KEY_DIR=" + (m_dir / "keys").string();
        const std::string runDir = "FISCORA_RUNTIME_DIR=" + (m_dir / "run").string();
        std::vector<std::string> env = {keyDir, runDir, "PATH=/usr/bin:/bin", "TZ=UTC"};
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char headless[] = "--headless";
        char* argv[] = {const_cast<char*>(path.c_str()), headless, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string err = (m_dir / "stderr.txt").string();
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        m_started.push_back(pid);
        return pid;
    }

    // Runs fiscoractl in the program folder with the given standard input; its exit status.
    int ctl(const std::string& arguments, const std::string& input = {}) const
    {
        const std::string command = "cd '" + m_program.string() + "' && printf '" + input + "' | env FISCORA_KEY_DIR='"
                                    + (m_dir / "keys").string() + "' FISCORA_RUNTIME_DIR='" + (m_dir / "run").string()
                                    + "' ./fiscoractl " + arguments + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return condition();
    }

    // The exit status, or -1 when the process did not end in time.
    static int waitForExit(pid_t pid, std::chrono::milliseconds limit = 15s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

    bool waitForChannel() const
    {
        for (int i = 0; i < 500; ++i) {
            if (controlWindowExists(control::kClientWindowClass))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::optional<std::uint64_t> send(std::uint32_t message, std::uint64_t copyId = 0, std::string data = {}) const
    {
        return sendControlMessage(control::kClientWindowClass, {message, 0, 0, copyId, std::move(data)});
    }

    std::string stderrText() const
    {
        return fs::exists(m_dir / "stderr.txt") ? test::readFile(m_dir / "stderr.txt") : std::string();
    }

    // One column of the first row of a query on the client's store, read with SQLite directly.
    std::string query(const std::string& sql) const
    {
        sqlite3* db = nullptr;
        std::string value = "<none>";
        if (sqlite3_open_v2((m_program / "Fiscora.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                value = sqlite3_column_text(st, 0) ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return value;
    }

    std::string logRows(const std::string& module) const
    {
        return query("select group_concat(function || '/' || description, ';') from log where module = '" + module + "'");
    }

    test::TempDir m_dir;
    fs::path m_program = m_dir / "program";
    std::vector<pid_t> m_started;
};

TEST_F(ClientProcessTest, ControlMessagesReachTheRunningClientAndTerminateEndsItCleanly)
{
    const pid_t first = start();
    ASSERT_TRUE(waitForChannel()) << stderrText();
    EXPECT_EQ(query("select int_value from settings where group_name = 'SYSTEM' and var_name = 'DB_VERSION'"), "4");
    EXPECT_EQ(logRows("APP"), "INIT/Creating main form;INIT/Starting program");

    // A second start ends at once; without a window there is nothing to show, so no row.
    const pid_t second = start();
    EXPECT_EQ(waitForExit(second, 10s), 0);
    EXPECT_EQ(::kill(first, 0), 0);

    const fs::path folder = m_dir / "drop";
    fs::create_directories(folder);
    EXPECT_EQ(ctl("send 1129 '" + folder.string() + "'"), 0);
    EXPECT_EQ(query("select str_value from settings where var_name = 'XML_PATH'"), folder.string());
    EXPECT_EQ(send(control::kCopyData, 1130, "/elsewhere"), 0u);
    EXPECT_EQ(query("select str_value from settings where var_name = 'XML_PATH'"), folder.string());
    EXPECT_EQ(send(control::kClearSettingsCache), 0u);
    EXPECT_EQ(send(control::kReloadSoftwareId), 0u);
    EXPECT_EQ(send(control::kShowMainWindow), 0u);
    EXPECT_EQ(send(control::kTerminate), 0u);
    EXPECT_EQ(waitForExit(first), 0) << stderrText();

    // The store was closed cleanly: its write-ahead log is merged and removed.
    EXPECT_FALSE(fs::exists(m_program / "Fiscora.db-wal"));
    EXPECT_FALSE(fs::exists(m_program / "Fiscora.db-journal"));
    EXPECT_EQ(logRows("MAIN_FORM"),
              "OTHER/Clear property cache;OTHER/Reload software ID;3RDPARTY/Terminate application");
    EXPECT_FALSE(controlWindowExists(control::kClientWindowClass));
}

TEST_F(ClientProcessTest, ASettingChangedOutsideTakesEffectAfterTheCacheMessage)
{
    const fs::path first = m_dir / "drop-a";
    const fs::path second = m_dir / "drop-b";
    fs::create_directories(first);
    fs::create_directories(second);
    ASSERT_EQ(ctl("set USER XML_PATH '" + first.string() + "'"), 0);
    ASSERT_EQ(ctl("user add 12345678 'Teszt Kft.' login", "password\\nsigningkey\\nexchangekey123456\\n"), 0);
    const pid_t pid = start();
    ASSERT_TRUE(waitForChannel()) << stderrText();

    // The running client keeps the drop folder it read until its cache is emptied.
    ASSERT_EQ(ctl("set USER XML_PATH '" + second.string() + "'"), 0);
    test::writeFile(second / "X-wrong-letter.xml", "<Invoice/>");
    EXPECT_FALSE(waitUntil([&] { return fs::exists(second / "X-wrong-letter.xml.BAD"); }, 4s));
    EXPECT_EQ(ctl("send 1125"), 0);
    EXPECT_TRUE(waitUntil([&] { return fs::exists(second / "X-wrong-letter.xml.BAD"); }, 8s)) << stderrText();

    EXPECT_EQ(ctl("send 1127"), 0);
    EXPECT_EQ(waitForExit(pid), 0);
    EXPECT_NE(ctl("send 1127"), 0); // nobody listens any more
}

TEST_F(ClientProcessTest, AClientStartedWithoutADropFolderBecomesReadyWhenItIsHandedOne)
{
    ASSERT_EQ(ctl("user add 12345678 'Teszt Kft.' login", "password\\nsigningkey\\nexchangekey123456\\n"), 0);
    const pid_t pid = start();
    ASSERT_TRUE(waitForChannel()) << stderrText();
    const fs::path folder = m_dir / "drop";
    fs::create_directories(folder);
    test::writeFile(folder / "X-wrong-letter.xml", "<Invoice/>");
    EXPECT_EQ(ctl("send 1129 '" + folder.string() + "'"), 0);
    // The next tick scans the folder it was handed.
    EXPECT_TRUE(waitUntil([&] { return fs::exists(folder / "X-wrong-letter.xml.BAD"); }, 8s)) << stderrText();
    EXPECT_EQ(ctl("send 1127"), 0);
    EXPECT_EQ(waitForExit(pid), 0);
}

TEST_F(ClientProcessTest, TerminationSignalEndsItAsTheTerminateMessageDoes)
{
    const pid_t pid = start();
    ASSERT_TRUE(waitForChannel()) << stderrText();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitForExit(pid), 0);
    EXPECT_EQ(logRows("MAIN_FORM"), "3RDPARTY/Terminate application");
    // Nothing of the client stays behind: no process still runs from its folder.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code ec;
        const auto exe = fs::read_symlink(entry.path() / "exe", ec);
        EXPECT_TRUE(ec || exe.string().find(m_program.string()) == std::string::npos) << exe;
    }
}

TEST_F(ClientProcessTest, StartUpFailuresEndWithTheirMessages)
{
    struct Case
    {
        std::string name;
        std::function<void()> prepare;
        std::string program;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"renamed", [this] { install("Fiscora", "Fiscora2"); }, "Fiscora2",
         {"A programot átnevezték Fiscora2 névre! | A helyes működés érdekében kérem nevezze vissza Fiscora.exe-re."}},
        {"no identity file", [this] { fs::remove(m_program / "Fiscora.ini"); }, "Fiscora",
         {"Hiányzik a " + (m_program / "Fiscora.ini").string() + " fájl!"}},
        {"no SOFTWARE section", [this] { test::writeFile(m_program / "Fiscora.ini", "[OTHER]\r\nX=1\r\n"); }, "Fiscora",
         {"Hibás fájl: " + (m_program / "Fiscora.ini").string()}},
        {"corrupt store",
         [this] {
             test::writeFile(m_program / "Fiscora.ini", kIdentity);
             test::writeFile(m_program / "Fiscora.db", std::string(4096, 'x'));
         },
         "Fiscora",
         {"Adatbázis hiba", "Adatbázis létrehozási/megynyitási hiba!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_dir / "stderr.txt");
        c.prepare();
        const pid_t pid = start(c.program);
        EXPECT_NE(waitForExit(pid), 0);
        for (const std::string& message : c.messages)
            EXPECT_NE(stderrText().find(message), std::string::npos) << stderrText();
        EXPECT_FALSE(controlWindowExists(control::kClientWindowClass));
    }
    EXPECT_EQ(test::readFile(m_program / "Fiscora.db"), std::string(4096, 'x')); // left as it was
}

TEST_F(ClientProcessTest, AnUnreachableUpdateServerStartsTheClientWithoutAMessage)
{
    test::writeFile(m_program / "Fiscora.ini", std::string(kIdentity) + "[UPDATE]\r\nURL=https://127.0.0.1:1\r\n");
    const pid_t pid = start();
    ASSERT_TRUE(waitForChannel()) << stderrText();
    EXPECT_EQ(stderrText(), "");
    EXPECT_EQ(send(control::kTerminate), 0u);
    EXPECT_EQ(waitForExit(pid), 0);
}

} // namespace
} // namespace fiscora
