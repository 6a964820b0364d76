// The FiscoraServer program from outside: the administration commands on FiscoraServer.ini
// (secrets from standard input only), and the headless start-up refusing to run without a
// prepared export.
#include <cstdlib>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/control_channel.h"
#include "server/ui/server_runtime.h"
#include "server/ui/server_texts.h"
#include "tests/server/registry/sample_erp_database.h"
#include "tests/server/ui/program_process.h"
#include "tests/support/temp_dir.h"

namespace fiscora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ServerProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("FISCORA_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
        ::setenv("FISCORA_KEY_DIR", (m_dir / "keys").c_str(), 1);
        fs::create_directories(m_program);
        fs::copy_file(fs::path(FISCORA_BINARY_DIR) / "bin" / "FiscoraServer", m_server);
    }

    // The variables belong to the whole test process, so they are removed here, which also happens
    // after a failed ASSERT, before another test could inherit them.
    void TearDown() override
    {
        ::unsetenv("FISCORA_RUNTIME_DIR");
        ::unsetenv("FISCORA_KEY_DIR");
    }

    // Runs one command to its end. The program's path goes in front because runProgram takes the
    // executable as the first element. An empty input means the child finds no line on its
    // standard input.
    test::ProgramResult server(std::vector<std::string> args, const std::string& input = {}) const
    {
        args.insert(args.begin(), m_server.string());
        return test::runProgram(args, input);
    }

    // Read anew from disk at each call, so a text kept from before a command can be compared with
    // the one after it.
    std::string iniText() const { return test::readFile(m_program / "FiscoraServer.ini"); }

    // Declared first because the two paths below are initialized from it, and members are
    // initialized in declaration order.
    test::TempDir m_dir;
    fs::path m_program = m_dir / "program";
    fs::path m_server = m_program / "FiscoraServer";
};

// Adds three databases, removes the middle one, then changes the parameters, with each step
// relying on what the previous commands stored.
TEST_F(ServerProgramTest, DatabasesAreAdministeredFromTheCommandLineWithPasswordsFromStandardInput)
{
    test::SampleErpOptions options;
    // The sample database needs no invoices, as only its recognition is checked here.
    options.invoices = 0;
    test::createSampleErpDatabase(m_dir / "erp.fdb", options);
    const std::string erp = (m_dir / "erp.fdb").string();

    // The empty argument is the server name, which is why the expected row has nothing before the
    // colon in "1\t:" and the path.
    auto result = server({"--headless", "--add-database", "", erp, "SYSDBA"}, "Secret-Pw-1\n");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("1\t:" + erp + "\tLedgora\t4.11\t" + std::string("kész") + "\t-"),
              std::string::npos)
        << result.output;
    // This file was never created. The database is accepted all the same, with exit code 0, and
    // its row carries the reason, that the database file is not found, in place of a ready state.
    result = server({"--add-database", "", (m_dir / "other.fdb").string(), "SYSDBA"}, "Secret-Pw-2\n");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("\tIsmeretlen\t-\t" + std::string("az adatbázisfájl nem található") + "\t-"),
              std::string::npos)
        << result.output;
    result = server({"--add-database", "", (m_dir / "third.fdb").string(), "SYSDBA"}, "Secret-Pw-3\n");
    ASSERT_EQ(result.exitCode, 0) << result.output;

    // The passwords are sealed; the file is its owner's only.
    const std::string ini = iniText();
    for (const char* secret : {"Secret-Pw-1", "Secret-Pw-2", "Secret-Pw-3"})
        EXPECT_EQ(ini.find(secret), std::string::npos) << ini;
    // Sections are numbered with two digits, so the third database is DATABASE-03.
    EXPECT_NE(ini.find("[DATABASE-03]"), std::string::npos);

    struct stat info
    {};

    ASSERT_EQ(::stat((m_program / "FiscoraServer.ini").c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Removing number 2 moves the later ones up: third.fdb, added as 3, must now be listed as 2,
    // and the section DATABASE-03 must be gone from the file.
    result = server({"--remove-database", "2"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    result = server({"--list-databases"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find("1\t:" + erp), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("2\t:" + (m_dir / "third.fdb").string()), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("other.fdb"), std::string::npos) << result.output;
    EXPECT_EQ(iniText().find("[DATABASE-03]"), std::string::npos);

    // Parameters are checked before they are stored.
    fs::create_directories(m_dir / "drop");
    EXPECT_EQ(server({"--set-xml-path", (m_dir / "drop").string()}).exitCode, 0);
    EXPECT_EQ(server({"--set-xml-path", (m_dir / "absent").string()}).exitCode, 2);
    // The accepted period runs from 5 to 60 seconds, so 10 is stored while 3 and 61 fall outside
    // on either side.
    EXPECT_EQ(server({"--set-search-period", "10"}).exitCode, 0);
    EXPECT_EQ(server({"--set-search-period", "3"}).exitCode, 2);
    EXPECT_EQ(server({"--set-search-period", "61"}).exitCode, 2);
    result = server({"--list-databases"});
    // The listing shows the last accepted values, which proves that the refused folder and periods
    // after them did not overwrite anything.
    EXPECT_NE(result.output.find("XMLPath=" + (m_dir / "drop").string() + "\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("SearchPeriod=10\n"), std::string::npos) << result.output;

    // Bad command lines change nothing.
    const std::string before = iniText();
    EXPECT_EQ(server({"--remove-database", "7"}).exitCode, 2);
    EXPECT_EQ(server({"--add-database", "srv", "/x.fdb"}).exitCode, 2);
    EXPECT_EQ(server({"--add-database", "srv", "/x.fdb", "SYSDBA"}).exitCode, 2); // no password line
    EXPECT_EQ(server({"--bogus"}).exitCode, 2);
    EXPECT_EQ(server({"/start", "--bogus"}).exitCode, 2); // an unknown argument, even beside a switch
    EXPECT_EQ(iniText(), before);
}

// Each database has its own cases of the VAT keys M, EM and AHK; the listing shows them under it.
TEST_F(ServerProgramTest, VatCasesAreSetAndResetPerDatabaseAndListed)
{
    // Neither file is created, because VAT cases can be set for a listed database whose file does
    // not exist.
    const std::string first = (m_dir / "first.fdb").string();
    const std::string second = (m_dir / "second.fdb").string();
    ASSERT_EQ(server({"--add-database", "", first, "SYSDBA"}, "pw\n").exitCode, 0);
    ASSERT_EQ(server({"--add-database", "", second, "SYSDBA"}, "pw\n").exitCode, 0);

    // Key and code are given in lower case and must come back as M=AAM; the reason is kept as
    // typed.
    auto result = server({"--set-vat-case", "2", "m", "aam", "alanyi adómentes, 6. §"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    result = server({"--headless", "--set-vat-case", "2", "AHK", "HO"}); // the code's standard reason
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string em = "EM=KBAET \"Közösségen belüli adómentes termékértékesítés\"";
    // EM is never set in this test, so the same text is expected in the default line and in the
    // changed one.
    const std::string defaults =
        "\tÁFA-esetek: M=TAM \"tárgyi adómentes\"; " + em + "; AHK=ATK \"ÁFA tv. hatályán kívüli\"\n";
    const std::string own = "\tÁFA-esetek: M=AAM \"alanyi adómentes, 6. §\"; " + em
                            + "; AHK=HO \"Harmadik országban teljesített ügylet\"\n";
    result = server({"--list-databases"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("1\t:" + first), std::string::npos) << result.output;
    // The searched text spans lines on purpose: the end of the first row, its VAT line, then the
    // start of the second row. This pins the defaults to database 1, so a change made to database
    // 2 cannot leak unnoticed.
    EXPECT_NE(result.output.find("\t-\n" + defaults + "2\t:" + second), std::string::npos) << result.output;
    // The same for the last database, whose VAT line is followed directly by the totals line.
    EXPECT_NE(result.output.find("\t-\n" + own + "Adatbázisok: 2 / 0"), std::string::npos) << result.output;

    // A refusal, here a database that is not listed, changes nothing.
    const std::string before = iniText();
    // Two databases are listed and numbering starts at 1, so 3 and 0 are the nearest numbers
    // outside the range.
    EXPECT_EQ(server({"--set-vat-case", "3", "M", "AAM"}).exitCode, 2);
    EXPECT_EQ(server({"--reset-vat-case", "0"}).exitCode, 2);
    EXPECT_EQ(iniText(), before);

    // Back to the defaults: one key, then every key.
    result = server({"--reset-vat-case", "2", "ahk"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Only AHK returns to its default ATK; the M case set earlier must survive a reset that names
    // another key.
    EXPECT_NE(result.output.find("M=AAM \"alanyi adómentes, 6. §\"; " + em + "; AHK=ATK"), std::string::npos)
        << result.output;
    result = server({"--reset-vat-case", "2"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("\t-\n" + defaults + "Adatbázisok: 2 / 0"), std::string::npos)
        << result.output;
    // Defaults are not written out: after a full reset no VAT entry remains in the file.
    EXPECT_EQ(iniText().find("Vat"), std::string::npos) << iniText();

    // A value typed into the file that cannot be used is named; its default stands.
    test::writeFile(m_program / "FiscoraServer.ini", iniText() + "VatCaseEM=KBA\r\n");
    result = server({"--list-databases"});
    EXPECT_NE(result.output.find("FiscoraServer: DATABASE-02 VatCaseEM: ismeretlen esetkód: KBA ("),
              std::string::npos)
        << result.output;
    // The bad value does not stop the listing: the second database still gets its row, with the
    // default EM case below it.
    EXPECT_NE(result.output.find(second + "\tIsmeretlen\t-\tismeretlen\t-\n" + defaults), std::string::npos)
        << result.output;
}

TEST_F(ServerProgramTest, StartAtLogonIsSwitchedFromTheCommandLine)
{
    ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    // The entry is looked for under XDG_CONFIG_HOME, which points into the test's folder, so the
    // autostart folder of the user running the tests stays untouched.
    const fs::path entry = m_dir / "config" / "autostart" / "FiscoraServer.desktop";
    auto result = server({"--headless", "--start-at-logon", "on"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("StartAtLogon=on"), std::string::npos) << result.output;
    // The entry must start this very copy by its full path, with no further arguments on the line.
    EXPECT_NE(test::readFile(entry).find("Exec=" + m_server.string() + "\n"), std::string::npos);
    // Without a value the command reports the current state, here read by a new process.
    EXPECT_NE(server({"--start-at-logon"}).output.find("StartAtLogon=on"), std::string::npos);

    // A refused value must leave the existing entry in place.
    EXPECT_EQ(server({"--start-at-logon", "maybe"}).exitCode, 2);
    EXPECT_TRUE(fs::exists(entry));
    // The value is accepted in capitals too, and switching off deletes the entry file.
    result = server({"--headless", "--start-at-logon", "OFF"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("StartAtLogon=off"), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(entry));
    ::unsetenv("XDG_CONFIG_HOME");
}

// Each refusal names its reason in Hungarian on a line of the standard error that begins with the
// program's name, and keeps its exit code; no English word of the house is left on that line.
TEST_F(ServerProgramTest, RefusalsAreHungarianLinesOnStandardError)
{
    ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);

    // One refused command: its arguments and standard input, the exit code expected, and the start
    // of the message after the program's name. The view is safe to store because the table fills
    // it from string literals.
    struct Case
    {
        std::vector<std::string> args;
        std::string input;
        int exitCode;
        std::string_view says;
    };

    // No database is added in this test, so the order of the checks shows: with number 1 an
    // unknown key, an unknown code or a bad reason is reported first, and only the valid pair EM
    // and KBAUK gets as far as the missing database. The reason of 201 characters is one over the
    // limit of 200.
    const Case cases[] = {
        {{"--bogus"}, "", 2, "ismeretlen argumentum: "},
        {{"--headless", "--frobnicate"}, "", 2, "ismeretlen argumentum: "},
        {{"--remove-database", "7"}, "", 2, "nincs ilyen számú adatbázis: "},
        {{"--add-database", "srv", "/x.fdb"}, "", 2, "használat: "},
        {{"--add-database", "srv", "/x.fdb", "SYSDBA"},
         "",
         2,
         "a jelszót a szabványos bemenet egy sorában kell megadni"},
        {{"--set-xml-path", (m_dir / "absent").string()}, "", 2, "nincs ilyen mappa: "},
        {{"--set-search-period", "61"}, "", 2, "a keresési időköz 5 és 60 másodperc közötti lehet, nem "},
        {{"--start-at-logon", "maybe"}, "", 2, "a --start-at-logon értéke on vagy off lehet, nem "},
        {{"--set-vat-case", "1", "X", "AAM"}, "", 2, "ismeretlen ÁFA-kulcs: X (M, EM vagy AHK lehet)"},
        {{"--set-vat-case", "1", "M", "XYZ"}, "", 2, "ismeretlen esetkód: XYZ (adómentes: AAM, TAM, "},
        {{"--set-vat-case", "1", "M", "AAM", " "}, "", 2, "az indoklás nem lehet üres"},
        {{"--set-vat-case", "1", "M", "AAM", std::string(201, 'x')},
         "",
         2,
         "az indoklás legfeljebb 200 karakter lehet, ez 201 karakter"},
        {{"--set-vat-case", "1", "EM", "KBAUK"}, "", 2, "nincs ilyen számú adatbázis: 1"},
        {{"--reset-vat-case", "1", "Q"}, "", 2, "ismeretlen ÁFA-kulcs: Q"},
        {{"--list-cadastra", "/srv/registry.fdb", "SYSDBA"},
         "",
         1,
         "a jelszót a szabványos bemenet egy sorában kell megadni"},
        {{"--headless", "start"},
         "",
         1,
         "nem sikerült előkészíteni az exportot, ezért az exportfolyamat nem indul el."},
    };
    const fs::path errFile = m_dir / "stderr.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        // The shell takes the first argument after the script as $0, here the error file, and the
        // rest as "$@", the server with its arguments. Because of exec the server replaces the
        // shell, so the exit code is its own. The redirection truncates the file, so each case
        // reads only its own errors.
        std::vector<std::string> argv = {
            "/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", errFile.string(), m_server.string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const test::ProgramResult result = test::runProgram(argv, c.input);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        // The added newline lets the search below demand the start of a line and still match the
        // very first one.
        const std::string err = "\n" + test::readFile(errFile);
        const auto at = err.find("\n" + std::string("FiscoraServer: ") + std::string(c.says));
        ASSERT_NE(at, std::string::npos) << err;
        // Nothing English on the whole standard error, the help after a wrong argument included.
        for (const char* english : {"unknown", "cannot", "usage", "not ", "no such", "does", "must", "the "})
            EXPECT_EQ(err.find(english), std::string::npos) << english << " in: " << err;
    }
    ::unsetenv("XDG_CONFIG_HOME");
}

// A headless start beside a running server has no window to bring forward: it says why it ends
// (with status 0, as the manual states: the export runs, in the other instance).
TEST_F(ServerProgramTest, AHeadlessStartBesideARunningServerSaysWhyItEnds)
{
    // This process plays the running server by holding the lock under the server's own instance
    // name. The variable has to stay in scope until the child has ended.
    const auto running = SingleInstanceLock::tryAcquire(server::shell::kSingleInstanceName);
    ASSERT_TRUE(running.has_value());
    const fs::path errFile = m_dir / "stderr.txt";
    const test::ProgramResult result = test::runProgram({"/bin/sh",
                                                         "-c",
                                                         "exec \"$@\" 2>\"$0\"",
                                                         errFile.string(),
                                                         m_server.string(),
                                                         "--headless",
                                                         "start"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Compared with the program's own text constants, so a rewording there needs no change here.
    EXPECT_NE(test::readFile(errFile).find(std::string(server::shell::text::kProgram)
                                           + std::string(server::shell::text::kSecondInstance)),
              std::string::npos)
        << test::readFile(errFile);
}

// Goes through the two obstacles in the order they are reported: first the missing XML path, then,
// once that is set, the lack of a database to export.
TEST_F(ServerProgramTest, HeadlessStartWithoutAPreparedExportEndsWithItsReason)
{
    // No database enabled and no drop folder: the cycle cannot start.
    auto result = server({"--headless", "START"});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find(std::string("Az XML útvonal (XMLPath) nincs beállítva vagy nem létezik: ")),
              std::string::npos)
        << result.output;

    fs::create_directories(m_dir / "drop");
    // Has to succeed, or the next start would stop at the path again and never reach the database
    // check.
    ASSERT_EQ(server({"--set-xml-path", (m_dir / "drop").string()}).exitCode, 0);
    result = server({"--headless", "/start"});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find(std::string("Nincs exportálható adatbázis.")), std::string::npos)
        << result.output;
    EXPECT_FALSE(fs::exists(m_program / "Fiscora.ini")); // nothing was prepared
}

} // namespace
} // namespace fiscora
