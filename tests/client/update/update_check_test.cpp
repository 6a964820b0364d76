/*
 * Tests the update check and the start of the updater against an HTTPS server that runs on the
 * loopback address in a thread of the test. Before each server test a new certificate and signing
 * key are made, the certificate is trusted through the environment, and the server starts on a
 * free port. A test then puts the files to offer in a map that the server looks up on each
 * request, calls the client code with a matching configuration, and checks the result, the
 * messages and what was left in the program folder.
 */
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "client/update/update_check.h"
#include "tests/support/plain_http_listener.h"
#include "tests/support/recording_user_port.h"
#include "tests/support/temp_dir.h"

namespace fiscora::client::update {
namespace {

using namespace std::chrono_literals;

// The command goes through the shell, so pipes and redirections work. A failed assertion leaves
// just this helper: the caller runs on, with the test marked as failed.
void run(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A throw-away certificate for 127.0.0.1 and an Ed25519 signing key, made for each test.
class UpdateServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto d = m_dir.path().string();
        run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout "
            + d + "/tls.key -out " + d + "/tls.crt 2>/dev/null");
        run("openssl genpkey -algorithm ed25519 -out " + d + "/sign.pem");
        // The DER form of an Ed25519 public key is a 12-byte header and the 32 key bytes, so the
        // last 32 bytes are the raw key, which is then written as base64.
        run("openssl pkey -in " + d + "/sign.pem -pubout -outform DER | tail -c 32 | base64 > " + d
            + "/sign.pub");
        m_publicKey = test::readFile(m_dir / "sign.pub");
        // Cuts the line end that base64 adds. For an empty file the search gives npos, npos + 1
        // wraps to 0, and the erase does nothing.
        m_publicKey.erase(m_publicKey.find_last_not_of("\n") + 1);
        ::setenv("SSL_CERT_FILE", (m_dir / "tls.crt").c_str(), 1);

        std::filesystem::create_directory(m_dir / "program");
        m_server =
            std::make_unique<httplib::SSLServer>((m_dir / "tls.crt").c_str(), (m_dir / "tls.key").c_str());
        // The part after "/update/" is the key in the map: "/update/fiscora.upd" looks up
        // "fiscora.upd". A redirect, when set, goes before the lookup and keeps the path.
        m_server->Get(R"(/update/(.+))",
                      [this](const httplib::Request& request, httplib::Response& response) {
                          if (!m_redirectTo.empty()) {
                              response.set_redirect(m_redirectTo + request.path);
                              return;
                          }
                          const auto found = m_files.find(request.matches[1]);
                          if (found == m_files.end()) {
                              response.status = 404;
                              return;
                          }
                          response.set_content(found->second, "application/octet-stream");
                      });
        // Binding comes before the thread starts, so the port is already known when a test builds
        // its configuration.
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        // Without this wait the first request, or the stop in TearDown, could come before the
        // server listens.
        while (!m_server->is_running())
            std::this_thread::sleep_for(5ms);
    }

    void TearDown() override
    {
        // Stopping makes the listening call return; joining first would wait forever.
        m_server->stop();
        m_thread.join();
        ::unsetenv("SSL_CERT_FILE");
    }

    UpdateConfig config(std::string_view version) const
    {
        UpdateConfig c;
        c.baseUrl = "https://127.0.0.1:" + std::to_string(m_port);
        c.programFolder = m_dir / "program";
        c.programPath = m_dir / "program" / "Fiscora";
        c.fileVersion = version;
        c.publicKey = m_publicKey;
        c.timeoutSeconds = 5;
        return c;
    }

    // Serves an updater script that writes its arguments to a file, and its signature.
    void serveUpdater(bool signatureMatches)
    {
        // The script writes one argument per line into its own folder, so the marker shows both
        // that it ran and what it was given.
        const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/updater-ran\"\n";
        // The signature is made over the file "signed". The altered script differs by one comment
        // line and would still run, so a missing marker means that it was not started.
        test::writeFile(m_dir / "updater", signatureMatches ? script : script + "# altered\n");
        test::writeFile(m_dir / "signed", script);
        const auto d = m_dir.path().string();
        // Ed25519 signs the message itself and not a digest made beforehand, hence -rawin.
        run("openssl pkeyutl -sign -rawin -inkey " + d + "/sign.pem -in " + d + "/signed -out " + d + "/sig");
        m_files["Updora.exe"] = test::readFile(m_dir / "updater");
        m_files["Updora.exe.sig"] = test::readFile(m_dir / "sig");
    }

    // The updater is a process of its own and may write its marker after RunUpdater has returned.
    // 100 rounds of 20 ms give it about 2 seconds.
    bool waitForUpdaterRun() const
    {
        for (int i = 0; i < 100 && !std::filesystem::exists(m_dir / "program" / "updater-ran"); ++i)
            std::this_thread::sleep_for(20ms);
        return std::filesystem::exists(m_dir / "program" / "updater-ran");
    }

    test::TempDir m_dir;
    std::string m_publicKey;
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;
    // Read by the server's thread during a request; the tests change it between the calls that
    // make requests.
    std::map<std::string, std::string> m_files;
    std::string m_redirectTo; // when set, every request is sent there
};

// The build is the fourth dotted field, so "1.0.0.7.9" gives 7, and a missing or non-numeric one
// counts as 0. In a description the build stands on the second line, with either kind of line end.
TEST(UpdateCheck, BuildNumbersAndDescriptions)
{
    EXPECT_EQ(buildNumber("1.0.0.42"), 42);
    EXPECT_EQ(buildNumber("1.0.0"), 0);
    EXPECT_EQ(buildNumber("1.0.0.x"), 0);
    EXPECT_EQ(buildNumber("1.0.0.7.9"), 7);
    EXPECT_EQ(newestBuild("Fiscora\r\n43\r\nnotes\r\n"), 43);
    EXPECT_EQ(newestBuild("Fiscora\n43\n"), 0); // two lines never count
    EXPECT_EQ(newestBuild("Fiscora\nforty\nnotes"), 0);
}

TEST_F(UpdateServerTest, OnlyANewerBuildAsksForAnUpdate)
{
    struct Case
    {
        const char* description;
        const char* version;
        bool expected;
    };

    // In order: a two-line description counts as build 0, 42 is not newer than 42, 43 is newer
    // than 42, and a version without a build counts as 0, so 43 is newer.
    for (const Case& c : {Case{"Fiscora\n43\n", "1.0.0.42", false},
                          Case{"Fiscora\n42\nnotes\n", "1.0.0.42", false},
                          Case{"Fiscora\n43\nnotes\n", "1.0.0.42", true},
                          Case{"Fiscora\n43\nnotes\n", "1.0.0", true}}) {
        m_files["fiscora.upd"] = c.description;
        EXPECT_EQ(CheckForUpdate(config(c.version)), c.expected) << c.description << c.version;
        // The description is saved in the program folder whether or not it leads to an update.
        EXPECT_EQ(test::readFile(m_dir / "program" / "Fiscora.upd"), c.description);
    }
}

TEST_F(UpdateServerTest, UnreachableOrPlainHttpServersNeverAskForAnUpdate)
{
    auto unreachable = config("1.0.0.1");
    unreachable.baseUrl = "https://127.0.0.1:1";
    EXPECT_FALSE(CheckForUpdate(unreachable));

    // A plain-HTTP server offering a newer build is never asked, directly or through a redirect
    // from the https server.
    test::PlainHttpListener listener("Fiscora\r\n99\r\nnotes\r\n");
    auto plain = config("1.0.0.1");
    plain.baseUrl = listener.baseUrl();
    EXPECT_FALSE(CheckForUpdate(plain));
    m_redirectTo = listener.baseUrl();
    EXPECT_FALSE(CheckForUpdate(config("1.0.0.1")));
    // A false result could also come from a bad answer; the count of 0 shows that the plain server
    // was not even contacted.
    EXPECT_EQ(listener.requests(), 0);
    m_redirectTo.clear();
    m_files["fiscora.upd"] = "Fiscora\n99\nnotes\n";
    EXPECT_TRUE(CheckForUpdate(config("1.0.0.1"))); // the same offer over https is taken
    ::unsetenv("SSL_CERT_FILE");                    // the test certificate is no longer trusted
    EXPECT_FALSE(CheckForUpdate(config("1.0.0.1")));
}

TEST_F(UpdateServerTest, ASignedUpdaterStartsWithItsCommandLine)
{
    serveUpdater(true);
    test::RecordingUserPort port;
    ASSERT_TRUE(RunUpdater(config("1.0.0.42"), port, "Fiscora"));
    EXPECT_TRUE(port.messages().empty());
    ASSERT_TRUE(waitForUpdaterRun());
    EXPECT_EQ(test::readFile(m_dir / "program" / "updater-ran"),
              "Fiscora\n" + (m_dir / "program" / "Fiscora").string()
                  + "\nhttps://127.0.0.1:" + std::to_string(m_port) + "/update/fiscora.upd\n42\n2.5\n");
}

TEST_F(UpdateServerTest, AnUpdaterWithABadSignatureIsNeverStarted)
{
    serveUpdater(false);
    test::RecordingUserPort port;
    EXPECT_FALSE(RunUpdater(config("1.0.0.42"), port, "Fiscora"));
    ASSERT_EQ(port.messages().size(), 1u);
    EXPECT_EQ(port.messages()[0].text, "Hiba történt a frissítő program letöltése közben!");
    EXPECT_EQ(port.messages()[0].icon, MessageIcon::Error);
    // Gives a wrongly started updater time to write its marker before the check that there is
    // none.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "program" / "updater-ran"));

    // The request for the signature now gets a 404, and the new script would leave the same marker
    // if it were started.
    m_files.erase("Updora.exe.sig"); // no signature at all
    m_files["Updora.exe"] = "#!/bin/sh\ntouch \"$(dirname \"$0\")/updater-ran\"\n";
    EXPECT_FALSE(RunUpdater(config("1.0.0.42"), port, "Fiscora"));
    // Each refused start adds one message, so the count goes from 1 to 2.
    EXPECT_EQ(port.messages().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "program" / "updater-ran"));
}

} // namespace
} // namespace fiscora::client::update
