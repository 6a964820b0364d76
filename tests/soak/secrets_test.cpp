// No secret written down: after invoices travelled the whole road in either interface version (and
// the two archives a user can save were written), no file that the programs wrote holds a
// password, a key or a password hash of the run in the clear. The Firebird password is random.
#include <algorithm>
#include <cctype>
#include <set>

#include <gtest/gtest.h>

#include "client/pipeline/exports.h"
#include "client/store/tdm_main.h"
#include "tests/soak/road.h"
#include "tests/support/process.h"
#include "tests/support/recording_user_port.h"

namespace fiscora::test::soak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string lowerAscii(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The text to search in a file: its bytes, and for an archive also every entry unpacked.
std::string searchableContent(const fs::path& file)
{
    std::string content = readFile(file);
    if (file.extension() == ".zip") {
        const auto unpacked = runProcess({"unzip", "-p", file.string()});
        EXPECT_EQ(unpacked.exitCode, 0) << file << ": " << unpacked.output;
        content += unpacked.output;
    }
    return content;
}

// Every file of the run except those the test itself wrote for navsim and the Firebird server
// (they hold the secrets by design).
std::vector<fs::path> writtenFiles(const fs::path& work)
{
    const std::set<std::string> ownFiles{"navsim-users.ini",
                                         "hold-back.sql",
                                         "navsim-requests.jsonl",
                                         "erp.fdb",
                                         "program/Fiscora",
                                         "program/FiscoraServer",
                                         "program/fiscoractl"};
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(work)) {
        const fs::path relative = fs::relative(entry.path(), work);
        if (entry.is_regular_file() && !ownFiles.contains(relative.string())
            && *relative.begin() != "navsim-cert")
            files.push_back(entry.path());
    }
    return files;
}

void expectNoSecrets(const std::vector<fs::path>& files, const std::vector<std::string>& secrets)
{
    ASSERT_GE(secrets.size(), 8u);
    for (const auto& file : files) {
        const std::string content = searchableContent(file);
        const std::string lower = lowerAscii(content);
        for (const auto& secret : secrets)
            EXPECT_EQ(lower.find(lowerAscii(secret)), std::string::npos) << file << " holds " << secret;
    }
}

class Secrets : public ::testing::TestWithParam<std::string>
{};

TEST_P(Secrets, NoFileTheProgramsWroteHoldsAPasswordKeyOrHash)
{
    RoadOptions options;
    options.apiVersion = GetParam();
    options.invoices = 6;
    options.navsimArguments = {
        "--delays", "0.3,0.3", "--abort-if", "<invoiceNumber>SZ-2018-00002</invoiceNumber>"};
    Road road(options);
    road.startServer();
    ASSERT_TRUE(road.serverRunning()) << road.programOutput();
    road.releaseInvoices(options.invoices);
    ASSERT_TRUE(road.waitUntilFinished(options.invoices, 180s)) << road.programOutput();
    // The communication test is the exchange that writes the trace file: with the client's
    // store in use, its requests (password hash and signatures) go to Fiscora.log too.
    road.runCommunicationTest();
    // The client ends by SIGKILL so that its write-ahead log stays behind to be searched too.
    ASSERT_TRUE(road.killClient());
    ASSERT_TRUE(road.killServer());
    std::set<std::string> written;
    for (const auto& file : writtenFiles(road.work()))
        written.insert(file.filename().string());
    for (const char* expected : {"Fiscora.db",
                                 "Fiscora.db-wal",
                                 "Fiscora.ini",
                                 "FiscoraServer.ini",
                                 "FISCORA.DBF",
                                 "FISCORA.DBT",
                                 "Fiscora.log",
                                 "server.log"})
        EXPECT_TRUE(written.contains(expected)) << expected << " was not written";
    expectNoSecrets(writtenFiles(road.work()), road.secrets());

    // The archives a user saves from the window: the wrong invoices (requests included) and the
    // event log.
    fs::create_directories(road.work() / "exports");
    {
        RecordingUserPort port;
        client::store::TdmMain dm(road.program(), port, road.work() / "keys");
        ASSERT_TRUE(dm.OpenDatabase());
        ASSERT_TRUE(client::pipeline::SaveWrongInvoices(dm, road.work() / "exports" / "wrong.zip").ok);
        ASSERT_TRUE(client::pipeline::SaveLogArchive(dm, road.work() / "exports" / "log.zip").ok);
    }
    expectNoSecrets({road.work() / "exports" / "wrong.zip", road.work() / "exports" / "log.zip"},
                    road.secrets());
}

INSTANTIATE_TEST_SUITE_P(Versions, Secrets, ::testing::Values("1.0", "3.0"), [](const auto& testInfo) {
    return testInfo.param == "3.0" ? std::string("V3") : std::string("V1");
});

} // namespace
} // namespace fiscora::test::soak
