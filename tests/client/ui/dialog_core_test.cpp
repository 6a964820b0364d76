// What the dialogs do without their windows, over a real store and navsim: user checks, the
// communication test, the XML viewer's documents and archive, the start-with-the-system entry.
#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

#include "client/nav/trace_file.h"
#include "client/store/settings_keys.h"
#include "client/ui/about_info.h"
#include "client/ui/autostart_entry.h"
#include "client/ui/communication_test.h"
#include "client/ui/invoice_documents.h"
#include "client/ui/settings_form.h"
#include "client/ui/user_check.h"
#include "common/sha512.h"
#include "common/text_codec.h"
#include "tests/client/ui/dialog_fixture.h"
#include "tests/support/process.h"

namespace fiscora::client::ui {
namespace {

using test::DialogEnv;

// Collects the protocol as the dialog's list would hold it.
struct ListProtocol : CommTestProtocol
{
    std::vector<std::string> lines;
    // Runs inside appendLine(), so while an attempt has been announced but has no result yet. A
    // test can use it to act in the middle of a run.
    std::function<void()> onAttemptLine;

    // The trailing space marks an attempt line still waiting for its result. The line is stored
    // before the hook runs, so the hook already finds it in the list.
    void appendLine(const std::string& line) override
    {
        lines.push_back(line);
        if (onAttemptLine && line.ends_with(" - Token lekérése "))
            onAttemptLine();
    }

    // Replaces the waiting line instead of adding one, so an attempt takes up a single line. There
    // must be a line already, as back() on an empty vector is undefined.
    void completeLastLine(const std::string& line) override { lines.back() = line; }

    // Searches anywhere in the line, so waiting, timed and failed attempts are all returned, in
    // the order they were listed.
    std::vector<std::string> attemptLines() const
    {
        std::vector<std::string> attempts;
        for (const auto& line : lines) {
            if (line.find(" - Token lekérése ") != std::string::npos)
                attempts.push_back(line);
        }
        return attempts;
    }
};

// Meant for regex_match, which must cover the whole line: "2018.07.17 10:05:09.042 - Token
// lekérése (35 ms)" fits. A line left waiting for its result fits neither this pattern nor the
// next.
const std::regex kTimedAttempt(R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d{3} - Token lekérése \(\d+ ms\))");
const std::regex kFailedAttempt(R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d{3} - Token lekérése \(hiba\))");

TEST(TechnicalUserCheck, OnlyCredentialsTheServiceAcceptsWithAUsableTokenPass)
{
    DialogEnv env;
    const auto good = DialogEnv::technicalUser(0, "Alfa Kft.");

    struct Case
    {
        const char* name;
        store::TechnicalUser user;
        std::string uri;
        bool ok;
    };

    // Each rejected user differs from the good one in a single field, so a refusal can be traced
    // to that field.
    auto wrongPassword = good;
    wrongPassword.password = "nem-ez";
    auto wrongExchangeKey = good;
    wrongExchangeKey.xmlPublicKey = "0000000000000000"; // decrypts, but not to a token
    auto otherTaxNumber = good;
    otherTaxNumber.taxNumber = "99999999";
    // The last case keeps the good user and changes the address, which shows that a connection
    // failure gives false just as refused credentials do.
    const Case cases[] = {
        {"accepted", good, env.navsim().baseUri(), true},
        {"second user", DialogEnv::technicalUser(1, "Béta Bt."), env.navsim().baseUri(), true},
        {"wrong password", wrongPassword, env.navsim().baseUri(), false},
        {"wrong exchange key", wrongExchangeKey, env.navsim().baseUri(), false},
        {"tax number of another company", otherTaxNumber, env.navsim().baseUri(), false},
        {"nothing listening", good, DialogEnv::unreachableUri(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The check takes the user, address, interface version and identity as arguments. The
        // label is then built from the same result, so both outcomes are covered for it.
        EXPECT_EQ(TestTechnicalUser(c.user, c.uri, "1.0", env.dm().softwareIdentity(), &env.port()), c.ok);
        EXPECT_EQ(testedUserLabel(c.user, c.ok), c.user.label() + (c.ok ? " (OK)" : " (Hiba)"));
    }
    // Worker-thread mode: events ran while the exchanges waited.
    EXPECT_GT(env.port().processEventsCalls(), 0);
    // The check runs without a trace file and carries no developer tax number.
    EXPECT_EQ(env.traceRecords(), 0);
    for (const auto& line : env.navsim().logLines())
        EXPECT_NE(line.find("\"softwareDevTaxNumber\":\"\""), std::string::npos) << line;
}

// The interface version is passed to the check directly here, without touching the stored setting.
// The path in the simulator's log shows which version was really called.
TEST(TechnicalUserCheck, InterfaceVersion3AsksTheServiceOfVersion3)
{
    DialogEnv env;
    const auto good = DialogEnv::technicalUser(0, "Alfa Kft.");
    auto wrongPassword = good;
    wrongPassword.password = "nem-ez";
    EXPECT_TRUE(
        TestTechnicalUser(good, env.navsim().baseUri(), "3.0", env.dm().softwareIdentity(), &env.port()));
    EXPECT_FALSE(TestTechnicalUser(
        wrongPassword, env.navsim().baseUri(), "3.0", env.dm().softwareIdentity(), &env.port()));
    // The log keeps the order of the two calls, so entry 0 belongs to the good password and entry
    // 1 to the wrong one. The size is asserted first because both entries are indexed below.
    const auto lines = env.navsim().logLines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines)
        EXPECT_NE(line.find("\"path\":\"/invoiceService/v3/tokenExchange\""), std::string::npos) << line;
    EXPECT_NE(lines[0].find("\"funcCode\":\"OK\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"errorCode\":\"INVALID_SECURITY_USER\""), std::string::npos) << lines[1];
}

TEST(CommunicationTest, InterfaceVersion3ExchangesTenTokensWithTheServiceOfVersion3)
{
    DialogEnv env;
    // Unlike the user check, the communication test takes its version from the stored settings, so
    // this must be set before the run starts.
    ASSERT_TRUE(env.dm().setTextSetting(store::SettingId::ApiVersion, "3.0"));
    ListProtocol protocol;
    // With an empty cancel function the run goes through its ten attempts.
    const CommTestOutcome outcome = runCommunicationTest(env.dm(), protocol, {}, &env.port());
    EXPECT_TRUE(outcome.failure.empty()) << outcome.failure;
    EXPECT_FALSE(outcome.error);
    for (const auto& line : protocol.attemptLines())
        EXPECT_TRUE(std::regex_match(line, kTimedAttempt)) << line;
    const auto lines = env.navsim().logLines();
    // The simulator's own log is counted, so the ten exchanges are proven on the service's side
    // and not just by the protocol lines.
    EXPECT_EQ(lines.size(), 10u);
    for (const auto& line : lines)
        EXPECT_NE(line.find("\"path\":\"/invoiceService/v3/tokenExchange\""), std::string::npos) << line;
    // The trace masks the 3.0 password hash as well.
    EXPECT_EQ(env.traceText().find(sha512Hex(DialogEnv::commTestUser().password)), std::string::npos);
    // In version 3.0 the element has a prefix and an attribute, so the mask has to recognise this
    // form besides the plain <passwordHash> of the default run.
    EXPECT_NE(env.traceText().find("<common:passwordHash cryptoType=\"SHA-512\">*****"), std::string::npos);
}

TEST(CommunicationTest, FullRunTimesTenExchangesTracesThemAndLogsStartAndEnd)
{
    DialogEnv env;
    ListProtocol protocol;
    const CommTestOutcome outcome = runCommunicationTest(env.dm(), protocol, {}, &env.port());
    EXPECT_TRUE(outcome.failure.empty());
    EXPECT_FALSE(outcome.error);
    // Two heading lines, environment and interface, plus ten attempts make 12. Were results
    // appended instead of replacing the waiting lines, there would be 22.
    ASSERT_EQ(protocol.lines.size(), 12u);
    EXPECT_TRUE(protocol.lines[0].ends_with(" - Éles környezet")) << protocol.lines[0];
    // The interface line names the default setting; the cancel test below selects interface 1 and
    // expects the other name.
    EXPECT_TRUE(protocol.lines[1].ends_with(" - Microsoft Windows Internet (WinINet)")) << protocol.lines[1];
    for (const auto& line : protocol.attemptLines())
        EXPECT_TRUE(std::regex_match(line, kTimedAttempt)) << line;
    // One request record is expected for each exchange; the heading lines leave nothing in the
    // trace.
    EXPECT_EQ(env.traceRecords(), 10);
    // The trace never carries the password hash: 128 hex digits of SHA-512 are masked.
    EXPECT_EQ(env.traceText().find(sha512Hex(DialogEnv::commTestUser().password)), std::string::npos);
    EXPECT_NE(env.traceText().find("<passwordHash>*****"), std::string::npos);
    // The comparison covers the number and order of the records, so a further COMM_TEST record
    // would fail it too.
    EXPECT_EQ(env.logDescriptions("COMM_TEST"),
              (std::vector<std::string>{"Test started", "Test ended without error"}));
}

TEST(CommunicationTest, CancelDuringTheThirdAttemptLetsItFinishAndStops)
{
    DialogEnv env;
    env.dm().setCommInterface(1); // on the calling thread: the cancel comes between attempts
    ListProtocol protocol;
    bool cancel = false;
    int attempts = 0;
    // The flag is raised when the third attempt is announced, before its exchange is done. The run
    // must therefore still finish that attempt and may notice the cancel only afterwards, which
    // gives three attempts and not two.
    protocol.onAttemptLine = [&] {
        if (++attempts == 3)
            cancel = true;
    };
    const CommTestOutcome outcome = runCommunicationTest(
        env.dm(), protocol, [&] { return cancel; }, &env.port());
    EXPECT_EQ(outcome.attempts, 3);
    ASSERT_EQ(protocol.attemptLines().size(), 3u);
    EXPECT_TRUE(protocol.lines[1].ends_with(" - Microsoft Windows HTTP Services (WinHTTP)"));
    // The third line must carry a time as well: a cancelled run may not leave its last line
    // waiting or marked as failed.
    for (const auto& line : protocol.attemptLines())
        EXPECT_TRUE(std::regex_match(line, kTimedAttempt)) << line;
    EXPECT_EQ(env.traceRecords(), 3);
}

TEST(CommunicationTest, FailuresAreListedAndAReplyThatIsNotXmlEndsTheRun)
{
    {
        SCOPED_TRACE("nothing listening");
        // Without navsim the fixture stores an address where no service answers.
        DialogEnv env(false);
        ListProtocol protocol;
        const CommTestOutcome outcome = runCommunicationTest(env.dm(), protocol, {}, &env.port());
        EXPECT_TRUE(outcome.error);
        // A failed connection does not end the run: all ten attempts are made and listed as
        // failed. The error flag records that, and the closing log record changes its wording.
        ASSERT_EQ(protocol.attemptLines().size(), 10u);
        for (const auto& line : protocol.attemptLines())
            EXPECT_TRUE(std::regex_match(line, kFailedAttempt)) << line;
        // Requests are traced even when no reply comes back.
        EXPECT_EQ(env.traceRecords(), 10);
        EXPECT_EQ(env.logDescriptions("COMM_TEST"),
                  (std::vector<std::string>{"Test started", "Test ended with an error"}));
    }
    {
        SCOPED_TRACE("a reply cut in half");
        DialogEnv env;
        // The fault is set before the run so that it hits the first exchange; count=1 limits it to
        // one reply.
        env.navsim().control("/navsim/fault?kind=malformed&count=1");
        ListProtocol protocol;
        const CommTestOutcome outcome = runCommunicationTest(env.dm(), protocol, {}, &env.port());
        // A reply that cannot be parsed is a different outcome from a failed attempt: the failure
        // text is filled and the run stops after attempt 1.
        EXPECT_FALSE(outcome.failure.empty());
        EXPECT_EQ(outcome.attempts, 1);
        // The run breaks off before its closing record, so only the start is in the log.
        EXPECT_EQ(env.logDescriptions("COMM_TEST"), (std::vector<std::string>{"Test started"}));
    }
}

TEST(CommunicationTest, OnlyTheLowerCaseWordTestSelectsTheTestIdentity)
{
    DialogEnv env(false);
    // The fixture fills the production login only. Giving the test login another value lets the
    // login alone show which set of credentials was read.
    env.dm().setTextSetting(store::SettingId::CommTestLoginTest, "teszt-login");

    // "Test.example.hu" has a capital T and stays production, while "example.hu/test" counts as
    // test: the whole address is searched, not just the host name.
    const struct
    {
        const char* uri;
        bool test;
    } cases[] = {{"https://api-test.onlineszamla.nav.gov.hu", true},
                 {"https://api.onlineszamla.nav.gov.hu", false},
                 {"https://Test.example.hu", false},
                 {"https://example.hu/test", true}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        env.dm().setServerUri(c.uri);
        // The setup is read again after each change of address. Nothing is sent, so the fixture
        // needs no simulator.
        const CommTestSetup setup = readCommTestSetup(env.dm());
        EXPECT_EQ(setup.testEnvironment, c.test);
        EXPECT_EQ(environmentLabel(setup), c.test ? "Teszt környezet" : "Éles környezet");
        EXPECT_EQ(setup.credentials.login, c.test ? "teszt-login" : DialogEnv::commTestUser().login);
    }
}

TEST(InvoiceDocuments, DecodedReindentedMaskedAndSavedWithFourEntries)
{
    DialogEnv env(false);
    // Written without line breaks or indents, so those found in the loaded text must come from the
    // reindenting.
    const std::string request = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ManageInvoiceRequest><user>"
                                "<passwordHash>ABCDEF0123</passwordHash></user></ManageInvoiceRequest>";
    // The invoice is stored as windows-1250 bytes, and the query reply is left null to cover a
    // document that has not arrived.
    const std::int64_t id = env.addInvoice("12345678",
                                           "2018/12:A",
                                           test::cp1250Invoice(),
                                           request,
                                           "<ManageInvoiceResponse><result><funcCode>OK</funcCode></result>"
                                           "</ManageInvoiceResponse>",
                                           std::nullopt);
    const InvoiceDocuments documents = LoadInvoiceDocuments(env.dm(), id);
    ASSERT_TRUE(documents.found);
    EXPECT_TRUE(documents.error.empty()) << documents.error;
    EXPECT_EQ(documents.taxNumber, "12345678");
    EXPECT_EQ(documents.invoiceNumber, "2018/12:A");
    // Finding the UTF-8 name proves that the bytes were converted. The declaration has to change
    // with them, or the text would claim an encoding it no longer has.
    EXPECT_NE(documents.texts[0].find(std::string(test::kAccentedName)), std::string::npos)
        << documents.texts[0];
    EXPECT_NE(documents.texts[0].find("encoding=\"UTF-8\""), std::string::npos);
    // Each level is indented by two spaces: <user> at depth 1 gets two, <passwordHash> at depth 2
    // gets four. The ten characters of the hash show as ten asterisks.
    EXPECT_NE(documents.texts[1].find("\n  <user>\n    <passwordHash>**********</passwordHash>"),
              std::string::npos)
        << documents.texts[1];
    EXPECT_NE(documents.texts[2].find("\n    <funcCode>OK</funcCode>"), std::string::npos)
        << documents.texts[2];
    // A null document yields an empty text and no error.
    EXPECT_TRUE(documents.texts[3].empty());

    const std::string name = proposedDocumentsArchiveName(documents.taxNumber, documents.invoiceNumber);
    // The slash and the colon of "2018/12:A" become hyphens, as a slash would otherwise be taken
    // for a folder separator.
    EXPECT_EQ(name, "12345678_2018-12-A.zip");
    const auto archive = env.folder() / name;
    const auto saved = saveInvoiceDocuments(env.dm(), archive, documents.invoiceNumber, documents.texts);
    ASSERT_TRUE(saved.ok) << saved.error;
    const auto listing = fiscora::test::runProcess({"unzip", "-l", archive.string()});
    // The listing must name an entry for each document kind, so the empty query reply may not be
    // left out of the archive.
    for (const auto& kind : kInvoiceDocumentKinds)
        EXPECT_NE(listing.output.find(std::string(kind.entryName)), std::string::npos) << listing.output;
    const auto invoice = fiscora::test::runProcess({"unzip", "-p", archive.string(), "Invoice.xml"});
    // The archive holds the converted text as shown, not the windows-1250 bytes from the store.
    EXPECT_EQ(invoice.output, documents.texts[0]);
    // The log gets the invoice number in its original form, while the file name has the replaced
    // characters. This is compared before the failing save below, so it concerns the successful
    // one alone.
    EXPECT_EQ(
        env.logDescriptions("VIEW_XML"),
        (std::vector<std::string>{"Saving invoice \"2018/12:A\" to file \"" + archive.string() + "\""}));

    // A missing target folder is not created; the save reports failure.
    EXPECT_FALSE(
        saveInvoiceDocuments(env.dm(), env.folder() / "no-such-folder" / "x.zip", "x", documents.texts).ok);
}

TEST(InvoiceDocuments, MissingRowsAndBrokenDocuments)
{
    DialogEnv env(false);
    EXPECT_FALSE(LoadInvoiceDocuments(env.dm(), 4711).found);
    // The request opens two elements and closes neither, while the invoice beside it is well
    // formed.
    const std::int64_t id =
        env.addInvoice("12345678", "B-1", "<Invoice><a>1</a></Invoice>", "<ManageInvoiceRequest><user>");
    const InvoiceDocuments documents = LoadInvoiceDocuments(env.dm(), id);
    // One broken document does not spoil the others: the row counts as found and the invoice text
    // is still there. The error begins with the name of the document at fault. The request is 28
    // bytes long, so byte 27, counted from zero, is its last.
    EXPECT_TRUE(documents.found);
    EXPECT_NE(documents.texts[0].find("<a>1</a>"), std::string::npos);
    // Said in Hungarian, without the parser's English words.
    EXPECT_EQ(documents.error,
              "Számla beküldés (Küldés): A dokumentum nem jól formázott XML: a záró elem nem illik a nyitó "
              "elemhez, vagy hiányzik (a 27. bájtnál)");
    // A document that cannot be parsed gives no text, not even the raw bytes.
    EXPECT_TRUE(documents.texts[1].empty());

    // These inputs have no XML declaration, so the bytes themselves must decide. The third is
    // windows-1250 and not valid UTF-8, so it is converted; the fourth is already UTF-8 and must
    // not be converted twice.
    const struct
    {
        std::string bytes;
        std::string text;
    } decodings[] = {
        {"", ""}, {"plain", "plain"}, {"\xc1rv\xedzt\xfbr\xf5", "Árvíztűrő"}, {"Árvíztűrő", "Árvíztűrő"}};

    for (const auto& d : decodings)
        EXPECT_EQ(decodeInvoiceDocument(d.bytes), d.text) << d.bytes;
}

TEST(AutostartEntry, NamesThisProgramAcrossWriteAndRemove)
{
    fiscora::test::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // The variable is set before this call because the path is derived from it. The folders do not
    // exist yet, so the first write has to create them.
    const auto entry = autostartEntryPath();
    EXPECT_EQ(entry, dir / "config" / "autostart" / "Fiscora.desktop");
    // The last path holds quotes, a dollar sign, backticks and a backslash. The name written must
    // read back as the same path, so writing and reading have to agree on the escaping.
    for (const std::string program : {"/opt/fiscora/Fiscora",
                                      "/home/kata/Program Files/Fiscora",
                                      "/srv/odd \"name\" $HOME `x` \\back/Fiscora"}) {
        SCOPED_TRACE(program);
        // With no entry file the answer is false. The removal at the end of each round restores
        // this state for the next path.
        EXPECT_FALSE(autostartEntryNames(entry, program));
        ASSERT_TRUE(writeAutostartEntry(entry, program));
        EXPECT_TRUE(autostartEntryNames(entry, program));
        // Letter case is ignored in the comparison, but the whole path must match: a program whose
        // name merely goes on with "2" is another one.
        EXPECT_TRUE(autostartEntryNames(entry, asciiUpper(program)));
        EXPECT_FALSE(autostartEntryNames(entry, program + "2"));
        EXPECT_TRUE(removeAutostartEntry(entry));
        EXPECT_FALSE(std::filesystem::exists(entry));
    }
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(SettingsForm, EnvironmentsKeepAnAddressTheDialogDoesNotOffer)
{
    const std::string_view prod = "https://api.onlineszamla.nav.gov.hu";
    const std::string_view test = "https://api-test.onlineszamla.nav.gov.hu";

    // An address equal to neither known one is added as a third choice and selected, so opening
    // the dialog does not lose it. An empty address adds nothing and selects the first choice.
    const struct
    {
        std::string stored;
        std::size_t count;
        int index;
    } cases[] = {
        {std::string(prod), 2, 0}, {std::string(test), 2, 1}, {"https://127.0.0.1:8443", 3, 2}, {"", 2, 0}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto choices = environmentChoices(c.stored, prod, test);
        // Asserted rather than expected, as the labels below index the first two choices.
        ASSERT_EQ(choices.size(), c.count);
        EXPECT_EQ(environmentIndex(choices, c.stored), c.index);
        EXPECT_EQ(choices[0].label, std::string(prod) + " (Éles környezet)");
        EXPECT_EQ(choices[1].label, std::string(test) + " (Teszt környezet)");
    }

    SettingsValues values;
    values.webServerEnabled = true;
    values.webServerUser = "kata";
    values.webServerPassword = "titok";
    // The field tells which input is wrong: -1 for none, 0 for the user and 1 for the password.
    EXPECT_EQ(checkWebServerValues(values).field, -1);
    values.webServerPassword.clear();
    EXPECT_EQ(checkWebServerValues(values).field, 1);
    // A user name of blanks counts as missing. The password is still empty here, so the result 0
    // also shows that the user is checked first.
    values.webServerUser = " ";
    EXPECT_EQ(checkWebServerValues(values).field, 0);
    // The user and password are still unusable, but with the web server switched off they are not
    // checked.
    values.webServerEnabled = false;
    EXPECT_TRUE(checkWebServerValues(values).message.empty());
}

TEST(AboutBox, TenLinesFromTheBuildAndTheSoftwareIdentity)
{
    EXPECT_EQ(buildDateText("Jul 17 2018"), "2018.07.17");
    // __DATE__ pads a one-digit day with a space, so "Dec  5 2026" has two spaces in a row and
    // must still give a two-digit "05". Text that is not such a date comes back unchanged.
    EXPECT_EQ(buildDateText("Dec  5 2026"), "2026.12.05");
    EXPECT_EQ(buildDateText("garbage"), "garbage");
    const ProgramVersionInfo info = programVersionInfo();
    EXPECT_EQ(info.releaseDate, buildDateText(__DATE__));
    const auto program = aboutProgramLines(info);
    EXPECT_EQ(program[0], "Név: Fiscora");
    EXPECT_EQ(program[2], "Verzió : " + info.fileVersion);
    store::TSoftwareIDRecord identity;
    identity.softwareName = "Ledgora";
    identity.softwareMainVersion = "2.5.1";
    identity.softwareDevName = "Fejlesztő Kft.";
    identity.softwareDevContact = "dev@example.hu";
    identity.softwareDevTaxNumber = "11223344";
    // Comparing the whole array fixes the order of the lines as well as their wording.
    EXPECT_EQ(aboutInvoicingProgramLines(identity),
              (std::array<std::string, 5>{"Név: Ledgora",
                                          "Verzió: 2.5.1",
                                          "Fejlesztő: Fejlesztő Kft.",
                                          "Kapcsolat: dev@example.hu",
                                          "Adószám: 11223344"}));
}

} // namespace
} // namespace fiscora::client::ui
