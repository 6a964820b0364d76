#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fiscora::server::registry {

/// An exact decimal amount with four decimals (the ERP's currency columns, exchange rates,
/// quantities). Held as a count of ten-thousandths in 64 bits, so every value of a NUMERIC(18,4)
/// column fits exactly. Arithmetic that overflows throws std::overflow_error; every rounding is
/// half away from zero.
class Decimal
{
public:
    static constexpr int kDecimals = 4;
    static constexpr std::int64_t kOne = 10000;

    constexpr Decimal() = default;

    /// The value units / 10000.
    static constexpr Decimal fromUnits(std::int64_t units)
    {
        Decimal d;
        d.m_units = units;
        return d;
    }

    static Decimal fromInteger(std::int64_t value);

    /// value * 10^-decimals, as a scaled integer column delivers it (NUMERIC(18,2) gives
    /// decimals 2). More than four decimals are rounded half away from zero.
    static Decimal fromScaled(std::int64_t value, int decimals);

    /// The nearest four-decimal value of a binary floating-point number, taken from its shortest
    /// decimal form (so 1.005 gives 1.005, not 1.00499...). Throws std::overflow_error when it
    /// does not fit.
    static Decimal fromDouble(double value);

    /// Plain decimal text: optional sign, digits, optional "." and digits; surrounding blanks
    /// allowed. More than four decimals are rounded half away from zero. nullopt for anything else
    /// (grouping, exponent, empty text) or a value out of range.
    static std::optional<Decimal> parse(std::string_view text);

    constexpr std::int64_t units() const { return m_units; }

    double toDouble() const;

    bool isZero() const { return m_units == 0; }

    /// Rounded to `decimals` (0 to 4), half away from zero.
    Decimal rounded(int decimals) const;

    /// Rounded to an integer, half away from zero.
    std::int64_t roundedToInteger() const;

    /// Fixed notation with exactly `decimals` (0 to 4) digits after ".", no grouping, "-" only
    /// when the rounded value is not zero.
    std::string toString(int decimals) const;

    /// Fixed notation with at most `maxDecimals` digits after "." and no trailing zeros (and no
    /// "." when none remain): the "0.###" pattern for maxDecimals 3.
    std::string toShortString(int maxDecimals = kDecimals) const;

    Decimal abs() const;

    /// This value divided by an integer, rounded half away from zero to four decimals.
    Decimal dividedBy(std::int64_t divisor) const;

    friend Decimal operator+(Decimal a, Decimal b);
    friend Decimal operator-(Decimal a, Decimal b);
    Decimal operator-() const;
    /// The exact product rounded half away from zero to four decimals.
    friend Decimal operator*(Decimal a, Decimal b);

    Decimal& operator+=(Decimal other) { return *this = *this + other; }

    Decimal& operator-=(Decimal other) { return *this = *this - other; }

    friend constexpr auto operator<=>(Decimal a, Decimal b) = default;

private:
    std::int64_t m_units = 0;
};

} // namespace fiscora::server::registry
