// Kill campaign: random kill -9 of the client and of the export service while invoices travel
// the whole road, each program restarted at once. Afterwards nothing may be lost or doubled:
// every ERP invoice handed over once, every invoice once in the client's store and once accepted
// by the authority, the store intact, and the status table one record per store row.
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

namespace fiscora::test::soak {
namespace {

using namespace std::chrono_literals;

std::string describe(const RoadFigures& f)
{
    std::ostringstream out;
    out << "ERP: " << f.erpCopies << " hand-overs of " << f.erpDistinct << " invoices, " << f.erpUnreported
        << " unreported; store: " << f.storeRows << " rows, " << f.storeDistinct << " distinct, integrity "
        << f.integrity << "; status table: " << f.tableRecords << " records, " << f.tableDistinctIds
        << " distinct IDs; authority: " << f.acceptedSubmissions << " accepted submissions, "
        << f.acceptedUnknownToStore << " unknown to the store, invoices accepted twice "
        << f.invoicesAcceptedTwice;
    for (const auto& [status, count] : f.finalStatuses)
        out << "; " << status << " " << count;
    for (const auto& duplicate : f.duplicates)
        out << "\n  doubled: " << duplicate;
    return out.str();
}

TEST(KillCampaign, RandomKillsLoseAndDoubleNothing)
{
    const long kills = environmentNumber("FISCORA_SOAK_KILLS", 10);
    const long invoices = std::max(12L, environmentNumber("FISCORA_SOAK_INVOICES", 3 * kills));
    const auto seed = static_cast<unsigned>(environmentNumber(
        "FISCORA_SOAK_SEED", std::chrono::system_clock::now().time_since_epoch().count() % 1000000));
    std::cout << "kill campaign: " << kills << " kills, " << invoices << " invoices, seed " << seed
              << std::endl;
    std::mt19937 random(seed);

    RoadOptions options;
    options.invoices = static_cast<int>(invoices);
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
    for (long kill = 0; kill < kills; ++kill) {
        if (road.released() < invoices)
            road.releaseInvoices(static_cast<int>(std::min(batch, invoices - road.released())));
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 7000)(random)));
        const bool server = std::uniform_int_distribution<int>(0, 1)(random) == 0;
        const std::string state = road.inFlight();
        if (server) {
            if (!road.killServer())
                killsByTarget["server (not running)"]++;
            road.startServer();
        } else {
            if (!road.killClient())
                killsByTarget["client (not running)"]++;
            road.startClient();
        }
        killsByTarget[server ? "server" : "client"]++;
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
    std::cout << "\n" << describe(figures) << std::endl;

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
    EXPECT_EQ(figures.acceptedSubmissions, invoices) << "accepted more than once at the authority";
    EXPECT_EQ(figures.acceptedUnknownToStore, 0);
    EXPECT_EQ(figures.invoicesAcceptedTwice, 0) << "navsim's log did not name the invoices";
}

} // namespace
} // namespace fiscora::test::soak
