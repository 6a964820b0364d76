/*
 * Reading and writing both walk kSoftwareKeys and reach the fields through member pointers, so a
 * key added to that table needs no change here. Only reading converts the character set; writing
 * passes the fields on as they are.
 */
#include "common/software_identity.h"

#include "common/ini_file.h"

namespace fiscora {

void writeSoftwareBlock(IniFile& ini, const SoftwareIdentity& identity)
{
    for (const SoftwareKey& key : kSoftwareKeys)
        ini.setValue(kSoftwareSection, key.key, identity.*key.field);
}

SoftwareIdentity readSoftwareBlock(const IniFile& ini, std::string (*toUtf8)(std::string_view))
{
    SoftwareIdentity identity;
    for (const SoftwareKey& key : kSoftwareKeys)
        identity.*key.field = toUtf8(ini.valueOr(kSoftwareSection, key.key, ""));
    identity.softwareOperation = std::string(kLocalSoftwareOperation);
    return identity;
}

} // namespace fiscora
