// The cycle step driven tick by tick: one database per search period in list order, disabled
// rows skipped, nothing while paused, and a pass never re-entered.
#include <gtest/gtest.h>

#include "server/export/export_cycle.h"

namespace fiscora::server::exporter {
namespace {

using registry::DatabaseList;
using registry::DatabaseRow;
using registry::DatabaseState;

DatabaseList listOf(const std::vector<bool>& enabled)
{
    DatabaseList list;
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        DatabaseRow* row = list.AddDatabaseEntry("srv", "/db" + std::to_string(i) + ".fdb", "U", "P");
        row->entry.Enabled = enabled[i];
        row->state = enabled[i] ? DatabaseState::Ready : DatabaseState::TooOld;
    }
    return list;
}

TEST(ExportCycle, NextEnabledIndexWrapsRoundAndGivesMinusOneWithoutEnabledRows)
{
    struct Case
    {
        std::vector<bool> enabled;
        int from;
        int expected;
    };

    const std::vector<Case> cases = {
        {{true, false, true, true}, 0, 2},
        {{true, false, true, true}, 2, 3},
        {{true, false, true, true}, 3, 0},
        {{true, false, true, true}, -1, 0},
        {{false, true, false}, 1, 1},
        {{false, false}, 0, -1},
        {{}, -1, -1},
        {{false, false, true}, -1, 2},
        {{true, false, false}, 2, 0},
    };
    for (const Case& c : cases) {
        DatabaseList list = listOf(c.enabled);
        ExportCycle cycle(
            list, [] { return 5; }, [](DatabaseRow&) {});
        EXPECT_EQ(cycle.NextEnabledIndex(c.from), c.expected) << "from " << c.from;
    }
}

TEST(ExportCycle, ThreeEnabledDatabasesAreVisitedInListOrderOnePerPeriod)
{
    // Rows 0, 2 and 3 are enabled; row 1 (too old) sits between them.
    DatabaseList list = listOf({true, false, true, true});
    std::vector<std::pair<int, std::size_t>> visits; // (tick number, row)
    int tickNumber = 0;
    const UtcTime start =
        UtcTime(std::chrono::sys_days{std::chrono::year{2018} / 7 / 2} + std::chrono::hours{10});
    ExportCycle cycle(
        list,
        [] { return 10; },
        [&](DatabaseRow& row) {
            EXPECT_EQ(row.state, DatabaseState::Busy);
            EXPECT_EQ(row.lastQueryText, formatLocalDisplay(start));
            visits.emplace_back(tickNumber, static_cast<std::size_t>(&row - &list[0]));
        },
        [&] { return start; });

    for (tickNumber = 1; tickNumber <= 5; ++tickNumber)
        cycle.tick(); // paused: nothing happens
    EXPECT_TRUE(visits.empty());

    EXPECT_FALSE(cycle.togglePause());
    EXPECT_EQ(cycle.currentIndex(), 0);
    for (tickNumber = 1; tickNumber <= 60; ++tickNumber)
        cycle.tick();
    const std::vector<std::pair<int, std::size_t>> expected = {
        {1, 0}, {11, 2}, {21, 3}, {31, 0}, {41, 2}, {51, 3}};
    EXPECT_EQ(visits, expected);
    EXPECT_EQ(list[1].lastQueryText, "-");
    EXPECT_EQ(list[0].state, DatabaseState::Ready); // the remembered icon is back

    // Pause: no more passes; starting again begins with the first enabled database.
    EXPECT_TRUE(cycle.togglePause());
    visits.clear();
    for (tickNumber = 1; tickNumber <= 30; ++tickNumber)
        cycle.tick();
    EXPECT_TRUE(visits.empty());
    cycle.togglePause();
    for (tickNumber = 1; tickNumber <= 11; ++tickNumber)
        cycle.tick();
    EXPECT_EQ(visits, (std::vector<std::pair<int, std::size_t>>{{1, 0}, {11, 2}}));
}

TEST(ExportCycle, ATickDuringAPassDoesNotStartAnotherOne)
{
    DatabaseList list = listOf({true, true});
    int passes = 0;
    int depth = 0;
    ExportCycle* self = nullptr;
    ExportCycle cycle(
        list,
        [] { return 5; },
        [&](DatabaseRow&) {
            ++passes;
            ++depth;
            EXPECT_EQ(depth, 1);
            EXPECT_TRUE(self->inPass());
            // Events let in during the pass deliver more ticks than a whole period.
            for (int i = 0; i < 12; ++i)
                self->tick();
            --depth;
        });
    self = &cycle;
    cycle.togglePause();
    cycle.tick();
    EXPECT_EQ(passes, 1);
    EXPECT_FALSE(cycle.inPass());
    EXPECT_EQ(cycle.currentIndex(), 1);
    EXPECT_EQ(cycle.tickCount(), 0); // the ticks during the pass were not counted
}

TEST(ExportCycle, RunningWithoutAnEnabledDatabaseDoesNothing)
{
    DatabaseList list = listOf({false, false});
    int passes = 0;
    ExportCycle cycle(
        list, [] { return 5; }, [&](DatabaseRow&) { ++passes; });
    cycle.togglePause();
    EXPECT_EQ(cycle.currentIndex(), -1);
    for (int i = 0; i < 20; ++i)
        cycle.tick();
    EXPECT_EQ(passes, 0);
}

} // namespace
} // namespace fiscora::server::exporter
