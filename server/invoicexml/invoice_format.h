#pragma once

#include <string>
#include <string_view>

#include "common/date_time.h"
#include "server/registry/decimal.h"

/// Number, date and text rules of the invoice-data document. Every rounding is half away from zero
/// on the exact decimal value.
namespace fiscora::server::invoicexml {

using registry::Decimal;

/// "#0.00": exactly two decimals, "." separator, no grouping, "-" when negative (1234.50).
std::string formatMoney(Decimal value);

/// "0.0000": four decimals (0.2700).
std::string formatRate(Decimal value);

/// "0.###": up to three decimals, no trailing zeros, no separator when whole (2, 2.5, 0.124).
std::string formatQuantity(Decimal value);

/// A binary floating-point value with the money pattern, rounded from its shortest decimal form
/// (the values of the new-means-of-transport block are floating point).
std::string formatFloatMoney(double value);

/// "yyyy-mm-dd" of the stored calendar value (1899-12-30 for day zero).
std::string formatDate(UtcTime value);

/// "yyyy-mm-ddThh:nn:ss.zzzZ" of the stored calendar value; no time-zone conversion, the "Z" is
/// literal.
std::string formatTimestamp(UtcTime value);

/// Empty after trimming spaces and control characters at both ends.
bool isBlank(std::string_view text);

/// Spaces and control characters (bytes up to 0x20) removed at both ends.
std::string_view trimControls(std::string_view text);

/// `count` characters of UTF-8 text from character `first` (0-based); shorter when the text is.
std::string_view utf8Characters(std::string_view text, std::size_t first, std::size_t count);

/// The text without any of the characters of `set` (ASCII characters only).
std::string removeCharacters(std::string_view text, std::string_view set);

/// The three pieces of a tax number of the form 12345678-2-41: characters 1 to 8, 10, and 12 to 13.
struct TaxNumberPieces
{
    std::string taxpayerId;
    std::string vatCode;
    std::string countyCode;
};

TaxNumberPieces splitTaxNumber(std::string_view taxNumber);

/// A customer identifier is a tax number unless its first character, upper-cased, is an ASCII
/// letter (then it is a community VAT number). The text is not trimmed first.
bool countsAsTaxNumber(std::string_view identifier);

/// The document's payment method of an ERP payment-method text, by its first character:
/// B card, C voucher, K cash, Á transfer, anything else (also lower case or empty) other.
std::string_view paymentMethod(std::string_view erpText);

/// The value of an additional data item: line breaks (CR LF, CR, LF) written as the two
/// characters backslash and "n", cut to at most 510 bytes without splitting a character.
std::string additionalDataValue(std::string_view text);

/// One product code of a line's classification text.
struct ProductCode
{
    std::string category;
    std::string value; ///< for "OWN" the own value unchanged, else with "'#/:;.,-_ " removed
};

ProductCode parseProductCode(std::string_view classification);

/// The first account number in a text: three groups of eight digits, two groups, or an IBAN-shaped
/// text, tried in this order at each position; empty when there is none.
std::string extractBankAccount(std::string_view text);

} // namespace fiscora::server::invoicexml
