// Typed settings with defaults and the per-key cache, and the drop folder with the ERP product's
// override.
#include <array>
#include <stdexcept>

#include "client/store/ini_text.h"
#include "client/store/settings_cache.h"
#include "client/store/tdm_main.h"
#include "common/ini_file.h"
#include "common/text_codec.h"
#include "common/user_texts.h"

namespace fiscora::client::store {

namespace {

// What one read of a row gave: failed (nothing usable), absent (use the default) or a value.
struct StoredValue
{
    enum class State
    {
        Failed,
        Absent,
        Present
    } state = State::Failed;
    std::string text;
    std::int64_t number = 0;
};

// Anything that is not Text counts as a number here. The callers run this check before their try
// blocks, so a setting used with the wrong type reaches the caller as an exception and is not
// turned into an empty value.
void requireType(const SettingDefinition& def, bool wantText)
{
    if ((def.type == SettingType::Text) != wantText)
        throw std::logic_error("Setting " + std::string(def.group) + "/" + std::string(def.name)
                               + " is of type " + std::string(settingTypeName(def.type)));
}

// A group and name without a definition count as not secret, so their text is read and written as
// it stands.
bool isSecret(std::string_view group, std::string_view name)
{
    const SettingDefinition* def = findSetting(group, name);
    return def != nullptr && def->secret;
}

} // namespace

// Returns nullopt only when there is no row. With `secret` false the text comes back exactly as
// stored, which for a secret is its protected form.
std::optional<std::string> TdmMain::readStoredText(std::string_view group, std::string_view name, bool secret)
{
    auto st = m_db.prepare(
        "select str_value from settings where group_name = :group_name and var_name = :var_name");
    st.bindText(":group_name", group).bindText(":var_name", name);
    if (!st.step())
        return std::nullopt;
    std::string value = st.text(0);
    if (!secret)
        return value;
    // A secret that cannot be revealed has to throw: nullopt would mean "no row", and the callers
    // would then put the default in its place.
    auto plain = revealSecret(value);
    if (!plain)
        throw std::runtime_error(user_text::failureText(user_text::kCannotUnseal, name));
    return plain;
}

std::optional<std::int64_t> TdmMain::readStoredInt(std::string_view group, std::string_view name)
{
    auto st = m_db.prepare(
        "select int_value from settings where group_name = :group_name and var_name = :var_name");
    st.bindText(":group_name", group).bindText(":var_name", name);
    if (!st.step())
        return std::nullopt;
    return st.int64(0);
}

// Creates the row if it is missing, then sets one value column, both inside one transaction.
// Because an existing row is updated and not replaced, the column of the other type keeps its
// content.
bool TdmMain::writeStored(std::string_view group,
                          std::string_view name,
                          SettingType type,
                          std::string_view text,
                          std::int64_t number,
                          bool secret)
{
    return runShownTransaction([&] {
        // The insert is ignored when the row exists, which relies on group_name and var_name being
        // unique together. After it the update has a row to work on.
        m_db.prepare("insert or ignore into settings(group_name, var_name) values (:group_name, :var_name)")
            .bindText(":group_name", group)
            .bindText(":var_name", name)
            .execute();
        auto update = type == SettingType::Text
                          ? m_db.prepare("update settings set str_value = :value "
                                         "where group_name = :group_name and var_name = :var_name")
                          : m_db.prepare("update settings set int_value = :value "
                                         "where group_name = :group_name and var_name = :var_name");
        // A secret is bound in its protected form, which readStoredText reverses when it is called
        // with `secret` set.
        if (type == SettingType::Text)
            update.bindText(":value", secret ? protectSecret(text) : std::string(text));
        else
            update.bindInt(":value", number);
        update.bindText(":group_name", group).bindText(":var_name", name).execute();
        return true;
    });
}

// Reads the table directly, past the cache. The default stands in for a missing row only; a failed
// read gives an empty text instead.
std::string
TdmMain::ReadSettingText(std::string_view group, std::string_view name, std::string_view defaultValue)
{
    const auto guard = lock();
    try {
        auto value = readStoredText(group, name, isSecret(group, name));
        return value ? *value : std::string(defaultValue);
    } catch (const std::exception&) {
        return {};
    }
}

// As with the text version, a missing row gives the default, while a failed read gives 0.
std::int64_t TdmMain::ReadSettingInt(std::string_view group, std::string_view name, std::int64_t defaultValue)
{
    const auto guard = lock();
    try {
        auto value = readStoredInt(group, name);
        return value ? *value : defaultValue;
    } catch (const std::exception&) {
        return 0;
    }
}

// Works by name and does not itself update the cache that textSetting reads from.
bool TdmMain::WriteSettingText(std::string_view group, std::string_view name, std::string_view value)
{
    return writeStored(group, name, SettingType::Text, value, 0, isSecret(group, name));
}

bool TdmMain::WriteSettingInt(std::string_view group, std::string_view name, std::int64_t value)
{
    return writeStored(group, name, SettingType::Integer, {}, value, false);
}

// The program folder flag is tested first and wins over the other defaults. A numeric default is
// returned in decimal, so 5 becomes "5".
std::string TdmMain::defaultText(SettingId id) const
{
    const SettingDefinition& def = settingDefinition(id);
    if (def.defaultIsProgramFolder)
        return programFolderText();
    if (def.type != SettingType::Text)
        return std::to_string(def.defaultNumber);
    return std::string(def.defaultText);
}

std::string TdmMain::textSetting(SettingId id)
{
    const SettingDefinition& def = settingDefinition(id);
    requireType(def, true);
    // The drop folder has sources of its own besides the table, so it must not take the general
    // path. xmlPath takes the lock itself.
    if (id == SettingId::XmlPath)
        return xmlPath();
    const auto guard = lock();
    // The reference points into the shared cache, so it is used only while the lock is held;
    // callers receive a copy.
    auto& cached = m_cache->texts[SettingsCache::slot(id)];
    if (cached)
        return *cached;
    try {
        auto value = readStoredText(def.group, def.name, def.secret);
        // The default is cached as well, so a missing row is looked up once and not on each call.
        cached = value ? *value : defaultText(id);
        return *cached;
    } catch (const std::exception&) {
        return {}; // not cached: the next use reads again
    }
}

// Tells apart cases that textSetting reports alike as an empty text: the store could not be read,
// the secret could not be revealed, or nothing is set.
TdmMain::SecretState TdmMain::secretState(SettingId id)
{
    const SettingDefinition& def = settingDefinition(id);
    if (!def.secret)
        throw std::logic_error("Setting " + std::string(def.group) + "/" + std::string(def.name)
                               + " is not a secret");
    std::optional<std::string> stored;
    try {
        const auto guard = lock();
        // Asking for the stored form keeps the two failures separate: an exception here can only
        // come from the store, and revealing happens afterwards on a copy, outside the lock.
        stored = readStoredText(def.group, def.name, false);
    } catch (const std::exception&) {
        return SecretState::StoreFailed;
    }
    if (!stored || stored->empty())
        return SecretState::Empty;
    const std::optional<std::string> plain = revealSecret(*stored);
    if (!plain)
        return SecretState::Unreadable;
    // A protected empty text is a stored value that is not empty, so emptiness has to be tested
    // again after revealing.
    return plain->empty() ? SecretState::Empty : SecretState::Present;
}

std::int64_t TdmMain::intSetting(SettingId id)
{
    const SettingDefinition& def = settingDefinition(id);
    requireType(def, false);
    // The database version is read afresh each time and does not use its cache slot.
    if (id == SettingId::DbVersion)
        return dbVersion();
    const auto guard = lock();
    auto& cached = m_cache->numbers[SettingsCache::slot(id)];
    if (cached)
        return *cached;
    try {
        auto value = readStoredInt(def.group, def.name);
        cached = value ? *value : def.defaultNumber;
        return *cached;
    } catch (const std::exception&) {
        // The result is 0 and not the setting's default. The slot stays empty, so the next call
        // tries the store again.
        return 0;
    }
}

bool TdmMain::yesNoSetting(SettingId id)
{
    return intSetting(id) != 0;
}

bool TdmMain::setTextSetting(SettingId id, std::string_view value)
{
    const SettingDefinition& def = settingDefinition(id);
    requireType(def, true);
    {
        // The lock is held for the cache change alone and released before the write, so another
        // thread can see the new value before the row holds it.
        const auto guard = lock();
        m_cache->texts[SettingsCache::slot(id)] = std::string(value);
    }
    return writeStored(def.group, def.name, def.type, value, 0, def.secret);
}

bool TdmMain::setIntSetting(SettingId id, std::int64_t value)
{
    const SettingDefinition& def = settingDefinition(id);
    requireType(def, false);
    // intSetting does not read a cache slot for the database version, so none is filled here.
    if (id != SettingId::DbVersion) {
        const auto guard = lock();
        m_cache->numbers[SettingsCache::slot(id)] = value;
    }
    return writeStored(def.group, def.name, def.type, {}, value, false);
}

// Stores 1 or 0, while yesNoSetting accepts any number other than 0 as yes.
bool TdmMain::setYesNoSetting(SettingId id, bool value)
{
    return setIntSetting(id, value ? 1 : 0);
}

int TdmMain::dbVersion()
{
    const auto guard = lock();
    try {
        return readDbVersion();
    } catch (const std::exception&) {
        return 0;
    }
}

// Returns a folder only if the file exists, loads and has a PATH that is not empty. Each other
// outcome is nullopt, which sends xmlPath on to the settings table.
std::optional<std::string> TdmMain::erpDropFolder() const
{
    const std::filesystem::path file = m_programFolder / kErpIniFileName;
    // With the error code overload, a path that cannot be examined counts as no file and does not
    // throw.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return std::nullopt;
    const auto ini = IniFile::load(file);
    if (!ini)
        return std::nullopt;
    const auto path = ini->value("ONLINE_INVOICES", "PATH");
    if (!path || path->empty())
        return std::nullopt;
    return iniTextToUtf8(*path);
}

// The order of precedence is the cached value, the ERP file, the table row, then the default.
// Whichever is found is cached, so a later change to the ERP file is not noticed while the slot is
// filled.
std::string TdmMain::xmlPath()
{
    const auto guard = lock();
    auto& cached = m_cache->texts[SettingsCache::slot(SettingId::XmlPath)];
    if (cached)
        return *cached;
    if (auto erp = erpDropFolder()) {
        cached = std::move(*erp);
        return *cached;
    }
    const SettingDefinition& def = settingDefinition(SettingId::XmlPath);
    try {
        auto value = readStoredText(def.group, def.name, false);
        cached = value ? *value : std::string(def.defaultText);
        return *cached;
    } catch (const std::exception&) {
        // A failed read is not cached, so the next call starts again with the ERP file.
        return {};
    }
}

// The flag picks between two separate settings, one per environment. As the value comes through
// textSetting, an empty result can also mean that the store could not be read.
std::string TdmMain::commTestLogin(bool production)
{
    return textSetting(production ? SettingId::CommTestLoginProd : SettingId::CommTestLoginTest);
}

std::string TdmMain::commTestPassword(bool production)
{
    return textSetting(production ? SettingId::CommTestPasswordProd : SettingId::CommTestPasswordTest);
}

std::string TdmMain::commTestSignatureKey(bool production)
{
    return textSetting(production ? SettingId::CommTestSignatureKeyProd
                                  : SettingId::CommTestSignatureKeyTest);
}

std::string TdmMain::commTestExchangeKey(bool production)
{
    return textSetting(production ? SettingId::CommTestExchangeKeyProd : SettingId::CommTestExchangeKeyTest);
}

std::string TdmMain::commInterfaceName()
{
    // Any interface number other than 0 is named as WinHTTP.
    return commInterface() != 0 ? "Microsoft Windows HTTP Services (WinHTTP)"
                                : "Microsoft Windows Internet (WinINet)";
}

// Empties both arrays under one lock, so no reader finds one cleared and the other not. The next
// use of a setting goes back to its source, which for the drop folder includes the ERP file.
void TdmMain::ClearSettingsCache()
{
    const auto guard = lock();
    m_cache->texts.fill(std::nullopt);
    m_cache->numbers.fill(std::nullopt);
}

} // namespace fiscora::client::store
