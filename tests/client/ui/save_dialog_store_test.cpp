// The client's file choosers opened on the program folder must leave the store alone: a chooser
// that opens and closes Fiscora.db or its "-wal" and "-shm" files (to tell their type, to draw an
// icon) drops the process's locks on them, the next program to leave the store deletes its
// write-ahead log, and whatever the client writes afterwards is lost at the next crash.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fiscora {
namespace {

namespace fs = std::filesystem;

const fs::path kBin = fs::path(FISCORA_BINARY_DIR) / "bin";
const fs::path kTestBin = fs::path(FISCORA_BINARY_DIR) / "tests" / "bin";

// The stand-in client: its standard input and output are pipes of the test.
class ChildClient
{
public:
    ChildClient(const fs::path& folder, const std::string& chooser)
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            const std::string program = (kTestBin / "save_dialog_child").string();
            const std::string where = folder.string();
            ::execl(program.c_str(), program.c_str(), where.c_str(), chooser.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_in = UniqueFd(toChild[1]);
        m_out = UniqueFd(fromChild[0]);
    }

    ~ChildClient() { kill(); }

    ChildClient(const ChildClient&) = delete;
    ChildClient& operator=(const ChildClient&) = delete;

    // The child's next line of output ("" when it ended).
    std::string readLine() const
    {
        std::string line;
        char c = 0;
        while (::read(m_out.get(), &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    void writeLine(const std::string& line) const
    {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(m_in.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    UniqueFd m_in;
    UniqueFd m_out;
};

std::string storeScalar(const fs::path& file, const char* query)
{
    sqlite3* db = nullptr;
    std::string value = "<unreadable>";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, query, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return value;
}

TEST(SaveDialogs, ChoosersOnTheProgramFolderKeepTheStoreLockAndEveryWrite)
{
    for (const std::string chooser : {"viewer", "archive", "folder"}) {
        SCOPED_TRACE(chooser);
        test::TempDir keys;
        test::TempDir program;
        ::setenv("FISCORA_KEY_DIR", keys.path().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        fs::copy_file(kBin / "fiscoractl", program / "fiscoractl");

        ChildClient client(program.path(), chooser);
        ASSERT_EQ(client.readLine(), "closed lock=1");
        // Another program writes a setting and leaves, as the README's way of changing one does.
        const auto set = test::runProcess({(program / "fiscoractl").string(),
                                           "--dir",
                                           program.path().string(),
                                           "set",
                                           "USER",
                                           "MARK_WARNING",
                                           "1"});
        ASSERT_EQ(set.exitCode, 0) << set.output;
        client.writeLine("go");
        ASSERT_EQ(client.readLine(), "taken");
        client.kill();

        EXPECT_EQ(
            storeScalar(program / "Fiscora.db", "select count(*) from files where invoice_number = 'LOCK-1'"),
            "1");
        EXPECT_EQ(storeScalar(program / "Fiscora.db", "pragma integrity_check"), "ok");
    }
}

} // namespace
} // namespace fiscora
