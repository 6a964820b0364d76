/*
 * Turns ERP values into the exact text that the invoice XML carries: amounts, rates, dates, tax
 * number pieces, product codes and account numbers. Decimal values are formatted by their own
 * class, while a floating-point value is first written out as digits and then rounded as text. The
 * functions share no changing state and can be called in any order. Some return views into their
 * argument, which must then outlive the result.
 */
#include "server/invoicexml/invoice_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <regex>
#include <stdexcept>

#include "common/text_codec.h"

namespace fiscora::server::invoicexml {
namespace {

bool isControlOrSpace(char c)
{
    // The cast matters: where char is signed, the bytes of accented UTF-8 letters are negative and
    // would be trimmed as control characters.
    return static_cast<unsigned char>(c) <= 0x20;
}

// A stray continuation byte (0x80 to 0xBF) counts as one character, so a walk over damaged text
// still moves forward.
std::size_t utf8Length(unsigned char lead)
{
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// Rounds plain decimal digits ("-12.345", no exponent) to `decimals` places, half away from zero,
// and writes exactly that many decimals.
std::string roundDecimalText(std::string_view text, int decimals)
{
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    std::string digits(text.substr(0, point));
    std::string fraction(point == std::string_view::npos ? std::string_view{} : text.substr(point + 1));
    // The first dropped digit alone decides: 0.1249 gives 0.12 and 0.125 gives 0.13. It has to be
    // read before resize cuts it off.
    const bool roundUp = fraction.size() > static_cast<std::size_t>(decimals)
                         && fraction[static_cast<std::size_t>(decimals)] >= '5';
    fraction.resize(static_cast<std::size_t>(decimals), '0');
    std::string all = digits + fraction;
    if (roundUp) {
        std::size_t i = all.size();
        while (i > 0) {
            --i;
            if (all[i] == '9') {
                all[i] = '0';
                continue;
            }
            ++all[i];
            break;
        }
        // The carry ran through nines only: 9.995 becomes "999", then "000", and the added 1 makes
        // "1000", split below into 10.00. The integer digits are therefore counted after this
        // step.
        if (i == 0 && all[0] == '0')
            all.insert(all.begin(), '1');
    }
    const std::size_t integerDigits = all.size() - static_cast<std::size_t>(decimals);
    std::string integerPart = all.substr(0, integerDigits);
    const std::size_t firstNonZero = integerPart.find_first_not_of('0');
    integerPart = firstNonZero == std::string::npos ? "0" : integerPart.substr(firstNonZero);
    std::string result = integerPart;
    if (decimals > 0)
        result += "." + all.substr(integerDigits);
    // A value that rounds to zero loses its sign: -0.004 gives 0.00.
    if (negative && result.find_first_not_of("0.") != std::string::npos)
        result.insert(result.begin(), '-');
    return result;
}

} // namespace

std::string formatMoney(Decimal value)
{
    return value.toString(2);
}

std::string formatRate(Decimal value)
{
    return value.toString(4);
}

std::string formatQuantity(Decimal value)
{
    return value.toShortString(3);
}

std::string formatFloatMoney(double value)
{
    if (!std::isfinite(value))
        throw std::domain_error("not a finite number");
    // 400 characters hold every finite double in fixed notation. Rounding the shortest form turns
    // 1.005, which is stored slightly lower in binary, into 1.01.
    std::array<char, 400> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    return roundDecimalText(
        std::string_view(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data())), 2);
}

std::string formatDate(UtcTime value)
{
    return formatDateTime("yyyy-mm-dd", value, Zone::Utc);
}

std::string formatTimestamp(UtcTime value)
{
    return formatDateTime("yyyy-mm-dd\"T\"hh:nn:ss.zzz\"Z\"", value, Zone::Utc);
}

bool isBlank(std::string_view text)
{
    return trimControls(text).empty();
}

std::string_view trimControls(std::string_view text)
{
    while (!text.empty() && isControlOrSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isControlOrSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view utf8Characters(std::string_view text, std::size_t first, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t skipped = 0; skipped < first && at < text.size(); ++skipped)
        at += utf8Length(static_cast<unsigned char>(text[at]));
    // A sequence cut off at the end of the text can carry the position past it, where substr would
    // throw.
    at = std::min(at, text.size());
    std::size_t end = at;
    for (std::size_t taken = 0; taken < count && end < text.size(); ++taken)
        end += utf8Length(static_cast<unsigned char>(text[end]));
    end = std::min(end, text.size());
    return text.substr(at, end - at);
}

std::string removeCharacters(std::string_view text, std::string_view set)
{
    std::string result;
    result.reserve(text.size());
    // Comparing single bytes is enough for an ASCII set, because the bytes of other UTF-8
    // characters all lie above 0x7F.
    for (char c : text)
        if (set.find(c) == std::string_view::npos)
            result.push_back(c);
    return result;
}

TaxNumberPieces splitTaxNumber(std::string_view taxNumber)
{
    // The pieces are taken by position and the separators are not checked. "12345678" gives the
    // first piece and two empty ones.
    return {std::string(utf8Characters(taxNumber, 0, 8)),
            std::string(utf8Characters(taxNumber, 9, 1)),
            std::string(utf8Characters(taxNumber, 11, 2))};
}

bool countsAsTaxNumber(std::string_view identifier)
{
    if (identifier.empty())
        return true;
    const char first = asciiUpper(identifier.substr(0, 1))[0];
    return first < 'A' || first > 'Z';
}

std::string_view paymentMethod(std::string_view erpText)
{
    // A whole character is taken, not a byte, because "Á" is two bytes long in UTF-8.
    const std::string_view first = utf8Characters(erpText, 0, 1);
    if (first == "B")
        return "CARD";
    if (first == "C")
        return "VOUCHER";
    if (first == "K")
        return "CASH";
    if (first == "Á")
        return "TRANSFER";
    return "OTHER";
}

std::string additionalDataValue(std::string_view text)
{
    std::string value;
    value.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            value += "\\n";
        } else if (text[i] == '\n') {
            value += "\\n";
        } else {
            value.push_back(text[i]);
        }
    }
    // The cut follows the escaping, since a lone line break grows from one byte to two.
    return std::string(truncateUtf8(value, 510));
}

ProductCode parseProductCode(std::string_view classification)
{
    static constexpr std::array<std::string_view, 8> kPrefixes{
        "VTSZ", "SZJ", "KN", "AHK", "CSK", "KT", "EJ", "OWN"};
    // The upper-case copy serves only for matching; the value is cut from the original text. "vtsz
    // 8471.30" gives VTSZ and, without the dot, 847130.
    const std::string upper = asciiUpper(classification);
    ProductCode code{"OTHER", std::string(classification)};
    for (const std::string_view prefix : kPrefixes) {
        if (std::string_view(upper).starts_with(prefix)) {
            code.category = std::string(prefix);
            code.value = std::string(trimControls(classification.substr(prefix.size())));
            break;
        }
    }
    if (code.category != "OWN")
        code.value = removeCharacters(code.value, "'#/:;.,-_ ");
    return code;
}

std::string extractBankAccount(std::string_view text)
{
    // The three-group form must stand before the two-group one: the first alternative that matches
    // wins, so a 24-digit account would otherwise lose its last group.
    static const std::regex kAccount(
        "[0-9]{8}[-][0-9]{8}[-][0-9]{8}|[0-9]{8}[-][0-9]{8}|[A-Z]{2}[0-9]{2}[0-9A-Za-z]{11,30}");
    std::match_results<std::string_view::const_iterator> match;
    if (std::regex_search(text.begin(), text.end(), match, kAccount))
        return match.str();
    return {};
}

} // namespace fiscora::server::invoicexml
