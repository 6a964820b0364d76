// fiscoractl status over real store files, and against a real `Fiscora --headless` that holds
// the client's single-instance lock.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "client/ctl/ctl_commands.h"
#include "client/ctl/status_command.h"
#include "tests/client/ctl/ctl_fixture.h"
#include "tests/client/store/store_fixture.h"

namespace fiscora::client::ctl {
namespace {

using namespace std::chrono_literals;
using store::test::RawDb;
namespace fs = std::filesystem;

// The line a status shows, put together from its texts and values.
template <class... Parts>
std::string joined(const Parts&... parts)
{
    // Each part becomes a std::string before the fold adds them, so two neighbouring literals are
    // joined instead of being added as pointers. At least one part is required, because a fold
    // over + has no value for an empty pack.
    return (std::string(parts) + ...);
}

using fixture::CtlResult;

// Runs the status command inside the test process and, where needed, a real client as a child
// process. Both must use the same key folder, runtime folder and program folder, otherwise status
// would look for the client's lock in a different place.
class StatusTest : public ::testing::Test
{
protected:
    StatusTest()
    {
        ::setenv("FISCORA_KEY_DIR", (dir / "keys").c_str(), 1);
        ::setenv("FISCORA_RUNTIME_DIR", (dir / "run").c_str(), 1);
        // The members declared further down, dir, program and drop, are already initialised when
        // the constructor body runs, so their paths can be used here.
        fs::create_directories(program);
        fs::create_directories(drop);
    }

    ~StatusTest() override
    {
        // Catches a test that ended before stopClient(). The guard matters because kill() with pid
        // 0 signals the caller's whole process group. Waiting after SIGKILL reaps the child before
        // the member dir is destroyed, which happens after this body.
        if (m_client > 0) {
            ::kill(m_client, SIGKILL);
            ::waitpid(m_client, nullptr, 0);
        }
        ::unsetenv("FISCORA_RUNTIME_DIR");
    }

    CtlResult run(std::vector<std::string> args, const std::string& input = {})
    {
        return fixture::runInProcess(program, std::move(args), input);
    }

    // Meets both conditions that readiness depends on: a drop folder that exists and a registered
    // technical user. A failed ASSERT leaves only this helper, and the calling test goes on.
    void configureReady()
    {
        ASSERT_EQ(run({"set", "USER", "XML_PATH", drop.string()}).code, kExitOk);
        ASSERT_EQ(run({"user", "add", "12345678", "Alfa Kft.", "alfa"}, "pw\nsign\nexchange\n").code,
                  kExitOk);
    }

    // A real client in the program folder; it submits to an address where nothing listens, so
    // every invoice keeps waiting.
    void startClient()
    {
        // The client runs from a copy in the program folder because status reports a client that
        // belongs to another program folder with an extra note, which the exit status test expects
        // to be absent.
        fs::copy_file(fs::path(FISCORA_BINARY_DIR) / "bin" / "Fiscora",
                      program / "Fiscora",
                      fs::copy_options::overwrite_existing);
        test::writeFile(program / "Fiscora.ini",
                        "[SOFTWARE]\r\nID=HU12345678-0001\r\nNAME=Ledgora\r\nMAINVERSION=1.0\r\n"
                        "DEVNAME=Dev Kft.\r\nDEVCONTACT=dev@example.org\r\nDEVCOUNTRYCODE=HU\r\n"
                        "DEVTAXNUMBER=12345678\r\n");
        // path and env must stay alive until posix_spawn returns, since argv and envp only hold
        // pointers into these strings.
        std::string path = (program / "Fiscora").string();
        // This is the child's entire environment; nothing is inherited from the test process. The
        // key and runtime folders therefore repeat the values set in the constructor.
        std::vector<std::string> env = {"FISCORA_KEY_DIR=" + (dir / "keys").string(),
                                        "FISCORA_RUNTIME_DIR=" + (dir / "run").string(),
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        // posix_spawn finds the end of the environment by this null pointer.
        envp.push_back(nullptr);
        // An array and not a literal, because argv takes pointers to non-const char.
        char headless[] = "--headless";
        char* argv[] = {path.data(), headless, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string err = (dir / "client-stderr.txt").string();
        // Descriptor 2 goes to a file so that the client's error output can be shown if it never
        // comes up.
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // A successful spawn stores the pid in m_client, so the destructor ends the client even
        // when the wait below fails.
        ASSERT_EQ(::posix_spawn(&m_client, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Polls until the client is seen running, at most 500 times 20 ms, which is about ten
        // seconds.
        for (int i = 0; i < 500 && !runningClient(); ++i)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(runningClient()) << test::readFile(dir / "client-stderr.txt");
    }

    // SIGTERM asks the client to end, and waitpid returns only once it has, so a status run after
    // this call cannot still meet the old process.
    void stopClient()
    {
        ::kill(m_client, SIGTERM);
        ::waitpid(m_client, nullptr, 0);
        // Zero tells the destructor there is nothing left to kill; the old pid may by then belong
        // to another process.
        m_client = 0;
    }

    // Must stay declared before program and drop, which are built from it, as members are
    // initialised in declaration order.
    test::TempDir dir;
    fs::path program = dir / "program";
    fs::path drop = dir / "drop";

private:
    // Zero means that no client was started or that it has already been stopped.
    pid_t m_client = 0;
};

// One `files` row: intake `age` ago (an SQLite modifier such as "-3 days"), the submission and
// status-query fields as given.
void addInvoice(RawDb& db,
                int id,
                const std::string& age,
                const std::string& send,
                const std::string& query,
                int warning = 0)
{
    // An empty send or query argument is written as SQL null, not as an empty string. For example
    // id 3 with two empty strings gives invoice SZ-3 with both states null, which status counts as
    // waiting for submission.
    db.exec(
        "insert into files (id, load_timestamp, filename, command, file, hash, tax_number, invoice_number, "
        "send_status, query_status, warning) values ("
        + std::to_string(id) + ", strftime('%Y-%m-%d %H:%M:%f', 'now', '" + age
        + "'), 'f.xml', 'C', '<x/>', '1', " + "'12345678', 'SZ-" + std::to_string(id) + "', "
        + (send.empty() ? "null" : "'" + send + "'") + ", " + (query.empty() ? "null" : "'" + query + "'")
        + ", " + std::to_string(warning) + ")");
}

// The cases share one program folder and run in order, each setup building on the state before it.
// "no store" has to come first, since the next setup creates the store and none removes it.
TEST_F(StatusTest, EveryReadinessCaseGivesTheCoreMessageAndTheClientNotRunning)
{
    struct Case
    {
        std::string name;
        std::function<void()> setup;
        std::string line;
    };

    const Case cases[] = {
        {"no store",
         [] {},
         joined("Készenlét: ",
                "nem kész: ",
                "a Fiscora.db adatbázis nem nyitható meg vagy nem a program mostani változatáé.")},
        {"no drop folder",
         [this] {
             // Listing the users is enough to create the store, and it leaves XML_PATH unset, so
             // the message moves on from the database to the missing setting.
             ASSERT_EQ(run({"user", "list"}).code, kExitOk);
         },
         joined("Készenlét: ", "nem kész: ", "A számlák könyvtára nincs beállítva!")},
        {"drop folder missing",
         [this] {
             // The setting is accepted although the folder does not exist; only the readiness
             // check complains about it.
             ASSERT_EQ(run({"set", "USER", "XML_PATH", (dir / "gone").string()}).code, kExitOk);
         },
         joined("Készenlét: ", "nem kész: ", "A számlák könyvtára nem létezik!")},
        {"no technical user",
         [this] {
             ASSERT_EQ(run({"set", "USER", "XML_PATH", drop.string()}).code, kExitOk);
         },
         joined("Készenlét: ", "nem kész: ", "Nincs technikai felhasználó regisztrálva!")},
        {"ready", [this] { configureReady(); }, joined("Készenlét: ", "kész", "\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        // Counted after the setup, whose commands may write log rows of their own, and before
        // status, so that any difference would come from status alone. With no store file the
        // count is taken as 0.
        const std::size_t logRows =
            fs::exists(program / "Fiscora.db")
                ? std::stoul(RawDb(program / "Fiscora.db").scalar("select count(*) from log"))
                : 0;
        const CtlResult result = run({"status"});
        // Not running decides the exit status in every case, even the last one, where the
        // readiness line says the configuration is ready.
        EXPECT_EQ(result.code, kStatusNotRunning);
        EXPECT_NE(result.out.find(joined("Kliens: ", "nem fut", "\n")), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(c.line), std::string::npos) << result.out;
        // Looking changes nothing: no store is created, no log row written.
        if (logRows == 0 && c.name == "no store")
            EXPECT_FALSE(fs::exists(program / "Fiscora.db"));
        else
            EXPECT_EQ(RawDb(program / "Fiscora.db").scalar("select count(*) from log"),
                      std::to_string(logRows));
    }
}

TEST_F(StatusTest, CountsByStateAndPeriodTheOldestWaitingInvoiceAndTheLastExchange)
{
    configureReady();
    // This single file in the drop folder is the 1 document expected as waiting for intake.
    test::writeFile(drop / "C-12345678-9.xml", "<x/>");
    {
        // The inner block closes this connection before status opens the store.
        RawDb db(program / "Fiscora.db");
        // The ages place the rows in the columns for today, 7 days and all. Invoice 1 at 30 days
        // counts only under all, giving 0 0 1 for DONE; invoice 2 at 3 days carries a warning, so
        // it gets a row of its own with 0 1 1.
        addInvoice(db, 1, "-30 days", "OK", "DONE");
        addInvoice(db, 2, "-3 days", "OK", "DONE", 1);
        addInvoice(db, 3, "-2 days", "", "");                // waiting for submission
        addInvoice(db, 4, "-1 seconds", "OK", "ABORTED");    // today whenever the test runs
        addInvoice(db, 5, "-0 seconds", "OK", "PROCESSING"); // submitted, no result yet
        // Only 12345678 has a technical user, so this tax number makes invoice 3 the one that
        // cannot be submitted.
        db.exec("update files set tax_number = '99999999' where id = 3");
    }
    const CtlResult result = run({"status"});
    EXPECT_EQ(result.code, kStatusNotRunning) << result.out;
    // In the row patterns below, a space followed by a plus sign is regex for one or more spaces,
    // so " +0 +1 +1" means the numbers 0, 1 and 1 with any column padding.
    const std::string& out = result.out;
    EXPECT_NE(out.find(joined("Számlák könyvtára: ", drop.string(), " (1", " dokumentum vár átvételre", ")")),
              std::string::npos)
        << out;
    // state, today, 7 days, all
    for (const std::string& row : {joined("  ", "beküldésre vár", " +0 +1 +1\n"),
                                   joined("  ", "beküldve, eredményre vár", " +1 +1 +1\n"),
                                   joined("  ABORTED +1 +1 +1\n"),
                                   joined("  DONE +0 +0 +1\n"),
                                   joined("  DONE", ", figyelmeztetéssel", " +0 +1 +1\n")})
        EXPECT_TRUE(std::regex_search(out, std::regex(row))) << row << "\n" << out;
    // Invoices 1 and 2 are older but finished, so the oldest one still waiting is invoice 3.
    EXPECT_NE(
        out.find(joined("Legrégebben várakozó számla: ", "3. (SZ-3", ", adószám ", "99999999", "), átvéve ")),
        std::string::npos)
        << out;
    // The row was stamped exactly two days back, so 2 days, 0 hours and 0 minutes holds as long as
    // status runs within a minute of the insert.
    EXPECT_NE(out.find(joined("2",
                              " nap ",
                              "0",
                              " óra ",
                              "0",
                              " perce",
                              " vár; ",
                              "beküldésre vár",
                              "; az adószámhoz nincs technikai felhasználó")),
              std::string::npos)
        << out;
    // Some rows already carry OK or DONE, but the log has no send or query event yet, so no
    // exchange is reported.
    EXPECT_NE(out.find(joined("Utolsó kapcsolat az adóhatósággal: ", "még nem volt.")), std::string::npos)
        << out;

    // The last exchange and its outcome, from the event log and the invoice's row.
    struct Exchange
    {
        std::string name;
        std::string sql;
        std::string shown;
    };

    // These run in order on the same store, each adding a log row that must become the latest. The
    // last two are stamped 1 and 2 seconds ahead to keep that order clear. The second case expects
    // failure for invoice 5, which has no query_timestamp yet; the third sets one and expects the
    // answer DONE.
    const Exchange exchanges[] = {
        {"accepted submission",
         "update files set send_timestamp = strftime('%Y-%m-%d %H:%M:%f', 'now'), transaction_id = 'T3', "
         "send_status = 'OK' where id = 3;"
         "insert into log (module, function, description) values ('DM', 'SEND_XML', 'Sending invoice: 3')",
         joined(
             "beküldés (manageInvoice)", ", 3", ". számla: ", "elfogadva (", "OK", "), tranzakció ", "T3\n")},
        {"failed status query",
         "insert into log (module, function, description) values ('DM', 'QUERY_XML', 'Query invoice: 5')",
         joined("állapotlekérdezés (queryInvoiceStatus)", ", 5", ". számla: ", "nem sikerült", "\n")},
        {"answered status query",
         "update files set query_timestamp = strftime('%Y-%m-%d %H:%M:%f', 'now', '+1 seconds'), "
         "query_status = 'DONE' where id = 5;"
         "insert into log (timestamp, module, function, description) values "
         "(strftime('%Y-%m-%d %H:%M:%f', 'now', '+1 seconds'), 'DM', 'QUERY_XML', 'Query invoice: 5')",
         joined("állapotlekérdezés (queryInvoiceStatus)", ", 5", ". számla: ", "DONE\n")},
        {"refused submission",
         "update files set send_status = null where id = 4;"
         "insert into log (timestamp, module, function, description) values "
         "(strftime('%Y-%m-%d %H:%M:%f', 'now', '+2 seconds'), 'DM', 'SEND_XML', 'Sending invoice: 4')",
         joined("beküldés (manageInvoice)",
                ", 4",
                ". számla: ",
                "nem sikerült, a számla a következő körben újra megy",
                "\n")},
    };
    for (const Exchange& e : exchanges) {
        SCOPED_TRACE(e.name);
        // The temporary connection closes at the end of this statement, before status reads the
        // store.
        RawDb(program / "Fiscora.db").exec(e.sql);
        const std::string now = run({"status"}).out;
        EXPECT_NE(now.find(e.shown), std::string::npos) << now;
    }
}

TEST_F(StatusTest, ExitStatusFollowsTheRunningClientAndItsReadiness)
{
    configureReady();
    // Stored before the client starts, so it never runs with another address.
    ASSERT_EQ(run({"set", "SYSTEM", "SERVER_URI", "https://127.0.0.1:1"}).code, kExitOk);
    startClient();

    CtlResult result = run({"status"});
    EXPECT_EQ(result.code, kStatusReady) << result.out;
    EXPECT_NE(result.out.find(joined("Kliens: ", "fut (folyamat ")), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(std::string(", de másik programmappából: ")), std::string::npos) << result.out;

    // Only the folder changes while the client keeps running, so status has to look at the disk
    // again and answer not ready instead of not running.
    fs::remove_all(drop);
    result = run({"status"});
    EXPECT_EQ(result.code, kStatusNotReady) << result.out;
    EXPECT_NE(result.out.find("A számlák könyvtára nem létezik!"), std::string::npos) << result.out;

    stopClient();
    result = run({"status"});
    // The drop folder is still missing here, yet the result is not running: a stopped client
    // outranks a failed readiness check.
    EXPECT_EQ(result.code, kStatusNotRunning) << result.out;
    EXPECT_NE(result.out.find(joined("Kliens: ", "nem fut")), std::string::npos) << result.out;
}

} // namespace
} // namespace fiscora::client::ctl
