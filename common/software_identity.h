#pragma once

#include <array>
#include <string>
#include <string_view>

namespace fiscora {

class IniFile;

/// The client's software identity file in the common program folder. The export service writes
/// its section SOFTWARE before every export run; the client reads it at start and on the reload
/// message.
inline constexpr std::string_view kSoftwareIdentityFileName = "Fiscora.ini";

/// The section of the software block in the identity file.
inline constexpr std::string_view kSoftwareSection = "SOFTWARE";

/// What every request of the client says as its software operation; not kept in the file.
inline constexpr std::string_view kLocalSoftwareOperation = "LOCAL_SOFTWARE";

/// The software block of every request to the authority: the developer's registration data.
/// Each field is named after the element of the request's software block that it fills.
struct SoftwareIdentity
{
    std::string softwareId;             // ID: 18 digits and upper-case letters
    std::string softwareName;           // NAME: the ERP product's name
    std::string softwareOperation;      // not in the file: kLocalSoftwareOperation once read
    std::string softwareMainVersion;    // MAINVERSION: the export service's file version
    std::string softwareDevName;        // DEVNAME
    std::string softwareDevContact;     // DEVCONTACT: an e-mail address
    std::string softwareDevCountryCode; // DEVCOUNTRYCODE: "HU"
    std::string softwareDevTaxNumber;   // DEVTAXNUMBER: eight digits
};

/// One key of section SOFTWARE with the field it holds.
struct SoftwareKey
{
    std::string_view key;
    std::string SoftwareIdentity::*field;
};

/// The seven keys of section SOFTWARE, in the order they are written.
inline constexpr std::array<SoftwareKey, 7> kSoftwareKeys{{
    {"ID", &SoftwareIdentity::softwareId},
    {"NAME", &SoftwareIdentity::softwareName},
    {"MAINVERSION", &SoftwareIdentity::softwareMainVersion},
    {"DEVNAME", &SoftwareIdentity::softwareDevName},
    {"DEVCONTACT", &SoftwareIdentity::softwareDevContact},
    {"DEVCOUNTRYCODE", &SoftwareIdentity::softwareDevCountryCode},
    {"DEVTAXNUMBER", &SoftwareIdentity::softwareDevTaxNumber},
}};

/// Sets the seven keys of section SOFTWARE; every other line of the file stays.
void writeSoftwareBlock(IniFile& ini, const SoftwareIdentity& identity);

/// The seven keys of section SOFTWARE as they stand (a missing key reads as empty text), each
/// turned into UTF-8 by `toUtf8`; the operation is kLocalSoftwareOperation. Nothing checks the
/// values' form.
SoftwareIdentity readSoftwareBlock(const IniFile& ini, std::string (*toUtf8)(std::string_view));

} // namespace fiscora
