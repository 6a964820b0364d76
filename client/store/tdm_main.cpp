/*
 * Builds and tears down the client's data module, derives its file paths, seals and opens stored
 * secrets, and decides whether the client is ready to work. Secrets go through one SecretBox,
 * opened on first use under the store lock. The readiness check tests connection, drop folder and
 * user count in one locked step, keeps the result for later callers, then tells the user port.
 */
#include "client/store/tdm_main.h"

#include <array>
#include <system_error>

#include "client/store/settings_cache.h"
#include "common/text_codec.h"

namespace fiscora::client::store {

TdmMain::TdmMain(std::filesystem::path programFolder, UserPort& userPort, std::filesystem::path keyFolder)
    : m_programFolder(std::move(programFolder))
    , m_userPort(userPort)
    , m_keyFolder(std::move(keyFolder))
    , m_cache(std::make_unique<SettingsCache>())
{}

// Defined here, where SettingsCache is a complete type, because the unique_ptr member needs that
// to delete it.
TdmMain::~TdmMain()
{
    CloseDatabase();
}

std::string TdmMain::programFolderText() const
{
    std::string text = m_programFolder.string();
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

std::filesystem::path TdmMain::storeFile() const
{
    return m_programFolder / kStoreFileName;
}

std::filesystem::path TdmMain::softwareIdentityFile() const
{
    return m_programFolder / kSoftwareIdentityFileName;
}

void TdmMain::showError(std::string_view text) const
{
    m_userPort.messageBox(text, kApplicationTitle, MessageIcon::Error);
}

const SecretBox& TdmMain::secretBox() const
{
    const std::lock_guard guard(m_lock);
    // If open throws, the pointer stays null and the next call tries again.
    if (!m_secretBox)
        m_secretBox = std::make_unique<SecretBox>(SecretBox::open(m_keyFolder));
    return *m_secretBox;
}

std::string TdmMain::protectSecret(std::string_view plain) const
{
    return secretBox().protect(plain);
}

std::optional<std::string> TdmMain::revealSecret(std::string_view stored) const
{
    if (!SecretBox::isProtected(stored))
        return std::string(stored);
    // The key is opened inside the try too, so an unusable machine key also gives nullopt.
    try {
        return secretBox().reveal(stored);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- readiness -----------------------------------------------------------------------------

std::string TdmMain::ReadinessMessage() const
{
    const std::lock_guard guard(m_lock);
    return m_readinessMessage;
}

void TdmMain::CheckReadiness()
{
    bool ready = false;
    {
        const std::lock_guard guard(m_lock);
        m_ready = false;
        if (IsConnected()) {
            const std::string folder = xmlPath();
            std::error_code ec;
            // The first failing check sets the message. With the error_code overload, a folder
            // that cannot be examined counts as absent instead of throwing.
            if (trimBlanks(folder).empty())
                m_readinessMessage = "A számlák könyvtára nincs beállítva!";
            else if (!std::filesystem::is_directory(std::filesystem::path(folder), ec))
                m_readinessMessage = "A számlák könyvtára nem létezik!";
            else if (CountTechnicalUsers() == 0)
                m_readinessMessage = "Nincs technikai felhasználó regisztrálva!";
            else
                ready = true;
        }
        m_ready = ready;
    }
    // Called after the inner scope ends, so this function no longer holds its lock while the port
    // runs.
    m_userPort.readinessNotice(ready);
}

} // namespace fiscora::client::store
