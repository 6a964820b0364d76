#include "server/registry/decimal.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace fiscora::server::registry {
namespace {

__extension__ typedef __int128 Wide;

constexpr std::int64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000};

// Compares in 128 bits before the cast, since casting first would drop the high bits and hide the
// overflow. The check only helps when the caller has done its arithmetic in Wide.
std::int64_t checkedNarrow(Wide value)
{
    if (value > std::numeric_limits<std::int64_t>::max() || value < std::numeric_limits<std::int64_t>::min())
        throw std::overflow_error("decimal value out of range");
    return static_cast<std::int64_t>(value);
}

// n / d rounded half away from zero; d > 0.
Wide divideRounded(Wide n, Wide d)
{
    // Division truncates toward zero and the remainder takes the sign of n, so the correction must
    // step away from zero on either side. With n = -15 and d = 10, q is -1 and r is -5; twice 5
    // reaches 10, so q becomes -2.
    Wide q = n / d;
    const Wide r = n % d;
    const Wide twiceRemainder = (r < 0 ? -r : r) * 2;
    if (twiceRemainder >= d)
        q += (n < 0) ? -1 : 1;
    return q;
}

// Guards the table lookups: both decimals and kDecimals - decimals must index one of the five
// entries of kPowersOfTen.
void checkDecimals(int decimals)
{
    if (decimals < 0 || decimals > Decimal::kDecimals)
        throw std::invalid_argument("decimals must lie between 0 and 4");
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

Decimal Decimal::fromInteger(std::int64_t value)
{
    return fromUnits(checkedNarrow(Wide{value} * kOne));
}

Decimal Decimal::fromScaled(std::int64_t value, int decimals)
{
    if (decimals <= kDecimals) {
        // A negative count scales upward: value 12 with decimals -2 gives 12 * 100 * 10000 units,
        // which is 1200.
        if (decimals < 0) {
            Wide factor = 1;
            for (int i = 0; i < -decimals; ++i)
                factor *= 10;
            return fromUnits(checkedNarrow(Wide{value} * factor * kOne));
        }
        return fromUnits(checkedNarrow(Wide{value} * kPowersOfTen[kDecimals - decimals]));
    }
    // Digits past the fourth are divided away: value 123456 with decimals 5 gives divisor 10 and
    // 12346 units, so 1.23456 becomes 1.2346.
    Wide divisor = 1;
    for (int i = kDecimals; i < decimals; ++i)
        divisor *= 10;
    return fromUnits(checkedNarrow(divideRounded(value, divisor)));
}

Decimal Decimal::fromDouble(double value)
{
    if (!std::isfinite(value))
        throw std::overflow_error("not a finite number");
    // Fixed notation keeps out the exponent, which parse would refuse. The price is long text: the
    // largest double has 309 integer digits.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc())
        throw std::overflow_error("decimal value out of range");
    const auto parsed = parse(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
    if (!parsed)
        throw std::overflow_error("decimal value out of range");
    return *parsed;
}

std::optional<Decimal> Decimal::parse(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // One more than the largest int64, because the magnitude is built before the sign is applied
    // and the smallest int64 has exactly this magnitude.
    const Wide limit = Wide{std::numeric_limits<std::int64_t>::max()} + 1;
    Wide units = 0;
    int digits = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        units = units * 10 + (text[i] - '0');
        // Tested after each digit, so that a very long run of digits is refused before units can
        // overflow 128 bits.
        if (units * kOne > limit)
            return std::nullopt;
    }
    units *= kOne;
    if (i < text.size() && text[i] == '.') {
        ++i;
        Wide scale = kOne / 10;
        bool roundUp = false;
        for (int position = 0; i < text.size() && text[i] >= '0' && text[i] <= '9';
             ++i, ++position, ++digits) {
            const int digit = text[i] - '0';
            if (position < kDecimals) {
                units += digit * scale;
                scale /= 10;
            } else if (position == kDecimals) {
                // The fifth decimal alone decides: 1.00005 gives 10001 units, while 1.00004999
                // stays at 10000. Later digits are consumed without effect.
                roundUp = digit >= 5;
            }
        }
        if (roundUp)
            units += 1;
    }
    // digits counts both sides of the point, so ".5" and "5." are accepted but "." or a lone sign
    // is not. Stopping short of the end means some other character was met.
    if (digits == 0 || i != text.size())
        return std::nullopt;
    const Wide signedUnits = negative ? -units : units;
    if (signedUnits > std::numeric_limits<std::int64_t>::max()
        || signedUnits < std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return fromUnits(static_cast<std::int64_t>(signedUnits));
}

double Decimal::toDouble() const
{
    // Through the decimal text so that 0.1 gives the double nearest to 0.1.
    const std::string text = toString(kDecimals);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

Decimal Decimal::rounded(int decimals) const
{
    checkDecimals(decimals);
    // The size of the last kept digit in units. Rounding 1.2350 to 2 decimals uses step 100: 12350
    // / 100 rounds to 124, and 124 * 100 is 1.24.
    const std::int64_t step = kPowersOfTen[kDecimals - decimals];
    return fromUnits(checkedNarrow(divideRounded(m_units, step) * step));
}

std::int64_t Decimal::roundedToInteger() const
{
    return checkedNarrow(divideRounded(m_units, kOne));
}

std::string Decimal::toString(int decimals) const
{
    checkDecimals(decimals);
    // Rounding comes before the sign is looked at, so -0.004 with 2 decimals becomes 0 and prints
    // as "0.00" without a minus.
    const Wide value = divideRounded(m_units, kPowersOfTen[kDecimals - decimals]);
    const Wide magnitude = value < 0 ? -value : value;
    const Wide divisor = kPowersOfTen[decimals];
    std::string out;
    if (value < 0)
        out += '-';
    out += std::to_string(static_cast<std::uint64_t>(magnitude / divisor));
    if (decimals > 0) {
        std::string fraction = std::to_string(static_cast<std::uint64_t>(magnitude % divisor));
        out += '.';
        // Restores the zeros that to_string drops: 1.05 with 2 decimals has the remainder 5, which
        // needs one zero in front to read "05".
        out.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
        out += fraction;
    }
    return out;
}

std::string Decimal::toShortString(int maxDecimals) const
{
    std::string text = toString(maxDecimals);
    // Text without a point must leave here, or the loop below would strip the zeros of an integer
    // and turn "100" into "1".
    if (text.find('.') == std::string::npos)
        return text;
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

Decimal Decimal::abs() const
{
    return m_units < 0 ? -*this : *this;
}

Decimal Decimal::dividedBy(std::int64_t divisor) const
{
    if (divisor == 0)
        throw std::domain_error("division by zero");
    // Moves the sign to the numerator, because divideRounded needs a positive divisor. Negating in
    // 128 bits also works for the smallest int64.
    const Wide n = divisor < 0 ? -Wide{m_units} : Wide{m_units};
    const Wide d = divisor < 0 ? -Wide{divisor} : Wide{divisor};
    return fromUnits(checkedNarrow(divideRounded(n, d)));
}

Decimal operator+(Decimal a, Decimal b)
{
    return Decimal::fromUnits(checkedNarrow(Wide{a.m_units} + b.m_units));
}

Decimal operator-(Decimal a, Decimal b)
{
    return Decimal::fromUnits(checkedNarrow(Wide{a.m_units} - b.m_units));
}

Decimal Decimal::operator-() const
{
    return fromUnits(checkedNarrow(-Wide{m_units}));
}

Decimal operator*(Decimal a, Decimal b)
{
    // The product of two unit counts carries eight decimals, so one kOne is divided out: 1.5 *
    // 0.3333 is 15000 * 3333 = 49995000, which rounds to 5000 units, or 0.5.
    return Decimal::fromUnits(checkedNarrow(divideRounded(Wide{a.m_units} * b.m_units, Decimal::kOne)));
}

} // namespace fiscora::server::registry
