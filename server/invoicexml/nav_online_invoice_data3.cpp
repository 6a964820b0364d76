/*
 * Builds the version 3.0 invoice XML for one ERP invoice, reading its header, the data of the
 * original invoice and the lines through statements that are kept for later calls. BuildInvoice
 * wraps the work in a transaction and turns refusals and failures into a null result with a stored
 * error text. Inside build, one Invoice object carries the state: header data and customer status
 * go in first, addLines uses them and collects totals per VAT key, and addSummary writes those
 * totals out. The order of these steps is binding, since later ones read what earlier ones stored.
 */
#include "server/invoicexml/nav_online_invoice_data3.h"

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <stdexcept>

#include "common/invoice_units.h"
#include "common/text_codec.h"
#include "server/invoicexml/erp_rows.h"
#include "server/invoicexml/invoice_format.h"

namespace fiscora::server::invoicexml {

using registry::ResultSet;
using registry::Statement;
using namespace erp;

namespace {

// The text that formatDate gives for a stored date of zero; addInvoiceDetail compares the
// formatted payment date with it.
constexpr std::string_view kDayZero = "1899-12-30";

/// An invoice that cannot be reported in 3.0 as the ERP holds it; the text tells the user why.
class NotReportable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Appends a child and returns it, so that calls can be nested to build a path of elements. An
// empty value leaves the element without text, which is also how containers are made. Elements
// stand in the document in the order of the calls.
pugi::xml_node add(pugi::xml_node parent, const std::string& name, std::string_view value = {})
{
    pugi::xml_node element = parent.append_child(name.c_str());
    if (!value.empty())
        element.text().set(std::string(value).c_str());
    return element;
}

// A tax number: the element in the data namespace, its pieces in the base namespace; empty
// pieces are left out.
pugi::xml_node addTaxNumber(pugi::xml_node parent, const char* name, std::string_view taxNumber)
{
    // "12345678241" is rewritten to "12345678-2-41", because splitTaxNumber cuts at fixed
    // positions. A bare "12345678" passes through unchanged and yields only the taxpayerId.
    std::string written(trimBlanks(taxNumber));
    // Eleven digits without separators: the pieces stand where the dashed form has them.
    if (written.size() == 11 && written.find('-') == std::string::npos)
        written = written.substr(0, 8) + "-" + written.substr(8, 1) + "-" + written.substr(9, 2);
    const TaxNumberPieces pieces = splitTaxNumber(written);
    pugi::xml_node node = add(parent, name);
    add(node, "base:taxpayerId", pieces.taxpayerId);
    if (!pieces.vatCode.empty())
        add(node, "base:vatCode", pieces.vatCode);
    if (!pieces.countyCode.empty())
        add(node, "base:countyCode", pieces.countyCode);
    // Returned so that addCustomerInfo can nest groupMemberTaxNumber inside the customer's number.
    return node;
}

bool allDigits(std::string_view text)
{
    // The test for empty text is needed because all_of is true for an empty range.
    return !text.empty()
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 12345678, 12345678-2-41 or 12345678241.
bool isHungarianTaxNumber(std::string_view text)
{
    // Only the form is tested, not a check digit. Comparing the size first also keeps the fixed
    // positions read below inside the text.
    if (text.size() == 8 || text.size() == 11)
        return allDigits(text);
    return text.size() == 13 && text[8] == '-' && text[10] == '-' && allDigits(text.substr(0, 8))
           && allDigits(text.substr(9, 1)) && allDigits(text.substr(11, 2));
}

// The prefixes of the member states' community VAT numbers (Hungary's is handled apart).
bool isMemberStatePrefix(std::string_view prefix)
{
    // EL is the VAT prefix of Greece, not its country code GR, and XI is that of Northern Ireland.
    static constexpr std::array<std::string_view, 27> kPrefixes{
        "AT", "BE", "BG", "CY", "CZ", "DE", "DK", "EE", "EL", "ES", "FI", "FR", "HR", "IE",
        "IT", "LT", "LU", "LV", "MT", "NL", "PL", "PT", "RO", "SE", "SI", "SK", "XI"};
    return std::find(kPrefixes.begin(), kPrefixes.end(), prefix) != kPrefixes.end();
}

bool isCommunityVatNumber(std::string_view text)
{
    // Expects text that is already trimmed and upper-cased, as addCustomerInfo passes it;
    // lower-case letters fail. The shortest text accepted is a prefix with two characters behind
    // it.
    if (text.size() < 4 || text.size() > 15 || !isMemberStatePrefix(text.substr(0, 2)))
        return false;
    return std::all_of(text.begin() + 2, text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    });
}

// The VAT keys in the order of the summary.
constexpr std::array<std::string_view, 12> kKeyOrder{
    "0", "5", "12", "15", "18", "20", "25", "27", "AHK", "EM", "FA", "M"};

bool isPercentageKey(std::string_view key)
{
    // The first eight entries of kKeyOrder are the percentages. A percentage added there must go
    // into that leading block, and the 8 must change with it. Being a percentage key does not make
    // a key reportable; addVatRate decides that.
    return std::find(kKeyOrder.begin(), kKeyOrder.begin() + 8, key) != kKeyOrder.begin() + 8;
}

std::string money(Decimal value)
{
    return formatMoney(value);
}

} // namespace

// Sums for one VAT key over the lines written so far. The forint sums are kept separately and are
// not converted from the currency sums, because each line is rounded on its own in both.
struct TNAVOnlineInvoiceData3::RateTotals
{
    Decimal net;
    Decimal netHuf;
    Decimal vat;
    Decimal vatHuf;
    Decimal gross;
    Decimal grossHuf;
};

// What one call of build knows about its invoice. A new object is made for each call, so no totals
// or status carry over from the invoice before.
struct TNAVOnlineInvoiceData3::Invoice
{
    std::string number;
    // Together with the sequence it selects the invoice's lines in addLines.
    std::string pad;
    std::int64_t sequence = 0;
    bool advance = false;
    bool foreignCurrency = false;
    // Stays 1 for HUF invoices; for other currencies build lets only a rate above 1 through.
    Decimal exchangeRate = Decimal::fromInteger(1);
    bool modification = false;
    // Kept as yyyy-mm-dd text, so that comparing strings compares dates.
    std::string deliveryDate;
    // The customerVatStatus that addCustomerInfo wrote; addVatRate needs it to judge the key FA.
    std::string customerStatus;
    // The line count before this modification; it stays 0 for other invoices, which write no line
    // references.
    std::int64_t lineReferenceBase = 0;
    std::map<std::string, RateTotals> rates; // by upper-case key

    // The product is not rounded here. Callers round it when they print or sum it, so a converted
    // amount is rounded once.
    Decimal huf(Decimal amount) const { return foreignCurrency ? amount * exchangeRate : amount; }
};

TNAVOnlineInvoiceData3::TNAVOnlineInvoiceData3(registry::Database& connection,
                                               UserPort& userPort,
                                               std::string caption,
                                               std::vector<VatCase> vatCases)
    : m_transaction(connection)
    , m_userPort(userPort)
    , m_caption(std::move(caption))
    , m_vatCases(std::move(vatCases))
{}

TNAVOnlineInvoiceData3::~TNAVOnlineInvoiceData3()
{
    // The cursors go before the transaction that they belong to.
    m_index.reset();
    m_info.reset();
    m_pad.reset();
    m_lines.reset();
    m_header.reset();
    m_exists.reset();
}

// Creates the statement on first use and returns the same one afterwards. The SQL text counts only
// on that first call, so each slot must belong to one query, and anything that varies has to be a
// bound parameter.
Statement& TNAVOnlineInvoiceData3::statement(std::optional<Statement>& slot, std::string_view sql)
{
    if (!slot)
        slot.emplace(m_transaction, sql);
    return *slot;
}

// Returns the document, or null in three cases: the invoice does not exist (the error text stays
// empty), it was refused (m_lastWasRefusal is true), or something else failed (error text set,
// flag false). The error text and flag are reset first, so they describe the latest call only.
std::unique_ptr<pugi::xml_document> TNAVOnlineInvoiceData3::BuildInvoice(std::int64_t invoiceId)
{
    m_lastError.clear();
    m_lastWasRefusal = false;
    try {
        auto document = build(invoiceId);
        // The result sets local to build are already destroyed when the transaction ends, here as
        // well as in the handlers.
        m_transaction.commit();
        return document;
    } catch (const NotReportable& e) {
        // This handler has to stand before the one for std::exception, from which NotReportable
        // derives; otherwise refusals would be treated as ordinary failures.
        m_transaction.rollback();
        m_lastError = e.what();
        m_lastWasRefusal = true;
        // The flag silences the message box for refusals only; other failures are shown regardless
        // of it.
        if (!m_refusalsLeftToCaller)
            m_userPort.messageBox(
                e.what(), m_caption, MessageIcon::Error, MessageButtons::Ok, MessageAnswer::Ok);
        return nullptr;
    } catch (const std::exception& e) {
        // Rolled back before the message box, so the transaction does not stay open while the user
        // reads.
        m_transaction.rollback();
        m_lastError = e.what();
        m_userPort.messageBox(e.what(), m_caption, MessageIcon::Error, MessageButtons::Ok, MessageAnswer::Ok);
        return nullptr;
    }
}

std::unique_ptr<pugi::xml_document> TNAVOnlineInvoiceData3::build(std::int64_t invoiceId)
{
    {
        // A missing invoice has to be found here, because the header query below does not tell a
        // missing row from empty columns. The null returned then is not an error.
        Statement& exists = statement(m_exists, "select 1 from sz_szlafej where id = :id");
        exists.bind(":id", invoiceId);
        ResultSet rs = exists.open();
        if (!rs.next() || rs.at(0).asInteger() != 1)
            return nullptr;
    }

    Statement& headerQuery = statement(m_header, "select * from kvx$v_szamla_fej where id = :id");
    headerQuery.bind(":id", invoiceId);
    ResultSet header = headerQuery.open();
    header.next(); // without a row every column reads as null

    Invoice invoice;
    invoice.number = text(header, "AZONOSITO");
    invoice.pad = text(header, "SZLATOMB");
    invoice.sequence = header["SORSZAM"].asInteger();
    {
        // The advance mark is read from the row with sequence 0 of the same SZLATOMB, not from the
        // invoice's own row. Without such a row the invoice is not an advance.
        Statement& pad =
            statement(m_pad, "select jelleg from sz_szlafej where szlatomb = :szlatomb and sorszam = 0");
        pad.bind(":szlatomb", invoice.pad);
        ResultSet rs = pad.open();
        invoice.advance = rs.next() && rs.at(0).asText() == "I";
    }
    const std::string currency = text(header, "DEVTIPUS");
    // Anything other than exactly "HUF" counts as foreign currency, an empty text too, and then
    // needs an exchange rate.
    invoice.foreignCurrency = currency != "HUF";
    if (invoice.foreignCurrency) {
        invoice.exchangeRate = header["MNB"].asDecimal();
        // The ERP's default rate of 1 means that no rate was given.
        if (invoice.exchangeRate <= Decimal::fromInteger(1))
            throw NotReportable("A(z) " + invoice.number + " számla nem adható át: a " + currency
                                + " pénznemű számlán nincs megadva az árfolyam ("
                                + invoice.exchangeRate.toShortString()
                                + "). Az ERP-ben adja meg a számla árfolyamát.");
    }
    const std::string type = text(header, "NAV_SZAMLA_TIPUS");
    // The first letter alone decides, M or S. Such an invoice gets an invoiceReference and line
    // references, and it may still use the 20 and 25 % keys.
    invoice.modification = !type.empty() && (type[0] == 'M' || type[0] == 'S');
    invoice.deliveryDate = formatDate(header["TELJDATUM"].asDateTime());

    auto document = std::make_unique<pugi::xml_document>();
    pugi::xml_node declaration = document->append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = document->append_child("InvoiceData");
    root.append_attribute("xmlns") = std::string(kInvoiceData3Namespace).c_str();
    root.append_attribute("xmlns:base") = std::string(kInvoiceBase3Namespace).c_str();
    add(root, "invoiceNumber", invoice.number);
    add(root, "invoiceIssueDate", formatDate(header["SZLADATUM"].asDateTime()));
    add(root, "completenessIndicator", "false");
    pugi::xml_node invoiceNode = add(add(root, "invoiceMain"), "invoice");

    // Comes before the head because the reference is written ahead of it, and before addLines
    // because the line references start from the returned count.
    if (invoice.modification)
        invoice.lineReferenceBase = addReference(invoiceNode, invoiceId);
    pugi::xml_node head = add(invoiceNode, "invoiceHead");
    addSupplierInfo(head, header);
    // The status must be stored before addLines, where a line with the key FA is refused unless
    // the customer is DOMESTIC.
    invoice.customerStatus = addCustomerInfo(head, header);
    addInvoiceDetail(head, header, invoice);
    // Fills invoice.rates, which addSummary reads; the other way round the summary would have no
    // rate blocks.
    addLines(invoiceNode, invoice);
    addSummary(invoiceNode, header, invoice);
    header.close();
    return document;
}

// invoiceReference: the original invoice, whether it was reported, and the how-many-th
// modification of it this invoice is. Returns the line count before this modification.
std::int64_t TNAVOnlineInvoiceData3::addReference(pugi::xml_node invoiceNode, std::int64_t invoiceId)
{
    Statement& query = statement(m_info, "select * from inv$invoice_info(:id)");
    query.bind(":id", invoiceId);
    ResultSet rs = query.open();
    // No row means that the ERP names no original invoice, and the reference could not be filled.
    if (!rs.next())
        throw NotReportable("A módosító vagy sztornó számlához az ERP-ben nincs megadva az eredeti számla.");
    pugi::xml_node reference = add(invoiceNode, "invoiceReference");
    add(reference, "originalInvoiceNumber", text(rs, "originalInvoiceNumber"));
    // The sense is reversed: an original that was submitted gives "false".
    add(reference, "modifyWithoutMaster", rs["originalSubmitted"].asInteger() != 0 ? "false" : "true");
    // Counts the invoices with the same original up to this id. With modifications 50, 60 and 70
    // of one original, invoice 60 gets index 2.
    Statement& index = statement(m_index,
                                 "select count(*) from sz_szlafej m join sz_szlafej f on f.eredeti_id = "
                                 "m.eredeti_id where f.id = :id and m.id <= :id2");
    index.bind(":id", invoiceId).bind(":id2", invoiceId);
    ResultSet counted = index.open();
    counted.next();
    // The lower bound of 1 covers a count of 0, which the join gives when EREDETI_ID is null,
    // since null equals nothing in SQL.
    add(reference, "modificationIndex", std::to_string(std::max<std::int64_t>(1, counted.at(0).asInteger())));
    return rs["lineCount"].asInteger();
}

void TNAVOnlineInvoiceData3::addSupplierInfo(pugi::xml_node head, const ResultSet& header)
{
    pugi::xml_node supplier = add(head, "supplierInfo");
    const std::string group = text(header, "CEG_CSOPORT_AZONOSITO");
    const std::string taxNumber = text(header, "CEGADOSZAM");
    // For a member of a VAT group the group's number takes the place of supplierTaxNumber, and the
    // company's own number follows beside it, not inside it as for customers.
    if (!isBlank(group)) {
        addTaxNumber(supplier, "supplierTaxNumber", group);
        addTaxNumber(supplier, "groupMemberTaxNumber", taxNumber);
    } else {
        addTaxNumber(supplier, "supplierTaxNumber", taxNumber);
    }
    // The column may be absent in older databases. Only text starting with two letters is written,
    // and the size is tested before those letters are read.
    if (const auto community = optionalText(header, "CEGKADOSZAM"); community && community->size() >= 2
                                                                    && isAsciiLetter((*community)[0])
                                                                    && isAsciiLetter((*community)[1]))
        add(supplier, "communityVatNumber", asciiUpper(trimBlanks(*community)));
    add(supplier, "supplierName", joinedName(header, "CEGNEV1", "CEGNEV2"));
    appendDetailedAddress(add(supplier, "supplierAddress"), header, kSupplierAddress, "base:");
    // The column may hold more than the account number, so the number is searched for in it;
    // without a match the element is left out.
    if (const std::string account = extractBankAccount(text(header, "CEGBANKSZLA")); !account.empty())
        add(supplier, "supplierBankAccountNumber", account);
}

// Chooses the VAT status from the identifier, the group number and the country, and returns it for
// the later FA check. The branches are tried in order: no number at all, Hungarian number or group
// alone, HU with eight digits, another member state's number, and anything else as a third-state
// id.
std::string TNAVOnlineInvoiceData3::addCustomerInfo(pugi::xml_node head, const ResultSet& header)
{
    pugi::xml_node customer = add(head, "customerInfo");
    const std::string identifier = asciiUpper(trimBlanks(text(header, "VADOSZAM")));
    const std::string group(trimBlanks(text(header, "PARTNER_CSOPORT_AZONOSITO")));
    const std::string country(trimBlanks(text(header, "VEVO_ORSZAGKOD")));
    const std::string name = joinedName(header, "VEVONEV1", "VEVONEV2");
    const bool hasAddress = !isBlank(text(header, "VEVOTELEP")) || !isBlank(text(header, "VEVOCIM1"));

    if (identifier.empty() && group.empty()) {
        // Without any number the customer is OTHER only with a foreign country code, a name and an
        // address; if one of these is lacking, it is a private person. For a private person
        // nothing but the status is written, neither name nor address.
        if (country == "HU" || country.empty() || isBlank(name) || !hasAddress) {
            add(customer, "customerVatStatus", "PRIVATE_PERSON");
            return "PRIVATE_PERSON";
        }
        add(customer, "customerVatStatus", "OTHER");
    } else if (isHungarianTaxNumber(identifier) || (identifier.empty() && !group.empty())) {
        add(customer, "customerVatStatus", "DOMESTIC");
        pugi::xml_node vatData = add(customer, "customerVatData");
        // With a group number, that number becomes customerTaxNumber and the customer's own is
        // nested in it. The own number is left out when the identifier is empty.
        if (!group.empty()) {
            pugi::xml_node number = addTaxNumber(vatData, "customerTaxNumber", group);
            if (isHungarianTaxNumber(identifier))
                addTaxNumber(number, "groupMemberTaxNumber", identifier);
        } else {
            addTaxNumber(vatData, "customerTaxNumber", identifier);
        }
    } else if (identifier.size() == 10 && identifier.starts_with("HU") && allDigits(identifier.substr(2))) {
        // A Hungarian community VAT number names a domestic taxpayer by its eight digits.
        add(customer, "customerVatStatus", "DOMESTIC");
        // "HU12345678" is cut to "12345678", which gives a taxpayerId without vatCode and
        // countyCode. HU is missing from the prefix list, so this case must be tested before the
        // community numbers.
        pugi::xml_node number = addTaxNumber(add(customer, "customerVatData"),
                                             "customerTaxNumber",
                                             group.empty() ? identifier.substr(2) : group);
        if (!group.empty())
            addTaxNumber(number, "groupMemberTaxNumber", identifier.substr(2));
    } else if (isCommunityVatNumber(identifier)) {
        add(customer, "customerVatStatus", "OTHER");
        add(add(customer, "customerVatData"), "communityVatNumber", identifier);
    } else {
        add(customer, "customerVatStatus", "OTHER");
        // Reads the column again, because the identifier was upper-cased for the tests and this id
        // is to keep its own spelling.
        add(add(customer, "customerVatData"),
            "thirdStateTaxId",
            std::string(trimBlanks(text(header, "VADOSZAM"))));
    }

    add(customer, "customerName", name);
    pugi::xml_node address = add(customer, "customerAddress");
    // The detailed address needs a place category; without one the address columns go into the
    // simple form.
    if (!isBlank(text(header, "VEVOKOZJEL"))) {
        appendDetailedAddress(address, header, kCustomerAddress, "base:");
        return customer.child_value("customerVatStatus");
    }
    pugi::xml_node simple = add(address, "base:simpleAddress");
    add(simple, "base:countryCode", country);
    const std::string postalCode = text(header, "VEVOIRSZAM");
    // A missing postal code is written as 0000. Otherwise separators are dropped: "SW1A 1AA"
    // becomes "SW1A1AA".
    add(simple,
        "base:postalCode",
        isBlank(postalCode) ? std::string("0000") : removeCharacters(postalCode, "-_ "));
    add(simple, "base:city", trimControls(text(header, "VEVOCIM1")));
    add(simple, "base:additionalAddressDetail", trimControls(text(header, "VEVOCIM2")));
    return customer.child_value("customerVatStatus");
}

void TNAVOnlineInvoiceData3::addInvoiceDetail(pugi::xml_node head,
                                              const ResultSet& header,
                                              const Invoice& invoice)
{
    pugi::xml_node detail = add(head, "invoiceDetail");
    add(detail, "invoiceCategory", "NORMAL");
    add(detail, "invoiceDeliveryDate", invoice.deliveryDate);
    add(detail, "currencyCode", text(header, "DEVTIPUS"));
    add(detail, "exchangeRate", invoice.foreignCurrency ? invoice.exchangeRate.toShortString() : "1");
    add(detail, "paymentMethod", paymentMethod(text(header, "FIZMOD")));
    // A missing payment date comes in two forms, null and day zero; both leave the element out.
    if (!header["HATARIDO"].isNull()) {
        // The ERP's empty date (day zero) stands for a payment date it does not have.
        if (const std::string paymentDate = formatDate(header["HATARIDO"].asDateTime());
            paymentDate != kDayZero)
            add(detail, "paymentDate", paymentDate);
    }
    add(detail, "cashAccountingIndicator", header["PFAFA"].asInteger() == 1 ? "true" : "false");
    add(detail, "invoiceAppearance", header["ELEKTRONIKUS"].asInteger() == 1 ? "EDI" : "PAPER");
    // Callers test for blank text first, so no item with an empty value is written. Line breaks
    // and length are handled by additionalDataValue.
    auto item = [&](std::string_view name, std::string_view description, std::string_view value) {
        pugi::xml_node data = add(detail, "additionalInvoiceData");
        add(data, "dataName", name);
        add(data, "dataDescription", description);
        add(data, "dataValue", additionalDataValue(value));
    };
    if (const std::string remark = text(header, "MEGJEGYZES"); !isBlank(remark))
        item("F00001_MEGJEGYZES", "Megjegyzés", remark);
    if (const std::string other = text(header, "EGYEBADAT"); !isBlank(other))
        item("F00002_EGYEB_ADAT", "Egyéb adat", other);
    if (const std::string footer = text(header, "LABLEC"); !isBlank(footer))
        item("F00003_LABLEC", "Lábléc", footer);
    // The column works only as a switch: its content is not written, just the fixed sentence. The
    // same holds for Z_CSOMAGOLOSZER below.
    if (!isBlank(text(header, "Z_NETA")))
        item("F00010_NETA",
             "Népegészségügyi termékadó",
             "A Neta tv-ben meghatározott adókötelezettség az adó alanyát terheli.");
    if (const auto packaging = optionalText(header, "Z_CSOMAGOLOSZER"); packaging && !isBlank(*packaging))
        item("F00011_CSFH_RESZKENT_FORG_HOZ",
             "Termékdíj - Csomagolószer",
             "Csomagolás részeként forgalomba hozott csomszer. termékdíj köt. az eladót terheli.");
}

void TNAVOnlineInvoiceData3::addLines(pugi::xml_node invoiceNode, Invoice& invoice)
{
    pugi::xml_node lines = add(invoiceNode, "invoiceLines");
    add(lines, "mergedItemIndicator", "false");
    Statement& query = statement(
        m_lines, "select * from kvx$v_szamla_tetel where szlatomb = :szlatomb and szamla = :szamla");
    query.bind(":szlatomb", invoice.pad).bind(":szamla", invoice.sequence);
    ResultSet rows = query.open();
    std::int64_t number = 1;
    for (; rows.next(); ++number)
        addLine(lines, rows, invoice, number);
    // The number is raised after each row, so 1 after the loop means that there was none. Throwing
    // here discards the document begun in build.
    if (number == 1)
        throw NotReportable("A(z) " + invoice.number + " számlának nincs tétele.");
}

// Writes one VAT rate element with one kind of content, or refuses the invoice. Lines and summary
// share it: `name` is the element to create, and `where` is the Hungarian phrase that tells the
// user which place is meant. The key must already be trimmed and upper-case.
void TNAVOnlineInvoiceData3::addVatRate(pugi::xml_node parent,
                                        const char* name,
                                        const std::string& key,
                                        const Invoice& invoice,
                                        const std::string& where) const
{
    pugi::xml_node rate = add(parent, name);
    if (isPercentageKey(key)) {
        // Key 25 passes for a delivery on 2012-12-31 but not on 2013-01-01, unless the invoice is
        // a modification. Keys 0 and 15 are percentages too, yet they are refused in every case.
        const bool old = invoice.modification || invoice.deliveryDate < "2013-01-01";
        const bool allowed =
            key == "5" || key == "12" || key == "18" || key == "27" || ((key == "20" || key == "25") && old);
        if (!allowed)
            throw NotReportable(
                "A(z) " + invoice.number + " számla nem adható át: " + where + " ÁFA-kulcsa (" + key
                + " %) a " + invoice.deliveryDate
                + " teljesítésű számlán nem jelenthető; a NAV 5, 12, 18 és 27 %-ot fogad el (20 és 25 %-ot "
                  "csak 2013 előtti teljesítésnél vagy módosításban). Adómentes tételnél az ERP-ben az M, "
                  "közösségen belüli értékesítésnél az EM, az ÁFA törvény hatályán kívüli tételnél az AHK, "
                  "fordított adózásnál az FA kulcsot adja meg.");
        // The key is one of the listed digit texts here, so stoi cannot fail. "27" gives 0.2700.
        add(rate, "vatPercentage", formatRate(Decimal::fromInteger(std::stoi(key)).dividedBy(100)));
        return;
    }
    if (key == "FA") {
        if (invoice.customerStatus != "DOMESTIC")
            throw NotReportable(
                "A(z) " + invoice.number + " számla nem adható át: " + where
                + " fordított adózású (FA), de a vevőnek nincs magyar adószáma. Belföldi "
                  "fordított adózás csak magyar adószámos vevőnek számlázható: az ERP-ben adja "
                  "meg a vevő adószámát, vagy javítsa a tétel ÁFA-kulcsát.");
        add(rate, "vatDomesticReverseCharge", "true");
        return;
    }
    // The first case with a matching key wins. Percentages and FA have been dealt with above, so a
    // configured case with such a key has no effect.
    for (const VatCase& vatCase : m_vatCases) {
        if (asciiUpper(vatCase.key) != key)
            continue;
        pugi::xml_node detail = add(rate, vatCase.outOfScope ? "vatOutOfScope" : "vatExemption");
        add(detail, "case", vatCase.caseCode);
        // Cut by characters, not bytes, so that an accented letter at the limit is not split.
        add(detail, "reason", utf8Characters(vatCase.reason, 0, registry::kMaxVatReasonLength));
        return;
    }
    throw NotReportable(
        "A(z) " + invoice.number + " számla nem adható át: " + where + " ÁFA-kulcsa (\"" + key
        + "\") ismeretlen. Az ERP-ben az 5, 12, 18, 27, M, EM, AHK vagy FA kulcsok egyikét adja meg.");
}

// Writes one line and adds its amounts to the totals of its VAT key. The row is read in place, so
// this must run before the result set moves on.
void TNAVOnlineInvoiceData3::addLine(pugi::xml_node lines,
                                     const ResultSet& row,
                                     Invoice& invoice,
                                     std::int64_t number)
{
    pugi::xml_node line = add(lines, "line");
    add(line, "lineNumber", std::to_string(number));
    if (invoice.modification) {
        pugi::xml_node reference = add(line, "lineModificationReference");
        add(reference, "lineNumberReference", std::to_string(invoice.lineReferenceBase + number));
        add(reference, "lineOperation", "CREATE");
    }
    if (invoice.advance)
        add(add(line, "advanceData"), "advanceIndicator", "true");
    if (const std::string classification = text(row, "BESOROLAS"); !isBlank(classification)) {
        const ProductCode code = parseProductCode(classification);
        pugi::xml_node productCode = add(add(line, "productCodes"), "productCode");
        add(productCode, "productCodeCategory", code.category);
        // The OWN category has an element of its own for the value.
        add(productCode, code.category == "OWN" ? "productCodeOwnValue" : "productCodeValue", code.value);
    }
    const std::string unit = text(row, "MEGYSEG");
    add(line, "lineExpressionIndicator", isBlank(unit) ? "false" : "true");
    if (const std::string description = text(row, "MEGNEV"); !isBlank(description))
        add(line, "lineDescription", description);
    add(line, "quantity", formatQuantity(row["MENNY1"].asDecimal()));
    if (!isBlank(unit)) {
        // A unit that has no code is reported as OWN, with the ERP's text beside it. A blank unit
        // leaves out both elements and sets lineExpressionIndicator to false.
        const std::string_view known = unitOfMeasure3(unit);
        add(line, "unitOfMeasure", known.empty() ? std::string_view("OWN") : known);
        if (known.empty())
            add(line, "unitOfMeasureOwn", trimBlanks(unit));
    }
    const Decimal price = row["EGYSEGAR"].asDecimal();
    add(line, "unitPrice", money(price));
    add(line, "unitPriceHUF", money(invoice.huf(price)));
    // The discount is written without its sign, and only when it is not zero. The rate is added
    // only for a positive percentage: 10 gives 0.1000.
    if (const Decimal discount = row["NENGOSSZ"].asDecimal(); !discount.isZero()) {
        pugi::xml_node discountData = add(line, "lineDiscountData");
        add(discountData, "discountValue", money(discount.abs()));
        if (const Decimal percent = row["ENGEDMENY"].asDecimal(); percent > Decimal{})
            add(discountData, "discountRate", formatRate(percent.dividedBy(100)));
    }

    const Decimal net = row["NETAMOUNT"].asDecimal();
    const Decimal vat = row["VATAMOUNT"].asDecimal();
    const Decimal gross = row["GROSSAMOUNT"].asDecimal();
    // The cleaned key serves the checks, the VAT cases and the totals map alike. Without this step
    // " em" and "EM" would be separate entries.
    const std::string key = asciiUpper(trimControls(row["AFAJEL"].asText()));
    pugi::xml_node amounts = add(line, "lineAmountsNormal");
    pugi::xml_node netData = add(amounts, "lineNetAmountData");
    add(netData, "lineNetAmount", money(net));
    add(netData, "lineNetAmountHUF", money(invoice.huf(net)));
    addVatRate(amounts, "lineVatRate", key, invoice, "a(z) " + std::to_string(number) + ". tétel");
    // Without a percentage there is VAT data only when the ERP holds a VAT amount.
    if (isPercentageKey(key) || !vat.isZero()) {
        pugi::xml_node vatData = add(amounts, "lineVatData");
        add(vatData, "lineVatAmount", money(vat));
        add(vatData, "lineVatAmountHUF", money(invoice.huf(vat)));
    }
    pugi::xml_node grossData = add(amounts, "lineGrossAmountData");
    add(grossData, "lineGrossAmountNormal", money(gross));
    add(grossData, "lineGrossAmountNormalHUF", money(invoice.huf(gross)));

    RateTotals& totals = invoice.rates[key];
    // Rounding before adding makes the summary equal the sum of the printed lines: two lines of
    // 10.004 print as 10.00 each and give 20.00, whereas the unrounded sum would print as 20.01.
    // The forint sums round the converted amount, as the line itself does.
    totals.net += net.rounded(2);
    totals.netHuf += invoice.huf(net).rounded(2);
    totals.vat += vat.rounded(2);
    totals.vatHuf += invoice.huf(vat).rounded(2);
    totals.gross += gross.rounded(2);
    totals.grossHuf += invoice.huf(gross).rounded(2);

    add(line, "intermediatedService", row["KOZV_SZOLGALTATAS"].asInteger() == 1 ? "true" : "false");
    addNewTransportMean(line, row);
    if (const std::string other = text(row, "EGYEBADAT"); !isBlank(other)) {
        pugi::xml_node data = add(line, "additionalLineData");
        add(data, "dataName", "F00004_EGYEB_ADAT");
        add(data, "dataDescription", "Egyéb adat");
        add(data, "dataValue", additionalDataValue(other));
    }
}

void TNAVOnlineInvoiceData3::addSummary(pugi::xml_node invoiceNode,
                                        const ResultSet& header,
                                        const Invoice& invoice)
{
    pugi::xml_node summary = add(invoiceNode, "invoiceSummary");
    pugi::xml_node normal = add(summary, "summaryNormal");
    // The list fixes both the order of the blocks and the keys that can appear, so a newly
    // supported key has to be added to it as well.
    for (const std::string_view orderedKey : kKeyOrder) {
        const auto found = invoice.rates.find(std::string(orderedKey));
        if (found == invoice.rates.end())
            continue;
        const RateTotals& totals = found->second;
        pugi::xml_node rate = add(normal, "summaryByVatRate");
        // The key has passed the same checks on its line, with the same invoice data.
        addVatRate(rate, "vatRate", found->first, invoice, "az összesítő");
        pugi::xml_node netData = add(rate, "vatRateNetData");
        add(netData, "vatRateNetAmount", money(totals.net));
        add(netData, "vatRateNetAmountHUF", money(totals.netHuf));
        // Unlike lineVatData, this block is written for every key, with zero amounts when there is
        // no VAT.
        pugi::xml_node vatData = add(rate, "vatRateVatData");
        add(vatData, "vatRateVatAmount", money(totals.vat));
        add(vatData, "vatRateVatAmountHUF", money(totals.vatHuf));
        pugi::xml_node grossData = add(rate, "vatRateGrossData");
        add(grossData, "vatRateGrossAmount", money(totals.gross));
        add(grossData, "vatRateGrossAmountHUF", money(totals.grossHuf));
    }
    // The invoice totals come from the header, not from the sums per rate. VAT is the difference,
    // so net and VAT add up to gross: 127 less 100 gives 27.
    const Decimal net = header["NOSSZEG"].asDecimal();
    const Decimal gross = header["BOSSZEG"].asDecimal();
    const Decimal vat = gross - net;
    add(normal, "invoiceNetAmount", money(net));
    add(normal, "invoiceNetAmountHUF", money(invoice.huf(net)));
    add(normal, "invoiceVatAmount", money(vat));
    add(normal, "invoiceVatAmountHUF", money(invoice.huf(vat)));
    pugi::xml_node grossData = add(summary, "summaryGrossData");
    add(grossData, "invoiceGrossAmount", money(gross));
    add(grossData, "invoiceGrossAmountHUF", money(invoice.huf(gross)));
}

} // namespace fiscora::server::invoicexml
