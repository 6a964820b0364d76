#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "server/registry/firebird_db.h"

/// Reading the ERP's invoice rows and writing their parts that both document versions share.
namespace fiscora::server::invoicexml::erp {

void appendText(pugi::xml_node parent, const char* name, std::string_view text);

std::string text(const registry::ResultSet& row, std::string_view column);

/// A name and its optional second part, joined by one space.
std::string joinedName(const registry::ResultSet& row, std::string_view first, std::string_view second);

/// A column that older database versions lack: its text, or nothing when it cannot be read.
std::optional<std::string> optionalText(const registry::ResultSet& row, std::string_view column);

bool isAsciiLetter(char c);

/// The columns of one party's address in the invoice header view.
struct AddressColumns
{
    const char* country;
    const char* postalCode;
    const char* city;
    const char* street;
    const char* placeCategory;
    const char* number;
    const char* building;
    const char* staircase;
    const char* floor;
    const char* door;
};

extern const AddressColumns kSupplierAddress;
extern const AddressColumns kCustomerAddress;

/// Appends detailedAddress to `address`; its parts get `prefix` ("" or "base:") before their names.
void appendDetailedAddress(pugi::xml_node address,
                           const registry::ResultSet& row,
                           const AddressColumns& columns,
                           const std::string& prefix = {});

/// newTransportMean of a line whose NAV_KATEGORIA is 1 (land vehicle), 2 (aircraft) or 3 (vessel);
/// nothing for other lines.
void addNewTransportMean(pugi::xml_node line, const registry::ResultSet& row);

} // namespace fiscora::server::invoicexml::erp
