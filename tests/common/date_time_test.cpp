/*
 * Checks the text forms of UTC time points, the parser that reads the stored form back, and the
 * local display form. Expected instants are built from calendar fields through fromCivilUtc, so
 * formatting and parsing are measured against the same conversion. The local display test changes
 * TZ for the whole process and puts it back at its end.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/date_time.h"

namespace fiscora {
namespace {

UtcTime at(int y, int mo, int d, int h, int mi, int s, int ms)
{
    // Dereferenced without a check, so pass only a date and time that exist.
    return *fromCivilUtc({y, mo, d, h, mi, s, ms});
}

TEST(DateTime, PatternsWithQuotedLiterals)
{
    const UtcTime t = at(2018, 7, 10, 8, 15, 2, 123);
    EXPECT_EQ(formatIsoUtc(t), "2018-07-10T08:15:02.123Z");
    EXPECT_EQ(formatStoreTimestamp(t), "2018-07-10 08:15:02.123");
    EXPECT_EQ(formatDateTime("yyyymmddhhnnss", t, Zone::Utc), "20180710081502");
    EXPECT_EQ(formatDateTime("yymmdd", t, Zone::Utc), "180710");
    // Quoted text is copied as it stands; without the quotes mm would give the month, 07.
    EXPECT_EQ(formatDateTime("'mm'dd", t, Zone::Utc), "mm10");
    EXPECT_EQ(formatIsoUtc(kZeroTime), "1899-12-30T00:00:00.000Z");
}

TEST(DateTime, StoreTimestampParsing)
{
    EXPECT_EQ(parseStoreTimestamp("2018-07-10 08:15:02.123"), at(2018, 7, 10, 8, 15, 2, 123));
    EXPECT_EQ(parseStoreTimestamp("2018-07-10T08:15:02"), at(2018, 7, 10, 8, 15, 2, 0));
    // The digits are a decimal fraction of a second, so .5 means 500 ms, not 5.
    EXPECT_EQ(parseStoreTimestamp("2018-07-10 08:15:02.5"), at(2018, 7, 10, 8, 15, 2, 500));
    for (const char* bad : {"",
                            "2018-07-10",
                            "2018-02-30 00:00:00",
                            "2018-07-10 24:00:00",
                            "2018-07-10 08:15:02.",
                            "2018-07-10 08:15:02.1234",
                            "2018/07/10 08:15:02",
                            "2018-07-10 08:15:0x"})
        EXPECT_FALSE(parseStoreTimestamp(bad).has_value()) << bad;
}

TEST(DateTime, LocalDisplayFollowsTheTimeZone)
{
    const char* old = std::getenv("TZ");
    // Copied because the setenv below may change the text getenv pointed to.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "Europe/Budapest", 1);
    ::tzset();
    EXPECT_EQ(formatLocalDisplay(at(2018, 7, 10, 22, 30, 0, 0)), "2018.07.11 00:30:00"); // summer, +2
    EXPECT_EQ(formatLocalDisplay(at(2018, 1, 10, 22, 30, 0, 0)), "2018.01.10 23:30:00"); // winter, +1
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace
} // namespace fiscora
