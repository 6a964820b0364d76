/*
 * Assembles the software block from build constants and the server's file version, and merges it
 * into the identity file of a program folder. The merge reads the existing file, replaces the
 * block in memory and saves the whole file again. Failures come back as Hungarian texts that name
 * the file; an empty text means success.
 */
#include "server/export/software_identity.h"

#include "common/ini_file.h"

#ifndef FISCORA_SOFTWARE_ID
#error "FISCORA_SOFTWARE_ID comes from the build configuration"
#endif

namespace fiscora::server::exporter {

SoftwareIdentity buildSoftwareIdentity(std::string fileVersion)
{
    return SoftwareIdentity{.softwareId = FISCORA_SOFTWARE_ID,
                            .softwareName = "Ledgora",
                            .softwareOperation = std::string(kLocalSoftwareOperation),
                            .softwareMainVersion = std::move(fileVersion),
                            .softwareDevName = FISCORA_DEVELOPER_NAME,
                            .softwareDevContact = FISCORA_DEVELOPER_CONTACT,
                            .softwareDevCountryCode = "HU",
                            .softwareDevTaxNumber = FISCORA_DEVELOPER_TAX_NUMBER};
}

std::filesystem::path softwareIdentityFile(const std::filesystem::path& programFolder)
{
    return programFolder / kSoftwareIdentityFileName;
}

std::string WriteSoftwareIdentity(const std::filesystem::path& programFolder,
                                  const SoftwareIdentity& identity)
{
    const auto file = softwareIdentityFile(programFolder);
    std::optional<IniFile> ini = IniFile::load(file);
    if (!ini) {
        std::error_code ec;
        // A failed load counts as "no file yet" only when exists() answers false without an error.
        // Otherwise the write stops here, because saving a fresh IniFile would wipe the other
        // lines of a file that merely could not be read.
        if (std::filesystem::exists(file, ec) || ec)
            return "A(z) \"" + file.string() + "\" fájl nem olvasható!";
        ini.emplace();
    }
    writeSoftwareBlock(*ini, identity);
    // The file's own error names the system's reason; the user reads which file could not be
    // written.
    if (ini->save(file, 0644).empty())
        return {};
    return "A(z) \"" + file.string() + "\" fájl nem írható!";
}

} // namespace fiscora::server::exporter
