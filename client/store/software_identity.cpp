// The software identity file Fiscora.ini: the software block of every request and the switch of
// the status mirror.
#include "common/software_identity.h"

#include <system_error>

#include "client/store/ini_text.h"
#include "client/store/tdm_main.h"
#include "common/ini_file.h"
#include "common/text_codec.h"

namespace fiscora::client::store {
namespace {

// Appended to both error messages below; the leading line break puts it on a line of its own.
constexpr const char* kContactDeveloper = "\r\nVegye fel a kapcsolatot a számlázó program fejlesztőjével!";

} // namespace

bool TdmMain::LoadSoftwareIdentity()
{
    const std::filesystem::path file = softwareIdentityFile();
    // With an error code, exists() does not throw: a check that fails reads as a missing file.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        showError("Hiányzik a " + file.string() + " fájl!" + kContactDeveloper);
        return false;
    }
    const auto ini = IniFile::load(file);
    if (!ini || !ini->hasSection(kSoftwareSection)) {
        showError("Hibás fájl: " + file.string() + kContactDeveloper);
        return false;
    }
    // The file is read and errors are shown before the lock is taken, so it covers just the
    // replacement. After a failure the earlier identity stays in place.
    TSoftwareIDRecord record = readSoftwareBlock(*ini, iniTextToUtf8);
    const auto guard = lock();
    m_softwareIdentity = std::move(record);
    return true;
}

// Returns a copy made under the lock, so a later reload cannot change it in the caller's hands.
TSoftwareIDRecord TdmMain::softwareIdentity() const
{
    const auto guard = lock();
    return m_softwareIdentity;
}

bool TdmMain::IsStatusMirrorEnabled() const
{
    // Loaded on each call, so an edited file counts from the next call.
    const auto ini = IniFile::load(softwareIdentityFile());
    if (!ini)
        return false;
    const auto value = ini->value("STATUS_FILE", "DBF");
    if (!value)
        return false;
    return parseWholeNumber<long>(trimBlanks(*value)) == 1;
}

} // namespace fiscora::client::store
