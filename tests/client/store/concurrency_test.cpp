/*
 * Runs store operations from two threads on one TdmMain for three seconds, then compares what the
 * store holds with what the threads counted. One thread writes log rows, file rows and the port
 * setting; the other logs, reads users and settings, and clears the settings cache. They share the
 * TdmMain, a stop flag and atomic counters, and the totals are compared only after both threads
 * have been joined.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "client/store/event_log.h"
#include "tests/client/store/store_fixture.h"

namespace fiscora::client::store {
namespace {

using test::StoreFixture;

// Two threads, as the timer tick and a web-service connection would: each runs store operations
// and WriteLog in a loop. Every call must succeed and every row must be there, checked.
TEST(StoreConcurrency, TwoThreadsOfStoreOperationsLoseNothing)
{
    StoreFixture fx;
    TdmMain& dm = fx.open();
    ASSERT_TRUE(dm.addTechnicalUser({"12345678", "A", "l", "p", "k", "e"}));
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> logs{0};
    std::atomic<int> invoices{0};

    const auto tick = [&] {
        int round = 0;
        while (!stop) {
            ++round;
            bool ok = dm.WriteLog("DM", "SEND_XML", "Sending invoice: " + std::to_string(round));
            {
                // A pipeline-style operation of its own, under the lock, with a nested WriteLog.
                const auto guard = dm.lock();
                // Declared after guard, so it is destroyed first: the transaction is over before
                // the lock is released to the other thread.
                Transaction tx(dm.db());
                dm.db()
                    .prepare("insert into files (filename, command, file, hash, tax_number, invoice_number) "
                             "values (:f, 'C', '<x/>', '1', '12345678', :n)")
                    .bindText(":f", "/drop/C-" + std::to_string(round) + ".xml")
                    .bindText(":n", "INV/" + std::to_string(round))
                    .execute();
                // The call stands left of && so that the row is written even after an earlier
                // failure. The count below adds two rows a round whatever ok says.
                ok = dm.WriteLog("DM", "SAVE_XML", "Save XML file") && ok;
                tx.commit();
                invoices += 1;
            }
            ok = dm.setWebServerPort(8000 + round % 100) && ok;
            logs += 2;
            if (!ok)
                ++failures;
        }
    };
    const auto web = [&] {
        int round = 0;
        while (!stop) {
            ++round;
            bool ok = dm.WriteLog("WEB", "QUERY", "Query " + std::to_string(round));
            IssuerFilter filter;
            ok = dm.FillIssuerFilter(filter) && ok;
            TechnicalUserList users;
            ok = dm.LoadTechnicalUsers(users) && users.size() == 1 && ok;
            ok = dm.CountTechnicalUsers() == 1 && ok;
            dm.ClearSettingsCache();
            // This can run before the other thread has set a port, so the default must also be at
            // least 8000. The ports set there run from 8000 to 8099.
            ok = dm.webServerPort() >= 8000 && ok;
            logs += 1;
            if (!ok)
                ++failures;
        }
    };
    std::thread a(tick);
    std::thread b(web);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop = true;
    a.join();
    b.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(fx.port().messages().empty());
    EXPECT_GT(logs.load(), 10);
    const auto guard = dm.lock();
    const auto entries = readLogEntries(dm.db());
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(logs.load()) + 1); // + the opening row
    for (const auto& entry : entries)
        ASSERT_TRUE(entry.matches) << entry.id;
    auto count = dm.db().prepare("select count(*) from files");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.int64(0), invoices.load());
}

} // namespace
} // namespace fiscora::client::store
