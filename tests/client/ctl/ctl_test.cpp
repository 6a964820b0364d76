/*
 * Tests the fiscoractl commands by running them on a temporary program folder and then looking at
 * what they left behind. Commands go in by two routes: run() calls them in this process through
 * the fixture, while the RealProgram tests start the built binary with std::system and redirect
 * its streams to files. Results are checked against the exit code, the printed text and the
 * database itself, which RawDb opens beside the commands. Both routes find the keys through
 * FISCORA_KEY_DIR, which the test class sets in the environment and child processes inherit.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "client/ctl/ctl_commands.h"
#include "common/control_channel.h"
#include "common/unique_fd.h"
#include "tests/client/ctl/ctl_fixture.h"
#include "tests/client/store/store_fixture.h"

namespace fiscora::client::ctl {
namespace {

using store::test::RawDb;

using fixture::CtlResult;

// GoogleTest builds a new object of this class for each test, so each one starts with its own
// folder, and no setting, user or log row carries over.
class CtlTest : public ::testing::Test
{
protected:
    // The member dir is already constructed when this body runs, although it is declared last. The
    // final argument 1 overwrites the value an earlier test left, which would point into that
    // test's folder.
    CtlTest() { ::setenv("FISCORA_KEY_DIR", (dir / "keys").c_str(), 1); }

    CtlResult run(std::vector<std::string> args, const std::string& input = {})
    {
        return fixture::runInProcess(dir.path(), std::move(args), input);
    }

    // Everything a command could change: settings, users and the number of log rows.
    std::string storeState()
    {
        // The coalesce calls matter: in SQL, joining text with a null gives null, and group_concat
        // skips nulls, so a setting with only an int_value would drop out of the comparison. Log
        // rows are only counted, so a changed text in an existing row does not show here.
        RawDb raw(dir / "Fiscora.db");
        return raw.scalar("select group_concat(group_name || var_name || coalesce(str_value, '') || "
                          "coalesce(int_value, ''), '|') from settings")
               + raw.scalar("select group_concat(tax_number || username || password, '|') from nav_users")
               + raw.scalar("select count(*) from log");
    }

    fiscora::test::TempDir dir;
};

TEST_F(CtlTest, BadInputGetsAClearErrorAndChangesNothing)
{
    // One setting and one user are stored first, so that an overwritten or lost row would show in
    // the comparison, not only an added one. The three input lines are the password, the signing
    // key and the exchange key, in that order.
    ASSERT_EQ(run({"set", "SYSTEM", "WEB_SERVER_PORT", "8100"}).code, kExitOk);
    ASSERT_EQ(run({"user", "add", "12345678", "Alfa", "login"}, "pw\nsign\nexchange\n").code, kExitOk);
    const std::string before = storeState();

    // errorPart may be a view because the table fills it from string literals, which live as long
    // as the program.
    struct Case
    {
        std::vector<std::string> args;
        std::string input;
        std::string_view errorPart;
    };

    // Each row must fail for its own reason, which the message part pins down: 80a is no integer,
    // while 70000 is one but exceeds 65535. The byte 0xff never occurs in valid UTF-8, and " 3.0"
    // shows that a leading space is not trimmed away. In "a\n\nc\n" the empty second line counts
    // as a missing signing key, just as input that ends after the password does.
    const Case cases[] = {
        {{"get", "SYSTEM", "NO_SUCH_KEY"}, "", "ismeretlen beállítás: "},
        {{"set", "SYSTEM", "NO_SUCH_KEY", "1"}, "", "ismeretlen beállítás: "},
        {{"set", "USER", "POPUP_MESSAGE", "maybe"}, "", "hibás érték: "},
        {{"set", "SYSTEM", "WEB_SERVER_PORT", "80a"}, "", "egész szám kell"},
        {{"set", "SYSTEM", "WEB_SERVER_PORT", "70000"}, "", "TCP port kell (1 és 65535 között)"},
        {{"set", "SYSTEM", "SERVER_TIMEOUT", ""}, "", "egész szám kell"},
        {{"set", "USER", "XML_PATH", "bad\xff"}, "", "a szöveg nem érvényes UTF-8"},
        {{"set", "SYSTEM", "WEB_SERVER_PASSWORD", "on-the-command-line"},
         "",
         " titok: a szabványos bemeneten kell megadni, nem argumentumként"},
        {{"set", "SYSTEM", "DB_VERSION", "7"}, "", "a SYSTEM DB_VERSION értékét az adatbázis maga kezeli"},
        {{"set", "SYSTEM", "SERVER_URI"}, "", "használat: "},
        {{"set", "SYSTEM", "API_VERSION", "2.0"}, "", "1.0 vagy 3.0 kell"},
        {{"set", "SYSTEM", "API_VERSION", " 3.0"}, "", "1.0 vagy 3.0 kell"},
        {{"user", "add", "1234", "Beta", "login"}, "a\nb\nc\n", "az adószám 8 számjegyből áll: "},
        {{"user", "add", "87654321", "Beta", "login"}, "only-a-password\n", "aláírókulcs"},
        {{"user", "add", "87654321", "Beta", "login"}, "a\n\nc\n", "aláírókulcs"},
        {{"user", "frob"}, "", "ismeretlen user parancs: "},
        {{"frobnicate"}, "", "ismeretlen parancs: "},
        {{"--bogus", "get"}, "", "ismeretlen kapcsoló: "},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        // Names the command in a failure message; the checks below sit on the same lines for all
        // rows and would not tell them apart.
        SCOPED_TRACE(line);
        const CtlResult result = run(c.args, c.input);
        EXPECT_EQ(result.code, kExitUsage);
        EXPECT_NE(result.err.find(c.errorPart), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty());
    }
    // Compared once after the whole loop, so a failure here says that some refused command wrote
    // to the store, but not which one. A new log row is enough to fail it.
    EXPECT_EQ(storeState(), before);

    // A tax number that is registered already, and removing one that is not: failures, no change.
    const CtlResult again = run({"user", "add", "12345678", "Alfa", "login"}, "x\ny\nz\n");
    // These command lines are well formed and the input has its three lines, so the refusal comes
    // from what the store holds. That is why the code is kExitFailure and not kExitUsage.
    EXPECT_EQ(again.code, kExitFailure);
    EXPECT_NE(again.err.find(std::string("már van technikai felhasználó ezzel az adószámmal: ") + "12345678"),
              std::string::npos);
    EXPECT_EQ(run({"user", "remove", "99999999"}).code, kExitFailure);
}

TEST_F(CtlTest, SettingsInTheirOwnTypes)
{
    EXPECT_EQ(run({"get", "SYSTEM", "API_VERSION"}).out, "1.0\n"); // the interface version by default

    // shown is what get must print for the stored value, which can differ from the text given to
    // set.
    struct Case
    {
        std::string group, name, value, shown;
    };

    // Group and setting names are accepted in lower case too. Yes/no settings take "nem" or "1"
    // but are printed as "no" and "yes". API_VERSION goes to 3.0 and then back to 1.0, so the
    // second row proves a real change and not just the default.
    const Case cases[] = {
        {"SYSTEM", "SERVER_TIMEOUT", "12", "12"},
        {"user", "mark_warning", "nem", "no"},
        {"SYSTEM", "START_MINIMIZED", "1", "yes"},
        {"system", "api_version", "3.0", "3.0"},
        {"SYSTEM", "API_VERSION", "1.0", "1.0"},
        {"USER", "XML_PATH", "/srv/számlák", "/srv/számlák"},
        {"SYSTEM",
         "SERVER_URI",
         "https://api-test.onlineszamla.nav.gov.hu",
         "https://api-test.onlineszamla.nav.gov.hu"},
    };
    // Each set and get is a separate runCtl call, so the value shown by get has to survive the end
    // of the command that wrote it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run({"set", c.group, c.name, c.value}).code, kExitOk);
        const CtlResult got = run({"get", c.group, c.name});
        EXPECT_EQ(got.code, kExitOk);
        EXPECT_EQ(got.out, c.shown + "\n");
    }
    EXPECT_EQ(run({"get", "SYSTEM", "WEB_SERVER_PORT"}).out, "8000\n"); // default, not stored

    // A secret comes from standard input, is sealed in the store and never printed.
    EXPECT_EQ(run({"get", "SYSTEM", "WEB_SERVER_PASSWORD"}).out, std::string("(nincs beállítva)") + "\n");
    // A secret is read from standard input both when the value is left out, as here, and when it
    // is given as "-", as in the next command.
    EXPECT_EQ(run({"set", "SYSTEM", "WEB_SERVER_PASSWORD"}, "Status-Secret\n").code, kExitOk);
    EXPECT_EQ(run({"set", "SYSTEM", "WEB_QUERY_PASSWORD", "-"}, "Query-Secret\r\n").code, kExitOk);
    EXPECT_EQ(run({"get", "SYSTEM", "WEB_SERVER_PASSWORD"}).out, std::string("(beállítva)") + "\n");
    RawDb raw(dir / "Fiscora.db");
    // Both passwords must carry the prefix of a sealed value. The next query looks for the word
    // Secret, which is part of both plain texts, so either one stored openly would be counted.
    EXPECT_EQ(raw.scalar("select count(*) from settings where str_value like 'fscsec1:%'"), "2");
    EXPECT_EQ(raw.scalar("select count(*) from settings where str_value like '%Secret%'"), "0");
    // The value was given as "nem" for the name mark_warning; it is stored as the integer 0 under
    // the upper-case name.
    EXPECT_EQ(raw.scalar("select int_value from settings where var_name = 'MARK_WARNING'"), "0");
}

// A script that polls the client's state must not grow its log: the commands that only look
// open the store read-only and write nothing.
TEST_F(CtlTest, ReadingCommandsWriteNothing)
{
    ASSERT_EQ(run({"set", "SYSTEM", "WEB_SERVER_PASSWORD"}, "Status-Secret\n").code, kExitOk);
    ASSERT_EQ(run({"user", "add", "12345678", "Alfa", "login"}, "pw\nsign\nexchange\n").code, kExitOk);
    // Taken after the two writing commands, so the log rows they leave belong to the baseline.
    const std::string before = storeState();
    const std::vector<std::vector<std::string>> reading = {
        {"get", "SYSTEM", "WEB_SERVER_PORT"},
        {"get", "SYSTEM", "WEB_SERVER_PASSWORD"},
        {"log"},
        {"log", "--limit", "2"},
        {"invoices"},
        {"user", "list"},
    };
    // Six commands in three rounds make 18 runs, so even one log row per opening would change the
    // count. Repeating them also catches a command that writes only on a later run.
    for (int round = 0; round < 3; ++round) {
        for (const auto& args : reading) {
            SCOPED_TRACE(args[0]);
            const CtlResult got = run(args);
            EXPECT_EQ(got.code, kExitOk) << got.err;
        }
    }
    EXPECT_EQ(storeState(), before);

    // A secret sealed on another machine is set, but this machine cannot open it.
    {
        // The inner block ends this connection before the next command opens the store.
        RawDb raw(dir / "Fiscora.db");
        // SQL substr counts from 1 and the prefix fscsec1: has eight characters, so
        // substr(str_value, 9, 8) keeps the first eight characters after it. Everything behind
        // them is replaced, which leaves a value that still looks sealed but cannot be opened with
        // the key of this folder.
        raw.exec("update settings set str_value = 'fscsec1:' || substr(str_value, 9, 8) || "
                 "'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' where var_name = 'WEB_SERVER_PASSWORD'");
    }
    EXPECT_EQ(run({"get", "SYSTEM", "WEB_SERVER_PASSWORD"}).out,
              std::string("(beállítva, de egy másik gép kulcsával lezárva: itt nem nyitható meg)") + "\n");
    // This password was never set in this test, so the answer must differ from the one for a
    // secret that is present but cannot be opened.
    EXPECT_EQ(run({"get", "SYSTEM", "WEB_QUERY_PASSWORD"}).out, std::string("(nincs beállítva)") + "\n");

    // A folder without a store gets it once, as with any other command; from then on nothing.
    for (const char* name : {"Fiscora.db", "Fiscora.db-wal", "Fiscora.db-shm"})
        std::filesystem::remove(dir / name);
    // The -wal and -shm files went together with the database, because SQLite would otherwise find
    // the leftovers of the old file beside the new one. The first run creates the store and may
    // write; the state is recorded only afterwards and must then stay the same.
    EXPECT_EQ(run({"invoices"}).code, kExitOk);
    const std::string created = storeState();
    EXPECT_EQ(run({"invoices"}).code, kExitOk);
    EXPECT_EQ(storeState(), created);
}

/// `sh -c` with the output captured.
std::string shell(const std::string& command)
{
    // Only standard output is collected, and the exit status is dropped. A command that fails
    // therefore shows up as missing text in the caller's comparison.
    std::string out;
    // The deleter calls pclose on return, which also waits for the child. If popen fails the
    // pointer is null, the loop does not run and the result is empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    char buffer[4096];
    // fgets takes at most 4095 characters at a time; a longer line arrives in pieces, which are
    // joined in order.
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
        out += buffer;
    return out;
}

// The archives of the tray menu and the log viewer, and the deletion of the settings dialog,
// reached without a desktop; each leaves its log rows.
TEST_F(CtlTest, ExportsAndClearingWithoutADesktop)
{
    ASSERT_EQ(run({"user", "add", "12345678", "Alfa", "login"}, "pw\nsign\nexchange\n").code, kExitOk);
    fiscora::test::writeFile(dir / "Fiscora.ini", "[SOFTWARE]\r\nID=X\r\n[STATUS_FILE]\r\nDBF=1\r\n");
    {
        RawDb raw(dir / "Fiscora.db");
        // Two invoices that differ in query_status: R/1 is ABORTED and D-2 is DONE. Only the first
        // may appear in the archive of wrong invoices.
        raw.exec(
            "insert into files (filename, command, file, hash, tax_number, invoice_number, query_status, "
            "transaction_id) values ('a', 'C', '<a/>', '1', '12345678', 'R/1', 'ABORTED', 'T1'), "
            "('b', 'C', '<b/>', '2', '12345678', 'D-2', 'DONE', 'T2')");
    }
    const std::string wrongZip = (dir / "hibas.zip").string();
    const CtlResult wrong = run({"export", "wrong", wrongZip});
    ASSERT_EQ(wrong.code, kExitOk) << wrong.err;
    // unzip -Z1 prints just the entry names, one per line. The single quotes keep the path one
    // word for the shell.
    const std::string entries = shell("unzip -Z1 '" + wrongZip + "'");
    // The slash of R/1 becomes a hyphen in the entry names, where it would otherwise read as a
    // folder. No entry for D-2 may be listed.
    EXPECT_EQ(entries,
              "12345678_R-1_Invoice.xml\n12345678_R-1_ManageInvoice_Request.xml\n"
              "12345678_R-1_ManageInvoice_Respond.xml\n12345678_R-1_QueryInvoice_Respond.xml\n"
              "Invoices_transaction_id.csv\n");
    const std::string logZip = (dir / "naplo.zip").string();
    ASSERT_EQ(run({"export", "log", logZip}).code, kExitOk);
    // The log archive is made after the first export, so it must already contain the row which
    // that export left. unzip -p writes the contents to the pipe without creating files.
    EXPECT_NE(shell("unzip -p '" + logZip + "'").find("Save wrong invoices: " + wrongZip), std::string::npos);
    EXPECT_EQ(run({"export", "other", logZip}).code, kExitUsage);

    // Deleting needs the confirmation on the command line.
    const CtlResult unconfirmed = run({"invoices", "clear"});
    EXPECT_EQ(unconfirmed.code, kExitUsage);
    EXPECT_NE(unconfirmed.err.find("invoices clear --yes"), std::string::npos);
    // This connection stays open across the clearing below, so the same query shows two rows
    // before it and none after.
    RawDb raw(dir / "Fiscora.db");
    EXPECT_EQ(raw.scalar("select count(*) from files"), "2");
    // A 13-byte placeholder; the size check further down can only pass if the clearing replaces
    // it.
    fiscora::test::writeFile(dir / "FISCORA.DBF", "earlier table");
    ASSERT_EQ(run({"invoices", "clear", "--yes"}).code, kExitOk);
    EXPECT_EQ(raw.scalar("select count(*) from files"), "0");
    EXPECT_EQ(std::filesystem::file_size(dir / "FISCORA.DBF"), 322u); // the empty table
    // file_size throws when the file is absent, so this line also checks that the memo file
    // exists.
    EXPECT_EQ(std::filesystem::file_size(dir / "FISCORA.DBT"), 513u);
    // The filter leaves out rows of other modules. The refused "export other" and the unconfirmed
    // clearing must not appear, so exactly three rows remain, in the order of the commands that
    // succeeded.
    EXPECT_EQ(raw.scalar("select group_concat(module || '/' || function || '/' || description, ';') from log "
                         "where module in ('CTL', 'DM')"),
              "CTL/EXPORT/Save wrong invoices: " + wrongZip + ";CTL/EXPORT/Save log: " + logZip
                  + ";DM/DELETE/Delete all invoices");
}

TEST_F(CtlTest, TechnicalUsersAreListedWithoutSecrets)
{
    // This input ends its lines with CR LF, while the second user's has plain LF and no line end
    // after the last value. Both forms must give clean values.
    ASSERT_EQ(run({"user", "add", "12345678", "Árvíztűrő Kft", "login-a"}, "Pw-1\r\nSign-1\r\nEx-1\r\n").code,
              kExitOk);
    ASSERT_EQ(run({"user", "add", "87654321", "Beta Bt", "login-b"}, "Pw-2\nSign-2\nEx-2").code, kExitOk);
    const CtlResult list = run({"user", "list"});
    EXPECT_EQ(list.code, kExitOk);
    EXPECT_EQ(list.out, "12345678\tÁrvíztűrő Kft\tlogin-a\n87654321\tBeta Bt\tlogin-b\n");

    // The data module loads the values exactly as given (line ends removed).
    fiscora::test::RecordingUserPort port;
    // The data module gets the same key folder that the commands found through FISCORA_KEY_DIR;
    // with other keys it could not open the sealed values. The port is declared first and so
    // outlives the module.
    store::TdmMain dm(dir.path(), port, dir / "keys");
    ASSERT_TRUE(dm.OpenDatabase());
    store::TechnicalUserList users;
    ASSERT_TRUE(dm.LoadTechnicalUsers(users));
    // An ASSERT, because the lines below index both elements and must not run on a shorter list.
    ASSERT_EQ(users.size(), 2u);
    // A carriage return left over from the CR LF input would make this comparison fail.
    EXPECT_EQ(users[0].password, "Pw-1");
    EXPECT_EQ(users[0].xmlKey, "Sign-1");
    EXPECT_EQ(users[1].xmlPublicKey, "Ex-2");
    // Closed before the next commands change the same store.
    dm.CloseDatabase();

    EXPECT_EQ(run({"user", "remove", "12345678"}).code, kExitOk);
    EXPECT_EQ(run({"user", "list"}).out, "87654321\tBeta Bt\tlogin-b\n");
}

// The real program, as an administrator runs it: secrets through a pipe, then the log after
// someone edited a row in the file.
TEST_F(CtlTest, RealProgramKeepsSecretsOutOfTheFileAndMarksEditedLogRows)
{
    // The macro must expand to a string literal, since it is joined with the path by placing the
    // two side by side.
    const std::string program = FISCORA_BINARY_DIR "/bin/fiscoractl";
    // Inside this test the lambda hides the free function of the same name. It sends the three
    // streams through files in the test folder, so that standard output and standard error can be
    // checked apart.
    const auto shell = [&](const std::string& args, const std::string& input) {
        // Written even for empty input, so the program reads an empty file and never waits on a
        // terminal.
        fiscora::test::writeFile(dir / "in.txt", input);
        const std::string command = "'" + program + "' --dir '" + dir.path().string() + "' " + args + " < '"
                                    + (dir / "in.txt").string() + "' > '" + (dir / "out.txt").string()
                                    + "' 2> '" + (dir / "err.txt").string() + "'";
        const int status = std::system(command.c_str());
        // std::system returns a wait status, not the exit code itself. A program ended by a signal
        // gives -1, which no normal exit can produce, as those lie between 0 and 255.
        return CtlResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                         fiscora::test::readFile(dir / "out.txt"),
                         fiscora::test::readFile(dir / "err.txt")};
    };

    EXPECT_EQ(
        shell("user add 12345678 'Alfa Kft' alfa-login", "Secret-Pw-77\nSecret-Sign-88\nSecret-Ex-99\n").code,
        kExitOk);
    std::string bytes;
    // Recent changes may still sit in the write-ahead log and not in the main file, so both are
    // searched. The -wal file can be gone once the last connection has closed, hence the check
    // that it exists.
    for (const char* suffix : {"Fiscora.db", "Fiscora.db-wal"}) {
        if (std::filesystem::exists(dir / suffix))
            bytes += fiscora::test::readFile(dir / suffix);
    }
    for (const char* secret : {"Secret-Pw-77", "Secret-Sign-88", "Secret-Ex-99"})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    // The login name is stored as plain text. Finding it proves that the searched bytes really
    // hold the new user, so the missing secrets are not the result of reading an empty file.
    EXPECT_NE(bytes.find("alfa-login"), std::string::npos);

    const CtlResult list = shell("user list", "");
    EXPECT_EQ(list.out, "12345678\tAlfa Kft\talfa-login\n");
    EXPECT_EQ(list.out.find("Secret"), std::string::npos);

    const CtlResult bad = shell("set SYSTEM NO_SUCH_KEY 1", "");
    EXPECT_EQ(bad.code, kExitUsage);
    EXPECT_NE(bad.err.find(std::string("ismeretlen beállítás: ") + "SYSTEM NO_SUCH_KEY"), std::string::npos);

    // Changes the text behind the program's back and leaves the row's check value as it was, so
    // the two no longer match. The temporary connection ends with this statement, before the log
    // command runs.
    RawDb(dir / "Fiscora.db")
        .exec("update log set description = 'Add new user: 99999999' where function = 'NAV_USER'");
    const CtlResult log = shell("log", "");
    EXPECT_EQ(log.code, kExitOk);
    std::istringstream lines(log.out);
    std::string line;
    int marked = 0;
    int rows = 0;
    while (std::getline(lines, line)) {
        // Log rows are recognised by their tab-separated fields; lines without a tab, such as the
        // closing summary, are not counted.
        if (line.find('\t') == std::string::npos)
            continue;
        ++rows;
        // The line holds at least a tab here, so its first character exists.
        if (line[0] == '!') {
            ++marked;
            EXPECT_NE(line.find("Add new user: 99999999"), std::string::npos) << line;
        }
    }
    EXPECT_GE(rows, 2); // the openings of the writing commands and the user row
    // Exactly one: an unmarked edit gives 0, and a mark on an untouched row gives more.
    EXPECT_EQ(marked, 1);
    EXPECT_NE(log.out.find(std::string(" sor, ebből ") + "1"
                           + std::string(" ellenőrző értéke nem egyezik (jelölés: !)")),
              std::string::npos);
}

// The real program refuses bad command lines with one Hungarian line on the standard error,
// "fiscoractl: " and the reason, keeps its exit codes and prints nothing on the standard output;
// no English word of the house is left on that line (the help that may follow stays syntax).
// A client busy with a message box: its channel takes connections, but nobody serves them.
UniqueFd listenWithoutServing(const std::filesystem::path& socketPath)
{
    // Nobody calls accept on this socket. The kernel still completes connections into the queue,
    // so a caller connects successfully and then waits for an answer that does not come.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy adds no terminating zero. The structure was zeroed above and the last byte is left
    // alone, so the path stays terminated; a longer path would be cut.
    socketPath.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
    std::filesystem::create_directories(socketPath.parent_path());
    // ADD_FAILURE records the problem and goes on, because the ASSERT macros return without a
    // value and cannot be used in a function that returns one.
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(fd.get(), 4) != 0)
        ADD_FAILURE() << "cannot listen on " << socketPath;
    return fd;
}

TEST_F(CtlTest, SendTellsABusyClientFromOneThatDoesNotRun)
{
    ::setenv("FISCORA_RUNTIME_DIR", (dir / "run").c_str(), 1);
    // With the runtime folder inside the test folder, send cannot reach a client that is really
    // running on this machine.
    std::filesystem::create_directories(dir / "run");
    ::chmod((dir / "run").c_str(), 0700);
    // Must come before the socket is created: with nothing at the socket path, the client counts
    // as not running.
    CtlResult result = run({"send", "1125"});
    EXPECT_EQ(result.code, kExitFailure);
    EXPECT_NE(result.err.find("a kliens nem fut\n"), std::string::npos) << result.err;

    // The path is computed while FISCORA_RUNTIME_DIR is set, so it lies in the test's runtime
    // folder. The named variable keeps the socket listening until the test ends; a discarded
    // result would close it at once.
    const UniqueFd busy = listenWithoutServing(controlSocketPath(control::kClientWindowClass));
    result = run({"send", "1125"});
    // Both situations end with the same exit code, so only the message tells them apart.
    EXPECT_EQ(result.code, kExitFailure);
    EXPECT_NE(
        result.err.find("a kliens fut, de nem válaszolt (talán egy üzenetablak vár válaszra az asztalon)"),
        std::string::npos)
        << result.err;
    ::unsetenv("FISCORA_RUNTIME_DIR");
}

TEST_F(CtlTest, RealProgramRefusesInHungarian)
{
    const std::string program = FISCORA_BINARY_DIR "/bin/fiscoractl";
    ASSERT_EQ(run({"set", "SYSTEM", "WEB_SERVER_PORT", "8100"}).code, kExitOk); // the store exists

    // args is the complete shell text after the program name, including --dir, because one row
    // needs a folder that does not exist.
    struct Case
    {
        std::string args;
        int exitCode;
        std::string_view says;
    };

    const std::string folder = "--dir '" + dir.path().string() + "' ";
    // kExitUsage stands for a command line or input that is wrong in itself, kExitFailure for a
    // proper request that cannot be met. For example, "show 0" is refused as bad usage, while
    // "show 999" is a valid number with no such row.
    const Case cases[] = {
        {folder + "--bogus get", kExitUsage, "ismeretlen kapcsoló: "},
        {folder + "frobnicate", kExitUsage, "ismeretlen parancs: "},
        {"--dir '" + (dir / "absent").string() + "' get SYSTEM SERVER_URI",
         kExitFailure,
         "nincs ilyen mappa: "},
        {folder + "get SYSTEM NO_SUCH_KEY", kExitUsage, "ismeretlen beállítás: "},
        {folder + "set SYSTEM WEB_SERVER_PORT 70000", kExitUsage, "hibás érték: "},
        {folder + "set USER POPUP_MESSAGE talán", kExitUsage, "hibás érték: "},
        {folder + "set SYSTEM WEB_SERVER_PASSWORD secret", kExitUsage, "WEB_SERVER_PASSWORD"},
        {folder + "user add 1234 Alfa login", kExitUsage, "az adószám 8 számjegyből áll: "},
        {folder + "user add 12345678 Alfa login", kExitUsage, "hiányzik a szabványos bemenetről: "},
        {folder + "user remove 99999999", kExitFailure, "nincs technikai felhasználó ezzel az adószámmal: "},
        {folder + "user frob", kExitUsage, "ismeretlen user parancs: "},
        {folder + "send abc", kExitUsage, "nem üzenetszám: "},
        {folder + "show 0", kExitUsage, "használat: "},
        {folder + "show 999", kExitFailure, "nincs ilyen számú számlasor: "},
        {folder + "invoices clear",
         kExitUsage,
         "az invoices clear minden tárolt számlát töröl, és nem vonható vissza; megerősítés: invoices clear "
         "--yes"},
        {folder + "export other x.zip", kExitUsage, "használat: "},
        {folder + "log --limit 0", kExitUsage, "a --limit után pozitív egész szám kell"},
        {folder + "status now", kExitUsage, "használat: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // With /dev/null as input, a command that wants secrets meets the end of input at once and
        // does not wait. This is what the row for user 12345678 relies on.
        const std::string command = "'" + program + "' " + c.args + " < /dev/null > '"
                                    + (dir / "out.txt").string() + "' 2> '" + (dir / "err.txt").string()
                                    + "'";
        const int status = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.exitCode);
        EXPECT_EQ(fiscora::test::readFile(dir / "out.txt"), "");
        const std::string err = fiscora::test::readFile(dir / "err.txt");
        // Without a line break find returns npos, and substr then takes the whole text.
        const std::string line = err.substr(0, err.find('\n'));
        // rfind with position 0 can only match at the very start, so this tests the prefix.
        EXPECT_EQ(line.rfind(std::string("fiscoractl: "), 0), 0u) << err;
        EXPECT_NE(line.find(c.says), std::string::npos) << err;
        // Nothing English on the whole standard error, the help after a wrong command included.
        for (const char* english :
             {"unknown", "cannot", "usage", "not ", "no such", "missing", "must", "the "})
            EXPECT_EQ(err.find(english), std::string::npos) << english << " in: " << err;
    }
}

} // namespace
} // namespace fiscora::client::ctl
