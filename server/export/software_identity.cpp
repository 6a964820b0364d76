#include "server/export/software_identity.h"

#include "common/ini_file.h"

#ifndef FISCORA_SOFTWARE_ID
#error "FISCORA_SOFTWARE_ID comes from the build configuration"
#endif

namespace fiscora::server::exporter {

SoftwareIdentity buildSoftwareIdentity(std::string fileVersion)
{
    return SoftwareIdentity{FISCORA_SOFTWARE_ID,
                            "Ledgora",
                            std::move(fileVersion),
                            FISCORA_DEVELOPER_NAME,
                            FISCORA_DEVELOPER_CONTACT,
                            "HU",
                            FISCORA_DEVELOPER_TAX_NUMBER};
}

std::filesystem::path softwareIdentityFile(const std::filesystem::path& programFolder)
{
    return programFolder / "Fiscora.ini";
}

std::string WriteSoftwareIdentity(const std::filesystem::path& programFolder,
                                  const SoftwareIdentity& identity)
{
    const auto file = softwareIdentityFile(programFolder);
    std::optional<IniFile> ini = IniFile::load(file);
    if (!ini) {
        std::error_code ec;
        if (std::filesystem::exists(file, ec) || ec)
            return "A(z) \"" + file.string() + "\" fájl nem olvasható!";
        ini.emplace();
    }
    constexpr std::string_view kSection = "SOFTWARE";
    ini->setValue(kSection, "ID", identity.id);
    ini->setValue(kSection, "NAME", identity.name);
    ini->setValue(kSection, "MAINVERSION", identity.mainVersion);
    ini->setValue(kSection, "DEVNAME", identity.devName);
    ini->setValue(kSection, "DEVCONTACT", identity.devContact);
    ini->setValue(kSection, "DEVCOUNTRYCODE", identity.devCountryCode);
    ini->setValue(kSection, "DEVTAXNUMBER", identity.devTaxNumber);
    // The file's own error names the system's reason; the user reads which file could not be
    // written.
    if (ini->save(file, 0644).empty())
        return {};
    return "A(z) \"" + file.string() + "\" fájl nem írható!";
}

} // namespace fiscora::server::exporter
