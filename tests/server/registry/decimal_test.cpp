/*
 * Pins the fixed-point behaviour of Decimal, which counts in units of one ten-thousandth held in
 * 64 bits. The tests cover parsing, formatting, arithmetic and conversion from double, with ties
 * rounded away from zero and out-of-range results refused. Expected values are mostly built
 * through d(), so the parsing test underpins the others.
 */
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "server/registry/decimal.h"

namespace fiscora::server::registry {
namespace {

// Throws on text that parse() rejects, so a mistyped literal fails the test instead of
// dereferencing an empty optional.
Decimal d(const char* text)
{
    const auto value = Decimal::parse(text);
    if (!value)
        throw std::invalid_argument(text);
    return *value;
}

TEST(Decimal, ParsesPlainDecimalTextAndRoundsExtraDigitsHalfAwayFromZero)
{
    struct Case
    {
        const char* text;
        // The value times 10000: "12.3456" is 123456 units.
        std::int64_t units;
    };

    // "1.23455" is 12345.5 units and goes up to 12346, while "0.000049999" is just under half a
    // unit and becomes 0. The last row is the largest 64-bit value.
    const Case cases[] = {
        {"12.3456", 123456},
        {"-12.3456", -123456},
        {" 7 ", 70000},
        {"+3.5", 35000},
        {"5.", 50000},
        {".5", 5000},
        {"0.00005", 1},
        {"-0.00005", -1},
        {"0.000049999", 0},
        {"1.23455", 12346},
        {"-1.23455", -12346},
        {"922337203685477.5807", 9223372036854775807},
    };
    for (const auto& c : cases) {
        const auto value = Decimal::parse(c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(value->units(), c.units) << c.text;
    }
    // 922337203685477.5808 is one unit above the maximum, so it is refused rather than wrapped.
    for (const char* bad : {"", "-", ".", "1e5", "1,5", "12a", "1 000", "922337203685477.5808", "--1"})
        EXPECT_FALSE(Decimal::parse(bad).has_value()) << bad;
}

TEST(Decimal, FormatsWithHalfAwayFromZeroRounding)
{
    struct Case
    {
        const char* value;
        int decimals;
        const char* text;
    };

    // A negative value that rounds to zero loses its sign: "-0.004" gives "0.00".
    const Case cases[] = {
        {"0.005", 2, "0.01"},
        {"-0.005", 2, "-0.01"},
        {"0.0049", 2, "0.00"},
        {"-0.004", 2, "0.00"},
        {"1234.5", 2, "1234.50"},
        {"310.1234", 2, "310.12"},
        {"0.125", 2, "0.13"},
        {"2.5", 0, "3"},
        {"-2.5", 0, "-3"},
        {"0.27", 4, "0.2700"},
        {"-1234567.8949", 2, "-1234567.89"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d(c.value).toString(c.decimals), c.text) << c.value << " / " << c.decimals;

    // Here the argument is an upper limit on decimals, and trailing zeros are dropped.
    EXPECT_EQ(d("2.5").toShortString(3), "2.5");
    EXPECT_EQ(d("3").toShortString(3), "3");
    EXPECT_EQ(d("0.1235").toShortString(3), "0.124");
    EXPECT_EQ(d("-0.0004").toShortString(3), "0");
    EXPECT_EQ(d("-12.5").toShortString(3), "-12.5");
}

TEST(Decimal, ArithmeticIsExactAndRoundsProductsToFourDecimals)
{
    EXPECT_EQ(d("27") * d("300"), d("8100"));
    EXPECT_EQ(d("27.00") * d("310.50"), d("8383.5"));
    // One unit times 0.5 is half a unit, which rounds away from zero to a whole one.
    EXPECT_EQ(d("0.0001") * d("0.5"), d("0.0001"));
    EXPECT_EQ(d("-0.0001") * d("0.5"), d("-0.0001"));
    EXPECT_EQ(d("127") - d("100"), d("27"));
    EXPECT_EQ(d("12.3456").dividedBy(100), d("0.1235"));
    EXPECT_EQ(d("10").dividedBy(100), d("0.1"));
    EXPECT_EQ(d("-150").abs(), d("150"));
    // The second argument counts decimal places, so 123456 with 2 is 1234.56; a negative one
    // multiplies, making 5 with -2 equal 500.
    EXPECT_EQ(Decimal::fromScaled(123456, 2), d("1234.56"));
    EXPECT_EQ(Decimal::fromScaled(1234565, 5), d("12.3457"));
    EXPECT_EQ(Decimal::fromScaled(-1234565, 5), d("-12.3457"));
    EXPECT_EQ(Decimal::fromScaled(5, -2), d("500"));
    EXPECT_EQ(d("2.5").roundedToInteger(), 3);
    EXPECT_EQ(d("-2.5").roundedToInteger(), -3);

    const Decimal max = Decimal::fromUnits(std::numeric_limits<std::int64_t>::max());
    EXPECT_THROW(max + Decimal::fromUnits(1), std::overflow_error);
    EXPECT_THROW(max * d("2"), std::overflow_error);
}

TEST(Decimal, TakesDoublesByTheirShortestDecimalForm)
{
    EXPECT_EQ(Decimal::fromDouble(1.005), d("1.005"));
    EXPECT_EQ(Decimal::fromDouble(0.1), d("0.1"));
    // The double nearest 2.675 lies slightly below it, so rounding the binary value would give
    // 2.67.
    EXPECT_EQ(Decimal::fromDouble(2.675).toString(2), "2.68");
    EXPECT_EQ(Decimal::fromDouble(-81.5), d("-81.5"));
    EXPECT_DOUBLE_EQ(d("310.1234").toDouble(), 310.1234);
    EXPECT_THROW(Decimal::fromDouble(1e20), std::overflow_error);
    EXPECT_THROW(Decimal::fromDouble(std::numeric_limits<double>::quiet_NaN()), std::overflow_error);
}

} // namespace
} // namespace fiscora::server::registry
