/*
 * Turns columns of an ERP result row into XML elements of an invoice. The small readers fetch
 * column values as text, and the append functions hang new elements under a node the caller
 * supplies, so the order of the calls is the order of the elements. Two column tables let one
 * address routine serve both supplier and customer. A DatabaseError from reading a column passes
 * to the caller, except in optionalText.
 */
#include "server/invoicexml/erp_rows.h"

#include "server/invoicexml/invoice_format.h"

namespace fiscora::server::invoicexml::erp {

using registry::DatabaseError;
using registry::ResultSet;

// The length is passed along, so the view need not end in a NUL. An empty value still creates its
// element; callers that want it left out must test first.
void appendText(pugi::xml_node parent, const char* name, std::string_view text)
{
    parent.append_child(name).text().set(text.data(), text.size());
}

std::string text(const ResultSet& row, std::string_view column)
{
    return row[column].asText();
}

std::string joinedName(const ResultSet& row, std::string_view first, std::string_view second)
{
    std::string name = text(row, first);
    const std::string rest = text(row, second);
    // The space is added only with a second part, so a name held in the first column alone gets no
    // trailing blank.
    if (!rest.empty())
        name += " " + rest;
    return name;
}

// Keeps two cases apart: a column that reads as empty gives an empty string, while nullopt means
// that reading it threw a DatabaseError. Other exceptions pass through.
std::optional<std::string> optionalText(const ResultSet& row, std::string_view column)
{
    try {
        return text(row, column);
    } catch (const DatabaseError&) {
        return std::nullopt;
    }
}

// Compares plain ranges, so the result does not depend on the locale and accented Hungarian
// letters do not count.
bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The entries are positional and must follow the member order of AddressColumns. Two swapped
// entries would still compile and put the wrong column into the address.
const AddressColumns kSupplierAddress{"CEG_ORSZAGKOD",
                                      "CEGIRSZAM",
                                      "CEGTELEP",
                                      "CEGKOZNEV",
                                      "CEGKOZJEL",
                                      "CEGHZSZAM",
                                      "CEGEPULET",
                                      "CEGLEPHAZ",
                                      "CEGEMELET",
                                      "CEGAJTO"};
const AddressColumns kCustomerAddress{"VEVO_ORSZAGKOD",
                                      "VEVOIRSZAM",
                                      "VEVOTELEP",
                                      "VEVOKOZNEV",
                                      "VEVOKOZJEL",
                                      "VEVOHZSZAM",
                                      "VEVOEPULET",
                                      "VEVOLEPHAZ",
                                      "VEVOEMELET",
                                      "VEVOAJTO"};

// The prefix goes in front of the container and every part alike: "common:" yields
// common:detailedAddress with common:countryCode inside.
void appendDetailedAddress(pugi::xml_node address,
                           const ResultSet& row,
                           const AddressColumns& columns,
                           const std::string& prefix)
{
    pugi::xml_node detailed = address.append_child((prefix + "detailedAddress").c_str());
    auto part = [&](const char* element, std::string_view value) {
        appendText(detailed, (prefix + element).c_str(), value);
    };
    // These five parts are written even when their column is empty, unlike the optional ones
    // below.
    part("countryCode", text(row, columns.country));
    part("postalCode", removeCharacters(text(row, columns.postalCode), "-_ "));
    part("city", removeCharacters(text(row, columns.city), ","));
    part("streetName", text(row, columns.street));
    part("publicPlaceCategory", text(row, columns.placeCategory));
    const std::pair<const char*, const char*> optionalParts[] = {{"number", columns.number},
                                                                 {"building", columns.building},
                                                                 {"staircase", columns.staircase},
                                                                 {"floor", columns.floor},
                                                                 {"door", columns.door}};
    // The array's order is the order in the document; an empty column leaves no element behind.
    for (const auto& [element, column] : optionalParts) {
        const std::string value = text(row, column);
        if (!value.empty())
            part(element, value);
    }
}

void addNewTransportMean(pugi::xml_node line, const ResultSet& row)
{
    const std::int64_t category = row["NAV_KATEGORIA"].asInteger();
    // Checked before anything is appended, so an ordinary line (category 0, say) gets no empty
    // newTransportMean. It also means that the last branch below handles category 3 alone.
    if (category < 1 || category > 3)
        return;
    pugi::xml_node transport = line.append_child("newTransportMean");
    auto amount = [&](const char* column) {
        return formatFloatMoney(row[column].asDouble());
    };
    // Only the columns of the chosen category are read: F_ for 1, L_ for 2 and V_ for 3. In each
    // branch the date of first entry comes before the element with the details.
    if (category == 1) {
        appendText(transport, "firstEntryIntoService", formatDate(row["F_FORGBA_DATUM"].asDateTime()));
        pugi::xml_node vehicle = transport.append_child("vehicle");
        appendText(vehicle, "engineCapacity", amount("F_HENGERUR"));
        appendText(vehicle, "enginePower", amount("F_TELJESITMENY"));
        appendText(vehicle, "kms", amount("F_FUTOTTKM"));
    } else if (category == 2) {
        appendText(transport, "firstEntryIntoService", formatDate(row["L_FORGBA_DATUM"].asDateTime()));
        pugi::xml_node aircraft = transport.append_child("aircraft");
        appendText(aircraft, "takeOffWeight", amount("L_FELSZTOMEG"));
        // Only 1 becomes "true"; any other number is written as "false", so the element is always
        // present for an aircraft.
        appendText(aircraft, "airCargo", row["L_LEGIKER"].asInteger() == 1 ? "true" : "false");
        appendText(aircraft, "operationHours", amount("L_REPULT_ORA"));
    } else {
        appendText(transport, "firstEntryIntoService", formatDate(row["V_FORGBA_DATUM"].asDateTime()));
        pugi::xml_node vessel = transport.append_child("vessel");
        appendText(vessel, "length", amount("V_HAJO_HOSSZ"));
        appendText(vessel, "activityReferred", row["V_AFA_259"].asInteger() == 1 ? "true" : "false");
        appendText(vessel, "sailedHours", amount("V_HAJOZOTT_ORA"));
    }
}

} // namespace fiscora::server::invoicexml::erp
