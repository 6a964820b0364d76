// The client program driven from outside, as the export service and the invoicing program drive
// it: a real `Fiscora --headless` in a temporary program folder, control messages over the local
// channel, the store read back from its file.
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/control_channel.h"
#include "common/unique_fd.h"
#include "tests/support/temp_dir.h"
#include "tools/navsim/navsim_process.h"

extern char** environ;

namespace fiscora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// SetUp writes this as Fiscora.ini for each test. The ID has 15 characters, a length the
// submitting test relies on when it puts a longer one in its place.
constexpr std::string_view kIdentity =
    "[SOFTWARE]\r\nID=HU12345678-0001\r\nNAME=Ledgora\r\nMAINVERSION=1.0\r\n"
    "DEVNAME=Dev Kft.\r\nDEVCONTACT=dev@example.org\r\nDEVCOUNTRYCODE=HU\r\n"
    "DEVTAXNUMBER=12345678\r\n";

// Only the start of the line: the reason follows it, so tests append the reason they expect. The
// ready line below is complete with its line break.
constexpr std::string_view kNotReady = "[nem kész] A Fiscora nem dolgozza fel a számlákat: ";
constexpr std::string_view kReadyAgain = "[kész] A Fiscora újra feldolgozza a számlákat.\n";

std::size_t occurrences(std::string_view text, std::string_view part)
{
    std::size_t count = 0;
    // The search goes on one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

/// A folder whose entries cannot be deleted while the object lives (root: the immutable flag;
/// others: no write permission). `active` is false where neither works.
class UndeletableFolder
{
public:
    explicit UndeletableFolder(const fs::path& folder)
        : m_folder(folder)
    {
        // Permission bits do not hold root back, so root needs the immutable flag instead. Mode
        // 0555 takes away writing but keeps listing and entering, so the client can still find and
        // read the files.
        if (::geteuid() != 0) {
            m_chmod = ::chmod(folder.c_str(), 0555) == 0;
            return;
        }
        m_immutable = setImmutable(true);
    }

    // The protection has to be lifted again, or the temporary folder around it could not be
    // removed. An object local to a test is destroyed before the fixture's m_dir, which gives the
    // right order.
    ~UndeletableFolder()
    {
        if (m_chmod)
            ::chmod(m_folder.c_str(), 0755);
        if (m_immutable)
            setImmutable(false);
    }

    // A copy would lift the protection in its destructor while the other object still counts on
    // it.
    UndeletableFolder(const UndeletableFolder&) = delete;
    UndeletableFolder& operator=(const UndeletableFolder&) = delete;

    bool active() const { return m_chmod || m_immutable; }

private:
    bool setImmutable(bool on) const
    {
        const UniqueFd fd(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        int flags = 0;
        // A file system without these attributes fails here; active() then stays false and the
        // test can be skipped.
        if (!fd.valid() || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0)
            return false;
        // The flags are read, one bit is changed and the whole set is written back, so the
        // folder's other attributes survive.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
    }

    fs::path m_folder;
    bool m_chmod = false;
    bool m_immutable = false;
};

// Runs the built programs in a temporary tree with separate places for the program, the keys, the
// control channel and the collected standard error. The client and fiscoractl get the same key and
// runtime folders, which is how they share sealed values and find each other. A test usually
// prepares the store with ctl(), calls start() and waitForChannel(), sends messages, and ends with
// waitForExit() before it looks at the final state.
class ClientProcessTest : public ::testing::Test
{
protected:
    // The runtime folder is set in the test process as well, because controlWindowExists and
    // sendControlMessage run here and must look for the channel where the started client opens it.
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
            // Signal 0 only asks whether the process exists. A client that waitForExit has reaped
            // is passed over; one left running by a failed assertion is killed and reaped before
            // its folder goes away.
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
        // Overwriting is allowed so that a test can install a program again over the copy made by
        // SetUp.
        fs::copy_file(fs::path(FISCORA_BINARY_DIR) / "bin" / name,
                      m_program / (as.empty() ? name : as),
                      fs::copy_options::overwrite_existing);
    }

    pid_t start(const std::string& program = "Fiscora")
    {
        const std::string path = (m_program / program).string();
        const std::string keyDir = "FISCORA_KEY_DIR=" + (m_dir / "keys").string();
        const std::string runDir = "FISCORA_RUNTIME_DIR=" + (m_dir / "run").string();
        // The client gets this environment and nothing inherited, so variables of the user's
        // session cannot change a result. What a test adds to m_extraEnv counts only for clients
        // started afterwards.
        std::vector<std::string> env = {keyDir, runDir, "PATH=/usr/bin:/bin", "TZ=UTC"};
        env.insert(env.end(), m_extraEnv.begin(), m_extraEnv.end());
        // The array points into the strings of env, so env must stay unchanged until the spawn.
        // The null pointer marks its end.
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char headless[] = "--headless";
        char* argv[] = {const_cast<char*>(path.c_str()), headless, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string err = (m_dir / "stderr.txt").string();
        // Appending lets several clients of one test write to the same file without erasing each
        // other's lines; stderrText() reads it back.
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
        // The input serves as the printf format, so callers write \\n in the C++ source and the
        // shell's printf makes line breaks of it. It must hold no percent sign or single quote.
        // The arguments go through the shell too, so callers quote values with spaces.
        const std::string command = "cd '" + m_program.string() + "' && printf '" + input
                                    + "' | env FISCORA_KEY_DIR='" + (m_dir / "keys").string()
                                    + "' FISCORA_RUNTIME_DIR='" + (m_dir / "run").string() + "' ./fiscoractl "
                                    + arguments + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        // The status is that of fiscoractl, the last command of the pipeline; an end by signal
        // gives -1.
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
        // One more look after the deadline, so a condition that came true during the last sleep
        // still counts.
        return condition();
    }

    // The exit status, or -1 when the process did not end in time.
    static int waitForExit(pid_t pid, std::chrono::milliseconds limit = 15s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // A successful call reaps the process, so it works once per client; a second call for
            // the same pid would run to its limit and give -1. An end by signal is 128 plus its
            // number, as in a shell: SIGKILL, number 9, gives 137, which cannot pass for a clean
            // 0.
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

    bool waitForChannel() const
    {
        // 500 rounds of 20 ms give the client about 10 seconds to open its channel. Messages sent
        // earlier would find no receiver.
        for (int i = 0; i < 500; ++i) {
            if (controlWindowExists(control::kClientWindowClass))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::optional<std::uint64_t>
    send(std::uint32_t message, std::uint64_t copyId = 0, std::string data = {}) const
    {
        // The result is the client's answer. Tests compare it with 0u, which an empty optional
        // does not equal, so a message without an answer fails the check.
        return sendControlMessage(control::kClientWindowClass, {message, 0, 0, copyId, std::move(data)});
    }

    std::string stderrText() const
    {
        // Before the first start the file does not exist, which counts as no output.
        return fs::exists(m_dir / "stderr.txt") ? test::readFile(m_dir / "stderr.txt") : std::string();
    }

    // One column of the first row of a query on the client's store, read with SQLite directly.
    std::string query(const std::string& sql) const
    {
        sqlite3* db = nullptr;
        std::string value = "<none>";
        if (sqlite3_open_v2((m_program / "Fiscora.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr)
            == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK
                && sqlite3_step(st) == SQLITE_ROW)
                value = sqlite3_column_text(st, 0) ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
                                                   : "";
            sqlite3_finalize(st);
        }
        // SQLite may hand out a connection even when opening fails, so the close stands outside
        // the branch.
        sqlite3_close(db);
        return value;
    }

    std::string logRows(const std::string& module) const
    {
        // query() returns a single value, so the rows are joined in SQL as function/description
        // pairs, for example "INIT/Creating main form;INIT/Starting program". Without rows the
        // result is an empty string.
        return query("select group_concat(function || '/' || description, ';') from log where module = '"
                     + module + "'");
    }

    test::TempDir m_dir;
    // Built from m_dir, which therefore has to be declared before it.
    fs::path m_program = m_dir / "program";
    std::vector<std::string> m_extraEnv; // more environment of the started client
    std::vector<pid_t> m_started;
};

TEST_F(ClientProcessTest, ControlMessagesReachTheRunningClientAndTerminateEndsItCleanly)
{
    const pid_t first = start();
    ASSERT_TRUE(waitForChannel()) << stderrText();
    EXPECT_EQ(query("select int_value from settings where group_name = 'SYSTEM' and var_name = 'DB_VERSION'"),
              "4");
    EXPECT_EQ(logRows("APP"), "INIT/Creating main form;INIT/Starting program");

    // A second start ends at once; without a window there is nothing to show, so no row.
    const pid_t second = start();
    EXPECT_EQ(waitForExit(second, 10s), 0);
    // The second start must not disturb the client that already holds the channel.
    EXPECT_EQ(::kill(first, 0), 0);

    const fs::path folder = m_dir / "drop";
    fs::create_directories(folder);
    EXPECT_EQ(ctl("send 1129 '" + folder.string() + "'"), 0);
    // The store is read right after the command returns, so the client must have written the
    // folder before it answered.
    EXPECT_EQ(query("select str_value from settings where var_name = 'XML_PATH'"), folder.string());
    // With copy id 1130 in place of 1129 the message is answered with 0 as well, but the text must
    // not become the drop folder.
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
    // Rows come from clearing the cache, reloading the ID and terminating. Showing the main window
    // and handing over the folder leave none under this module.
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
    // No client is running yet: fiscoractl writes the setting and the user into the store itself.
    ASSERT_EQ(ctl("set USER XML_PATH '" + first.string() + "'"), 0);
    ASSERT_EQ(ctl("user add 12345678 'Teszt Kft.' login", "password\\nsigningkey\\nexchangekey123456\\n"), 0);
    const pid_t pid = start();
    ASSERT_TRUE(waitForChannel()) << stderrText();

    // The running client keeps the drop folder it read until its cache is emptied.
    ASSERT_EQ(ctl("set USER XML_PATH '" + second.string() + "'"), 0);
    // A file whose name starts with X is renamed to .BAD when the folder is scanned, so the new
    // name is a visible sign of a scan that needs no authority.
    test::writeFile(second / "X-wrong-letter.xml", "<Invoice/>");
    // Expected to run its full 4 seconds: the new folder is already in the store, but the client
    // still works with the cached one.
    EXPECT_FALSE(waitUntil([&] { return fs::exists(second / "X-wrong-letter.xml.BAD"); }, 4s));
    // The message that empties the cache; the same file, still waiting, must now be found.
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
    // The file is there before the client hears of the folder, so the scan has to pick up existing
    // files and not just new arrivals.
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
    // The same row as after the terminate message, which shows that the signal takes the same way
    // out.
    EXPECT_EQ(logRows("MAIN_FORM"), "3RDPARTY/Terminate application");
    // Nothing of the client stays behind: no process still runs from its folder.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // Many entries of /proc are not processes, and some links cannot be read or vanish during
        // the walk. The error code lets the loop pass over them instead of throwing.
        std::error_code ec;
        const auto exe = fs::read_symlink(entry.path() / "exe", ec);
        EXPECT_TRUE(ec || exe.string().find(m_program.string()) == std::string::npos) << exe;
    }
}

TEST_F(ClientProcessTest, StartUpFailuresEndWithTheirMessages)
{
    // One way to spoil the program folder, the program to start in it, and the texts that must
    // appear on standard error.
    struct Case
    {
        std::string name;
        std::function<void()> prepare;
        std::string program;
        std::vector<std::string> messages;
    };

    // The cases run in this order in one folder and each builds on what the last one left: the
    // identity file is removed, then written without its section, and restored in the final case.
    const std::vector<Case> cases = {
        {"renamed",
         [this] { install("Fiscora", "Fiscora2"); },
         "Fiscora2",
         {"A programot átnevezték Fiscora2 névre! | A helyes működés érdekében kérem nevezze vissza "
          "Fiscora névre."}},
        {"no identity file",
         [this] { fs::remove(m_program / "Fiscora.ini"); },
         "Fiscora",
         {"Hiányzik a " + (m_program / "Fiscora.ini").string() + " fájl!"}},
        {"no SOFTWARE section",
         [this] { test::writeFile(m_program / "Fiscora.ini", "[OTHER]\r\nX=1\r\n"); },
         "Fiscora",
         {"Hibás fájl: " + (m_program / "Fiscora.ini").string()}},
        {"corrupt store",
         [this] {
             // The identity file has to be valid again, or the client would stop at it, as in the
             // case before, and never reach the store.
             test::writeFile(m_program / "Fiscora.ini", kIdentity);
             // A SQLite file starts with a fixed header text, so 4096 bytes of x cannot be opened
             // as a database.
             test::writeFile(m_program / "Fiscora.db", std::string(4096, 'x'));
         },
         "Fiscora",
         {"Adatbázis hiba", "Adatbázis létrehozási/megynyitási hiba!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Standard error is appended to, so without this a message of an earlier case could
        // satisfy the check of a later one.
        fs::remove(m_dir / "stderr.txt");
        c.prepare();
        const pid_t pid = start(c.program);
        EXPECT_NE(waitForExit(pid), 0);
        for (const std::string& message : c.messages)
            EXPECT_NE(stderrText().find(message), std::string::npos) << stderrText();
        // A failed start must not leave a channel behind, since the next client would take it for
        // a running one.
        EXPECT_FALSE(controlWindowExists(control::kClientWindowClass));
    }
    EXPECT_EQ(test::readFile(m_program / "Fiscora.db"), std::string(4096, 'x')); // left as it was
}

TEST_F(ClientProcessTest, AnUnreachableUpdateServerStartsTheClientWithoutAMessage)
{
    // Appends a second section with an update address on a local port where nothing is expected to
    // answer, so the update check fails without leaving the machine.
    test::writeFile(m_program / "Fiscora.ini",
                    std::string(kIdentity) + "[UPDATE]\r\nURL=https://127.0.0.1:1\r\n");
    const pid_t pid = start();
    ASSERT_TRUE(waitForChannel()) << stderrText();
    // Only why it waits: it has no drop folder yet.
    EXPECT_EQ(stderrText(), std::string(kNotReady) + "A számlák könyvtára nincs beállítva!\n");
    EXPECT_EQ(send(control::kTerminate), 0u);
    EXPECT_EQ(waitForExit(pid), 0);
}

// An invoice that waits for the technical user of its tax number goes to the authority once the
// user is registered with fiscoractl while the client runs, without any other document arriving.
TEST_F(ClientProcessTest, InvoicesWaitingForAUserGoOnceItIsAdded)
{
    const auto first = tools::navsim::NavsimProcess::sampleUser("testuser1", "12345678");
    const auto second = tools::navsim::NavsimProcess::sampleUser("testuser2", "11112222");
    tools::navsim::NavsimProcess navsim(m_dir.path(), {{first, second}, {"--delays", "0,0"}, 120});
    // Must come before start(), because the client's environment is fixed at the spawn. It lets
    // the client accept the simulator's certificate.
    m_extraEnv.push_back("SSL_CERT_FILE=" + navsim.caFile().string());
    std::string identity(kIdentity);
    // 15 is the length of the ID being replaced.
    identity.replace(identity.find("HU12345678-0001"), 15, "HU12345678-0000001"); // the authority wants 18
    test::writeFile(m_program / "Fiscora.ini", identity);
    const auto addUser = [this](const tools::navsim::SimUser& user) {
        return ctl("user add " + user.taxNumber + " 'Teszt Kft.' " + user.login,
                   user.password + "\\n" + user.signatureKey + "\\n" + user.exchangeKey + "\\n");
    };
    // Only the first user is registered here; the invoice below belongs to the second one, so it
    // has nobody to be sent for.
    ASSERT_EQ(addUser(first), 0);
    ASSERT_EQ(ctl("set SYSTEM SERVER_URI " + navsim.baseUri()), 0);
    const fs::path folder = m_dir / "drop";
    fs::create_directories(folder);
    ASSERT_EQ(ctl("set USER XML_PATH '" + folder.string() + "'"), 0);
    const pid_t pid = start();
    ASSERT_TRUE(waitForChannel()) << stderrText();
    std::string invoice =
        test::readFile(fs::path(FISCORA_TEST_DATA_DIR) / "client/nav/minimal-invoice-1.0.xml");
    const std::string issuer = "<taxpayerId>12345678</taxpayerId>";
    // The sample invoice is moved to the second user's tax number, the same one that stands in the
    // file name.
    invoice.replace(invoice.find(issuer), issuer.size(), "<taxpayerId>11112222</taxpayerId>");
    test::writeFile(folder / "C-11112222-1.xml", invoice);
    // Taken, and the submission pass of that tick found nothing it could send.
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(folder / "C-11112222-1.xml"); }, 8s)) << stderrText();
    EXPECT_EQ(query("select ifnull(send_status, '-') from files"), "-");

    ASSERT_EQ(addUser(second), 0);
    // Waits for a later pass to send the stored invoice; if that fails, the stored reply is
    // printed to show why.
    EXPECT_TRUE(waitUntil([&] { return query("select ifnull(send_status, '-') from files") == "OK"; }, 15s))
        << stderrText() << query("select send_reply_xml from files");
    EXPECT_EQ(ctl("send 1127"), 0);
    EXPECT_EQ(waitForExit(pid), 0);
}

// Without a desktop the client says on standard error why it does not work, once per change,
// and logs it; a readiness lost through a control message is said too.
TEST_F(ClientProcessTest, HeadlessSaysEveryReadinessChangeOnce)
{
    const pid_t pid = start();
    ASSERT_TRUE(waitForChannel()) << stderrText();
    ASSERT_EQ(ctl("user add 12345678 'Teszt Kft.' login", "password\\nsigningkey\\nexchangekey123456\\n"), 0);
    const fs::path folder = m_dir / "drop";
    fs::create_directories(folder);
    test::writeFile(folder / "X-wrong-letter.xml", "<Invoice/>");
    EXPECT_EQ(ctl("send 1129 '" + folder.string() + "'"), 0);
    // The scan proves that the client became ready, so the folder is not taken away before that
    // change has been said.
    EXPECT_TRUE(waitUntil([&] { return fs::exists(folder / "X-wrong-letter.xml.BAD"); }, 8s)) << stderrText();
    // An empty path takes the drop folder away again, which must bring a second not-ready line.
    EXPECT_EQ(ctl("send 1129 ''"), 0);
    EXPECT_TRUE(waitUntil([&] { return occurrences(stderrText(), kNotReady) == 2; }, 8s)) << stderrText();
    EXPECT_EQ(ctl("send 1127"), 0);
    EXPECT_EQ(waitForExit(pid), 0);

    const std::string err = stderrText();
    const std::string noFolder = std::string(kNotReady) + "A számlák könyvtára nincs beállítva!\n";
    EXPECT_EQ(occurrences(err, noFolder), 2u) << err;
    EXPECT_EQ(occurrences(err, kReadyAgain), 1u) << err;
    // find gives the first not-ready line and rfind the last, so the two checks together fix the
    // order: not ready, ready, not ready.
    EXPECT_LT(err.find(noFolder), err.find(kReadyAgain));
    EXPECT_LT(err.find(kReadyAgain), err.rfind(noFolder));
    // The log must tell the same three changes in the same order, with the reason where the client
    // is not ready.
    EXPECT_EQ(query("select group_concat(description, ';') from log where function = 'READINESS'"),
              "Not ready: A számlák könyvtára nincs beállítva!;Ready;Not ready: A számlák könyvtára nincs "
              "beállítva!");
}

// A taken document whose file cannot be deleted ends the headless client after the tick, with a
// failure status and the reason, instead of repeating the error for ever.
TEST_F(ClientProcessTest, HeadlessHonoursTheEndRequestOfTheCore)
{
    ASSERT_EQ(ctl("user add 12345678 'Teszt Kft.' login", "password\\nsigningkey\\nexchangekey123456\\n"), 0);
    // Nothing leaves the machine: submissions go to a closed local port.
    ASSERT_EQ(ctl("set SYSTEM SERVER_URI https://127.0.0.1:1"), 0);
    const fs::path folder = m_dir / "drop";
    fs::create_directories(folder);
    ASSERT_EQ(ctl("set USER XML_PATH '" + folder.string() + "'"), 0);
    // The file has a proper name and a tax number with a registered user, so the client takes it
    // and gets as far as deleting it.
    test::writeFile(folder / "C-12345678-1.xml",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Invoice><taxpayerId>12345678</taxpayerId>"
                    "<invoiceNumber>V-1</invoiceNumber></Invoice>");
    // Locked only after the file is written, since a folder without write permission would refuse
    // the new file as well.
    UndeletableFolder locked(folder);
    if (!locked.active())
        GTEST_SKIP() << "cannot make the folder refuse deletions here";
    const pid_t pid = start();
    // Nobody sends a terminate message here, so the status 1 is the client's own decision.
    EXPECT_EQ(waitForExit(pid, 20s), 1) << stderrText();
    const std::string err = stderrText();
    EXPECT_EQ(occurrences(err, "Nem sikerült a C-12345678-1.xml fájl törölni!"), 2u)
        << err; // shown, then the reason
    // The reason is printed as one line, with " | " between the two sentences of the message.
    EXPECT_NE(err.find("[vége] A Fiscora hiba miatt leáll: Nem sikerült a C-12345678-1.xml fájl törölni! | "
                       "Ellenőrizze a jogosultságokat a "
                       + folder.string() + " könyvtáron!\n"),
              std::string::npos)
        << err;
    // One row: the document was taken once and not again from the file that stayed in the folder.
    EXPECT_EQ(query("select count(*) from files"), "1");
}

} // namespace
} // namespace fiscora
