/*
 * Reads invoice data XML and reports ERROR and WARN messages where its content breaks business
 * rules on VAT marks, customer data, line numbering, dates, exchange rates and totals.
 * validateBusinessRules3 parses the document, readInvoice copies what the rules need from each
 * invoice into plain structs, and the check functions compare those structs, adding to one shared
 * Findings. The checks use the invoice and the context's operation, not one another's results, so
 * their order decides just the order of the messages. Money and rates are fixed-point integers,
 * which keeps sums and comparisons exact. modificationKey3 separately extracts the two texts that
 * identify a modification.
 */
#include "tools/navsim/business_rules3.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <tuple>

#include <pugixml.hpp>

namespace fiscora::tools::navsim {
namespace {

// ---- exact decimals (millionths) ----

__extension__ typedef __int128 Wide;

// The six-digit loops in parseAmount and amountText are tied to this value; a different scale
// needs both of them changed too.
constexpr Wide kScale = 1'000'000;

// A fixed-point number used alike for money, VAT rates and exchange rates: 1234.5 is held as
// 1234500000 and the rate 0.27 as 270000.
struct Amount
{
    Wide v = 0; // value × 10^6

    // Orders by v, which is what std::max and the limit comparisons below rely on.
    friend auto operator<=>(const Amount&, const Amount&) = default;
};

Amount operator+(Amount a, Amount b)
{
    return {a.v + b.v};
}

Amount operator-(Amount a, Amount b)
{
    return {a.v - b.v};
}

Amount absolute(Amount a)
{
    return {a.v < 0 ? -a.v : a.v};
}

// Rounded half away from zero to millionths; saturated where the exact product does not fit
// (only values far beyond the schema's limits get there).
Amount times(Amount a, Amount b)
{
    // Both factors carry the scale, so the raw product carries it twice and one factor must be
    // divided out again: 1000 × 0.27 is 1000000000 × 270000 = 270000000000000, and dividing by
    // 1000000 leaves 270000000, that is 270.
    Wide product = 0;
    // The sign comes from the factors because the product is not usable after an overflow. The
    // magnitude 2^100 leaves headroom in 128 bits, so adding or subtracting a few such results
    // does not overflow in turn.
    if (__builtin_mul_overflow(a.v, b.v, &product))
        return {((a.v < 0) != (b.v < 0) ? Wide(-1) : Wide(1)) * (Wide(1) << 100)};
    // Integer division truncates towards zero, so half a unit is added to positive products and
    // subtracted from negative ones to round both away from zero.
    const Wide half = kScale / 2;
    return {product >= 0 ? (product + half) / kScale : (product - half) / kScale};
}

Amount percentOf(Amount a)
{
    // One percent of the magnitude, cut off below a millionth. The sign is dropped because the
    // result serves as a permitted deviation, also for the negative amounts of a cancellation.
    return {absolute(a).v / 100};
}

Amount units(long long whole)
{
    return {Wide(whole) * kScale};
}

// Plain decimal text as the schema's decimal types allow; nullopt for anything else.
std::optional<Amount> parseAmount(std::string_view text)
{
    // XML text may be indented or wrapped, so surrounding spaces, tabs and newlines are not part
    // of the number; blanks inside it still make it invalid.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t'))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    Wide whole = 0;
    Wide fraction = 0;
    int fractionDigits = 0;
    bool point = false;
    bool digits = false;
    for (const char c : text) {
        // The first point switches to the fraction. A second one falls through to the digit test
        // below and rejects the text.
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        // The size test runs before the next digit is added, so whole stays below about 10 × 2^90.
        // Multiplied by the scale that is under 2^114, which fits in 128 bits.
        if (c < '0' || c > '9' || whole > Wide(1) << 90)
            return std::nullopt;
        digits = true;
        if (!point)
            whole = whole * 10 + (c - '0');
        else if (fractionDigits < 6) {
            // Digits past the sixth are accepted only when they are zero, so no precision is lost
            // silently: "1.5000000" parses, "1.0000001" does not.
            fraction = fraction * 10 + (c - '0');
            ++fractionDigits;
        } else if (c != '0')
            return std::nullopt;
    }
    // Catches empty text, a lone sign and a lone point; ".5" and "5." pass because one digit on
    // either side is enough.
    if (!digits)
        return std::nullopt;
    // Pads the fraction to millionths: for "1.50" it is 50 after two digits and becomes 500000,
    // giving 1500000 in total.
    for (; fractionDigits < 6; ++fractionDigits)
        fraction *= 10;
    const Wide value = whole * kScale + fraction;
    return Amount{negative ? -value : value};
}

// Produces one canonical spelling for each value: no trailing zeros, no point on whole numbers,
// and at least one digit before the point. The rate tables and the comparison of VAT marks depend
// on it, since they compare text: 0.270000 and 0.27 both become "0.27".
std::string amountText(Amount a)
{
    const bool negative = a.v < 0;
    Wide magnitude = negative ? -a.v : a.v;
    std::string fraction;
    Wide part = magnitude % kScale;
    // Takes the digits from the right and puts each in front, so leading zeros of the fraction
    // survive: 47600 becomes "047600" and, once trimmed, "0476".
    for (int i = 0; i < 6; ++i) {
        fraction.insert(fraction.begin(), static_cast<char>('0' + static_cast<int>(part % 10)));
        part /= 10;
    }
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    std::string whole;
    magnitude /= kScale;
    // Runs at least once, so that a value below one gets its "0" before the point.
    do {
        whole.insert(whole.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude > 0);
    return (negative ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
}

// ---- reading the invoice data by local name ----

std::string_view localName(const pugi::xml_node& node)
{
    // Element names are compared without their namespace prefix, because the prefix is the
    // sender's free choice: "base:lineNumber" and "lineNumber" both give "lineNumber". The view
    // points into the document's own text.
    const std::string_view name = node.name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Returns the first matching element, or a null node if there is none. pugixml treats a null node
// as one without children, so lookups can be chained without a test at every step.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name)
{
    for (const pugi::xml_node node : parent.children())
        if (node.type() == pugi::node_element && localName(node) == name)
            return node;
    return {};
}

// Keeps document order, which the line number check relies on.
std::vector<pugi::xml_node> children(const pugi::xml_node& parent, std::string_view name)
{
    std::vector<pugi::xml_node> found;
    for (const pugi::xml_node node : parent.children())
        if (node.type() == pugi::node_element && localName(node) == name)
            found.push_back(node);
    return found;
}

// Descends one name at a time; once a step finds nothing, the null node is carried through the
// remaining steps and comes out as the result.
pugi::xml_node path(pugi::xml_node node, std::initializer_list<std::string_view> names)
{
    for (const std::string_view name : names)
        node = child(node, name);
    return node;
}

// A missing element and an empty one both give "", so rules that must tell them apart test the
// node itself. The result is a copy and outlives the document.
std::string text(const pugi::xml_node& node)
{
    return node ? std::string(node.child_value()) : std::string();
}

// A missing or unreadable amount counts as zero. Where absence matters, as with the exchange rate,
// parseAmount is called directly instead.
Amount amountOf(const pugi::xml_node& node)
{
    return parseAmount(text(node)).value_or(Amount{});
}

// ---- the VAT mark of a line or a summary rate ----

enum class MarkKind
{
    // What markOf returns when it finds none of the known elements, including when the rate node
    // itself is missing; checkMark raises nothing for it.
    None,
    Percentage,
    Content,
    Exemption,
    OutOfScope,
    ReverseCharge,
    Margin,
    Mismatch,
    NoVatCharge
};

// Equality covers kind, value and mismatchRate together; checkSummary uses it to assign lines to
// the summary rate they belong to. The fields a kind does not use stay empty, so they do not
// disturb the comparison.
struct VatMark
{
    MarkKind kind = MarkKind::None;
    std::string value; // the rate as plain decimal, or the case code
    std::string mismatchRate;

    friend auto operator<=>(const VatMark&, const VatMark&) = default;
};

// The first element found in this order decides the kind. Numeric values pass through amountText
// to get the canonical spelling; text that is not a number becomes "0", which is in none of the
// rate tables and is therefore reported by checkMark.
VatMark markOf(const pugi::xml_node& rate)
{
    if (const pugi::xml_node p = child(rate, "vatPercentage"))
        return {MarkKind::Percentage, amountText(amountOf(p)), {}};
    if (const pugi::xml_node c = child(rate, "vatContent"))
        return {MarkKind::Content, amountText(amountOf(c)), {}};
    if (const pugi::xml_node e = child(rate, "vatExemption"))
        return {MarkKind::Exemption, text(child(e, "case")), {}};
    if (const pugi::xml_node o = child(rate, "vatOutOfScope"))
        return {MarkKind::OutOfScope, text(child(o, "case")), {}};
    if (child(rate, "vatDomesticReverseCharge"))
        return {MarkKind::ReverseCharge, {}, {}};
    if (const pugi::xml_node m = child(rate, "marginSchemeIndicator"))
        return {MarkKind::Margin, text(m), {}};
    if (const pugi::xml_node m = child(rate, "vatAmountMismatch"))
        return {MarkKind::Mismatch, text(child(m, "case")), amountText(amountOf(child(m, "vatRate")))};
    if (child(rate, "noVatCharge"))
        return {MarkKind::NoVatCharge, {}, {}};
    return {};
}

// Names the mark by its XML element so that the messages can be matched to the invoice data;
// Mismatch shows both its case and its rate.
std::string describe(const VatMark& mark)
{
    switch (mark.kind) {
    case MarkKind::Percentage:
        return "vatPercentage " + mark.value;
    case MarkKind::Content:
        return "vatContent " + mark.value;
    case MarkKind::Exemption:
        return "vatExemption " + mark.value;
    case MarkKind::OutOfScope:
        return "vatOutOfScope " + mark.value;
    case MarkKind::ReverseCharge:
        return "vatDomesticReverseCharge";
    case MarkKind::Margin:
        return "marginSchemeIndicator " + mark.value;
    case MarkKind::Mismatch:
        return "vatAmountMismatch " + mark.value + " " + mark.mismatchRate;
    case MarkKind::NoVatCharge:
        return "noVatCharge";
    case MarkKind::None:
        break;
    }
    return "no VAT rate";
}

// ---- the invoice as the rules see it ----

struct Line
{
    std::string number;
    bool normal = false;
    bool simplified = false;
    VatMark mark;
    // Filled for normal lines; on simplified lines they stay zero. The Huf fields hold the forint
    // values stated in the data, not values converted here.
    Amount net, netHuf, vat, vatHuf;
    bool modificationReference = false;
    std::string lineOperation;
};

struct SummaryRate
{
    VatMark mark;
    Amount net, netHuf, vat, vatHuf;
};

// The flags record that an element is present, whatever its content, since the rules mostly ask
// whether an identifier was given at all.
struct Customer
{
    std::string status; // empty: no customerInfo
    bool taxNumber = false;
    bool communityVatNumber = false;
    bool thirdStateTaxId = false;
    std::string communityVatNumberText;
    bool name = false;
    bool address = false;
};

// Everything the checks need, copied out of the XML, so that no rule touches a node. Absent
// elements appear as empty text, false flags, zero amounts or an empty optional.
struct Invoice
{
    std::string category;
    std::string deliveryDate;
    std::string currency;
    // Empty when the element is missing or not a number. checkExchangeRate then says nothing and
    // checkSummary calculates with a rate of 1.
    std::optional<Amount> exchangeRate;
    bool reference = false;
    bool modifyWithoutMaster = false;
    std::string originalInvoiceNumber;
    std::string modificationIndex;
    Customer customer;
    std::vector<Line> lines;
    std::vector<SummaryRate> rates;
    // One mark for each summarySimplified element. No amounts are kept, because the total checks
    // run on the normal summary.
    std::vector<VatMark> simplifiedRates;
    bool summaryNormal = false;
    bool summarySimplified = false;
    Amount invoiceNet, invoiceNetHuf, invoiceVat, invoiceVatHuf;
    // Optional, so that a summary without gross data is not compared with a gross amount of zero.
    std::optional<Amount> gross, grossHuf;
};

Customer readCustomer(const pugi::xml_node& info)
{
    Customer customer;
    // Without customerInfo the default stands, and its empty status is what later identifies the
    // missing node.
    if (!info)
        return customer;
    customer.status = text(child(info, "customerVatStatus"));
    const pugi::xml_node vatData = child(info, "customerVatData");
    customer.taxNumber = static_cast<bool>(child(vatData, "customerTaxNumber"));
    customer.communityVatNumber = static_cast<bool>(child(vatData, "communityVatNumber"));
    customer.communityVatNumberText = text(child(vatData, "communityVatNumber"));
    customer.thirdStateTaxId = static_cast<bool>(child(vatData, "thirdStateTaxId"));
    customer.name = static_cast<bool>(child(info, "customerName"));
    customer.address = static_cast<bool>(child(info, "customerAddress"));
    return customer;
}

Line readLine(const pugi::xml_node& node)
{
    Line line;
    line.number = text(child(node, "lineNumber"));
    // The reference's presence and its operation are kept apart: checkLines first asks whether a
    // reference is allowed here, then what it says.
    if (const pugi::xml_node reference = child(node, "lineModificationReference")) {
        line.modificationReference = true;
        line.lineOperation = text(child(reference, "lineOperation"));
    }
    if (const pugi::xml_node normal = child(node, "lineAmountsNormal")) {
        line.normal = true;
        line.mark = markOf(child(normal, "lineVatRate"));
        line.net = amountOf(path(normal, {"lineNetAmountData", "lineNetAmount"}));
        line.netHuf = amountOf(path(normal, {"lineNetAmountData", "lineNetAmountHUF"}));
        line.vat = amountOf(path(normal, {"lineVatData", "lineVatAmount"}));
        line.vatHuf = amountOf(path(normal, {"lineVatData", "lineVatAmountHUF"}));
    }
    // If a line carries both kinds of amounts, the simplified mark replaces the normal one while
    // both flags stay set.
    if (const pugi::xml_node simplified = child(node, "lineAmountsSimplified")) {
        line.simplified = true;
        line.mark = markOf(child(simplified, "lineVatRate"));
    }
    return line;
}

Invoice readInvoice(const pugi::xml_node& node)
{
    Invoice invoice;
    const pugi::xml_node head = child(node, "invoiceHead");
    const pugi::xml_node detail = child(head, "invoiceDetail");
    invoice.category = text(child(detail, "invoiceCategory"));
    invoice.deliveryDate = text(child(detail, "invoiceDeliveryDate"));
    invoice.currency = text(child(detail, "currencyCode"));
    if (const pugi::xml_node rate = child(detail, "exchangeRate"))
        invoice.exchangeRate = parseAmount(text(rate));
    if (const pugi::xml_node reference = child(node, "invoiceReference")) {
        invoice.reference = true;
        invoice.originalInvoiceNumber = text(child(reference, "originalInvoiceNumber"));
        // The text is compared exactly, so "1" or a missing element counts as false.
        invoice.modifyWithoutMaster = text(child(reference, "modifyWithoutMaster")) == "true";
        invoice.modificationIndex = text(child(reference, "modificationIndex"));
    }
    invoice.customer = readCustomer(child(head, "customerInfo"));
    for (const pugi::xml_node& line : children(child(node, "invoiceLines"), "line"))
        invoice.lines.push_back(readLine(line));

    const pugi::xml_node summary = child(node, "invoiceSummary");
    if (const pugi::xml_node normal = child(summary, "summaryNormal")) {
        invoice.summaryNormal = true;
        // The values follow the field order of SummaryRate: net, net in HUF, VAT, VAT in HUF. All
        // four share one type, so the compiler would not notice a swap.
        for (const pugi::xml_node& rate : children(normal, "summaryByVatRate"))
            invoice.rates.push_back({markOf(child(rate, "vatRate")),
                                     amountOf(path(rate, {"vatRateNetData", "vatRateNetAmount"})),
                                     amountOf(path(rate, {"vatRateNetData", "vatRateNetAmountHUF"})),
                                     amountOf(path(rate, {"vatRateVatData", "vatRateVatAmount"})),
                                     amountOf(path(rate, {"vatRateVatData", "vatRateVatAmountHUF"}))});
        invoice.invoiceNet = amountOf(child(normal, "invoiceNetAmount"));
        invoice.invoiceNetHuf = amountOf(child(normal, "invoiceNetAmountHUF"));
        invoice.invoiceVat = amountOf(child(normal, "invoiceVatAmount"));
        invoice.invoiceVatHuf = amountOf(child(normal, "invoiceVatAmountHUF"));
    }
    // The element repeats once per VAT rate, unlike summaryNormal, which holds its rates inside a
    // single element.
    for (const pugi::xml_node& simplified : children(summary, "summarySimplified")) {
        invoice.summarySimplified = true;
        invoice.simplifiedRates.push_back(markOf(child(simplified, "vatRate")));
    }
    if (const pugi::xml_node gross = child(summary, "summaryGrossData")) {
        invoice.gross = amountOf(child(gross, "invoiceGrossAmount"));
        invoice.grossHuf = amountOf(child(gross, "invoiceGrossAmountHUF"));
    }
    return invoice;
}

// ---- the rules ----

class Findings
{
public:
    void error(std::string code, std::string message)
    {
        m_messages.push_back({"ERROR", std::move(code), std::move(message)});
    }

    void warn(std::string code, std::string message)
    {
        m_messages.push_back({"WARN", std::move(code), std::move(message)});
    }

    // Hands the collected messages over without copying them; meant for the end of the run, since
    // the list's content is unspecified after the move.
    std::vector<ValidationMessage> take() { return std::move(m_messages); }

private:
    std::vector<ValidationMessage> m_messages;
};

// Separates the two operations that refer to an earlier invoice from CREATE. They require
// references, and they also accept outdated rates, because the earlier invoice may have used them.
bool modifies(const BusinessContext3& context)
{
    return context.operation == "MODIFY" || context.operation == "STORNO";
}

bool before2013(const Invoice& invoice)
{
    // Text comparison works because the dates are yyyy-mm-dd. The empty test is needed since ""
    // sorts before everything and a missing date would otherwise count as old.
    return !invoice.deliveryDate.empty() && invoice.deliveryDate < "2013-01-01";
}

// Compares whole strings exactly, including case. Taking the size as a template parameter lets one
// function serve all the tables.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& values, std::string_view value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Rates must be written as amountText prints them, so 20 % is "0.2" and not "0.20". The array size
// must match the number of entries: a larger one compiles, but pads the table with empty strings
// that listed would then accept.
constexpr std::array<std::string_view, 5> kPercentages{"0.05", "0.07", "0.12", "0.18", "0.27"};
// Accepted in addition to the current rates when the operation modifies an earlier invoice or the
// delivery date is before 2013; kOldContents works the same way for VAT content.
constexpr std::array<std::string_view, 2> kOldPercentages{"0.2", "0.25"};
constexpr std::array<std::string_view, 3> kContents{"0.0476", "0.1525", "0.2126"};
constexpr std::array<std::string_view, 2> kOldContents{"0.1667", "0.2"};
constexpr std::array<std::string_view, 6> kExemptionCases{"AAM", "TAM", "KBAET", "KBAUK", "EAM", "NAM"};
constexpr std::array<std::string_view, 5> kOutOfScopeCases{"ATK", "EUFAD37", "EUFADE", "EUE", "HO"};
constexpr std::array<std::string_view, 2> kMismatchCases{"REFUNDABLE_VAT", "NONREFUNDABLE_VAT"};
// Holds percentages and VAT contents side by side, because a mismatch rate is checked without
// regard to whether the data is normal or simplified.
constexpr std::array<std::string_view, 6> kMismatchRates{
    "0.27", "0.18", "0.05", "0.2126", "0.1525", "0.0476"};
// The two-letter prefixes accepted for an EU VAT number. Greece appears as EL, so a number
// starting with GR draws the warning, and so does one starting with HU, which is not in the table.
constexpr std::array<std::string_view, 27> kMemberStates{
    "AT", "BE", "BG", "CY", "CZ", "DE", "DK", "EE", "EL", "ES", "FI", "FR", "GB", "HR",
    "IE", "IT", "LT", "LU", "LV", "MT", "NL", "PL", "PT", "RO", "SE", "SI", "SK"};

// One VAT mark of a line (`summary` false) or of a summary rate.
void checkMark(Findings& findings,
               const VatMark& mark,
               bool simplifiedData,
               bool summary,
               const Invoice& invoice,
               const BusinessContext3& context,
               const std::string& where)
{
    // Widens the rate tables. On a CREATE, 0.25 passes with delivery date 2012-12-31 and is an
    // error with 2013-01-01; on a MODIFY or STORNO it passes with either date.
    const bool old = modifies(context) || before2013(invoice);
    // The case code UNKNOWN is accepted only on a modification or cancellation that declares
    // modifyWithoutMaster.
    const bool unknownAllowed = modifies(context) && invoice.modifyWithoutMaster;
    // Becomes the middle of the message code, so one branch yields both
    // INVALID_LINE_VAT_RATE_SIMPLIFIED and INVALID_SUMMARY_VAT_RATE_SIMPLIFIED.
    const std::string level = summary ? "SUMMARY" : "LINE";
    switch (mark.kind) {
    case MarkKind::Percentage:
        // A percentage belongs to normal data and a VAT content to simplified data. A mark in the
        // wrong place is reported for that alone, and its value is then not looked up.
        if (simplifiedData)
            findings.error("INVALID_" + level + "_VAT_RATE_SIMPLIFIED",
                           "The tax rate cannot be specified as simplified value data (" + where + ")");
        else if (!listed(kPercentages, mark.value) && !(old && listed(kOldPercentages, mark.value)))
            findings.error("INVALID_VAT_DATA",
                           "Invalid VAT rate: vatPercentage " + mark.value + " (" + where + ")");
        break;
    case MarkKind::Content:
        if (!simplifiedData)
            findings.error("INVALID_" + level + "_VAT_RATE_NORMAL",
                           "The VAT content cannot be specified as non-simplified value data (" + where
                               + ")");
        else if (!listed(kContents, mark.value) && !(old && listed(kOldContents, mark.value)))
            findings.error("INVALID_VAT_DATA",
                           "Invalid VAT content: vatContent " + mark.value + " (" + where + ")");
        break;
    case MarkKind::Exemption:
        if (!listed(kExemptionCases, mark.value) && !(unknownAllowed && mark.value == "UNKNOWN"))
            findings.error("INVALID_" + level + "_VAT_EXEMPTION_CODE",
                           "Invalid tax exemption code: " + mark.value + " (" + where + ")");
        break;
    case MarkKind::OutOfScope:
        if (!listed(kOutOfScopeCases, mark.value) && !(unknownAllowed && mark.value == "UNKNOWN"))
            findings.error("INVALID_" + level + "_VAT_OUT_OF_SCOPE_CODE",
                           "Invalid code of the exclusion from the scope of the VAT Act: " + mark.value + " ("
                               + where + ")");
        break;
    case MarkKind::Mismatch:
        if (!listed(kMismatchCases, mark.value) && !(unknownAllowed && mark.value == "UNKNOWN"))
            findings.error("INVALID_" + level + "_VAT_AMOUNT_MISMATCH_CODE",
                           "Invalid code of the mismatch between tax base and charged tax: " + mark.value
                               + " (" + where + ")");
        // Separate from the case test above, so one mismatch mark can produce two errors.
        if (!listed(kMismatchRates, mark.mismatchRate))
            findings.error("INVALID_" + level + "_VAT_AMOUNT_MISMATCH_VAT_RATE",
                           "Invalid tax rate of the mismatch between tax base and charged tax: "
                               + mark.mismatchRate + " (" + where + ")");
        break;
    // Reverse charge, margin scheme, no VAT charge and a missing mark have no value to look up
    // here.
    default:
        break;
    }
}

void checkVatData(Findings& findings, const Invoice& invoice, const BusinessContext3& context)
{
    // Every other category, an empty one included, is treated as normal or aggregate.
    const bool simplifiedInvoice = invoice.category == "SIMPLIFIED";
    for (const Line& line : invoice.lines) {
        const std::string where = "line " + line.number;
        // A line with neither kind of amounts has no mark to check. The simplified flag tells
        // checkMark which kind of rate to expect.
        if (line.normal || line.simplified)
            checkMark(findings, line.mark, line.simplified, false, invoice, context, where);
        if (line.simplified && !simplifiedInvoice)
            findings.error("LINE_SUMMARY_TYPE_MISMATCH_LINE_SIMPLIFIED",
                           "A normal or aggregate invoice contains simplified line data (" + where + ")");
        if (line.normal && simplifiedInvoice)
            findings.error("LINE_SUMMARY_TYPE_MISMATCH_LINE_NORMAL",
                           "A simplified invoice contains normal line data (" + where + ")");
    }
    // Summary rates have no line number, so the description of the mark itself serves as the
    // location in the message.
    for (const SummaryRate& rate : invoice.rates)
        checkMark(findings, rate.mark, false, true, invoice, context, "summary " + describe(rate.mark));
    for (const VatMark& mark : invoice.simplifiedRates)
        checkMark(findings, mark, true, true, invoice, context, "summary " + describe(mark));
    if (invoice.summarySimplified && !simplifiedInvoice)
        findings.error("LINE_SUMMARY_TYPE_MISMATCH_SUMMARY_SIMPLIFIED",
                       "A normal or aggregate invoice contains a simplified summary");
    if (invoice.summaryNormal && simplifiedInvoice)
        findings.error("LINE_SUMMARY_TYPE_MISMATCH_SUMMARY_NORMAL",
                       "A simplified invoice contains a normal summary");
}

// Covers lines of both kinds as well as the normal summary rates, so the mark is found even when
// the invoice has no lines.
bool anyReverseCharge(const Invoice& invoice)
{
    return std::any_of(invoice.lines.begin(),
                       invoice.lines.end(),
                       [](const Line& l) { return l.mark.kind == MarkKind::ReverseCharge; })
           || std::any_of(invoice.rates.begin(), invoice.rates.end(), [](const SummaryRate& r) {
                  return r.mark.kind == MarkKind::ReverseCharge;
              });
}

void checkCustomer(Findings& findings, const Invoice& invoice, const BusinessContext3& context)
{
    const Customer& customer = invoice.customer;
    if (customer.status == "PRIVATE_PERSON") {
        // One error covers whatever was given, so a private person with both a name and an address
        // is reported once.
        if (customer.taxNumber || customer.communityVatNumber || customer.thirdStateTaxId || customer.name
            || customer.address)
            findings.error("CUSTOMER_DATA_NOT_EXPECTED",
                           "The customer is a private person: customerVatData, customerName and "
                           "customerAddress cannot be given");
    } else if (!customer.status.empty() && (!customer.name || !customer.address)) {
        // Reached for any given status other than PRIVATE_PERSON. An empty status is left out
        // here, since checkHead reports missing customer information on a CREATE.
        findings.error("CUSTOMER_DATA_EXPECTED",
                       "The customer is not a private person: customerName and customerAddress are required");
    }
    if (customer.status == "DOMESTIC") {
        if (!customer.taxNumber)
            findings.error("MISSING_CUSTOMER_DOMESTIC_TAXNUMBER",
                           "The Hungarian tax number is mandatory for a domestic VAT taxable customer");
        if (customer.communityVatNumber)
            findings.error("CUSTOMER_COMMUNITY_TAXNUMBER_NOT_EXPECTED",
                           "The EU VAT number cannot be used for a domestic VAT taxable customer");
        if (customer.thirdStateTaxId)
            findings.error(
                "CUSTOMER_THIRD_STATE_TAXNUMBER_NOT_EXPECTED",
                "The non-EU country tax number cannot be used for a domestic VAT taxable customer");
    }
    // Independent of the status: a private person on a reverse-charge invoice gets this error
    // without a tax number and CUSTOMER_DATA_NOT_EXPECTED with one. A cancellation is exempt.
    if (context.operation != "STORNO" && anyReverseCharge(invoice) && !customer.taxNumber)
        findings.error(
            "DOMESTIC_TAXNUMBER_EXPECTED_REVERSE_CHARGE",
            "The Hungarian tax number of the customer is mandatory for domestic reverse-charge items");
    // The prefix is compared as written, so lower case draws the warning. Taking substr from
    // position 0 is valid for a text shorter than two characters; an empty number gives "", which
    // is not in the table.
    if (customer.communityVatNumber
        && !listed(kMemberStates, std::string_view(customer.communityVatNumberText).substr(0, 2)))
        findings.warn("INCORRECT_HEAD_DATA_CUSTOMER_COMMUNITY_VAT_NUMBER",
                      "Customer's EU VAT number is incorrect.");
}

// Hits of one VAT case on a line against the customer's status and identifiers.
void checkCaseAgainstCustomer(Findings& findings, const Invoice& invoice, const Line& line)
{
    const Customer& c = invoice.customer;
    // Appended to the exemption codes alone; the out-of-scope and reverse-charge codes below are
    // the same for every category.
    const std::string suffix = invoice.category == "SIMPLIFIED" ? "_SIMPLIFIED" : "";
    const std::string where = " (line " + line.number + ")";
    const std::string& code = line.mark.value;
    if (line.mark.kind == MarkKind::Exemption) {
        // A missing status also differs from OTHER, so KBAET warns without customer data. The
        // KBAUK test below asks for DOMESTIC instead and stays silent in that case.
        if (code == "KBAET" && c.status != "OTHER")
            findings.warn("INCORRECT_LINE_DATA_VAT_STATUS_VAT_DATA_MISMATCH_KBAET" + suffix,
                          "Incorrect VAT marking. When selecting KBAET, the VAT marking of the customer can "
                          "only be OTHER."
                              + where);
        if (code == "KBAUK" && c.status == "DOMESTIC")
            findings.warn("INCORRECT_LINE_DATA_VAT_STATUS_VAT_DATA_MISMATCH_KBAUK" + suffix,
                          "Incorrect VAT marking. When selecting KBAUK, the VAT marking of the customer can "
                          "only be PRIVATE_PERSON or OTHER."
                              + where);
        // Both codes share one rule, and the code is spliced into the message code. It is
        // independent of the status tests, so a KBAET line for a DOMESTIC customer with a tax
        // number gets two warnings.
        if ((code == "KBAET" || code == "KBAUK") && (c.taxNumber || c.thirdStateTaxId))
            findings.warn("INCORRECT_LINE_DATA_VAT_DATA_MISMATCH_" + code + suffix,
                          "Incorrect customer tax number. When selecting " + code
                              + ", only the community tax number can be filled in." + where);
        if (code == "EAM" && c.communityVatNumber)
            findings.warn(
                "INCORRECT_LINE_DATA_VAT_DATA_MISMATCH_EAM" + suffix,
                "Incorrect customer tax number. When selecting EAM, only a domestic or third-country "
                "tax number can be filled in."
                    + where);
    } else if (line.mark.kind == MarkKind::OutOfScope) {
        // EUE is left out of the status test and is checked further down for a third-country
        // number only.
        if ((code == "EUFAD37" || code == "EUFADE") && c.status != "OTHER")
            findings.warn("INCORRECT_LINE_DATA_VAT_STATUS_VAT_DATA_MISMATCH_" + code,
                          "Incorrect VAT marking. When selecting " + code
                              + ", the VAT marking of the customer can only be OTHER." + where);
        if (code == "EUFAD37" && (c.taxNumber || c.thirdStateTaxId))
            findings.warn("INCORRECT_LINE_DATA_VAT_DATA_MISMATCH_EUFAD37",
                          "Incorrect customer tax number. When selecting EUFAD37, only the community tax "
                          "number can be filled in."
                              + where);
        if ((code == "EUFADE" || code == "EUE") && c.thirdStateTaxId)
            findings.warn("INCORRECT_LINE_DATA_VAT_DATA_MISMATCH_" + code,
                          "Incorrect customer tax number. When selecting " + code
                              + ", only the domestic or community tax number can be filled in." + where);
    } else if (line.mark.kind == MarkKind::ReverseCharge && c.status != "DOMESTIC") {
        // Can come together with the tax number error of checkCustomer: that one looks at the
        // identifier, this one at the status, and an empty status counts as not domestic.
        findings.warn("INCORRECT_LINE_DATA_VAT_DOMESTIC_REVERSE_CHARGE",
                      "Incorrect line data: if a domestic reverse charge is marked, the buyer can only be a "
                      "domestic VAT taxpayer."
                          + where);
    }
}

// The warnings of VAT amounts beside a mark that excludes them ("_NORMAL" codes).
std::optional<std::string> markWithoutVat(MarkKind kind)
{
    // Returns the common tail of the message code, which checkLines and checkSummary prefix with
    // INCORRECT_LINE_DATA_ and INCORRECT_SUMMARY_DATA_. An empty result means that VAT amounts
    // beside this kind of mark are not questioned here.
    switch (kind) {
    case MarkKind::Exemption:
        return "VAT_EXEMPTION_NORMAL";
    case MarkKind::OutOfScope:
        return "VAT_OUT_OF_SCOPE_NORMAL";
    case MarkKind::ReverseCharge:
        return "VAT_DOMESTIC_REVERSE_CHARGE_NORMAL";
    default:
        return std::nullopt;
    }
}

void checkLines(Findings& findings, const Invoice& invoice, const BusinessContext3& context)
{
    for (std::size_t i = 0; i < invoice.lines.size(); ++i) {
        const Line& line = invoice.lines[i];
        // The number is compared as text with the line's position, so "01" is not accepted for the
        // first line.
        if (line.number != std::to_string(i + 1)) {
            findings.error("LINE_NUMBER_NOT_SEQUENTIAL",
                           "The line numbers are not continuously ascending from 1 (line " + line.number
                               + ")");
            break;
        }
    }
    for (const Line& line : invoice.lines) {
        const std::string where = " (line " + line.number + ")";
        if (modifies(context) && !line.modificationReference)
            findings.error("LINE_MODIFICATION_EXPECTED",
                           "A modification or cancellation needs lineModificationReference" + where);
        if (!modifies(context) && line.modificationReference)
            findings.error("LINE_MODIFICATION_NOT_EXPECTED",
                           "An invoice (CREATE) cannot hold lineModificationReference" + where);
        if (modifies(context) && line.lineOperation == "MODIFY")
            findings.error("INVALID_LINE_OPERATION",
                           "An item of a modification or cancellation cannot modify an existing item: "
                           "lineOperation must be CREATE"
                               + where);
        checkCaseAgainstCustomer(findings, invoice, line);
        // VAT in either currency is enough for the warning. With an exemption mark and a VAT
        // amount of 5 the code becomes INCORRECT_LINE_DATA_VAT_EXEMPTION_NORMAL.
        if (const auto code = markWithoutVat(line.mark.kind);
            code && line.normal && (line.vat.v != 0 || line.vatHuf.v != 0))
            findings.warn("INCORRECT_LINE_DATA_" + *code,
                          "The normal/aggregate invoice line contains VAT data beside " + describe(line.mark)
                              + where);
    }
}

void checkHead(Findings& findings,
               std::string_view number,
               std::string_view issueDate,
               bool complete,
               const Invoice& invoice,
               const BusinessContext3& context)
{
    // The number, issue date and completeness flag come from the document root and are the same
    // for all invoices of a batch; the remaining arguments belong to one invoice.
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    };
    // pugixml's default parsing keeps blanks around text, so they are still visible here. The
    // empty test must come first, because front and back need at least one character.
    if (!number.empty() && (blank(number.front()) || blank(number.back())))
        findings.error("INVALID_INVOICE_NUMBER",
                       "The invoice number cannot begin or end with white space characters");
    if (complete)
        findings.error("INVOICE_COMPLETENESS_NOT_ALLOWED",
                       "Data reporting as an electronic invoice is not supported: completenessIndicator "
                       "cannot be true");
    // Dates are yyyy-mm-dd: adding years to the year keeps them comparable as text.
    const auto plusYears = [](std::string_view date, int years) {
        // Text that is too short or has no numeric year is returned unchanged, so the comparison
        // falls back to the date as given.
        if (date.size() < 10)
            return std::string(date);
        int year = 0;
        for (const char c : date.substr(0, 4)) {
            if (c < '0' || c > '9')
                return std::string(date);
            year = year * 10 + (c - '0');
        }
        // Month and day are kept as they are: one year after 2024-02-29 is 2025-02-29, which is no
        // calendar day but still sorts between 2025-02-28 and 2025-03-01.
        return std::to_string(year + years) + std::string(date.substr(4));
    };
    // The limit day itself passes: for an issue date of 2024-03-10, delivery on 2029-03-10 is
    // accepted and 2029-03-11 is an error. The length test keeps a missing issue date from making
    // every delivery date look late.
    if (!invoice.deliveryDate.empty() && issueDate.size() >= 10
        && invoice.deliveryDate > plusYears(issueDate, 5))
        findings.error("INVOICE_DELIVERY_DATE_LATE",
                       "The delivery date is later than the issue date + 5 years");
    // An empty submission date switches this rule off.
    if (!context.submissionDate.empty() && issueDate > plusYears(context.submissionDate, 1))
        findings.error("INVOICE_ISSUE_DATE_LATE",
                       "The issue date is later than the submission date + 1 year");

    if (modifies(context) && !invoice.reference)
        findings.error("INVOICE_REFERENCE_EXPECTED",
                       "A modification or cancellation needs the invoiceReference node");
    if (!modifies(context) && invoice.reference)
        findings.error("INVOICE_REFERENCE_NOT_EXPECTED", "An invoice (CREATE) cannot hold invoiceReference");
    // An empty status stands for the missing node, so customerInfo without a customerVatStatus
    // leads here as well.
    if (context.operation == "CREATE" && invoice.customer.status.empty())
        findings.error("CUSTOMER_INFO_MISSING", "An invoice (CREATE) needs the customerInfo node");
    if (modifies(context) && invoice.reference) {
        // The lookup is optional: if the caller supplied none, uniqueness is not checked. It
        // receives the original invoice number first and the index second, the same order
        // modificationKey3 returns.
        if (context.modificationIndexTaken
            && context.modificationIndexTaken(invoice.originalInvoiceNumber, invoice.modificationIndex))
            findings.error("MODIFICATION_INDEX_NOT_UNIQUE",
                           "Data has already been submitted with modificationIndex "
                               + invoice.modificationIndex + " for invoice " + invoice.originalInvoiceNumber);
        const std::string& index = invoice.modificationIndex;
        // Confirms that the index is a plain number before std::stoi reads it, as stoi throws on
        // text without digits.
        const bool digits = !index.empty() && std::all_of(index.begin(), index.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        // The length is tested first, so stoi sees at most four digits and cannot run out of
        // range. "1000" passes, "1001" warns by value and "10000" by length.
        if (digits && (index.size() > 4 || std::stoi(index) > 1000))
            findings.warn("INCONSISTENT_MODIFICATION_DATA_MODIFICATIONINDEX_UNREAL",
                          "Serial number of invoice amendment unrealistic");
    }
}

// Bounds for the exchange rate in whole units, both inclusive: EUR passes at 250 and at 500, and
// warns at 249.99.
struct RateLimits
{
    std::string_view currency;
    int minimum;
    int maximum;
};

constexpr std::array<RateLimits, 17> kRateLimits{{{"EUR", 250, 500},
                                                  {"USD", 200, 500},
                                                  {"GBP", 250, 600},
                                                  {"CHF", 200, 500},
                                                  {"BGN", 120, 300},
                                                  {"RON", 50, 150},
                                                  {"PLN", 50, 150},
                                                  {"UAH", 2, 30},
                                                  {"SEK", 20, 60},
                                                  {"NOK", 20, 60},
                                                  {"MKD", 2, 20},
                                                  {"CZK", 5, 40},
                                                  {"ILS", 40, 200},
                                                  {"DKK", 20, 100},
                                                  {"RSD", 1, 9},
                                                  {"BAM", 100, 300},
                                                  {"HRK", 30, 90}}};

void checkExchangeRate(Findings& findings, const Invoice& invoice)
{
    // An unreadable rate is treated like a missing one; nothing can be said without both rate and
    // currency.
    if (!invoice.exchangeRate || invoice.currency.empty())
        return;
    const Amount rate = *invoice.exchangeRate;
    if (invoice.currency == "HUF" && rate != units(1))
        findings.warn("INCORRECT_HEAD_DATA_CURRENCY_CODE_HUF",
                      "Difference between the currency (HUF) and the specified exchange rate.");
    // Can coincide with the limits below: EUR at a rate of 1 gets both warnings, while RSD at 1 is
    // within its limits and gets this one alone.
    if (invoice.currency != "HUF" && rate == units(1))
        findings.warn("INCORRECT_HEAD_DATA_EXCHANGE_RATE_1",
                      "Difference between the specified exchange rate and the currency (HUF).");
    // Currencies that are not in the table, HUF among them, have no limits to break.
    for (const RateLimits& limits : kRateLimits)
        if (limits.currency == invoice.currency
            && (rate < units(limits.minimum) || rate > units(limits.maximum)))
            findings.warn("INCORRECT_HEAD_DATA_EXCHANGERATE_EXTREME",
                          "The exchange rate for the currency indicated is extreme.");
}

// The smallest deviation the authority lets pass: 1 % of `reference`, at least 1 HUF or 0.01 of
// the invoice currency, whichever is greater.
Amount tolerance(Amount reference, bool inHuf, Amount rate)
{
    // Guards the division below against zero and keeps a negative rate from turning the floor
    // negative.
    if (rate.v <= 0)
        rate = units(1);
    const Amount cent{kScale / 100};
    // The reciprocal of the rate in millionths: at 400 it is 1000000000000 / 400000000 = 2500,
    // that is 0.0025 of the currency for one forint.
    const Amount oneHufInCurrency{kScale * kScale / rate.v};
    // At a rate of 400 the floor is 0.01 in the currency, because 0.0025 is smaller, and 4 in HUF,
    // because 0.01 × 400 exceeds 1. At a rate of 3 one forint is worth more than a cent, so the
    // currency floor rises to 0.333333.
    const Amount floor = inHuf ? std::max(units(1), times(cent, rate)) : std::max(cent, oneHufInCurrency);
    return std::max(percentOf(reference), floor);
}

void checkSummary(Findings& findings, const Invoice& invoice, const BusinessContext3& context)
{
    // A simplified summary has no amounts in Invoice, so there is nothing to add up.
    if (!invoice.summaryNormal)
        return;
    const Amount rate = invoice.exchangeRate.value_or(units(1));
    // A difference exactly equal to the tolerance still passes. Callers pass the stated amount as
    // reference, so the 1 % is measured on the invoice's figure and not on the computed one.
    const auto off = [&](Amount stated, Amount computed, Amount reference, bool inHuf) {
        return absolute(stated - computed) > tolerance(reference, inHuf, rate);
    };
    const bool normalLines =
        std::any_of(invoice.lines.begin(), invoice.lines.end(), [](const Line& l) { return l.normal; });
    // On a CREATE whose lines are all without normal amounts, the comparison still runs, with
    // empty sets on the line side, and so reports the marks that the summary has. A MODIFY or
    // STORNO without normal lines is not compared.
    const bool compareLines = normalLines || (!invoice.lines.empty() && context.operation == "CREATE");

    // The sets of VAT marks of the lines and of the summary.
    if (compareLines) {
        // Collects the distinct values of one kind, so order and repetition do not matter. Reverse
        // charge has an empty value, so its set is either empty or holds one "", and the
        // comparison then just tells whether the mark occurs.
        const auto marksOf = [&](MarkKind kind, bool ofLines) {
            std::set<std::string> marks;
            if (ofLines) {
                for (const Line& l : invoice.lines)
                    if (l.normal && l.mark.kind == kind)
                        marks.insert(l.mark.value);
            } else {
                for (const SummaryRate& r : invoice.rates)
                    if (r.mark.kind == kind)
                        marks.insert(r.mark.value);
            }
            return marks;
        };
        // The names complete the message codes. The other kinds of mark are not compared between
        // lines and summary.
        const std::array<std::pair<MarkKind, std::string_view>, 4> kinds{
            {{MarkKind::Percentage, "VAT_PERCENTAGE"},
             {MarkKind::Exemption, "VAT_EXEMPTION"},
             {MarkKind::OutOfScope, "VAT_OUT_OF_SCOPE"},
             {MarkKind::ReverseCharge, "VAT_DOMESTIC_REVERSE_CHARGE"}}};
        for (const auto& [kind, code] : kinds)
            if (marksOf(kind, true) != marksOf(kind, false))
                findings.warn("INCORRECT_SUMMARY_DATA_" + std::string(code),
                              "The VAT marks (" + std::string(code)
                                  + ") of the invoice lines and of the summary differ.");
    }

    // All start at zero through Amount's default and collect the rates for the invoice totals
    // checked after the loop.
    Amount netSum, netHufSum, vatSum, vatHufSum;
    for (const SummaryRate& r : invoice.rates) {
        const std::string where = " (" + describe(r.mark) + ")";
        netSum = netSum + r.net;
        netHufSum = netHufSum + r.netHuf;
        vatSum = vatSum + r.vat;
        vatHufSum = vatHufSum + r.vatHuf;
        if (const auto code = markWithoutVat(r.mark.kind); code && (r.vat.v != 0 || r.vatHuf.v != 0))
            findings.warn("INCORRECT_SUMMARY_DATA_" + *code,
                          "The VAT rate summary contains VAT data beside " + describe(r.mark) + where);
        if (compareLines && normalLines) {
            Amount lineNet, lineNetHuf;
            // Adds up the lines whose whole mark equals that of the rate. Since the values are
            // canonical, a line with 0.270 counts towards a summary rate of 0.27.
            for (const Line& l : invoice.lines)
                if (l.normal && l.mark == r.mark) {
                    lineNet = lineNet + l.net;
                    lineNetHuf = lineNetHuf + l.netHuf;
                }
            // A stated net amount of zero is not compared with the lines.
            if (r.net.v != 0 && off(r.net, lineNet, r.net, false))
                findings.warn(
                    "INCORRECT_SUMMARY_CALCULATION_VAT_RATE_NET_AMOUNT_LINE",
                    "The total net value of the line items of the VAT rate does not equal the net value "
                    "of the summary"
                        + where);
            if (r.netHuf.v != 0 && off(r.netHuf, lineNetHuf, r.netHuf, true))
                findings.warn(
                    "INCORRECT_SUMMARY_CALCULATION_VAT_RATE_NET_AMOUNT_HUF_LINE",
                    "The total net value in HUF of the line items of the VAT rate does not equal the "
                    "net value in HUF of the summary"
                        + where);
        }
        if (r.mark.kind == MarkKind::Percentage) {
            // The value was printed by amountText, so it reads back to the same number.
            const Amount percentage = parseAmount(r.mark.value).value_or(Amount{});
            // Net 1000 at 0.27 gives 270. With an exchange rate of 1, a stated VAT of 272 passes,
            // as the difference of 2 is below 2.72, while 273 warns, as 3 exceeds 2.73.
            if (r.net.v != 0 && off(r.vat, times(r.net, percentage), r.vat, false))
                findings.warn("INCORRECT_SUMMARY_CALCULATION_VAT_RATE_VAT_AMOUNT_SUMMARY",
                              "The VAT amount calculated from the net amount and the VAT rate does not match "
                              "the indicated VAT amount"
                                  + where);
            if (r.netHuf.v != 0 && off(r.vatHuf, times(r.netHuf, percentage), r.vatHuf, true))
                findings.warn(
                    "INCORRECT_SUMMARY_CALCULATION_VAT_RATE_VAT_AMOUNT_HUF_SUMMARY",
                    "The VAT amount in HUF calculated from the net amount in HUF and the VAT rate does "
                    "not match the indicated VAT amount in HUF"
                        + where);
        }
    }
    // Compares the invoice total with the sum over the rates. Without any rates the sum is zero,
    // so a stated total beyond the tolerance warns.
    if (off(invoice.invoiceNet, netSum, invoice.invoiceNet, false))
        findings.warn("INCORRECT_SUMMARY_CALCULATION_INVOICE_NET_AMOUNT",
                      "The total sum of net amounts by VAT rate differs from the net invoiced amount.");
    if (off(invoice.invoiceNetHuf, netHufSum, invoice.invoiceNetHuf, true))
        findings.warn(
            "INCORRECT_SUMMARY_CALCULATION_INVOICE_NET_AMOUNT_HUF",
            "The total sum of net values by tax rate in HUF and the net value of the invoice in HUF "
            "do not match.");
    if (off(invoice.invoiceVat, vatSum, invoice.invoiceVat, false))
        findings.warn("INCORRECT_SUMMARY_CALCULATION_INVOICE_VAT_AMOUNT_SUMMARY",
                      "The total sum of VAT amounts per VAT rate differs from the VAT amount.");
    if (off(invoice.invoiceVatHuf, vatHufSum, invoice.invoiceVatHuf, true))
        findings.warn("INCORRECT_SUMMARY_CALCULATION_INVOICE_VAT_AMOUNT_HUF_SUMMARY",
                      "The total sum of VAT values per VAT rate differs from the invoice VAT value in HUF.");
    // Uses the stated net and VAT totals, not the sums over the rates, so an error in one rate is
    // not reported again through the gross amount.
    if (invoice.gross && off(*invoice.gross, invoice.invoiceNet + invoice.invoiceVat, *invoice.gross, false))
        findings.warn(
            "INCORRECT_SUMMARY_CALCULATION_INVOICE_GROSS_AMOUNT_SUMMARY",
            "The sum of the net amount and VAT amount in the invoice summary differs from the gross "
            "invoice amount.");
    if (invoice.grossHuf
        && off(*invoice.grossHuf, invoice.invoiceNetHuf + invoice.invoiceVatHuf, *invoice.grossHuf, true))
        findings.warn(
            "INCORRECT_SUMMARY_CALCULATION_INVOICE_GROSS_AMOUNT_HUF_SUMMARY",
            "The sum of the net amount and VAT amount in the invoice summary in HUF differs from the "
            "gross invoice amount in HUF.");
}

// Each invoice of the document: the one of invoiceMain, or every one of a batch.
std::vector<pugi::xml_node> invoicesOf(const pugi::xml_node& root)
{
    // A single invoice takes precedence over batches. With neither, the result is empty and no
    // rule runs.
    const pugi::xml_node main = child(root, "invoiceMain");
    if (const pugi::xml_node invoice = child(main, "invoice"))
        return {invoice};
    std::vector<pugi::xml_node> invoices;
    for (const pugi::xml_node& batch : children(main, "batchInvoice"))
        invoices.push_back(child(batch, "invoice"));
    return invoices;
}

} // namespace

// Data that is not well-formed XML gives an empty list, as does data without findings. The
// messages of all invoices in a batch land in one list, in document order and, within an invoice,
// in the order of the calls below.
std::vector<ValidationMessage> validateBusinessRules3(std::string_view invoiceData,
                                                      const BusinessContext3& context)
{
    // Owns the tree that all nodes point into, so it must outlive them; load_buffer makes its own
    // copy of the input.
    pugi::xml_document document;
    if (!document.load_buffer(invoiceData.data(), invoiceData.size()))
        return {};
    const pugi::xml_node root = document.document_element();
    Findings findings;
    const std::string number = text(child(root, "invoiceNumber"));
    const std::string issueDate = text(child(root, "invoiceIssueDate"));
    const bool complete = text(child(root, "completenessIndicator")) == "true";
    for (const pugi::xml_node& node : invoicesOf(root)) {
        const Invoice invoice = readInvoice(node);
        checkHead(findings, number, issueDate, complete, invoice, context);
        checkVatData(findings, invoice, context);
        checkCustomer(findings, invoice, context);
        checkLines(findings, invoice, context);
        checkExchangeRate(findings, invoice);
        checkSummary(findings, invoice, context);
    }
    return findings.take();
}

// Returns the original invoice number and the modification index, in that order, for a single
// invoice. It does not look into batchInvoice, so a batch gives two empty texts, just like
// unreadable data or an invoice without a reference.
std::pair<std::string, std::string> modificationKey3(std::string_view invoiceData)
{
    pugi::xml_document document;
    if (!document.load_buffer(invoiceData.data(), invoiceData.size()))
        return {};
    const pugi::xml_node reference =
        path(document.document_element(), {"invoiceMain", "invoice", "invoiceReference"});
    return {text(child(reference, "originalInvoiceNumber")), text(child(reference, "modificationIndex"))};
}

} // namespace fiscora::tools::navsim
