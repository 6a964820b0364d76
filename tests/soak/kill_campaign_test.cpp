// Kill campaign, in either interface version: random kill -9 of the client and of the export
// service while invoices travel the whole road, each program restarted at once. Afterwards nothing may be
// lost or doubled: every ERP invoice handed over once, every invoice once in the client's store and once
// accepted by the authority, the store intact, and the status table one record per store row.
//
// Every third kill is aimed at the client while a submission is under way (navsim holds that
// reply back for a few seconds): kills must land there, leaving a SENDING attempt that the
// restarted client resolves without sending the invoice twice.
//
// FISCORA_SOAK_KILLS (default 10), FISCORA_SOAK_INVOICES (default 3 per kill, at least 12) and
// FISCORA_SOAK_SEED (default: the clock) shape a run; `tests/soak/run kills` runs the long form.
#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/soak/road.h"
#include "tools/navsim/navsim_process.h"

namespace fiscora::test::soak {
namespace {

using namespace std::chrono_literals;

std::string describe(const RoadFigures& f)
{
    std::ostringstream out;
    out << "ERP: " << f.erpCopies << " hand-overs of " << f.erpDistinct << " invoices, " << f.erpUnreported
        << " unreported; store: " << f.storeRows << " rows, " << f.storeDistinct << " distinct, integrity "
        << f.integrity << "; status table: " << f.tableRecords << " records, " << f.tableDistinctIds
        << " distinct IDs; authority: " << f.acceptedSubmissions << " accepted submissions ("
        << f.abortedSubmissions << " more that filed nothing), " << f.acceptedUnknownToStore
        << " unknown to the store, invoices accepted twice " << f.invoicesAcceptedTwice;
    for (const auto& [status, count] : f.finalStatuses)
        out << "; " << status << " " << count;
    for (const auto& duplicate : f.duplicates)
        out << "\n  doubled: " << duplicate;
    return out.str();
}

// Waits until the client has a submission under way (a SENDING attempt begun since `since`), at
// most `limit`.
bool waitForSending(const Road& road, const std::string& since, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (road.sendingAttempts(since) == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class KillCampaign : public ::testing::TestWithParam<std::string>
{};

TEST_P(KillCampaign, RandomKillsLoseAndDoubleNothing)
{
    const std::string version = GetParam();
    const long kills = environmentNumber("FISCORA_SOAK_KILLS", 10);
    const long invoices = std::max(12L, environmentNumber("FISCORA_SOAK_INVOICES", 3 * kills));
    const auto seed = static_cast<unsigned>(environmentNumber(
        "FISCORA_SOAK_SEED", std::chrono::system_clock::now().time_since_epoch().count() % 1000000));
    std::cout << "kill campaign in " << version << ": " << kills << " kills, " << invoices
              << " invoices, seed " << seed << std::endl;
    std::mt19937 random(seed);

    RoadOptions options;
    options.invoices = static_cast<int>(invoices);
    options.apiVersion = version;
    options.navsimArguments = {
        "--delays", "0.5,0.5", "--abort-if", "<invoiceNumber>SZ-2018-00003</invoiceNumber>"};
    Road road(options);
    road.startServer();
    ASSERT_TRUE(road.serverRunning()) << road.programOutput();

    // Invoices are let through in small batches so that every kill meets work in flight: the
    // export service handing over, the client taking documents, submitting and asking.
    const long batch = std::max(1L, invoices / std::max(1L, kills));
    std::map<std::string, int> killsByTarget;
    std::map<std::string, int> killsByState;
    int sendingKills = 0; // client kills that left a SENDING attempt of the killed client behind
    for (long kill = 0; kill < kills; ++kill) {
        // Attempts begun from here on are the work of the client this kill ends (an attempt left
        // SENDING by an earlier kill does not count again).
        const std::string since = Road::storeNow();
        if (road.released() < invoices)
            road.releaseInvoices(static_cast<int>(std::min(batch, invoices - road.released())));
        const bool aimed = kill % 3 == 1;
        bool server = false;
        if (aimed) {
            // The next submission's reply comes 3 s late (it is processed at once), so that the
            // kill meets the request at the authority.
            road.navsim().control("/navsim/fault?kind=delay&seconds=3&operation=manageInvoice");
            waitForSending(road, since, 15s);
        } else {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 7000)(random)));
            server = std::uniform_int_distribution<int>(0, 1)(random) == 0;
        }
        const std::string state = road.inFlight();
        if (server) {
            if (!road.killServer())
                killsByTarget["server (not running)"]++;
            road.startServer();
        } else {
            if (!road.killClient())
                killsByTarget["client (not running)"]++;
            sendingKills += road.sendingAttempts(since) > 0 ? 1 : 0;
            road.startClient();
        }
        killsByTarget[server ? "server" : aimed ? "client (aimed)" : "client"]++;
        killsByState[state]++;
        ASSERT_TRUE(road.serverRunning()) << "after kill " << kill << "\n" << road.programOutput();
    }
    road.releaseInvoices(static_cast<int>(invoices - road.released()));
    if (!road.clientRunning())
        road.startClient();
    const bool finished = road.waitUntilFinished(invoices, std::chrono::seconds(120 + invoices));
    road.stopPrograms();
    RoadFigures figures = road.figures();

    std::cout << "kills by program:";
    for (const auto& [target, count] : killsByTarget)
        std::cout << " " << target << " " << count;
    std::cout << "\nkills by work in flight:";
    for (const auto& [state, count] : killsByState)
        std::cout << " " << state << " " << count;
    std::cout << "\nclient kills that left a SENDING attempt: " << sendingKills << "\n"
              << describe(figures) << std::endl;

    // The kills this campaign exists for landed: a request at the authority, its outcome unknown.
    EXPECT_GE(sendingKills, 1) << "no kill left a SENDING attempt";
    EXPECT_TRUE(finished) << road.programOutput();
    EXPECT_EQ(figures.erpCopies, invoices) << "handed over more than once";
    EXPECT_EQ(figures.erpDistinct, invoices);
    EXPECT_EQ(figures.erpUnreported, 0);
    EXPECT_EQ(figures.storeRows, invoices);
    EXPECT_EQ(figures.storeDistinct, invoices);
    EXPECT_EQ(figures.integrity, "ok");
    EXPECT_EQ(figures.tableRecords, figures.storeRows);
    EXPECT_EQ(figures.tableDistinctIds, figures.storeRows);
    EXPECT_EQ(figures.finalStatuses["ABORTED"], 1);
    EXPECT_EQ(figures.finalStatuses["DONE"], invoices - 1);
    // SZ-2018-00003 is ABORTED, which files nothing. A 1.0 client whose reply to it was lost cannot
    // ask the authority for an aborted invoice (the invoice query lists only filed ones), so it
    // sends it again after the settling time; in 3.0 the transaction list finds it.
    EXPECT_EQ(figures.acceptedSubmissions, invoices - 1) << "accepted more than once at the authority";
    if (version == "3.0")
        EXPECT_EQ(figures.abortedSubmissions, 1) << "an aborted invoice was sent again";
    else
        EXPECT_GE(figures.abortedSubmissions, 1);
    EXPECT_EQ(figures.acceptedUnknownToStore, 0);
    EXPECT_EQ(figures.invoicesAcceptedTwice, 0) << "navsim's log did not name the invoices";
}

INSTANTIATE_TEST_SUITE_P(Versions, KillCampaign, ::testing::Values("1.0", "3.0"), [](const auto& testInfo) {
    return testInfo.param == "3.0" ? std::string("V3") : std::string("V1");
});

} // namespace
} // namespace fiscora::test::soak
