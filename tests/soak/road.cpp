/*
 * Sets up a whole invoice road in a temporary directory and drives it for the soak tests: an
 * optional ERP database with its export service, the client, and navsim as the authority. The
 * constructor starts navsim and configures the programs but starts neither of them; the tests
 * start, kill and stop them through the methods here. Both programs and dropDocument() share one
 * drop folder. ERP invoices stay behind a hold-back mark until releaseInvoices() lets them
 * through. After stopPrograms(), figures() compares what the ERP, the client's store, the status
 * table and navsim's log each say about the same invoices.
 */
#include "tests/soak/road.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/control_channel.h"
#include "common/sha512.h"
#include "server/registry/firebird_db.h"
#include "tests/server/registry/firebird_test_server.h"
#include "tests/server/registry/sample_erp_database.h"
#include "tests/server/ui/program_process.h"
#include "tools/navsim/navsim_process.h"

namespace fiscora::test::soak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Invoices the export service does not see yet carry this mark instead of 0 (unreported).
constexpr int kHeldBack = 9;

// Throws when the program ends with anything but 0. The message names the fourth argument, which
// for fiscoractl is the subcommand after "--dir <dir>". Callers here pass passwords and keys
// through `input`, so they do not stand on the command line.
void runChecked(const std::vector<std::string>& args, const std::string& input = {})
{
    const auto result = runProcess(args, {}, input, 60s);
    if (result.exitCode != 0)
        throw std::runtime_error(args.front() + " " + (args.size() > 3 ? args[3] : "") + ": "
                                 + result.output);
}

// The value of a string field of one JSON log line; empty when absent.
std::string jsonField(const std::string& line, const std::string& name)
{
    // The key is matched with its colon and opening quote and no space between, so a number or
    // list field of the same name counts as absent.
    const std::string key = "\"" + name + "\":\"";
    const auto at = line.find(key);
    if (at == std::string::npos)
        return {};
    std::string value;
    for (auto i = at + key.size(); i < line.size() && line[i] != '"'; ++i) {
        // The backslash is dropped and the next character taken as it is, so an escaped quote does
        // not end the value.
        if (line[i] == '\\' && i + 1 < line.size())
            ++i;
        value += line[i];
    }
    return value;
}

// The strings of a list field of one JSON log line; empty when absent.
std::vector<std::string> jsonList(const std::string& line, const std::string& name)
{
    std::vector<std::string> values;
    const std::string key = "\"" + name + "\":[";
    const auto at = line.find(key);
    if (at == std::string::npos)
        return values;
    // Tracks whether the scan is within quotes: a "]" ends the list only outside a string, and
    // commas between strings are passed over. ["A","B]"] gives A and B].
    bool inside = false;
    std::string value;
    for (auto i = at + key.size(); i < line.size(); ++i) {
        const char c = line[i];
        if (!inside && c == ']')
            break;
        if (c == '"') {
            // An empty string is kept as an entry, so that positions still match those of a
            // parallel list, as figures() needs.
            if (inside)
                values.push_back(value);
            inside = !inside;
            value.clear();
        } else if (inside) {
            if (c == '\\' && i + 1 < line.size())
                ++i;
            value += line[i];
        }
    }
    return values;
}

std::string readIfPresent(const std::filesystem::path& path)
{
    // The error_code form keeps exists() from throwing; a program that was not started has no log,
    // which reads as empty.
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? readFile(path) : std::string();
}

} // namespace

long environmentNumber(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The whole text must be a number of 0 or more: "25" and "0" are taken, while "25x", "-3" and
    // a lone space give the fallback.
    return *end == '\0' && value >= 0 ? value : fallback;
}

Road::Road(RoadOptions options)
    : m_options(std::move(options))
    , m_program(m_dir / "program")
    , m_drop(m_dir / "drop")
{
    layOutPrograms(m_dir.path());
    // navsim finishes processing within a second, so an unknown submission is settled after 10 s
    // instead of the two minutes the real authority is given; a run may set its own figure.
    ::setenv("FISCORA_SUBMIT_SETTLE_SECONDS", "10", 0);

    // The seller's own technical user and its VAT group's, each with secrets of its own.
    m_users = {tools::navsim::NavsimProcess::sampleUser("soakuser1", "12345676"),
               tools::navsim::NavsimProcess::sampleUser("soakuser2", "17781774")};
    m_users[0].exchangeKey = "K7f3Q9x2M5p8Z1w4";
    m_users[1].password = "Masodik-Jelszo-77";
    m_users[1].signatureKey = "a1-77c3-9d0e5b44f1a2KQZPTXWM3R";
    m_users[1].exchangeKey = "Ry6Tn0Vb3Hc8Ls2J";
    tools::navsim::NavsimProcess::Options navOptions;
    // The same users are registered with the client in setUpClient(), so both sides hold the same
    // logins and keys.
    navOptions.users = m_users;
    navOptions.extraArguments = m_options.navsimArguments;
    navOptions.maxSeconds = 6 * 3600;
    // Must run before setUpClient(), which stores navsim's base URI in the client's settings.
    m_navsim = std::make_unique<tools::navsim::NavsimProcess>(m_dir.path(), navOptions);
    ::setenv("SSL_CERT_FILE", m_navsim->caFile().c_str(), 1);

    // A password of this run only, so that the secrets search cannot meet it by chance.
    m_webPassword = "web-" + sha512Hex(m_dir.path().string()).substr(0, 16);
    setUpClient();
    if (m_options.withExportService)
        setUpServer();
}

Road::~Road()
{
    // A test left early by a failed ASSERT still has its programs stopped here. An exception
    // leaving a destructor would end the whole test run, so it is dropped, and the environment is
    // cleared in either case.
    try {
        stopPrograms();
    } catch (...) {
    }
    clearProgramEnvironment();
}

void Road::setUpClient()
{
    // Without the export service nobody writes the software block: the road writes one itself.
    const std::string software =
        m_options.withExportService
            ? std::string()
            : "[SOFTWARE]\r\nID=HU12345676SOAK0001\r\nNAME=Fiscora\r\nMAINVERSION=1.0.0\r\n"
              "DEVNAME=Kovex Kft.\r\nDEVCONTACT=dev@example.hu\r\nDEVCOUNTRYCODE=HU\r\n";
    writeFile(m_program / "Fiscora.ini", software + "[STATUS_FILE]\r\nDBF=1\r\n");
    m_webPort = FirebirdTestServer::unusedLoopbackPort();
    const std::string ctl = (m_program / "fiscoractl").string();
    const std::string dir = m_program.string();
    runChecked({ctl, "--dir", dir, "set", "SYSTEM", "SERVER_URI", m_navsim->baseUri()});
    runChecked({ctl, "--dir", dir, "set", "SYSTEM", "API_VERSION", m_options.apiVersion});
    // The same folder is given to the export service in setUpServer(); if the two differed,
    // handed-over documents would not reach the client.
    runChecked({ctl, "--dir", dir, "set", "USER", "XML_PATH", m_drop.string()});
    runChecked({ctl, "--dir", dir, "set", "SYSTEM", "WEB_SERVER_ENABLED", "1"});
    runChecked({ctl, "--dir", dir, "set", "SYSTEM", "WEB_SERVER_PORT", std::to_string(m_webPort)});
    runChecked({ctl, "--dir", dir, "set", "SYSTEM", "WEB_SERVER_USER", m_webUser});
    runChecked({ctl, "--dir", dir, "set", "SYSTEM", "WEB_SERVER_PASSWORD"}, m_webPassword + "\n");
    for (const auto& user : m_users) {
        // The secrets follow on standard input, one per line, in the order password, signature
        // key, exchange key.
        runChecked({ctl,
                    "--dir",
                    dir,
                    "user",
                    "add",
                    user.taxNumber,
                    "Kőrösi és Társa " + user.taxNumber,
                    user.login},
                   user.password + "\n" + user.signatureKey + "\n" + user.exchangeKey + "\n");
    }
}

void Road::setUpServer()
{
    SampleErpOptions erp;
    erp.invoices = m_options.invoices;
    erp.lines = "1-3";
    // Data a business reports in the version spoken: the 3.0 builder refuses what 3.0 refuses.
    erp.api = m_options.apiVersion;
    const fs::path holdBack = m_dir / "hold-back.sql";
    writeFile(holdBack,
              "update sz_szlafej set nav_bekuldve = " + std::to_string(kHeldBack)
                  + " where sorszam > 0;\ncommit;\n");
    // Run as part of creating the database, so the mark is in place before the export service
    // first connects and no invoice goes out ahead of releaseInvoices().
    erp.fixtures = {holdBack};
    createSampleErpDatabase(m_dir / "erp.fdb", erp);
    m_firebird = std::make_unique<FirebirdTestServer>();
    m_erp = m_firebird->adopt(m_dir / "erp.fdb", "erp.fdb");

    const std::string server = (m_program / "FiscoraServer").string();
    runChecked({server,
                "--headless",
                "--add-database",
                m_firebird->server(),
                m_erp.string(),
                std::string(FirebirdTestServer::kUserName)},
               m_firebird->password() + "\n");
    runChecked({server, "--set-xml-path", m_drop.string()});
    runChecked({server, "--set-search-period", "5"});
}

std::vector<std::string> Road::secrets() const
{
    std::vector<std::string> secrets{m_webPassword};
    for (const auto& user : m_users) {
        secrets.push_back(user.password);
        secrets.push_back(user.signatureKey);
        secrets.push_back(user.exchangeKey);
        // The hash is listed beside the password, so a search for secrets finds either form.
        secrets.push_back(sha512Hex(user.password));
    }
    if (m_firebird)
        secrets.push_back(m_firebird->password());
    // std::unique drops only equal neighbours, so the list has to be sorted first.
    std::sort(secrets.begin(), secrets.end());
    secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
    return secrets;
}

std::string Road::runCommunicationTest()
{
    const std::string ctl = (m_program / "fiscoractl").string();
    const std::string dir = m_program.string();
    const auto& user = m_users.front();
    runChecked({ctl, "--dir", dir, "set", "SYSTEM", "COMM_TEST_TAX_NUMBER", user.taxNumber});
    runChecked({ctl, "--dir", dir, "set", "SYSTEM", "COMM_TEST_LOGIN_PROD", user.login});
    runChecked({ctl, "--dir", dir, "set", "SYSTEM", "COMM_TEST_PASSWORD_PROD"}, user.password + "\n");
    runChecked({ctl, "--dir", dir, "set", "SYSTEM", "COMM_TEST_SIGNATURE_KEY_PROD"},
               user.signatureKey + "\n");
    runChecked({ctl, "--dir", dir, "set", "SYSTEM", "COMM_TEST_EXCHANGE_KEY_PROD"}, user.exchangeKey + "\n");
    // Called directly and not through runChecked(), because the output is wanted and the test may
    // take up to 120 s instead of 60.
    const auto result = runProcess({ctl, "--dir", dir, "comm-test"}, {}, {}, 120s);
    if (result.exitCode != 0)
        throw std::runtime_error("fiscoractl comm-test: " + result.output);
    return result.output;
}

void Road::startServer()
{
    m_serverPid =
        startProgram({(m_program / "FiscoraServer").string(), "--headless", "start"}, m_dir / "server.log");
    // Ready once its control channel listens (or it ended: the caller sees that).
    for (int i = 0; i < 500 && !controlWindowExists(control::kServerWindowClass); ++i) {
        // With 0 ms this is only a look: a result of 0 or more is the exit status, a negative one
        // means still running. Without it, a service that fails at once would cost the full 500 x
        // 20 ms = 10 s.
        if (waitForExit(m_serverPid, 0ms) >= 0)
            break;
        std::this_thread::sleep_for(20ms);
    }
}

void Road::startClient()
{
    // Appended, not replaced: after a kill and restart the earlier children may still have to be
    // waited for.
    m_clientChildren.push_back(
        startProgram({(m_program / "Fiscora").string(), "--headless"}, m_dir / "client.log"));
    // Waits at most 10 s and reports nothing; callers check clientRunning() themselves. If another
    // client already listens, the loop ends at once.
    for (int i = 0; i < 500 && !controlWindowExists(control::kClientWindowClass); ++i)
        std::this_thread::sleep_for(20ms);
}

bool Road::serverRunning()
{
    if (m_serverPid <= 0)
        return false;
    if (const int status = waitForExit(m_serverPid, 0ms); status >= 0) {
        // The exit status goes into the service's own log, so that programOutput() shows it in a
        // failed test's message.
        std::ofstream(m_dir / "server.log", std::ios::app)
            << "[road] FiscoraServer ended with " << status << "\n";
        // Once the exit is collected the system may give the number to another process, so it must
        // not be signalled any more.
        m_serverPid = -1;
        return false;
    }
    return true;
}

bool Road::clientRunning() const
{
    return !clientPids().empty();
}

std::vector<pid_t> Road::clientPids() const
{
    // Looked up by program path and not in m_clientChildren, so a client that this object did not
    // start counts too.
    return processesOf(m_program / "Fiscora");
}

bool Road::killServer()
{
    if (!serverRunning())
        return false;
    ::kill(m_serverPid, SIGKILL);
    // Waits until the process is gone, so that a restart right after does not meet the old one.
    waitForExit(m_serverPid, 10s);
    m_serverPid = -1;
    return true;
}

bool Road::killClient()
{
    const auto pids = clientPids();
    for (const pid_t pid : pids)
        ::kill(pid, SIGKILL);
    // At most 5 s. A killed child stays a zombie until its parent waits for it, so the children
    // are collected within the loop.
    for (int i = 0; i < 500 && clientRunning(); ++i) {
        for (const pid_t child : m_clientChildren)
            waitForExit(child, 0ms);
        std::this_thread::sleep_for(10ms);
    }
    // Tells whether there was a client to kill, not whether the kill is complete.
    return !pids.empty();
}

void Road::releaseInvoices(int count)
{
    // Nothing to do is no error: the kill campaign's last call may ask for 0, and a road without
    // the export service has no ERP database.
    if (count <= 0 || !m_firebird)
        return;
    server::registry::Database db;
    db.connect(m_firebird->params(m_erp));
    server::registry::Transaction tr(db);
    // Takes the held invoices with the lowest ids first. With 12 held and a count of 3, the three
    // lowest change from 9 to 0 and nine stay held.
    server::registry::Statement release(tr,
                                        "update sz_szlafej set nav_bekuldve = 0 where nav_bekuldve = "
                                            + std::to_string(kHeldBack) + " and sorszam > 0 order by id rows "
                                            + std::to_string(count));
    release.execute();
    tr.commit();
    // Adds the number asked for, not the rows changed, so callers must not ask for more than are
    // still held. A failed commit throws before this and leaves the count as it was.
    m_released += count;
}

long Road::erpValue(const std::string& sql)
{
    server::registry::Database db;
    db.connect(m_firebird->params(m_erp));
    server::registry::Transaction tr(db);
    server::registry::Statement statement(tr, sql);
    auto result = statement.open();
    // Expects an integer in the first column; -1 stands for a query without rows, which a plain
    // count(*) does not produce.
    return result.next() ? static_cast<long>(result.at(0).asInteger()) : -1;
}

std::vector<std::vector<std::string>> Road::storeRows(const std::string& sql) const
{
    return sqliteRows(m_program / "Fiscora.db", sql);
}

long Road::finishedCount() const
{
    // ABORTED is as final as DONE; leaving it out would make waitUntilFinished() run to its limit
    // whenever an invoice is aborted.
    const auto rows = storeRows("select count(*) from files where query_status in ('DONE', 'ABORTED')");
    return rows.empty() ? 0 : std::stol(rows[0][0]);
}

bool Road::waitUntilFinished(long count, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The count is checked before the deadline, so work already finished returns true even with a
    // limit of 0.
    while (finishedCount() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(250ms);
    }
    return true;
}

long Road::sendingAttempts(const std::string& since) const
{
    // No rows before the first submission made the table.
    const auto rows = storeRows(
        "select count(*) from submission_attempts where state = 'SENDING' and started >= '" + since + "'");
    return rows.empty() ? 0 : std::stol(rows[0][0]);
}

std::string Road::storeNow()
{
    // The result is compared as text with the `started` column in sendingAttempts(). UTC and
    // zero-filled fields make text order equal time order: "09:05" sorts before "10:00", while
    // "9:05" would not.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[80]; // room for any value the fields can hold
    std::snprintf(text,
                  sizeof text,
                  "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                  utc.tm_year + 1900,
                  utc.tm_mon + 1,
                  utc.tm_mday,
                  utc.tm_hour,
                  utc.tm_min,
                  utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

std::string Road::inFlight()
{
    // Collects a label such as "drop+unsent+erp", or "idle" when nothing is found; the kill
    // campaign counts its kills by it.
    std::string state;
    const auto add = [&state](const char* word) {
        state += state.empty() ? word : std::string("+") + word;
    };
    std::error_code ec;
    // The programs may be working in the folder meanwhile, so errors end the scan instead of
    // throwing. One .xml file is enough; files still under a temporary name do not count.
    for (fs::directory_iterator it(m_drop, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".xml") {
            add("drop");
            break;
        }
    // In SQLite a comparison yields 0 or 1, so each sum counts rows. Over an empty table the sum
    // is NULL, hence the checks for empty text below.
    const auto rows = storeRows(
        "select sum(coalesce(send_status, '') = ''), "
        "sum(coalesce(send_status, '') <> '' and coalesce(query_status, '') not in ('DONE', 'ABORTED')) "
        "from files");
    if (!rows.empty() && !rows[0][0].empty() && rows[0][0] != "0")
        add("unsent");
    if (!rows.empty() && !rows[0][1].empty() && rows[0][1] != "0")
        add("unfinished");
    if (m_firebird && m_released > 0) {
        // The label only serves the report, so an ERP database that cannot be read just leaves the
        // word out.
        try {
            if (erpValue("select count(*) from sz_szlafej where sorszam > 0 and nav_bekuldve = 0") > 0)
                add("erp");
        } catch (const std::exception&) {
        }
    }
    return state.empty() ? "idle" : state;
}

void Road::stopPrograms()
{
    // The service goes first, so that it hands nothing more to the client while that is stopping.
    // It gets 20 s to end by itself before SIGKILL.
    if (serverRunning()) {
        ::kill(m_serverPid, SIGTERM);
        if (waitForExit(m_serverPid, 20s) < 0) {
            ::kill(m_serverPid, SIGKILL);
            waitForExit(m_serverPid, 5s);
        }
        m_serverPid = -1;
    }
    if (clientRunning()) {
        sendControlMessage(control::kClientWindowClass, {.message = control::kTerminate}, 5s);
        for (int i = 0; i < 500 && clientRunning(); ++i)
            std::this_thread::sleep_for(20ms);
        // Ends whatever is left after the 10 s wait; does nothing if the client has gone.
        killClient();
    }
    for (const pid_t child : m_clientChildren)
        waitForExit(child, 1s);
    // Lets a second call, such as the destructor's, find nothing left to wait for.
    m_clientChildren.clear();
}

RoadFigures Road::figures()
{
    RoadFigures figures;
    if (m_firebird) {
        // One row per hand-over: 12 invoices with one handed over twice give 13 copies and 12
        // distinct.
        figures.erpCopies = erpValue("select count(*) from sz_online_szla");
        figures.erpDistinct = erpValue("select count(distinct sz_szlafej_id1) from sz_online_szla");
        // Invoices still held back count as unreported too, so all must be released before this
        // can reach 0.
        figures.erpUnreported =
            erpValue("select count(*) from sz_szlafej where sorszam > 0 and nav_bekuldve <> 1");
    }
    const auto counts =
        storeRows("select count(*), count(distinct tax_number || '/' || invoice_number) from files");
    // at() throws if the store gives no row, so an unreadable store fails the test instead of
    // passing as zero rows.
    figures.storeRows = std::stol(counts.at(0).at(0));
    figures.storeDistinct = std::stol(counts.at(0).at(1));
    const auto integrity = storeRows("pragma integrity_check");
    figures.integrity = integrity.empty() ? "unreadable" : integrity[0][0];
    for (const auto& row : storeRows("select query_status, count(*) from files "
                                     "where query_status in ('DONE', 'ABORTED') group by 1"))
        figures.finalStatuses[row[0]] = std::stol(row[1]);

    const auto table = runProcess({"/usr/bin/python3",
                                   std::string(FISCORA_SOURCE_DIR) + "/tests/soak/count_dbf.py",
                                   (m_program / "FISCORA.DBF").string()});
    // If the script fails, both table figures keep their initial values.
    if (table.exitCode == 0) {
        std::istringstream in(table.output);
        in >> figures.tableRecords >> figures.tableDistinctIds;
    }

    // The authority's log against the store: every accepted submission must be a row's
    // transaction, and (when the log names the invoice) each invoice accepted once.
    std::set<std::string> storeTransactions;
    for (const auto& row :
         storeRows("select transaction_id from files where coalesce(transaction_id, '') <> ''"))
        storeTransactions.insert(row[0]);
    std::map<std::string, int> byInvoice;
    // Stays false when no accepted submission lists its invoices; invoicesAcceptedTwice then keeps
    // its initial value, so "none twice" is reported only on evidence.
    bool named = false;
    for (const std::string& line : m_navsim->logLines()) {
        if (jsonField(line, "operation") != "manageInvoice" || jsonField(line, "funcCode") != "OK")
            continue;
        const auto numbers = jsonList(line, "invoiceNumbers");
        const auto outcomes = jsonList(line, "finalStatuses");
        // The two lists are paired by position. An invoice without a listed status counts as
        // filed, so that a possible double is not overlooked.
        const auto filed = [&](std::size_t i) {
            return i >= outcomes.size() || outcomes[i] != "ABORTED";
        };
        // A submission files something unless all its listed invoices were aborted: ABORTED and
        // DONE count as accepted, with only the second invoice tallied; ABORTED alone goes to
        // abortedSubmissions. Without numbers it counts as accepted.
        bool filesAny = numbers.empty();
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            named = true;
            if (filed(i)) {
                filesAny = true;
                ++byInvoice[numbers[i]];
            }
        }
        if (!filesAny) {
            ++figures.abortedSubmissions;
            continue;
        }
        ++figures.acceptedSubmissions;
        const std::string transaction = jsonField(line, "transactionId");
        // A store row holds one transaction ID, so when a row's invoice was accepted in two
        // transactions, at least one shows up here, even if the log names no invoices.
        if (!storeTransactions.contains(transaction)) {
            ++figures.acceptedUnknownToStore;
            figures.duplicates.push_back("transaction " + transaction);
        }
    }
    if (named) {
        figures.invoicesAcceptedTwice = 0;
        for (const auto& [number, times] : byInvoice)
            if (times > 1) {
                ++figures.invoicesAcceptedTwice;
                figures.duplicates.push_back(number + " x" + std::to_string(times));
            }
    }
    return figures;
}

std::string Road::programOutput() const
{
    return "--- server.log\n" + readIfPresent(m_dir / "server.log") + "--- client.log\n"
           + readIfPresent(m_dir / "client.log");
}

void Road::dropDocument(const std::string& invoiceNumber)
{
    std::string text = readFile(fs::path(FISCORA_TEST_DATA_DIR) / "invoicexml/golden/101_domestic_huf.xml");
    const std::string original = "<invoiceNumber>SZ-2018-00101</invoiceNumber>";
    // The golden document must contain this number: if find() fails, replace() throws
    // std::out_of_range and no unchanged copy is dropped.
    text.replace(
        text.find(original), original.size(), "<invoiceNumber>" + invoiceNumber + "</invoiceNumber>");
    const fs::path final = m_drop / ("C12345676_" + std::to_string(++m_documents) + ".xml");
    // Written under another extension and then renamed within the same folder, so the .xml name
    // appears only with the whole content behind it.
    const fs::path temporary = final.string() + ".$$$";
    writeFile(temporary, text);
    fs::rename(temporary, final);
}

} // namespace fiscora::test::soak
