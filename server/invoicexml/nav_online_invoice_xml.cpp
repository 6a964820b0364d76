/*
 * Builds the invoice data XML of one ERP invoice with root element Invoice, and turns the finished
 * document into text. BuildInvoice runs build in the member transaction and ends it with a commit
 * or a rollback. build reads the header row, condenses what the later steps need into an Invoice
 * value and passes both to the add methods, which append their part of the tree in output order.
 * Addition of the lines also feeds m_rates, the per-VAT-rate totals that the summary then writes,
 * so the lines must come before the summary. The prepared statements stay in their member slots
 * and serve the next invoice again.
 */
#include "server/invoicexml/nav_online_invoice_xml.h"

#include <exception>

#include "common/xml_text.h"
#include "server/invoicexml/erp_rows.h"
#include "server/invoicexml/invoice_format.h"

namespace fiscora::server::invoicexml {

using registry::DatabaseError;
using registry::ResultSet;
using registry::Statement;
using namespace erp;

namespace {

constexpr std::string_view kSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
// This and the packaging text below are fixed values of additional data items. The matching ERP
// columns only decide whether the item appears, their content is not copied into the invoice.
constexpr std::string_view kNetaText = "A Neta tv-ben meghatározott adókötelezettség az adó alanyát terheli.";
constexpr std::string_view kPackagingText =
    "Csomagolás részeként forgalomba hozott csomszer. termékdíj köt. az eladót terheli.";

void appendTaxNumber(pugi::xml_node parent, const char* name, std::string_view taxNumber)
{
    const TaxNumberPieces pieces = splitTaxNumber(taxNumber);
    pugi::xml_node node = parent.append_child(name);
    appendText(node, "taxpayerId", pieces.taxpayerId);
    appendText(node, "vatCode", pieces.vatCode);
    appendText(node, "countyCode", pieces.countyCode);
}

// The percentage VAT keys of a line; other keys have no percentage of their own.
bool isPercentageKey(std::string_view key)
{
    // The bars on both sides make the search match whole keys only: "2" is looked up as "|2|" and
    // is not found, although "20" and "25" are in the list. An empty key becomes "||", which does
    // not occur either.
    static constexpr std::string_view kKeys = "|0|5|12|15|18|20|25|27|";
    return kKeys.find("|" + std::string(key) + "|") != std::string_view::npos;
}

} // namespace

// What the line and summary steps need from the header, read once in build and passed by reference
// afterwards. It lives for one invoice only, unlike the totals in m_rates, which are a member and
// have to be cleared.
struct TNAVOnlineInvoiceXML::Invoice
{
    std::string pad;
    std::int64_t sequence = 0;
    bool advance = false;
    // Multiplies VAT amounts into HUF; it is applied and reported only when foreignCurrency is
    // true.
    Decimal exchangeRate;
    bool foreignCurrency = false;
    bool modification = false;
    // The number of lines that come before this document's own lines in the numbering of a
    // modification. It stays 0 for an ordinary invoice and when the reference query gives no row.
    std::int64_t lineReferenceBase = 0;
};

TNAVOnlineInvoiceXML::TNAVOnlineInvoiceXML(registry::Database& connection,
                                           UserPort& userPort,
                                           std::string caption)
    : m_transaction(connection)
    , m_userPort(userPort)
    , m_caption(std::move(caption))
{}

TNAVOnlineInvoiceXML::~TNAVOnlineInvoiceXML()
{
    // The cursors go before the transaction that they belong to.
    m_info.reset();
    m_pad.reset();
    m_lines.reset();
    m_header.reset();
    m_exists.reset();
}

// Prepares the statement on first use and returns the same one afterwards. The SQL text is ignored
// once the slot is filled, so a slot must be used with one text only; what changes between
// invoices has to be a bound parameter.
Statement& TNAVOnlineInvoiceXML::statement(std::optional<Statement>& slot, std::string_view sql)
{
    if (!slot)
        slot.emplace(m_transaction, sql);
    return *slot;
}

std::unique_ptr<pugi::xml_document> TNAVOnlineInvoiceXML::BuildInvoice(std::int64_t invoiceId)
{
    // The totals are a member, so amounts left from the previous invoice, including one whose
    // building broke off halfway, would otherwise be added to this one.
    m_rates.clear();
    try {
        auto document = build(invoiceId);
        // The commit also runs when build returned null for an unknown id, which therefore ends
        // without a message. If the commit itself throws, the finished document is dropped and the
        // caller gets null with an error box, as for any other failure.
        m_transaction.commit();
        return document;
    } catch (const std::exception& e) {
        m_transaction.rollback();
        m_userPort.messageBox(e.what(), m_caption, MessageIcon::Error, MessageButtons::Ok, MessageAnswer::Ok);
        return nullptr;
    }
}

std::unique_ptr<pugi::xml_document> TNAVOnlineInvoiceXML::build(std::int64_t invoiceId)
{
    {
        // The existence check has its own scope, so its result set is gone before the other
        // queries run. It is needed because the header query below goes on even without a row.
        Statement& exists = statement(m_exists, "select 1 from sz_szlafej where id = :id");
        exists.bind(":id", invoiceId);
        ResultSet rs = exists.open();
        if (!rs.next() || rs.at(0).asInteger() != 1)
            return nullptr;
    }

    auto document = std::make_unique<pugi::xml_document>();
    pugi::xml_node declaration = document->append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = document->append_child("Invoice");
    const std::string dataNamespace(kInvoiceDataNamespace);
    root.append_attribute("xmlns") = dataNamespace.c_str();
    // The temporary string lives until the end of the statement, which is enough because pugixml
    // copies the attribute value.
    root.append_attribute("xmlns:xs") = std::string(kSchemaInstanceNamespace).c_str();
    root.append_attribute("xs:schemaLocation") = (dataNamespace + " invoiceData.xsd").c_str();
    pugi::xml_node exchange = root.append_child("invoiceExchange");

    Statement& headerQuery = statement(m_header, "select * from kvx$v_szamla_fej where id = :id");
    headerQuery.bind(":id", invoiceId);
    ResultSet header = headerQuery.open();
    header.next(); // without a row every column reads as null

    Invoice invoice;
    invoice.pad = text(header, "SZLATOMB");
    invoice.sequence = header["SORSZAM"].asInteger();
    invoice.advance = IsAdvancePad(invoice.pad);
    invoice.exchangeRate = header["MNB"].asDecimal();
    // The comparison is exact: any currency text other than "HUF" switches on the exchange rate
    // element and the conversion of VAT amounts.
    invoice.foreignCurrency = text(header, "DEVTIPUS") != "HUF";
    const std::string type = text(header, "NAV_SZAMLA_TIPUS");
    // Only the first letter of the type counts: M and S mark an invoice that changes an earlier
    // one and so needs a reference to it.
    invoice.modification = !type.empty() && (type[0] == 'M' || type[0] == 'S');

    // This step has to come before the head, because nodes are appended in output order, and
    // before addLines, because each line number reference is counted from the value returned here.
    if (invoice.modification)
        invoice.lineReferenceBase = AddInvoiceReference(exchange.append_child("invoiceReference"), invoiceId);

    pugi::xml_node head = exchange.append_child("invoiceHead");
    addSupplierInfo(head, header);
    addCustomerInfo(head, header);
    addInvoiceData(head, header, invoice);
    addLines(exchange, invoice);
    addSummary(exchange, header, invoice);

    // The header cursor stays open up to this point because addSummary still reads the invoice
    // totals from it. It is closed before BuildInvoice commits.
    header.close();
    return document;
}

// The row with sequence number 0 describes the pad itself, and the value "I" in its jelleg column
// marks an advance pad. A missing row or a failing query counts as no advance pad, so an error
// here does not stop the invoice.
bool TNAVOnlineInvoiceXML::IsAdvancePad(std::string_view pad)
{
    try {
        Statement& query =
            statement(m_pad, "select jelleg from sz_szlafej where szlatomb = :szlatomb and sorszam = 0");
        query.bind(":szlatomb", pad);
        ResultSet rs = query.open();
        return rs.next() && rs.at(0).asText() == "I";
    } catch (const std::exception&) {
        return false;
    }
}

// Fills the given reference node from the procedure's row and returns its line count, the base for
// the line references. Without a row the node stays empty and the base is 0, so the references
// start at 1.
std::int64_t TNAVOnlineInvoiceXML::AddInvoiceReference(pugi::xml_node reference, std::int64_t invoiceId)
{
    Statement& query = statement(m_info, "select * from inv$invoice_info(:id)");
    query.bind(":id", invoiceId);
    ResultSet rs = query.open();
    if (!rs.next())
        return 0;
    appendText(reference, "originalInvoiceNumber", text(rs, "originalInvoiceNumber"));
    appendText(reference, "modificationIssueDate", formatDate(rs["modificationIssueDate"].asDateTime()));
    appendText(reference, "modificationTimestamp", formatTimestamp(rs["modificationTimestamp"].asDateTime()));
    // The element is written only when the column has a value; a null leaves it out instead of
    // giving an empty element.
    const registry::Field last = rs["lastModificationReference"];
    if (!last.isNull())
        appendText(reference, "lastModificationReference", last.asText());
    // The meaning is turned round: a nonzero originalSubmitted gives "false", a zero gives "true".
    appendText(reference, "modifyWithoutMaster", rs["originalSubmitted"].asInteger() != 0 ? "false" : "true");
    return rs["lineCount"].asInteger();
}

std::string TNAVOnlineInvoiceXML::ExtractBankAccount(std::string_view text)
{
    return extractBankAccount(text);
}

// Writes name, optional description and value into a node that the caller has already created. The
// caller therefore has to test the value for blank first, or an item without useful content stays
// in the document. The description is cut to 255 characters, counted as UTF-8 characters and not
// bytes.
void TNAVOnlineInvoiceXML::AddAdditionalData(pugi::xml_node item,
                                             std::string_view dataName,
                                             std::string_view dataValue,
                                             std::optional<std::string_view> description)
{
    appendText(item, "dataName", dataName);
    if (description)
        appendText(item, "dataDescription", utf8Characters(*description, 0, 255));
    appendText(item, "dataValue", additionalDataValue(dataValue));
}

void TNAVOnlineInvoiceXML::addSupplierInfo(pugi::xml_node head, const ResultSet& header)
{
    pugi::xml_node supplier = head.append_child("supplierInfo");
    const std::string group = text(header, "CEG_CSOPORT_AZONOSITO");
    const std::string taxNumber = text(header, "CEGADOSZAM");
    // With a group identifier the group takes the place of the supplier's tax number, as
    // taxpayerId alone, and the company's own number moves to groupMemberTaxNumber. Without one
    // the company's number is the supplier's tax number.
    if (!isBlank(group)) {
        appendText(supplier.append_child("supplierTaxNumber"), "taxpayerId", group);
        appendTaxNumber(supplier, "groupMemberTaxNumber", taxNumber);
    } else {
        appendTaxNumber(supplier, "supplierTaxNumber", taxNumber);
    }
    // Older database versions lack the column: then there is no community VAT number.
    if (const auto community = optionalText(header, "CEGKADOSZAM"); community && community->size() >= 2
                                                                    && isAsciiLetter((*community)[0])
                                                                    && isAsciiLetter((*community)[1]))
        appendText(supplier, "communityVatNumber", *community);
    appendText(supplier, "supplierName", joinedName(header, "CEGNEV1", "CEGNEV2"));
    appendDetailedAddress(supplier.append_child("supplierAddress"), header, kSupplierAddress);
    const std::string bank = text(header, "CEGBANKSZLA");
    if (!bank.empty()) {
        // The column can hold more than the account number, so the number is extracted first; when
        // none is found the element is left out.
        const std::string account = ExtractBankAccount(bank);
        if (!account.empty())
            appendText(supplier, "supplierBankAccountNumber", account);
    }
}

void TNAVOnlineInvoiceXML::addCustomerInfo(pugi::xml_node head, const ResultSet& header)
{
    pugi::xml_node customer = head.append_child("customerInfo");
    const std::string group = text(header, "PARTNER_CSOPORT_AZONOSITO");
    const std::string identifier = text(header, "VADOSZAM");
    // Chooses the element by the form of the identifier: a tax number goes, split into its pieces,
    // under the name given by the caller, anything else goes unsplit into communityVatNumber,
    // whatever name was passed.
    auto appendIdentifier = [&](const char* taxNumberElement) {
        if (countsAsTaxNumber(identifier))
            appendTaxNumber(customer, taxNumberElement, identifier);
        else
            appendText(customer, "communityVatNumber", identifier);
    };
    // The customer's group is split like a full tax number, unlike the supplier's group, which
    // fills taxpayerId only. When both group and identifier are blank, neither kind of number is
    // written.
    if (!isBlank(group)) {
        appendTaxNumber(customer, "customerTaxNumber", group);
        if (!isBlank(identifier))
            appendIdentifier("groupMemberTaxNumber");
    } else if (!isBlank(identifier)) {
        appendIdentifier("customerTaxNumber");
    }
    appendText(customer, "customerName", joinedName(header, "VEVONEV1", "VEVONEV2"));
    pugi::xml_node address = customer.append_child("customerAddress");
    // The detailed address is used only when VEVOKOZJEL is filled; otherwise the simple form
    // carries the two free address fields.
    if (!isBlank(text(header, "VEVOKOZJEL"))) {
        appendDetailedAddress(address, header, kCustomerAddress);
        return;
    }
    pugi::xml_node simple = address.append_child("simpleAddress");
    appendText(simple, "countryCode", text(header, "VEVO_ORSZAGKOD"));
    // A blank postal code is replaced by "0000", so the element has a value in every simple
    // address.
    const std::string postalCode = text(header, "VEVOIRSZAM");
    appendText(simple,
               "postalCode",
               isBlank(postalCode) ? std::string("0000") : removeCharacters(postalCode, "-_ "));
    appendText(simple, "city", trimControls(text(header, "VEVOCIM1")));
    appendText(simple, "additionalAddressDetail", trimControls(text(header, "VEVOCIM2")));
}

void TNAVOnlineInvoiceXML::addInvoiceData(pugi::xml_node head,
                                          const ResultSet& header,
                                          const Invoice& invoice)
{
    pugi::xml_node data = head.append_child("invoiceData");
    appendText(data, "invoiceNumber", text(header, "AZONOSITO"));
    appendText(data, "invoiceCategory", "NORMAL");
    appendText(data, "invoiceIssueDate", formatDate(header["SZLADATUM"].asDateTime()));
    appendText(data, "invoiceDeliveryDate", formatDate(header["TELJDATUM"].asDateTime()));
    appendText(data, "currencyCode", text(header, "DEVTIPUS"));
    if (invoice.foreignCurrency)
        appendText(data, "exchangeRate", formatMoney(invoice.exchangeRate));
    appendText(data, "paymentMethod", paymentMethod(text(header, "FIZMOD")));
    appendText(data, "paymentDate", formatDate(header["HATARIDO"].asDateTime()));
    appendText(data, "cashAccountingIndicator", header["PFAFA"].asInteger() == 1 ? "true" : "false");
    appendText(data, "invoiceAppearance", header["ELEKTRONIKUS"].asInteger() == 1 ? "EDI" : "PAPER");

    // Each call appends a new additionalInvoiceData node, which is why every use below is guarded
    // by a check that the source column is not blank.
    auto item = [&](std::string_view name, std::string_view description, std::string_view value) {
        AddAdditionalData(data.append_child("additionalInvoiceData"), name, value, description);
    };
    if (const std::string remark = text(header, "MEGJEGYZES"); !isBlank(remark))
        item("F00001_MEGJEGYZES", "Megjegyzés", remark);
    if (const std::string other = text(header, "EGYEBADAT"); !isBlank(other))
        item("F00002_EGYEB_ADAT", "Egyéb adat", other);
    if (const std::string footer = text(header, "LABLEC"); !isBlank(footer))
        item("F00003_LABLEC", "Lábléc", footer);
    if (!isBlank(text(header, "Z_NETA")))
        item("F00010_NETA", "Népegészségügyi termékadó", kNetaText);
    // The packaging product fee falls on the seller only when the invoice says so; a database
    // version without the column never carries the item.
    if (const auto packaging = optionalText(header, "Z_CSOMAGOLOSZER"); packaging && !isBlank(*packaging))
        item("F00011_CSFH_RESZKENT_FORG_HOZ", "Termékdíj - Csomagolószer", kPackagingText);
}

// The lines are found by pad and sequence number, not by the invoice id, so both must have been
// read from the header before. Numbers start at 1 and follow the order in which the rows arrive.
void TNAVOnlineInvoiceXML::addLines(pugi::xml_node exchange, const Invoice& invoice)
{
    pugi::xml_node lines = exchange.append_child("invoiceLines");
    Statement& query = statement(
        m_lines, "select * from kvx$v_szamla_tetel where szlatomb = :szlatomb and szamla = :szamla");
    query.bind(":szlatomb", invoice.pad).bind(":szamla", invoice.sequence);
    ResultSet rows = query.open();
    for (std::int64_t number = 1; rows.next(); ++number)
        addLine(lines, rows, invoice, number);
}

void TNAVOnlineInvoiceXML::addLine(pugi::xml_node lines,
                                   const ResultSet& row,
                                   const Invoice& invoice,
                                   std::int64_t number)
{
    pugi::xml_node line = lines.append_child("line");
    appendText(line, "lineNumber", std::to_string(number));
    // Lines of a modification are reported as new ones that continue the earlier numbering. With a
    // base of 3, the first line has lineNumber 1 and lineNumberReference 4, the second 2 and 5.
    if (invoice.modification) {
        pugi::xml_node reference = line.append_child("lineModificationReference");
        appendText(reference, "lineNumberReference", std::to_string(invoice.lineReferenceBase + number));
        appendText(reference, "lineOperation", "CREATE");
    }
    appendText(line, "advanceIndicator", invoice.advance ? "true" : "false");

    if (const std::string classification = text(row, "BESOROLAS"); !isBlank(classification)) {
        const ProductCode code = parseProductCode(classification);
        pugi::xml_node productCode = line.append_child("productCodes").append_child("productCode");
        appendText(productCode, "productCodeCategory", code.category);
        // The value element depends on the category: OWN codes go into productCodeOwnValue, the
        // others into productCodeValue.
        appendText(
            productCode, code.category == "OWN" ? "productCodeOwnValue" : "productCodeValue", code.value);
    }
    if (const std::string description = text(row, "MEGNEV"); !isBlank(description))
        appendText(line, "lineDescription", description);
    appendText(line, "quantity", formatQuantity(row["MENNY1"].asDecimal()));
    if (const std::string unit = text(row, "MEGYSEG"); !isBlank(unit))
        appendText(line, "unitOfMeasure", unit);
    appendText(line, "unitPrice", formatMoney(row["EGYSEGAR"].asDecimal()));

    // No discount node is written for a zero amount. Otherwise the value is reported without its
    // sign, and the rate is added only for a positive percentage, as a fraction: 10 percent
    // becomes 0.1 before formatting.
    const Decimal discount = row["NENGOSSZ"].asDecimal();
    if (!discount.isZero()) {
        pugi::xml_node discountData = line.append_child("lineDiscountData");
        appendText(discountData, "discountValue", formatMoney(discount.abs()));
        const Decimal percent = row["ENGEDMENY"].asDecimal();
        if (percent > Decimal{})
            appendText(discountData, "discountRate", formatRate(percent.dividedBy(100)));
    }

    addLineAmounts(line, row, invoice);
    appendText(line, "intermediatedService", row["KOZV_SZOLGALTATAS"].asInteger() == 1 ? "true" : "false");

    addNewTransportMean(line, row);

    if (const std::string other = text(row, "EGYEBADAT"); !isBlank(other))
        AddAdditionalData(line.append_child("additionalLineData"), "F00004_EGYEB_ADAT", other, "Egyéb adat");
}

// lineAmountsNormal: net, VAT rate by the line's VAT code, VAT in the invoice's currency and in
// HUF, gross; the amounts are added to the summary of their VAT rate.
void TNAVOnlineInvoiceXML::addLineAmounts(pugi::xml_node line, const ResultSet& row, const Invoice& invoice)
{
    const Decimal net = row["NETAMOUNT"].asDecimal();
    const Decimal vat = row["VATAMOUNT"].asDecimal();
    const Decimal gross = row["GROSSAMOUNT"].asDecimal();
    // A VAT of 20 at an exchange rate of 400 gives 8000 HUF; for a HUF invoice the amount is taken
    // over unchanged.
    const Decimal hufVat = invoice.foreignCurrency ? vat * invoice.exchangeRate : vat;
    const registry::Field vatCode = row["AFAJEL"];
    const std::string key(trimControls(vatCode.asText()));

    pugi::xml_node amounts = line.append_child("lineAmountsNormal");
    appendText(amounts, "lineNetAmount", formatMoney(net));
    pugi::xml_node rate = amounts.append_child("lineVatRate");
    // A percentage key is itself the rate in percent, so 27 becomes 0.27. The keys M, EM and AHK
    // are written as a zero percentage, while FA gives the reverse charge flag in place of a
    // percentage.
    if (isPercentageKey(key))
        appendText(
            rate, "vatPercentage", formatRate(Decimal::fromInteger(vatCode.asInteger()).dividedBy(100)));
    else if (key == "M" || key == "EM" || key == "AHK")
        appendText(rate, "vatPercentage", "0.0000");
    else if (key == "FA")
        appendText(rate, "vatDomesticReverseCharge", "true");
    appendText(amounts, "lineVatAmount", formatMoney(vat));
    appendText(amounts, "lineVatAmountHUF", formatMoney(hufVat));
    appendText(amounts, "lineGrossAmountNormal", formatMoney(gross));
    // The unrounded decimals are added up here, not the formatted texts. The key and not the rate
    // is passed on, so M and 0 reach the totals as different keys although both are written as
    // zero percent.
    m_rates.AccumulateVatRate(key, net, vat, hufVat, gross);
}

// The part per VAT rate comes from the totals collected by the lines, but the invoice totals come
// from the header row and are not summed from the lines. The VAT is the difference of the two
// header amounts: gross 12700 and net 10000 give 2700.
void TNAVOnlineInvoiceXML::addSummary(pugi::xml_node exchange,
                                      const ResultSet& header,
                                      const Invoice& invoice)
{
    pugi::xml_node summary = exchange.append_child("invoiceSummary");
    pugi::xml_node normal = summary.append_child("summaryNormal");
    m_rates.AddVatRateSummaries(normal);
    const Decimal net = header["NOSSZEG"].asDecimal();
    const Decimal gross = header["BOSSZEG"].asDecimal();
    const Decimal vat = gross - net;
    appendText(normal, "invoiceNetAmount", formatMoney(net));
    appendText(normal, "invoiceVatAmount", formatMoney(vat));
    appendText(normal,
               "invoiceVatAmountHUF",
               formatMoney(invoice.foreignCurrency ? vat * invoice.exchangeRate : vat));
    appendText(summary, "invoiceGrossAmount", formatMoney(gross));
}

// The output is indented by two spaces per level.
std::string serializeInvoice(const pugi::xml_document& document)
{
    return xmlText(document, "  ", pugi::format_indent);
}

} // namespace fiscora::server::invoicexml
