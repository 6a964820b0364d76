/*
 * Checks the value that protects each log row against later edits, and the rules for showing nulls
 * and times. logCheckValue makes a CRC-32 over the joined module, function, description, timestamp
 * and row id; readLogEntries reports through matches whether a stored row still agrees with its
 * value. The tests compare fixed results first, then change rows behind the module's back through
 * RawDb and look for the marks.
 */
#include <gtest/gtest.h>

#include "client/store/display_rules.h"
#include "client/store/event_log.h"
#include "tests/client/store/store_fixture.h"

namespace fiscora::client::store {
namespace {

using test::RawDb;
using test::StoreFixture;

TEST(EventLog, CheckValueFollowsTheRuleWithLeadingZeros)
{
    // Computed independently (zlib.crc32 over the joined text).
    struct Case
    {
        const char* module;
        const char* function;
        const char* description;
        const char* expected;
    };

    const Case cases[] = {
        // "DMDELETEDelete all invoices2018-07-10T08:15:02.123Z1"
        {"DM", "DELETE", "Delete all invoices", "36AEBC45"},
        // empty description: "APPINIT2018-07-10T08:15:02.123Z1"
        {"APP", "INIT", "", "843B31AF"},
        // a CRC with two leading zero digits
        {"MAIN_FORM", "MENU", "Entering the menu: VIEW XML (568)", "00956059"},
    };
    for (const Case& c : cases) {
        // The timestamp is joined in its T and Z form, although it is passed here as stored, and
        // the final 1 is the row id. The text and parsed overloads must agree.
        EXPECT_EQ(logCheckValue(c.module, c.function, c.description, "2018-07-10 08:15:02.123", 1),
                  c.expected);
        const auto parsed = parseStoreTimestamp("2018-07-10 08:15:02.123");
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(logCheckValue(c.module, c.function, c.description, *parsed, 1), c.expected);
    }
    // A timestamp that can't be parsed gives an empty string instead of a value computed from bad
    // text.
    EXPECT_EQ(logCheckValue("DM", "X", "y", "not a time", 1), "");
}

TEST(EventLog, WrittenRowsCarryTheirCheckValueAndEditsAreFoundRowByRow)
{
    StoreFixture fx;
    TdmMain& dm = fx.open(); // row 1: the opening
    ASSERT_TRUE(dm.WriteLog("DM", "SAVE_XML", "Save XML file: /drop/C-12345678-1.xml"));
    ASSERT_TRUE(dm.WriteLog("APP", "INIT", ""));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(
            dm.WriteLog("MAIN_FORM", "MENU", "Entering the menu: VIEW XML (" + std::to_string(i) + ")"));

    std::vector<LogEntry> entries;
    {
        const auto guard = dm.lock();
        entries = readLogEntries(dm.db());
    }
    // One opening row, two single writes and five from the loop make 8.
    ASSERT_EQ(entries.size(), 8u);
    for (const auto& entry : entries) {
        EXPECT_TRUE(entry.matches) << entry.id;
        EXPECT_EQ(entry.hash.size(), 8u);
        EXPECT_EQ(entry.hash,
                  logCheckValue(entry.module, entry.function, entry.description, entry.timestamp, entry.id));
    }

    // Each kind of edit, on its own row, marks that row and no other.
    RawDb raw(fx.storeFile());
    raw.exec("update log set module = 'DX' where id = 2");
    raw.exec("update log set function = 'OTHER' where id = 3");
    raw.exec("update log set description = 'changed' where id = 4");
    raw.exec("update log set timestamp = '2001-01-01 00:00:00.000' where id = 5");
    // The row id is part of the checked text, so renumbering row 6 to 100 breaks its match too.
    // Rows 1, 7 and 8 are left alone and must stay unmarked.
    raw.exec("update log set id = 100 where id = 6");
    std::vector<std::int64_t> marked;
    {
        const auto guard = dm.lock();
        for (const auto& entry : readLogEntries(dm.db())) {
            if (!entry.matches)
                marked.push_back(entry.id);
        }
        EXPECT_EQ(readLogEntries(dm.db(), 2).size(), 2u);
        // A limit keeps the newest end of the log, with the highest id last.
        EXPECT_EQ(readLogEntries(dm.db(), 2).back().id, 100);
    }
    EXPECT_EQ(marked, (std::vector<std::int64_t>{2, 3, 4, 5, 100}));
}

TEST(EventLog, WriteLogFailsQuietlyWithoutAStore)
{
    StoreFixture fx;
    // The fixture's module is used without opening the store: the caller learns of the failure by
    // the return value alone, and no message is shown.
    EXPECT_FALSE(fx.dm().WriteLog("DM", "X", "no store"));
    EXPECT_TRUE(fx.port().messages().empty());
}

TEST(DisplayRules, NullsAsDashAndTimesInLocalTime)
{
    EXPECT_EQ(displayText(std::nullopt), "-");
    EXPECT_EQ(displayText(std::string("OK")), "OK");
    EXPECT_EQ(displayTimestamp(std::nullopt), "-");
    const auto t = parseStoreTimestamp("2018-07-10 08:15:02.123");
    ASSERT_TRUE(t.has_value());
    // Compared with formatLocalDisplay rather than a fixed text, because the local time depends on
    // the time zone of the machine running the test. Text that is no timestamp is shown unchanged.
    EXPECT_EQ(displayTimestamp(std::string("2018-07-10 08:15:02.123")), formatLocalDisplay(*t));
    EXPECT_EQ(displayTimestamp(std::string("garbage")), "garbage");
}

} // namespace
} // namespace fiscora::client::store
