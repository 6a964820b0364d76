/*
 * Turns a 1.0 Invoice document into 3.0 InvoiceData, or gives the user a message saying why it
 * cannot. The document is decoded to UTF-8, parsed and rebuilt in a second document; convert
 * drives this and hands one Money and one RateContext, drawn from the invoice as a whole, to the
 * line and summary steps. Helpers append to the output, so the order of calls is the order of
 * elements. A refusal at any depth is thrown as NotConvertible and becomes the result's message.
 * Input that is 3.0 already skips the mapping, and convertInvoiceData checks the outcome against
 * the schema.
 */
#include "client/nav/invoice_data3.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <set>
#include <stdexcept>

#include <pugixml.hpp>

#include "client/nav/api3_envelope.h"
#include "client/nav/schema_check.h"
#include "common/invoice_units.h"
#include "common/text_codec.h"
#include "common/xml_text.h"

namespace fiscora::client::nav {
namespace {

constexpr std::string_view kData10 = "http://schemas.nav.gov.hu/OSA/1.0/data";
constexpr std::string_view kDayZero = "1899-12-30";

/// A document that a row of the mapping table cannot carry over; its text is the user's message.
class NotConvertible : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// ---- decimal arithmetic for the HUF amounts ----

__extension__ typedef __int128 Wide;

// An exact decimal number: "12.34" is units 1234 with scale 2. Amounts and rates stay integers
// throughout, so no binary fraction can shift a rounding.
struct Decimal
{
    Wide units = 0; // value × 10^scale
    int scale = 0;
};

// Reads an optional sign, digits and at most one point. Nothing is returned for empty text, a lone
// sign or point, blanks, a decimal comma or a second point; "5." and ".5" are accepted.
std::optional<Decimal> parseDecimal(std::string_view text)
{
    Decimal value;
    bool negative = false;
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    bool digits = false;
    bool point = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        // The limits are checked before the digit is taken: up to 13 decimals are read, and units
        // stays far enough below the 127 bits of Wide that the multiplication by ten fits.
        if (c < '0' || c > '9' || value.scale > 12 || value.units > Wide(1) << 100)
            return std::nullopt;
        value.units = value.units * 10 + (c - '0');
        digits = true;
        if (point)
            ++value.scale;
    }
    if (!digits)
        return std::nullopt;
    if (negative)
        value.units = -value.units;
    return value;
}

// a × b written with two decimals, rounded half away from zero.
std::string multiplyToCents(const Decimal& a, const Decimal& b)
{
    // Multiplying the units adds the scales: 12.34 at a rate of 400.25 is 1234 × 40025 = 49390850
    // with scale 4, which the steps below turn into 493909 cents and "4939.09".
    Wide product = a.units * b.units;
    int scale = a.scale + b.scale;
    for (; scale < 2; ++scale)
        product *= 10;
    const bool negative = product < 0;
    // Rounding works on the magnitude, so -0.125 gives -0.13 just as 0.125 gives 0.13.
    Wide magnitude = negative ? -product : product;
    if (scale > 2) {
        Wide divisor = 1;
        for (int i = 2; i < scale; ++i)
            divisor *= 10;
        // Adding half the divisor first turns the truncating division into rounding; with scale 3,
        // 12345 gives (12345 + 5) / 10 = 1235.
        magnitude = (magnitude + divisor / 2) / divisor;
    }
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude > 0);
    // At least three digits are needed to have one before the point: 5 cents become "005" and then
    // "0.05".
    while (digits.size() < 3)
        digits.insert(digits.begin(), '0');
    digits.insert(digits.size() - 2, ".");
    // An amount that rounds to nothing gets no sign, so -0.004 is written "0.00".
    if (negative && digits.find_first_not_of("0.") != std::string::npos)
        digits.insert(digits.begin(), '-');
    return digits;
}

// ---- reading the 1.0 document by local name ----

std::string_view local(const pugi::xml_node& node)
{
    return api3::localNameOf(node);
}

// Finds the first child element of that local name, whatever prefix the document uses. A missing
// child gives a null node, whose own children are empty, so lookups can be nested without a check
// after each one.
pugi::xml_node in(const pugi::xml_node& parent, std::string_view name)
{
    for (const pugi::xml_node child : parent.children())
        if (child.type() == pugi::node_element && local(child) == name)
            return child;
    return {};
}

std::vector<pugi::xml_node> all(const pugi::xml_node& parent, std::string_view name)
{
    std::vector<pugi::xml_node> found;
    for (const pugi::xml_node child : parent.children())
        if (child.type() == pugi::node_element && local(child) == name)
            found.push_back(child);
    return found;
}

std::string textOf(const pugi::xml_node& node)
{
    return node ? std::string(node.child_value()) : std::string();
}

// Refuses a 1.0 element whose children include one that the mapping table does not name.
void onlyKnownChildren(const pugi::xml_node& node, std::initializer_list<std::string_view> known)
{
    // Comments and text between the elements are not judged. A null node passes, so an absent
    // mandatory element has to be noticed elsewhere.
    for (const pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        bool listed = false;
        for (const std::string_view name : known)
            listed = listed || name == local(child);
        // Refusing the whole document keeps the data in such an element from being dropped
        // unnoticed.
        if (!listed)
            throw NotConvertible("A(z) " + std::string(local(child))
                                 + " elem nem alakítható át a 3.0-s számlaadatba.");
    }
}

// ---- writing the 3.0 document ----

pugi::xml_node add(pugi::xml_node parent, const std::string& name, std::string_view text = {})
{
    // The node is a handle passed by value, so appending through it changes the output document.
    // Empty text gives an element without content.
    pugi::xml_node element = parent.append_child(name.c_str());
    if (!text.empty())
        element.append_child(pugi::node_pcdata).set_value(text.data(), text.size());
    return element;
}

// Writes `source` and its descendants again by local name under `prefix` ("" or "base:").
void copyTree(const pugi::xml_node& source, pugi::xml_node parent, const std::string& prefix = {})
{
    // The name is rebuilt from the local name so that the 1.0 document's prefixes do not reach the
    // output, where they would be unbound. Attributes are not copied.
    pugi::xml_node copy = add(parent, prefix + std::string(local(source)));
    bool hasElements = false;
    for (const pugi::xml_node child : source.children())
        if (child.type() == pugi::node_element) {
            copyTree(child, copy, prefix);
            hasElements = true;
        }
    // Only leaves carry text; what stands between the child elements of a container is left
    // behind.
    if (!hasElements && *source.child_value() != '\0')
        copy.append_child(pugi::node_pcdata).set_value(source.child_value());
}

// Copies every occurrence, not just the first, and adds nothing when there is none. The copies
// carry no prefix and so fall into the default namespace of the output.
void copyIfPresent(const pugi::xml_node& from, std::string_view name, pugi::xml_node to)
{
    for (const pugi::xml_node& node : all(from, name))
        copyTree(node, to);
}

// A tax number: the element in the data namespace, its parts in the base namespace.
void copyTaxNumber(const pugi::xml_node& source, pugi::xml_node parent, const std::string& name)
{
    pugi::xml_node number = add(parent, name);
    for (const char* part : {"taxpayerId", "vatCode", "countyCode"})
        if (const pugi::xml_node value = in(source, part))
            add(number, std::string("base:") + part, textOf(value));
}

// An address: simpleAddress or detailedAddress with all its parts in the base namespace.
void copyAddress(const pugi::xml_node& source, pugi::xml_node parent, const std::string& name)
{
    // The address element is made here and not by copyTree, since it stays unprefixed while the
    // elements below it take "base:".
    pugi::xml_node address = add(parent, name);
    for (const pugi::xml_node child : source.children())
        if (child.type() == pugi::node_element)
            copyTree(child, address, "base:");
}

// ---- the mapping rows ----

struct Money
{
    bool huf = true;
    // One, so that an invoice in HUF passes through the same multiplication: "100" becomes
    // "100.00".
    Decimal rate{1, 0};

    std::string toHuf(const pugi::xml_node& amount) const
    {
        // A missing amount reads as empty text and is refused here too, so callers need not test a
        // mandatory amount first.
        const auto value = parseDecimal(textOf(amount));
        if (!value)
            throw NotConvertible("Hibás összeg: \"" + textOf(amount) + "\" (" + std::string(local(amount))
                                 + ").");
        return multiplyToCents(*value, rate);
    }
};

// Settles currency and rate for the whole document. Refuses a missing currency and, for a foreign
// one, a rate that is missing, unreadable, zero or negative, since HUF amounts are computed from
// it.
Money moneyOf(const pugi::xml_node& invoiceData)
{
    Money money;
    const std::string currency = textOf(in(invoiceData, "currencyCode"));
    if (currency.empty())
        throw NotConvertible("A számlán nincs pénznem.");
    money.huf = currency == "HUF";
    if (money.huf)
        return money;
    const std::string rateText = textOf(in(invoiceData, "exchangeRate"));
    const auto rate = parseDecimal(rateText);
    if (!rate || rate->units <= 0)
        throw NotConvertible("A(z) " + currency + " pénznemű számlához nincs érvényes árfolyam (\"" + rateText
                             + "\").");
    money.rate = *rate;
    return money;
}

// What a rule needs to know of the whole invoice while it converts one VAT rate.
struct RateContext
{
    bool modification = false; // a modifying or cancelling document
    std::string deliveryDate;  // yyyy-mm-dd
};

// The rate as a plain number without trailing zeros ("0.2700" gives "0.27", "0.0000" gives "0").
std::string plainRate(const Decimal& rate)
{
    // The digits are worked on without the sign, which the return line puts back: 2700 with scale
    // 4 loses two zeros and becomes 27 with scale 2.
    Wide units = rate.units < 0 ? -rate.units : rate.units;
    int scale = rate.scale;
    while (scale > 0 && units % 10 == 0) {
        units /= 10;
        --scale;
    }
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(units % 10)));
        units /= 10;
    } while (units > 0);
    // Pads until one digit stands before the point: 55 with scale 3 becomes "0055" and then
    // "0.055".
    while (static_cast<int>(digits.size()) <= scale)
        digits.insert(digits.begin(), '0');
    if (scale > 0)
        digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
    return (rate.units < 0 ? "-" : "") + digits;
}

// The rate in per cent as the user reads it ("0.27" gives "27", "0.055" gives "5,5").
std::string percentText(const Decimal& rate)
{
    // Multiplying the units by 100 leaves the scale alone; 0.055 becomes 5500 with scale 3, from
    // which plainRate strips two zeros to give "5.5".
    std::string text = plainRate(Decimal{rate.units * 100, rate.scale});
    for (char& c : text)
        if (c == '.')
            c = ',';
    return text;
}

// The percentages the authority takes: 5, 7, 12, 18 and 27 %; 20 and 25 % only for a delivery
// before 2013 and in modifications.
bool percentageAllowed(const std::string& rate, const RateContext& context)
{
    // The keys are fractions in the spelling of plainRate, and the lookup compares text. "0.2700"
    // must be normalised before it matches, and a rate given as "27" does not match.
    static const std::set<std::string, std::less<>> kAllowed{"0.05", "0.07", "0.12", "0.18", "0.27"};
    static const std::set<std::string, std::less<>> kOld{"0.2", "0.25"};
    // Dates in yyyy-mm-dd form order correctly as text. An empty date would sort before 2013 and
    // let the old rates through, hence the test for it.
    const bool old =
        context.modification || (!context.deliveryDate.empty() && context.deliveryDate < "2013-01-01");
    return kAllowed.contains(rate) || (old && kOld.contains(rate));
}

struct ExemptionCase
{
    std::string_view code;
    std::string_view meaning; // the reason written when the text holds no more than the code
};

constexpr std::array<ExemptionCase, 6> kExemptionCases{{
    {"AAM", "alanyi adómentes"},
    {"TAM", "tárgyi adómentes"},
    {"KBAET", "közösségen belüli termékértékesítés"},
    {"KBAUK", "új közlekedési eszköz közösségen belüli értékesítése"},
    {"EAM", "termékexport harmadik országba"},
    {"NAM", "egyéb nemzetközi ügylethez kapcsolódó adómentesség"},
}};

// The case code a 1.0 exemption text begins with ("TAM", "TAM tárgyi adómentes", "KBAET - ..."),
// and the reason: the rest of the text, or the code's meaning when nothing follows it. Nothing
// when the text does not begin with a code: the case is never guessed from the wording.
std::optional<std::pair<std::string, std::string>> exemptionCaseOf(std::string_view text)
{
    text = trimBlanks(text);
    std::size_t end = 0;
    // The cast matters: isalnum is undefined for negative values, which the bytes of accented
    // UTF-8 letters have where char is signed.
    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end])))
        ++end;
    // The code is compared in upper case, so "tam" counts as TAM. The whole leading word must
    // match: "TAM5" finds nothing.
    const std::string code = asciiUpper(text.substr(0, end));
    for (const ExemptionCase& known : kExemptionCases) {
        if (code != known.code)
            continue;
        // For "KBAET - EU" end is 5 and the separators " - " are removed, leaving "EU" as the
        // reason. When nothing was removed although text follows, some other character stood
        // directly after the code and the text is refused.
        std::string_view rest = text.substr(end);
        while (!rest.empty() && std::string_view(" \t-:;,.").find(rest.front()) != std::string_view::npos)
            rest.remove_prefix(1);
        // The separator must follow the code directly: "TAMÁS" is no code.
        if (end < text.size() && rest.size() == text.size() - end && !rest.empty())
            return std::nullopt;
        rest = trimBlanks(rest);
        // "TAM" alone, or with only separators behind it, takes the meaning from the table as its
        // reason.
        return std::pair{code, std::string(truncateUtf8(rest.empty() ? known.meaning : rest, 200))};
    }
    return std::nullopt;
}

std::string exemptionCodesText()
{
    // Joins the table into "AAM (alanyi adómentes), TAM (tárgyi adómentes), ..." for the messages
    // of convertVatRate, so a code added to the table shows up there as well.
    std::string text;
    for (const ExemptionCase& known : kExemptionCases)
        text +=
            (text.empty() ? "" : ", ") + std::string(known.code) + " (" + std::string(known.meaning) + ")";
    return text;
}

// lineVatRate (lines) or vatRate (summary); `where` names the line or the summary for the user.
void convertVatRate(const pugi::xml_node& source,
                    pugi::xml_node parent,
                    const std::string& name,
                    const RateContext& context,
                    const std::string& where)
{
    // The first form found decides, in the order percentage, exemption, out of scope, reverse
    // charge. A null source has none of them and ends in the refusal at the bottom.
    pugi::xml_node rate = add(parent, name);
    if (const pugi::xml_node percentage = in(source, "vatPercentage")) {
        const auto value = parseDecimal(textOf(percentage));
        if (!value)
            throw NotConvertible("Hibás ÁFA-kulcs: \"" + textOf(percentage) + "\" (" + where + ").");
        // The normalised text serves the check only; the output keeps the source spelling, so
        // "0.2700" stays "0.2700".
        const std::string plain = plainRate(*value);
        if (!percentageAllowed(plain, context))
            throw NotConvertible(
                where + " ÁFA-kulcsa (" + percentText(*value)
                + " %) a 3.0-s adatszolgáltatásban nem adható meg: a NAV csak 5, 7, 12, 18 és 27 %-ot fogad "
                  "el (20 és 25 %-ot csak 2013 előtti teljesítésnél vagy módosításban). Ha a tétel "
                  "adómentes, az ÁFA törvény hatályán kívüli vagy fordítottan adózó, a számlázó programban "
                  "ezt jelölje a kulcs helyett; mentességnél a szöveg a jogcím kódjával kezdődjön: "
                + exemptionCodesText() + ".");
        add(rate, "vatPercentage", textOf(percentage));
    } else if (const pugi::xml_node exemption = in(source, "vatExemption")) {
        // The 1.0 exemption is one free text, while the output needs a case code and a reason; a
        // text that yields no code is refused rather than assigned one.
        const auto found = exemptionCaseOf(textOf(exemption));
        if (!found)
            throw NotConvertible(where + " adómentességének szövege (\"" + textOf(exemption)
                                 + "\") nem mentességi kóddal kezdődik. A 3.0-s adatszolgáltatás a "
                                   "mentesség jogcímét kóddal kéri: a számlázó programban a mentesség "
                                   "szövegét kezdje a kóddal, például \"TAM tárgyi adómentes\". A kódok: "
                                 + exemptionCodesText() + ".");
        pugi::xml_node detail = add(rate, "vatExemption");
        add(detail, "case", found->first);
        add(detail, "reason", found->second);
    } else if (textOf(in(source, "vatOutOfScope")) == "true") {
        pugi::xml_node detail = add(rate, "vatOutOfScope");
        add(detail, "case", "ATK");
        add(detail, "reason", "ÁFA tv. tárgyi hatályán kívül");
    } else if (textOf(in(source, "vatDomesticReverseCharge")) == "true") {
        add(rate, "vatDomesticReverseCharge", "true");
    } else {
        throw NotConvertible("Az ÁFA-kulcs (" + std::string(local(source))
                             + ") nem alakítható át: a 3.0-s számlaadat csak százalékot, mentességet, "
                               "hatályon kívüliséget vagy fordított adózást fogad el innen.");
    }
}

void convertLineAmounts(const pugi::xml_node& amounts,
                        pugi::xml_node line,
                        const Money& money,
                        const RateContext& context,
                        const std::string& where)
{
    onlyKnownChildren(
        amounts,
        {"lineNetAmount", "lineVatRate", "lineVatAmount", "lineVatAmountHUF", "lineGrossAmountNormal"});
    pugi::xml_node normal = add(line, "lineAmountsNormal");
    const pugi::xml_node net = in(amounts, "lineNetAmount");
    pugi::xml_node netData = add(normal, "lineNetAmountData");
    add(netData, "lineNetAmount", textOf(net));
    add(netData, "lineNetAmountHUF", money.toHuf(net));
    // A line without a VAT rate passes a null node and is refused there.
    convertVatRate(in(amounts, "lineVatRate"), normal, "lineVatRate", context, where);
    if (const pugi::xml_node vat = in(amounts, "lineVatAmount")) {
        pugi::xml_node vatData = add(normal, "lineVatData");
        add(vatData, "lineVatAmount", textOf(vat));
        // The document's own HUF tax is preferred to a computed one, because a product rounded
        // here could differ from the figure on the invoice.
        const pugi::xml_node vatHuf = in(amounts, "lineVatAmountHUF");
        add(vatData, "lineVatAmountHUF", vatHuf ? textOf(vatHuf) : money.toHuf(vat));
    }
    if (const pugi::xml_node gross = in(amounts, "lineGrossAmountNormal")) {
        pugi::xml_node grossData = add(normal, "lineGrossAmountData");
        add(grossData, "lineGrossAmountNormal", textOf(gross));
        add(grossData, "lineGrossAmountNormalHUF", money.toHuf(gross));
    }
}

void convertLine(const pugi::xml_node& source,
                 pugi::xml_node lines,
                 const Money& money,
                 const RateContext& context)
{
    onlyKnownChildren(source,
                      {"lineNumber",
                       "lineModificationReference",
                       "advanceIndicator",
                       "productCodes",
                       "lineDescription",
                       "quantity",
                       "unitOfMeasure",
                       "unitPrice",
                       "lineDiscountData",
                       "lineAmountsNormal",
                       "intermediatedService",
                       "newTransportMean",
                       "depositIndicator",
                       "additionalLineData"});
    pugi::xml_node line = add(lines, "line");
    copyIfPresent(source, "lineNumber", line);
    copyIfPresent(source, "lineModificationReference", line);
    // The source has a bare flag, the output an advanceData container; a false or missing flag
    // writes nothing.
    if (textOf(in(source, "advanceIndicator")) == "true")
        add(add(line, "advanceData"), "advanceIndicator", "true");
    copyIfPresent(source, "productCodes", line);

    const pugi::xml_node quantity = in(source, "quantity");
    const pugi::xml_node unit = in(source, "unitOfMeasure");
    const pugi::xml_node price = in(source, "unitPrice");
    // True only when quantity, unit and unit price are all present; each is still written on its
    // own when just some of them are.
    const bool expressed = quantity && unit && price;
    add(line, "lineExpressionIndicator", expressed ? "true" : "false");
    copyIfPresent(source, "lineDescription", line);
    if (quantity)
        add(line, "quantity", textOf(quantity));
    if (unit) {
        // An empty answer from unitOfMeasure3 is taken to mean that no 3.0 unit matches; the line
        // then says OWN and carries the source's unit in unitOfMeasureOwn.
        const std::string known(unitOfMeasure3(textOf(unit)));
        add(line, "unitOfMeasure", known.empty() ? "OWN" : known);
        if (known.empty())
            add(line, "unitOfMeasureOwn", textOf(unit));
    }
    if (price) {
        add(line, "unitPrice", textOf(price));
        add(line, "unitPriceHUF", money.toHuf(price));
    }
    copyIfPresent(source, "lineDiscountData", line);
    // The absence of this element is taken as the mark of a simplified invoice, which has no
    // mapping here.
    const pugi::xml_node amounts = in(source, "lineAmountsNormal");
    if (!amounts)
        throw NotConvertible(
            "A(z) " + textOf(in(source, "lineNumber"))
            + ". tételnek nincs normál összegadata; egyszerűsített számla nem alakítható át.");
    // The text passed last, such as "A(z) 3. tétel", names the line in the VAT messages, so the
    // user can find it.
    convertLineAmounts(amounts, line, money, context, "A(z) " + textOf(in(source, "lineNumber")) + ". tétel");
    copyIfPresent(source, "intermediatedService", line);
    copyIfPresent(source, "newTransportMean", line);
    copyIfPresent(source, "depositIndicator", line);
    copyIfPresent(source, "additionalLineData", line);
}

// A Hungarian community VAT number: "HU" and the eight digits of the taxpayer id.
std::optional<std::string> hungarianTaxpayerId(const std::string& communityVatNumber)
{
    // "HU12345678" gives "12345678"; another length, a lower-case "hu" or a non-digit after the
    // prefix gives nothing.
    if (communityVatNumber.size() != 10 || communityVatNumber.compare(0, 2, "HU") != 0)
        return std::nullopt;
    if (!std::all_of(communityVatNumber.begin() + 2, communityVatNumber.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return std::nullopt;
    return communityVatNumber.substr(2);
}

void convertCustomer(const pugi::xml_node& source, pugi::xml_node head)
{
    // Derives customerVatStatus from the identifiers present, and the order of the tests matters.
    // A Hungarian tax number wins, then a Hungarian community number, which must be tried before
    // the general community number or it would be reported as OTHER, and last a third-country id.
    pugi::xml_node customer = add(head, "customerInfo");
    if (!source) {
        // Only a private person's invoice leaves the customer out.
        add(customer, "customerVatStatus", "PRIVATE_PERSON");
        return;
    }
    const pugi::xml_node taxNumber = in(source, "customerTaxNumber");
    const std::string communityVat = textOf(in(source, "communityVatNumber"));
    const std::string thirdState = textOf(in(source, "thirdStateTaxId"));
    const auto hungarianId = hungarianTaxpayerId(communityVat);
    // A customerTaxNumber element with an empty taxpayerId does not count, so the other
    // identifiers still get their turn.
    if (taxNumber && !textOf(in(taxNumber, "taxpayerId")).empty()) {
        add(customer, "customerVatStatus", "DOMESTIC");
        pugi::xml_node vatData = add(customer, "customerVatData");
        copyTaxNumber(taxNumber, vatData, "customerTaxNumber");
        // The customer's group member number goes inside the customerTaxNumber that copyTaxNumber
        // has just appended, whereas the supplier's is written beside its tax number.
        if (const pugi::xml_node group = in(source, "groupMemberTaxNumber"))
            copyTaxNumber(group, vatData.child("customerTaxNumber"), "groupMemberTaxNumber");
    } else if (hungarianId) {
        // A Hungarian community VAT number names a domestic taxpayer: its first eight digits.
        add(customer, "customerVatStatus", "DOMESTIC");
        add(add(add(customer, "customerVatData"), "customerTaxNumber"), "base:taxpayerId", *hungarianId);
    } else if (!communityVat.empty()) {
        add(customer, "customerVatStatus", "OTHER");
        add(add(customer, "customerVatData"), "communityVatNumber", communityVat);
    } else if (!thirdState.empty()) {
        add(customer, "customerVatStatus", "OTHER");
        add(add(customer, "customerVatData"), "thirdStateTaxId", thirdState);
    } else {
        throw NotConvertible(
            "A vevő (" + textOf(in(source, "customerName"))
            + ") ÁFA-státusza nem állapítható meg: a számlán nincs sem magyar adószáma, sem közösségi "
              "adószáma, sem harmadik országbeli adóazonosítója, így nem dönthető el, hogy magánszemély "
              "vagy cég. A számlázó programban adja meg a cég vevő adószámát (külföldi cégnél a közösségi "
              "vagy a harmadik országbeli adószámot); magánszemélynek szóló számlán ne írja a dokumentumba "
              "a vevő adatait.");
    }
    copyIfPresent(source, "customerName", customer);
    if (const pugi::xml_node address = in(source, "customerAddress"))
        copyAddress(address, customer, "customerAddress");
    copyIfPresent(source, "customerBankAccountNumber", customer);
}

void convertSupplier(const pugi::xml_node& source, pugi::xml_node head)
{
    // The tax number and the address are created even when the source lacks them and are then
    // empty; the remaining elements appear only when present.
    pugi::xml_node supplier = add(head, "supplierInfo");
    copyTaxNumber(in(source, "supplierTaxNumber"), supplier, "supplierTaxNumber");
    if (const pugi::xml_node group = in(source, "groupMemberTaxNumber"))
        copyTaxNumber(group, supplier, "groupMemberTaxNumber");
    copyIfPresent(source, "communityVatNumber", supplier);
    copyIfPresent(source, "supplierName", supplier);
    copyAddress(in(source, "supplierAddress"), supplier, "supplierAddress");
    copyIfPresent(source, "supplierBankAccountNumber", supplier);
    copyIfPresent(source, "individualExemption", supplier);
    copyIfPresent(source, "exciseLicenceNum", supplier);
}

void convertDetail(const pugi::xml_node& source, pugi::xml_node head, const Money& money)
{
    // invoiceNumber and invoiceIssueDate are listed though not copied below, because convert
    // writes them at the top of the output; leaving them out here would refuse the document.
    onlyKnownChildren(source,
                      {"invoiceNumber",
                       "invoiceCategory",
                       "invoiceIssueDate",
                       "invoiceDeliveryDate",
                       "invoiceDeliveryPeriodStart",
                       "invoiceDeliveryPeriodEnd",
                       "invoiceAccountingDeliveryDate",
                       "currencyCode",
                       "exchangeRate",
                       "selfBillingIndicator",
                       "paymentMethod",
                       "paymentDate",
                       "cashAccountingIndicator",
                       "invoiceAppearance",
                       "additionalInvoiceData"});
    pugi::xml_node detail = add(head, "invoiceDetail");
    // The names are split into several loops because the output follows call order, and the
    // exchange rate and payment date, which need their own treatment, stand between them.
    for (const char* name : {"invoiceCategory",
                             "invoiceDeliveryDate",
                             "invoiceDeliveryPeriodStart",
                             "invoiceDeliveryPeriodEnd",
                             "invoiceAccountingDeliveryDate",
                             "currencyCode"})
        copyIfPresent(source, name, detail);
    // A HUF invoice states a rate of 1, whatever the source says; a foreign one keeps its source
    // text, already checked by moneyOf.
    add(detail, "exchangeRate", money.huf ? std::string("1") : textOf(in(source, "exchangeRate")));
    for (const char* name : {"selfBillingIndicator", "paymentMethod"})
        copyIfPresent(source, name, detail);
    // The ERP's empty date (day zero, 1899-12-30) stands for a payment date it does not have.
    if (const pugi::xml_node paymentDate = in(source, "paymentDate"); textOf(paymentDate) != kDayZero)
        copyIfPresent(source, "paymentDate", detail);
    for (const char* name : {"cashAccountingIndicator", "invoiceAppearance", "additionalInvoiceData"})
        copyIfPresent(source, name, detail);
}

void convertSummaryRate(const pugi::xml_node& source,
                        pugi::xml_node summary,
                        const Money& money,
                        const RateContext& context)
{
    pugi::xml_node rate = add(summary, "summaryByVatRate");
    convertVatRate(in(source, "vatRate"), rate, "vatRate", context, "Az összesítő egyik");
    const pugi::xml_node net = in(source, "vatRateNetAmount");
    pugi::xml_node netData = add(rate, "vatRateNetData");
    add(netData, "vatRateNetAmount", textOf(net));
    add(netData, "vatRateNetAmountHUF", money.toHuf(net));
    const pugi::xml_node vat = in(source, "vatRateVatAmount");
    // As with the lines, a HUF tax amount given in the document goes before a computed one. If
    // both tax amounts are missing, toHuf refuses the document.
    const pugi::xml_node vatHuf = in(source, "vatRateVatAmountHUF");
    pugi::xml_node vatData = add(rate, "vatRateVatData");
    add(vatData, "vatRateVatAmount", textOf(vat));
    add(vatData, "vatRateVatAmountHUF", vatHuf ? textOf(vatHuf) : money.toHuf(vat));
    if (const pugi::xml_node gross = in(source, "vatRateGrossAmount")) {
        pugi::xml_node grossData = add(rate, "vatRateGrossData");
        add(grossData, "vatRateGrossAmount", textOf(gross));
        add(grossData, "vatRateGrossAmountHUF", money.toHuf(gross));
    }
}

void convertSummary(const pugi::xml_node& source,
                    pugi::xml_node invoice,
                    const Money& money,
                    const RateContext& context)
{
    onlyKnownChildren(source, {"summaryNormal", "invoiceGrossAmount"});
    const pugi::xml_node normal = in(source, "summaryNormal");
    // An absent invoiceSummary arrives as a null node and ends in this same refusal.
    if (!normal)
        throw NotConvertible("Az egyszerűsített számla összesítője nem alakítható át.");
    pugi::xml_node summary = add(invoice, "invoiceSummary");
    pugi::xml_node target = add(summary, "summaryNormal");
    for (const pugi::xml_node& rate : all(normal, "summaryByVatRate"))
        convertSummaryRate(rate, target, money, context);
    const pugi::xml_node net = in(normal, "invoiceNetAmount");
    add(target, "invoiceNetAmount", textOf(net));
    add(target, "invoiceNetAmountHUF", money.toHuf(net));
    const pugi::xml_node vat = in(normal, "invoiceVatAmount");
    const pugi::xml_node vatHuf = in(normal, "invoiceVatAmountHUF");
    add(target, "invoiceVatAmount", textOf(vat));
    add(target, "invoiceVatAmountHUF", vatHuf ? textOf(vatHuf) : money.toHuf(vat));
    if (const pugi::xml_node gross = in(source, "invoiceGrossAmount")) {
        pugi::xml_node grossData = add(summary, "summaryGrossData");
        add(grossData, "invoiceGrossAmount", textOf(gross));
        add(grossData, "invoiceGrossAmountHUF", money.toHuf(gross));
    }
}

// The encoding named by the XML declaration, upper case; empty when none is named.
std::string declaredEncoding(std::string_view document)
{
    // The declaration counts only at the very start; after a byte order mark or a blank no
    // encoding is reported, and asUtf8 then treats the document as UTF-8.
    if (document.substr(0, 5) != "<?xml")
        return {};
    // Cutting at "?>" keeps the search from finding the word "encoding" in the body.
    const std::string_view declaration = document.substr(0, document.find("?>"));
    const std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos)
        return {};
    const std::size_t open = declaration.find_first_of("\"'", at);
    if (open == std::string_view::npos)
        return {};
    const std::size_t close = declaration.find(declaration[open], open + 1);
    if (close == std::string_view::npos)
        return {};
    return asciiUpper(trimBlanks(declaration.substr(open + 1, close - open - 1)));
}

// The document as UTF-8: a Windows-1250 document (the invoicing program's own code page) is
// converted, UTF-8 is taken as it is.
std::string asUtf8(std::string_view document)
{
    const std::string encoding = declaredEncoding(document);
    if (encoding.empty() || encoding == "UTF-8" || encoding == "UTF8")
        return std::string(document);
    if (encoding == "WINDOWS-1250" || encoding == "CP1250" || encoding == "X-CP1250")
        return cp1250ToUtf8(document);
    throw NotConvertible("A dokumentum kódolása (" + encoding
                         + ") nem támogatott: csak UTF-8 vagy windows-1250 lehet.");
}

// A document that already is 3.0 invoice data, as UTF-8: taken as it stands; a Windows-1250
// one gets its text and its declaration in UTF-8.
std::string asInvoiceData3(std::string_view original, std::string utf8)
{
    const std::string encoding = declaredEncoding(original);
    if (encoding.empty() || encoding == "UTF-8" || encoding == "UTF8")
        return std::string(original);
    // The text is UTF-8 by now, but its declaration may still name the old encoding and would
    // mislead the next reader. Only the name between the quotes is replaced, and only inside the
    // declaration.
    const std::size_t end = utf8.find("?>");
    const std::size_t at = utf8.find("encoding", 0);
    if (end != std::string::npos && at != std::string::npos && at < end) {
        const std::size_t open = utf8.find_first_of("\"'", at);
        const std::size_t close = open == std::string::npos ? open : utf8.find(utf8[open], open + 1);
        if (close != std::string::npos && close < end)
            utf8.replace(open + 1, close - open - 1, "UTF-8");
    }
    return utf8;
}

std::string convert(std::string_view original, const ConversionContext& context)
{
    // Decoded before parsing, and the parser is told the encoding explicitly below, because the
    // declaration may still name Windows-1250.
    const std::string invoice10 = asUtf8(original);
    pugi::xml_document input;
    if (!input.load_buffer(invoice10.data(), invoice10.size(), pugi::parse_default, pugi::encoding_utf8))
        throw NotConvertible("A számla nem jól formált XML.");
    const pugi::xml_node root = input.document_element();
    // Must come before the test for 1.0, which would refuse a 3.0 root.
    if (api3::isElement(root, api3::kDataNamespace, "InvoiceData"))
        return asInvoiceData3(original, invoice10);
    if (local(root) != "Invoice" || api3::namespaceOf(root) != kData10)
        throw NotConvertible("A dokumentum nem 1.0-s számla (Invoice elem a " + std::string(kData10)
                             + " névtérben) és nem 3.0-s számlaadat (InvoiceData elem a "
                             + std::string(api3::kDataNamespace) + " névtérben).");
    const pugi::xml_node exchange = in(root, "invoiceExchange");
    if (!exchange)
        throw NotConvertible("A technikai érvénytelenítés 3.0-s módban nem küldhető be.");
    onlyKnownChildren(exchange, {"invoiceReference", "invoiceHead", "invoiceLines", "invoiceSummary"});
    const pugi::xml_node head = in(exchange, "invoiceHead");
    onlyKnownChildren(head, {"supplierInfo", "customerInfo", "invoiceData"});
    const pugi::xml_node data = in(head, "invoiceData");
    // Without an invoiceData element the currency reads as empty, so moneyOf refuses the document.
    const Money money = moneyOf(data);
    // A reference to another invoice marks the document as a modification, which opens the 20 and
    // 25 % rates in percentageAllowed.
    const RateContext rateContext{.modification = static_cast<bool>(in(exchange, "invoiceReference")),
                                  .deliveryDate = textOf(in(data, "invoiceDeliveryDate"))};

    pugi::xml_document output;
    pugi::xml_node target = output.append_child("InvoiceData");
    // The elements written without a prefix take their namespace from the first declaration, the
    // "base:" ones from the second.
    target.append_attribute("xmlns").set_value(std::string(api3::kDataNamespace).c_str());
    target.append_attribute("xmlns:base").set_value(std::string(api3::kBaseNamespace).c_str());
    add(target, "invoiceNumber", textOf(in(data, "invoiceNumber")));
    add(target, "invoiceIssueDate", textOf(in(data, "invoiceIssueDate")));
    add(target, "completenessIndicator", "false");
    pugi::xml_node invoice = add(add(target, "invoiceMain"), "invoice");

    if (const pugi::xml_node reference = in(exchange, "invoiceReference")) {
        pugi::xml_node targetReference = add(invoice, "invoiceReference");
        add(targetReference, "originalInvoiceNumber", textOf(in(reference, "originalInvoiceNumber")));
        add(targetReference, "modifyWithoutMaster", textOf(in(reference, "modifyWithoutMaster")));
        // The index comes from the caller's context, not from the document.
        add(targetReference, "modificationIndex", std::to_string(context.modificationIndex));
    }
    pugi::xml_node targetHead = add(invoice, "invoiceHead");
    convertSupplier(in(head, "supplierInfo"), targetHead);
    convertCustomer(in(head, "customerInfo"), targetHead);
    convertDetail(data, targetHead, money);

    if (const pugi::xml_node lines = in(exchange, "invoiceLines")) {
        pugi::xml_node targetLines = add(invoice, "invoiceLines");
        add(targetLines, "mergedItemIndicator", "false");
        for (const pugi::xml_node& line : all(lines, "line"))
            convertLine(line, targetLines, money, rateContext);
    }
    convertSummary(in(exchange, "invoiceSummary"), invoice, money, rateContext);

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The declaration is written by hand above, and format_no_declaration keeps pugixml from
    // adding a second one.
    appendXmlText(out, output, "  ", pugi::format_indent | pugi::format_no_declaration);
    return out;
}

} // namespace

// Looks at the root element only. Malformed XML, another root and an encoding that asUtf8 refuses
// all give false.
bool isInvoiceData3(std::string_view document)
{
    try {
        const std::string utf8 = asUtf8(document);
        pugi::xml_document parsed;
        return parsed.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8)
               && api3::isElement(parsed.document_element(), api3::kDataNamespace, "InvoiceData");
    } catch (const NotConvertible&) {
        return false;
    }
}

// NotConvertible ends here: its text becomes the message and the data stays empty. Other
// exceptions pass through to the caller.
ConversionResult convertInvoiceDataUnchecked(std::string_view invoice10, const ConversionContext& context)
{
    try {
        return {convert(invoice10, context), {}};
    } catch (const NotConvertible& e) {
        return {std::nullopt, e.what()};
    }
}

// Adds the schema check to the unchecked conversion. A document that was 3.0 already is validated
// as well, and on a problem the converted data is given up, so the caller gets either data or a
// message.
ConversionResult convertInvoiceData(std::string_view invoice10, const ConversionContext& context)
{
    ConversionResult result = convertInvoiceDataUnchecked(invoice10, context);
    if (!result.data)
        return result;
    if (const auto problem = schemaSet3().validate(*result.data))
        return {std::nullopt, "A 3.0-s számlaadat nem felel meg a sémának: " + *problem};
    return result;
}

} // namespace fiscora::client::nav
