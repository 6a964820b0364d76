#pragma once

#include <filesystem>
#include <string>

#include "common/software_identity.h"

namespace fiscora::server::exporter {

/// The identity of this build with the given file version of the server: the software block the
/// client sends with every request, as the server writes it into the client's Fiscora.ini. The
/// identifier and the developer's data are constants of the build (CMake cache variables
/// FISCORA_SOFTWARE_ID, FISCORA_DEVELOPER_NAME, FISCORA_DEVELOPER_CONTACT,
/// FISCORA_DEVELOPER_TAX_NUMBER), checked when the build is configured; the name is "Ledgora",
/// the country code "HU" and the main version the server's file version, four numbers.
SoftwareIdentity buildSoftwareIdentity(std::string fileVersion);

/// The client's identity file: Fiscora.ini in the program folder.
std::filesystem::path softwareIdentityFile(const std::filesystem::path& programFolder);

/// `WriteSoftwareIdentity`: writes the seven SOFTWARE keys into Fiscora.ini of the program
/// folder; every other line of the file stays. Returns an error text, empty on success.
std::string WriteSoftwareIdentity(const std::filesystem::path& programFolder,
                                  const SoftwareIdentity& identity);

} // namespace fiscora::server::exporter
