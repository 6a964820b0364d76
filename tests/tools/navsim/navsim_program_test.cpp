/*
 * Runs the navsim executable as a child process and checks it from outside: exit codes and
 * messages, ways of ending, injected faults, the request log and ports. The fixture's start()
 * launches a process and points OpenSSL at its CA file, and service() then builds a client for
 * that process's address, so a test calls them in that order. Faults are queued through control()
 * before the client call they are meant to hit. The log tests read the file back with Python once
 * their exchanges are over.
 */
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "client/nav/invoice_service.h"
#include "tests/support/temp_dir.h"
#include "tools/navsim/navsim_process.h"

namespace fiscora::tools::navsim {
namespace {

using namespace std::chrono_literals;

// Runs a shell command line; its exit code, with standard output and error in `output`.
int runShell(const std::string& command, const std::filesystem::path& outputFile, std::string& output)
{
    // The redirection is appended to the command text, so both streams land in the file in the
    // order written. The single quotes keep a path with spaces in one piece; the path itself must
    // hold no single quote.
    const int status = std::system((command + " >'" + outputFile.string() + "' 2>&1").c_str());
    output = fiscora::test::readFile(outputFile);
    // An exit code lies between 0 and 255, so -1 for a shell that did not exit normally cannot be
    // taken for an expected code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes stop the shell from splitting or expanding the path, provided it contains no
// single quote.
std::string quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

// GoogleTest makes a new fixture for each test, so m_dir starts fresh. The processes are locals of
// the test bodies and are therefore gone before m_dir is destroyed.
class NavsimProgram : public ::testing::Test
{
protected:
    fiscora::test::TempDir m_dir;

    // Overwrites SSL_CERT_FILE on each call. The variable belongs to the whole test program, so
    // the latest process started decides which CA the client accepts. The default of 120 seconds
    // bounds the life of a process that a test fails to end.
    std::unique_ptr<NavsimProcess> start(std::vector<std::string> extra = {}, int maxSeconds = 120)
    {
        NavsimProcess::Options options;
        options.extraArguments = std::move(extra);
        options.maxSeconds = maxSeconds;
        auto process = std::make_unique<NavsimProcess>(m_dir.path(), options);
        ::setenv("SSL_CERT_FILE", process->caFile().c_str(), 1);
        return process;
    }

    // Logs in as the sample user, whose keys must match those navsim was started with. The address
    // is taken when the client is built, so a client made for one process does not follow a later
    // one.
    static client::nav::TInvoiceService service(const NavsimProcess& process)
    {
        client::nav::TInvoiceService s;
        s.ServerUri = process.baseUri();
        const SimUser user = NavsimProcess::sampleUser();
        s.setCredentials({user.login, user.password, user.signatureKey, user.exchangeKey, user.taxNumber});
        s.setSoftwareIdentity({"FISCORA-TEST-00001", "Fiscora", "", "1.0", "", "", "HU", ""}, false);
        s.ConnectionType = client::nav::TConnectionType::WinHTTP;
        return s;
    }
};

TEST_F(NavsimProgram, MakeCertWritesAVerifiableServerCertificateAndNoCaKey)
{
    std::string output;
    const auto folder = m_dir / "certs";
    ASSERT_EQ(
        runShell(quoted(navsimExecutable()) + " make-cert " + quoted(folder), m_dir / "out.txt", output), 0)
        << output;
    // Exit code 0 means that openssl could build the chain from server.pem to ca.pem.
    EXPECT_EQ(
        runShell("openssl verify -CAfile " + quoted(folder / "ca.pem") + " " + quoted(folder / "server.pem"),
                 m_dir / "verify.txt",
                 output),
        0)
        << output;
    EXPECT_EQ(runShell("openssl x509 -noout -ext subjectAltName -in " + quoted(folder / "server.pem"),
                       m_dir / "san.txt",
                       output),
              0);
    // TLS clients compare the host they dialled with these entries, so both the address and the
    // name have to be listed.
    EXPECT_NE(output.find("IP Address:127.0.0.1"), std::string::npos) << output;
    EXPECT_NE(output.find("DNS:localhost"), std::string::npos) << output;

    struct stat info
    {};

    ASSERT_EQ(::stat((folder / "server.key").c_str(), &info), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order. After sorting, comparing the whole list also
    // catches extra files, such as a CA key left behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ca.pem", "server.key", "server.pem"}));
}

TEST_F(NavsimProgram, BadCommandLinesAndFilesEndWithAClearError)
{
    const auto exe = quoted(navsimExecutable());
    std::string output;
    // Exit code 2 stands for a wrong command line, 1 further down for files that navsim cannot
    // use.
    EXPECT_EQ(runShell(exe + " --users x", m_dir / "o1.txt", output), 2);
    EXPECT_NE(output.find("--cert and --key are required"), std::string::npos) << output;
    EXPECT_EQ(runShell(exe + " --bogus", m_dir / "o2.txt", output), 2);
    EXPECT_NE(output.find("unknown option --bogus"), std::string::npos) << output;

    // A real certificate and key get the next run past those options, so that the missing users
    // file is what stops it.
    ASSERT_EQ(runShell(exe + " make-cert " + quoted(m_dir / "c"), m_dir / "o3.txt", output), 0);
    const std::string certs =
        " --cert " + quoted(m_dir / "c" / "server.pem") + " --key " + quoted(m_dir / "c" / "server.key");
    EXPECT_EQ(runShell(exe + certs + " --users " + quoted(m_dir / "missing.ini"), m_dir / "o4.txt", output),
              1);
    EXPECT_NE(output.find("cannot read the users file"), std::string::npos) << output;
    // With a readable users file in place, the one thing left to fail is ca.pem given as the key.
    fiscora::test::writeFile(m_dir / "users.ini", formatUsers({NavsimProcess::sampleUser()}));
    EXPECT_EQ(runShell(exe + " --cert " + quoted(m_dir / "c" / "ca.pem") + " --key "
                           + quoted(m_dir / "c" / "ca.pem") + " --users " + quoted(m_dir / "users.ini"),
                       m_dir / "o5.txt",
                       output),
              1);
    EXPECT_NE(output.find("cannot use the certificate"), std::string::npos) << output;
}

TEST_F(NavsimProgram, EndsByItselfAfterMaxSecondsOnStdinEofOnSignalAndOnRequest)
{
    {
        const auto process = start({}, 1);
        const auto status = process->waitForExit(5s);
        // An empty result means the process was still running after 5 seconds; it must be ruled
        // out before the status is read.
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    {
        const auto process = start();
        const auto begun = std::chrono::steady_clock::now();
        const int status = process->stop(); // closes its standard input
        // stop() kills navsim after 5 s: an exit of its own, with status 0, shows that it ended on
        // the end of its input, on a loaded machine too.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    {
        const auto process = start();
        ::kill(process->pid(), SIGTERM);
        const auto status = process->waitForExit(5s);
        ASSERT_TRUE(status);
        // A process killed by the default action of SIGTERM would fail WIFEXITED, so this shows
        // that navsim catches the signal and ends in order.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    {
        const auto process = start();
        process->control("/navsim/stop");
        // Checks that a status arrived in time, not what the status is.
        EXPECT_TRUE(process->waitForExit(5s));
    }
}

TEST_F(NavsimProgram, ControlEndpointCountsFaultsAndRefusesBadOnes)
{
    const auto process = start();
    client::nav::TInvoiceService s = service(*process);
    client::nav::TExchangeToken token;

    // The queue now holds 500, 500, 202. A fault without a count applies once, so three calls
    // fail, the third with 202, and the fourth succeeds.
    process->control("/navsim/fault?kind=http500&count=2");
    process->control("/navsim/fault?kind=status&status=202");
    EXPECT_FALSE(s.TokenExchange(token));
    EXPECT_FALSE(s.TokenExchange(token));
    EXPECT_FALSE(s.TokenExchange(token));
    EXPECT_EQ(s.LastResult.ResponseCode, 202);
    EXPECT_TRUE(s.TokenExchange(token));

    process->control("/navsim/fault?kind=error&count=5");
    // Drops the five errors still queued; otherwise the next exchange would fail.
    process->control("/navsim/reset");
    EXPECT_TRUE(s.TokenExchange(token));

    // In turn: an unknown kind, a count that is no number, a status below the valid range, a
    // negative delay and a time that is no number.
    for (const char* bad : {"/navsim/fault?kind=teapot",
                            "/navsim/fault?kind=http500&count=x",
                            "/navsim/fault?kind=status&status=99",
                            "/navsim/fault?kind=delay&seconds=-1",
                            "/navsim/advance?seconds=soon"})
        EXPECT_THROW(process->control(bad), std::runtime_error) << bad;
}

TEST_F(NavsimProgram, RequestLogHasOneJsonLinePerExchange)
{
    const auto process = start({"--delays", "0,0"});
    client::nav::TInvoiceService s = service(*process);
    client::nav::TExchangeToken token;
    ASSERT_TRUE(s.TokenExchange(token));
    std::string transactionId;
    // This is no valid invoice, but submission asks only for well-formed XML; the content is
    // judged later, during processing.
    ASSERT_TRUE(s.ManageInvoice(token, "CREATE", "<Invoice xmlns=\"x\"/>", transactionId));
    process->control("/navsim/fault?kind=malformed");
    std::string invoiceStatus;
    EXPECT_THROW(s.QueryInvoiceStatus(transactionId, invoiceStatus), client::nav::NavXmlError);
    s.SetPassword("wrong \"quoted\" \\ password");
    EXPECT_FALSE(s.TokenExchange(token));
    std::string reply;
    // The extra slash changes the request path, which navsim answers with 404.
    s.ServerUri += "/";
    EXPECT_FALSE(s.PostXMLRequest("tokenExchange", "<a/>", reply));

    const auto lines = process->logLines();
    // Five client calls give five lines; the control request for the fault is not logged.
    ASSERT_EQ(lines.size(), 5u);
    // Each line is JSON, read by an independent parser.
    const std::string check =
        "/usr/bin/python3 -c \"import json,sys\n"
        "rows=[json.loads(l) for l in open(sys.argv[1])]\n"
        "print(';'.join('%s,%s,%s,%s,%s,%s' % (r['operation'],r['status'],r['funcCode'],"
        "r['errorCode'],r['fault'],r['replySchemaValid']) for r in rows))\" '"
        + process->logFile().string() + "'";
    std::string output;
    ASSERT_EQ(runShell(check, m_dir / "json.txt", output), 0) << output;
    // The malformed row still says 200, OK and schema-valid: the log describes the reply as it was
    // before the fault spoiled it.
    EXPECT_EQ(output,
              "tokenExchange,200,OK,,,True;"
              "manageInvoice,200,OK,,,True;"
              "queryInvoiceStatus,200,OK,,malformed,True;"
              "tokenExchange,200,ERROR,INVALID_PASSWORD_HASH,,True;"
              "tokenExchange,404,ERROR,INVALID_OPERATION,,True\n");
    EXPECT_NE(lines[1].find("\"transactionId\":\"" + transactionId + "\""), std::string::npos);
    EXPECT_EQ(process->logLines()[0].find("passwordHash"), std::string::npos);
}

TEST_F(NavsimProgram, LostReplyLeavesTheInvoiceAcceptedAndFoundByItsNumber)
{
    const auto process = start({"--delays", "0,0"});
    client::nav::TInvoiceService s = service(*process);
    const std::string invoice = fiscora::test::readFile(std::filesystem::path(FISCORA_TEST_DATA_DIR)
                                                        / "client" / "nav" / "minimal-invoice-1.0.xml");
    // Only the submission loses its reply; the token exchange before it passes untouched.
    process->control("/navsim/fault?kind=lost&operation=manageInvoice");
    client::nav::TExchangeToken token;
    ASSERT_TRUE(s.TokenExchange(token));
    std::string transactionId;
    // The client sees a failure and gets no transaction id, although navsim has stored the
    // invoice; the query by number below is how it finds out.
    EXPECT_FALSE(s.ManageInvoice(token, "CREATE", invoice, transactionId));
    EXPECT_TRUE(s.LastResult.ReplyXml.empty());

    client::nav::TInvoiceService::StoredInvoice stored;
    ASSERT_TRUE(s.queryInvoiceData("INV-2018-0001", stored)) << s.LastResult.ReplyXml;
    EXPECT_TRUE(stored.found);
    EXPECT_EQ(stored.invoice, invoice);
    EXPECT_EQ(stored.transactionId.size(), 16u);
    // A number that is not there is still a successful call. Since stored.found was true before,
    // false also shows that the call resets it.
    ASSERT_TRUE(s.queryInvoiceData("INV-2018-0404", stored));
    EXPECT_FALSE(stored.found);

    const std::string check = "/usr/bin/python3 -c \"import json,sys\n"
                              "rows=[json.loads(l) for l in open(sys.argv[1])]\n"
                              "print(';'.join('%s,%s,%s,%s,%s,%s' % (r['operation'],r['funcCode'],r['fault'],"
                              "'|'.join(r['invoiceNumbers']),'0' if r['replyBytes']==0 else "
                              "'+',len(r['transactionId'])) for r in rows))\" '"
                              + process->logFile().string() + "'";
    std::string output;
    ASSERT_EQ(runShell(check, m_dir / "json.txt", output), 0) << output;
    // For the lost reply the log has 0 bytes sent but a transaction id of 16 characters, so the
    // invoice was processed before the reply was dropped.
    EXPECT_EQ(output,
              "tokenExchange,OK,,,+,0;"
              "manageInvoice,OK,lost,INV-2018-0001,0,16;"
              "queryInvoiceData,OK,,INV-2018-0001,+,16;"
              "queryInvoiceData,OK,,INV-2018-0404,+,0\n");
}

TEST_F(NavsimProgram, PortFileAndFixedPort)
{
    const auto first = start({"--port-file", (m_dir / "port.txt").string()});
    // The file is read without waiting, so navsim must have written it by the time start()
    // returns.
    EXPECT_EQ(std::stoi(fiscora::test::readFile(m_dir / "port.txt")), first->port());
    const int port = first->port();
    // The first process has to release the port before the second can bind the same number.
    first->stop();
    const auto second = start({"--port", std::to_string(port)});
    EXPECT_EQ(second->port(), port);
}

} // namespace
} // namespace fiscora::tools::navsim
