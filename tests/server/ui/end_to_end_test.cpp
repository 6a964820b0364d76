// The whole road with the real programs: a sample ERP database on a Firebird server of the test,
// `FiscoraServer --headless start`, which starts `Fiscora --headless`, and navsim as the tax
// authority, in either interface version. Every invoice must reach DONE or ABORTED in the
// client's store, its status table and its status page, and each ERP invoice must be handed over
// exactly once.
#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/control_channel.h"
#include "server/registry/firebird_db.h"
#include "tests/server/registry/firebird_test_server.h"
#include "tests/server/registry/sample_erp_database.h"
#include "tests/server/ui/program_process.h"
#include "tests/support/temp_dir.h"
#include "tools/navsim/navsim_process.h"

namespace fiscora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kInvoices = 12;

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override { test::layOutPrograms(m_dir.path()); }

    void TearDown() override
    {
        if (m_serverPid > 0 && test::waitForExit(m_serverPid, 0ms) < 0) {
            ::kill(m_serverPid, SIGKILL);
            test::waitForExit(m_serverPid, 5s);
        }
        for (const pid_t pid : test::processesOf(m_program / "Fiscora"))
            ::kill(pid, SIGKILL);
        test::clearProgramEnvironment();
    }

    void ctl(std::vector<std::string> args, const std::string& input = {}) const
    {
        args.insert(args.begin(), {(m_program / "fiscoractl").string(), "--dir", m_program.string()});
        const auto result = test::runProgram(args, input);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    void admin(std::vector<std::string> args, const std::string& input = {}) const
    {
        args.insert(args.begin(), (m_program / "FiscoraServer").string());
        const auto result = test::runProgram(args, input);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    // The sample ERP database with `invoices` invoices of `lines` lines each, on a Firebird
    // server of this test.
    void startErpDatabase(int invoices, const std::string& lines, const std::string& api = "1.0")
    {
        test::SampleErpOptions options;
        options.invoices = invoices;
        options.lines = lines;
        options.api = api;
        test::createSampleErpDatabase(m_dir / "erp.fdb", options);
        m_firebird = std::make_unique<test::FirebirdTestServer>();
        m_erp = m_firebird->adopt(m_dir / "erp.fdb", "erp.fdb");
    }

    // Starts navsim with the seller's own technical user and its VAT group's, and trusts its CA.
    void startNavsim(std::vector<std::string> extraArguments = {})
    {
        tools::navsim::NavsimProcess::Options options;
        options.users = m_users;
        options.extraArguments = std::move(extraArguments);
        m_navsim = std::make_unique<tools::navsim::NavsimProcess>(m_dir.path(), options);
        ::setenv("SSL_CERT_FILE", m_navsim->caFile().c_str(), 1);
    }

    // The client: navsim as the authority, the drop folder, a technical user for each navsim user.
    void setUpClient() const
    {
        ctl({"set", "SYSTEM", "SERVER_URI", m_navsim->baseUri()});
        ctl({"set", "USER", "XML_PATH", m_drop.string()});
        for (const auto& user : m_users)
            ctl({"user", "add", user.taxNumber, "Kőrösi és Társa " + user.taxNumber, user.login},
                user.password + "\n" + user.signatureKey + "\n" + user.exchangeKey + "\n");
    }

    // The server: the ERP database, the drop folder, the shortest search period; then started.
    void startServer()
    {
        admin({"--headless",
               "--add-database",
               m_firebird->server(),
               m_erp.string(),
               std::string(test::FirebirdTestServer::kUserName)},
              m_firebird->password() + "\n");
        admin({"--set-xml-path", m_drop.string()});
        admin({"--set-search-period", "5"});
        m_serverPid = test::startProgram({(m_program / "FiscoraServer").string(), "--headless", "start"},
                                         m_serverOutput);
    }

    std::vector<std::vector<std::string>> storeRows(const std::string& sql) const
    {
        return test::sqliteRows(m_program / "Fiscora.db", sql);
    }

    std::map<std::string, int> finalStatuses() const
    {
        std::map<std::string, int> counts;
        for (const auto& row : storeRows("select query_status, count(*) from files "
                                         "where query_status in ('DONE', 'ABORTED') group by 1"))
            counts[row[0]] = std::stoi(row[1]);
        return counts;
    }

    test::TempDir m_dir;
    fs::path m_program = m_dir / "program";
    fs::path m_drop = m_dir / "drop";
    fs::path m_serverOutput = m_dir / "server.log";
    const std::vector<tools::navsim::SimUser> m_users{
        tools::navsim::NavsimProcess::sampleUser("testuser1", "12345676"),
        tools::navsim::NavsimProcess::sampleUser("testuser2", "17781774")};
    std::unique_ptr<test::FirebirdTestServer> m_firebird;
    fs::path m_erp;
    std::unique_ptr<tools::navsim::NavsimProcess> m_navsim;
    pid_t m_serverPid = -1;
};

// The road in the interface version of the parameter (SYSTEM / API_VERSION, set with fiscoractl).
class EndToEndRoadTest : public EndToEndTest, public ::testing::WithParamInterface<std::string>
{};

TEST_P(EndToEndRoadTest, SampleInvoicesTravelFromTheErpDatabaseToTheirFinalStatusHandedOverOnce)
{
    const std::string version = GetParam();
    startErpDatabase(kInvoices, "1-3", version);

    // The authority: the seller's own tax number and, from October on, its VAT group's. One
    // invoice is refused, one accepted with a warning.
    startNavsim({"--delays",
                 "0.5,0.5",
                 "--abort-if",
                 "<invoiceNumber>SZ-2018-00003</invoiceNumber>",
                 "--warn-if",
                 "<invoiceNumber>SZ-2018-00004</invoiceNumber>"});

    // The client: status table on, web service on, the version, technical users, the drop folder.
    test::writeFile(m_program / "Fiscora.ini", "[STATUS_FILE]\r\nDBF=1\r\n");
    const int webPort = test::FirebirdTestServer::unusedLoopbackPort();
    ctl({"set", "SYSTEM", "WEB_SERVER_ENABLED", "1"});
    ctl({"set", "SYSTEM", "WEB_SERVER_PORT", std::to_string(webPort)});
    ctl({"set", "SYSTEM", "WEB_SERVER_USER", "statususer"});
    ctl({"set", "SYSTEM", "WEB_SERVER_PASSWORD"}, "status-secret\n");
    ctl({"set", "SYSTEM", "API_VERSION", version});
    setUpClient();

    startServer();

    // A second server ends at once and leaves the first one running.
    for (int i = 0; i < 250 && !controlWindowExists(control::kServerWindowClass); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(controlWindowExists(control::kServerWindowClass)) << test::readFile(m_serverOutput);
    const auto second =
        test::runProgram({(m_program / "FiscoraServer").string(), "--headless", "start"}, {}, 20s);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(test::waitForExit(m_serverPid, 0ms), -1);

    const auto deadline = std::chrono::steady_clock::now() + 150s;
    std::map<std::string, int> statuses;
    for (;;) {
        statuses = finalStatuses();
        int finished = 0;
        for (const auto& [status, count] : statuses)
            finished += count;
        if (finished >= kInvoices)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << test::readFile(m_serverOutput);
        ASSERT_EQ(test::waitForExit(m_serverPid, 0ms), -1) << test::readFile(m_serverOutput);
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(statuses, (std::map<std::string, int>{{"ABORTED", 1}, {"DONE", kInvoices - 1}}));

    // The server ends on SIGTERM; the client it started keeps running until told to end.
    ::kill(m_serverPid, SIGTERM);
    EXPECT_EQ(test::waitForExit(m_serverPid, 15s), 0);
    m_serverPid = -1;
    const std::string serverLog = test::readFile(m_serverOutput);
    EXPECT_NE(serverLog.find(std::string(", a kliens elindítva")), std::string::npos) << serverLog;
    EXPECT_NE(serverLog.find(std::string("A FiscoraServer leállt.")), std::string::npos) << serverLog;
    ASSERT_EQ(test::processesOf(m_program / "Fiscora").size(), 1u);

    // Client store: one row per invoice, each invoice once.
    const auto rows =
        storeRows("select invoice_number, query_status, coalesce(warning, 0) from files order by 1");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kInvoices));
    std::set<std::string> numbers;
    for (const auto& row : rows) {
        numbers.insert(row[0]);
        EXPECT_EQ(row[1], row[0] == "SZ-2018-00003" ? "ABORTED" : "DONE") << row[0];
        EXPECT_EQ(row[2], row[0] == "SZ-2018-00004" ? "1" : "0") << row[0];
    }
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kInvoices));

    // The status table, read by an independent reader.
    const auto dbf = test::runProcess({"/usr/bin/python3",
                                       std::string(FISCORA_SOURCE_DIR) + "/tests/client/pipeline/read_dbf.py",
                                       (m_program / "FISCORA.DBF").string()});
    ASSERT_EQ(dbf.exitCode, 0) << dbf.output;
    EXPECT_EQ(countOf(dbf.output, "\"QRYSTATUS\": \"DONE"), static_cast<std::size_t>(kInvoices - 1))
        << dbf.output;
    EXPECT_EQ(countOf(dbf.output, "\"QRYSTATUS\": \"ABORTED"), 1u) << dbf.output;

    // The status page.
    const auto page = test::runProcess({"curl",
                                        "-s",
                                        "-u",
                                        "statususer:status-secret",
                                        "http://127.0.0.1:" + std::to_string(webPort) + "/query"});
    ASSERT_EQ(page.exitCode, 0) << page.output;
    EXPECT_EQ(countOf(page.output, "scope=\"row\""), static_cast<std::size_t>(kInvoices)) << page.output;
    EXPECT_EQ(countOf(page.output, "<td bgcolor=\"#F1948A\" scope=\"row\">"), 1u);
    EXPECT_EQ(countOf(page.output, "<td bgcolor=\"#F9E79F\" scope=\"row\">"), 1u);
    EXPECT_EQ(countOf(page.output, "<td bgcolor=\"#ABEBC6\" scope=\"row\">"),
              static_cast<std::size_t>(kInvoices - 2));
    for (const std::string& number : numbers)
        EXPECT_EQ(countOf(page.output, ">" + number + "<"), 1u) << number;

    // The ERP database: every invoice marked, one stored copy each.
    {
        server::registry::Database db;
        db.connect(m_firebird->params(m_erp));
        server::registry::Transaction tr(db);
        server::registry::Statement copies(
            tr, "select count(*), count(distinct sz_szlafej_id1) from sz_online_szla");
        auto result = copies.open();
        ASSERT_TRUE(result.next());
        EXPECT_EQ(result.at(0).asInteger(), kInvoices);
        EXPECT_EQ(result.at(1).asInteger(), kInvoices);
        result.close();
        // The documents are of the version the client speaks, built by the export service.
        const std::string root = version == "3.0"
                                     ? "<InvoiceData xmlns=\"http://schemas.nav.gov.hu/OSA/3.0/data\""
                                     : "<Invoice xmlns=\"http://schemas.nav.gov.hu/OSA/1.0/data\"";
        server::registry::Statement documents(tr, "select invoice_xml from sz_online_szla");
        auto stored = documents.open();
        int ofTheVersion = 0;
        while (stored.next())
            ofTheVersion += stored.at(0).asText().find(root) != std::string::npos;
        stored.close();
        EXPECT_EQ(ofTheVersion, kInvoices);
        server::registry::Statement open(
            tr, "select count(*) from sz_szlafej where sorszam > 0 and nav_bekuldve = 0");
        auto unreported = open.open();
        ASSERT_TRUE(unreported.next());
        EXPECT_EQ(unreported.at(0).asInteger(), 0);
    }

    // The technical users pass the check of fiscoractl (the settings dialog's) in the version.
    ctl({"user", "test"});

    // The authority saw each invoice submitted once, every request on the service of the version.
    std::size_t accepted = 0;
    for (const std::string& line : m_navsim->logLines()) {
        accepted += line.find("\"operation\":\"manageInvoice\"") != std::string::npos
                    && line.find("\"funcCode\":\"OK\"") != std::string::npos;
        EXPECT_EQ(line.find("\"path\":\"/invoiceService/v3/") != std::string::npos, version == "3.0") << line;
    }
    EXPECT_EQ(accepted, static_cast<std::size_t>(kInvoices));

    // The client ends on the terminate message.
    EXPECT_TRUE(
        sendControlMessage(control::kClientWindowClass, {.message = control::kTerminate}).has_value());
    for (int i = 0; i < 250 && !test::processesOf(m_program / "Fiscora").empty(); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(test::processesOf(m_program / "Fiscora").empty());
}

INSTANTIATE_TEST_SUITE_P(ApiVersions, EndToEndRoadTest, ::testing::Values("1.0"), [](const auto& testInfo) {
    return testInfo.param == "3.0" ? "V3" : "V1";
});

// In 3.0 the export service builds 3.0 invoice data from an ERP whose VAT keys and customer ids
// are those a business reports in 3.0; navsim applies the authority's business validation.
INSTANTIATE_TEST_SUITE_P(ApiVersion3, EndToEndRoadTest, ::testing::Values("3.0"), [](const auto& testInfo) {
    return testInfo.param == "3.0" ? "V3" : "V1";
});

// The drop folder is changed from the command line while the export cycle runs: the client must
// learn the new folder before anything is written there, so that every invoice still reaches
// its store and none is left behind in either folder.
TEST_F(EndToEndTest, ADropFolderChangedWhileTheCycleRunsReachesTheClientBeforeTheNextHandOver)
{
    constexpr int kInvoiceCount = 8; // five in the first pass, three after the change
    startErpDatabase(kInvoiceCount, "1");

    startNavsim();
    setUpClient();
    startServer();

    const auto storedCount = [this] {
        const auto rows = storeRows("select count(distinct invoice_number) from files");
        return rows.empty() ? 0 : std::stoi(rows[0][0]);
    };
    const auto waitForStored = [&](int count) {
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (storedCount() < count) {
            if (std::chrono::steady_clock::now() > deadline || test::waitForExit(m_serverPid, 0ms) >= 0)
                return false;
            std::this_thread::sleep_for(250ms);
        }
        return true;
    };

    // The first pass hands five invoices over through the first folder.
    ASSERT_TRUE(waitForStored(5)) << test::readFile(m_serverOutput);

    const fs::path newDrop = m_dir / "new drop";
    fs::create_directories(newDrop);
    admin({"--set-xml-path", newDrop.string()});

    // The rest goes through the new folder, and the client takes it from there.
    ASSERT_TRUE(waitForStored(kInvoiceCount)) << test::readFile(m_serverOutput);
    EXPECT_EQ(storedCount(), kInvoiceCount);
    for (const fs::path& folder : {m_drop, newDrop})
        for (const auto& entry : fs::directory_iterator(folder))
            ADD_FAILURE() << "left behind: " << entry.path();
    const auto xmlPath = storeRows("select str_value from settings where var_name = 'XML_PATH'");
    ASSERT_EQ(xmlPath.size(), 1u);
    EXPECT_EQ(xmlPath[0][0], newDrop.string());
    const std::string serverLog = test::readFile(m_serverOutput);
    EXPECT_NE(serverLog.find(std::string("Az XML útvonal megváltozott: ") + newDrop.string()),
              std::string::npos)
        << serverLog;

    ::kill(m_serverPid, SIGTERM);
    EXPECT_EQ(test::waitForExit(m_serverPid, 15s), 0);
    m_serverPid = -1;
    sendControlMessage(control::kClientWindowClass, {.message = control::kTerminate});
}

} // namespace
} // namespace fiscora
