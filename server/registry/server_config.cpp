/*
 * Reads and writes the server's settings in an INI file, loading it anew for every access. Reading
 * is lenient: an unreadable file counts as empty and unusable values fall back to defaults.
 * Writing is strict: the present file is loaded, changed in memory and saved as a whole, and a
 * failure becomes a ConfigError. Database entries pass through two more steps, the SecretBox that
 * seals and opens passwords and the VatCaseTable that checks the stored VAT cases. The opened
 * SecretBox is the one thing kept between calls.
 */
#include "server/registry/server_config.h"

#include <algorithm>

#include "common/ini_file.h"
#include "common/program_folder.h"
#include "common/text_codec.h"
#include "common/user_texts.h"

namespace fiscora::server::registry {
namespace {

// Octal file mode: the owner may read and write, group and others have no access.
constexpr unsigned kOwnerOnly = 0600;
constexpr std::string_view kXmlPath = "XMLPath";
constexpr std::string_view kSearchPeriod = "SearchPeriod";
constexpr std::string_view kServer = "Server";
constexpr std::string_view kPath = "Path";
constexpr std::string_view kUserName = "UserName";
constexpr std::string_view kPassword = "Password";
constexpr std::string_view kVatCase = "VatCase";
constexpr std::string_view kVatReason = "VatReason";

std::string itemKey(std::size_t index)
{
    return "Item-" + std::to_string(index);
}

// Blanks around the number and a leading '+' are allowed, as a person may write them.
std::optional<int> parseInteger(std::string_view text)
{
    // The blanks must go first, or the '+' of " +5" would not be at the front.
    text = trimBlanks(text);
    if (text.starts_with('+'))
        text.remove_prefix(1);
    return parseWholeNumber<int>(text);
}

std::string vatCaseKey(std::string_view vatKey)
{
    return std::string(kVatCase) + std::string(vatKey);
}

std::string vatReasonKey(std::string_view vatKey)
{
    return std::string(kVatReason) + std::string(vatKey);
}

// Text for a problem message, for example TAM "tárgyi adómentes".
std::string describeCase(const VatCase& vatCase)
{
    return vatCase.caseCode + " \"" + vatCase.reason + "\"";
}

// The cases of a DATABASE-nn section. A code that cannot be used leaves the key at its default; a
// reason that cannot be used leaves the code with its standard reason. The file is ours and
// written as UTF-8, but a reason typed into it with a Windows editor is Windows-1250.
VatCaseTable readVatCases(const IniFile& ini, const std::string& section, std::vector<std::string>& problems)
{
    VatCaseTable table;
    // Each key is judged by itself, so one unusable case does not affect the others.
    for (const std::string_view key : vatCaseKeys()) {
        const std::string code = ini.valueOr(section, vatCaseKey(key), "");
        std::string reason = ini.valueOr(section, vatReasonKey(key), "");
        if (code.empty() && reason.empty())
            continue;
        // Only text that is not UTF-8 yet is converted; converting valid UTF-8 again would garble
        // its accented letters.
        if (!isValidUtf8(reason))
            reason = cp1250ToUtf8(reason);
        // A reason may stand without a code. It then belongs to the key's default code: VatReasonM
        // alone changes the reason of TAM.
        const std::string usedCode = code.empty() ? table.at(key).caseCode : code;
        std::string problem = reason.empty() ? table.set(key, usedCode) : table.set(key, usedCode, reason);
        if (problem.empty())
            continue;
        std::string storedKey = vatCaseKey(key);
        // The refused set changed nothing and the key comes from vatCaseKeys(), so a known code
        // means that the reason was at fault. The code is then kept with its standard reason and
        // the message names the reason's key. With an unknown code the default case stays.
        if (findVatCaseCode(usedCode) != nullptr) {
            table.set(key, usedCode);
            storedKey = vatReasonKey(key);
        }
        // Built after the fallback above, so that at() gives the case now in force.
        problems.push_back(section + " " + storedKey + ": " + problem
                           + "; helyette: " + describeCase(table.at(key)));
    }
    return table;
}

void writeVatCases(IniFile& ini, const std::string& section, const VatCaseTable& table)
{
    for (const VatCase& vatCase : table.cases()) {
        // A default is expressed by the absence of both keys. This relies on writeDatabases having
        // erased the section before, or keys of an earlier case would survive.
        if (table.isDefault(vatCase.key))
            continue;
        ini.setValue(section, vatCaseKey(vatCase.key), vatCase.caseCode);
        ini.setValue(section, vatReasonKey(vatCase.key), vatCase.reason);
    }
}

} // namespace

ServerConfig::ServerConfig(std::filesystem::path file, std::filesystem::path keyFolder)
    : m_file(std::move(file))
    , m_keyFolder(std::move(keyFolder))
{}

std::filesystem::path ServerConfig::defaultPath()
{
    return programFolder() / kFileName;
}

namespace {

// The file as it is now: empty when it does not exist. A file that exists but cannot be read
// must not be replaced by one holding only the new value.
IniFile loadForUpdate(const std::filesystem::path& file)
{
    if (auto ini = IniFile::load(file))
        return std::move(*ini);
    std::error_code ec;
    // A failed existence check counts as "exists": when it is unclear whether there is a file,
    // nothing may be written over it.
    if (std::filesystem::exists(file, ec) || ec)
        throw ConfigError(user_text::fileFailure(user_text::kCannotRead, file));
    return IniFile();
}

void store(const IniFile& ini, const std::filesystem::path& file)
{
    // save reports a failure as text, empty on success; the callers' contract is an exception.
    const std::string error = ini.save(file, kOwnerOnly);
    if (!error.empty())
        throw ConfigError(error);
}

// Unlike loadForUpdate, this does not tell a missing file from an unreadable one. Its result must
// not be saved, since that could replace an existing file by an almost empty one.
IniFile loadForRead(const std::filesystem::path& file)
{
    auto ini = IniFile::load(file);
    return ini ? std::move(*ini) : IniFile();
}

} // namespace

std::string
ServerConfig::readText(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    return loadForRead(m_file).valueOr(section, key, defaultValue);
}

int ServerConfig::readInteger(std::string_view section, std::string_view key, int defaultValue) const
{
    const auto text = loadForRead(m_file).value(section, key);
    if (!text)
        return defaultValue;
    // Text that is no number gives the default, just like a missing key.
    return parseInteger(*text).value_or(defaultValue);
}

void ServerConfig::writeText(std::string_view section, std::string_view key, std::string_view value)
{
    IniFile ini = loadForUpdate(m_file);
    ini.setValue(section, key, value);
    store(ini, m_file);
}

void ServerConfig::writeInteger(std::string_view section, std::string_view key, int value)
{
    writeText(section, key, std::to_string(value));
}

std::string ServerConfig::xmlPath() const
{
    return readText(kParameters, kXmlPath);
}

void ServerConfig::setXmlPath(std::string_view folder)
{
    writeText(kParameters, kXmlPath, folder);
}

int ServerConfig::searchPeriod() const
{
    const int period = readInteger(kParameters, kSearchPeriod, kDefaultSearchPeriod);
    // The limits apply on reading, so they also hold for a value typed into the file: 3 is read as
    // 5, 90 as 60.
    return std::clamp(period, kMinSearchPeriod, kMaxSearchPeriod);
}

void ServerConfig::setSearchPeriod(int seconds)
{
    // Stored as given, without limits; searchPeriod() applies them when reading.
    writeInteger(kParameters, kSearchPeriod, seconds);
}

std::vector<std::string> ServerConfig::readList(std::string_view section) const
{
    const IniFile ini = loadForRead(m_file);
    std::vector<std::string> items;
    // The number of items read so far is also the next index, so a gap ends the list: with Item-0,
    // Item-1 and Item-3 present, two items are returned.
    while (auto item = ini.value(section, itemKey(items.size())))
        items.push_back(std::move(*item));
    return items;
}

void ServerConfig::writeList(std::string_view section, const std::vector<std::string>& items)
{
    IniFile ini = loadForUpdate(m_file);
    // Without this, a shorter list would leave old items behind: after three items, writing one
    // would still read back Item-1 and Item-2.
    ini.removeSection(section);
    for (std::size_t i = 0; i < items.size(); ++i)
        ini.setValue(section, itemKey(i), items[i]);
    store(ini, m_file);
}

std::string ServerConfig::databaseSection(int number)
{
    // 7 gives "007" and so "07", 42 gives "0042" and so "42". From 100 on the names repeat (101
    // gives "01"), hence the limit kMaxDatabases.
    const std::string digits = "00" + std::to_string(number);
    return "DATABASE-" + digits.substr(digits.size() - 2);
}

const SecretBox& ServerConfig::secretBox() const
{
    // Opened at the first password that needs it and then kept. When opening throws, the member
    // stays empty and the next call tries again.
    if (!m_secretBox)
        m_secretBox = SecretBox::open(m_keyFolder);
    return *m_secretBox;
}

std::vector<DatabaseSettings> ServerConfig::readDatabases() const
{
    // One load serves all sections, so the entries come from the same state of the file.
    const IniFile ini = loadForRead(m_file);
    std::vector<DatabaseSettings> databases;
    for (int number = 1; number <= kMaxDatabases; ++number) {
        const std::string section = databaseSection(number);
        if (!ini.hasSection(section))
            break;
        DatabaseSettings entry;
        entry.server = ini.valueOr(section, kServer, "");
        entry.path = ini.valueOr(section, kPath, "");
        entry.userName = ini.valueOr(section, kUserName, "");
        const std::string stored = ini.valueOr(section, kPassword, "");
        // A value without the protected form is a plain password and is taken as it stands.
        if (SecretBox::isProtected(stored)) {
            std::optional<std::string> plain;
            try {
                plain = secretBox().reveal(stored);
            } catch (const std::runtime_error&) {
                // No usable machine key: the password cannot be opened here.
            }
            // Either no key or a failed opening leads to the else branch. The password then stays
            // empty, which tells writeDatabases to keep the stored form.
            if (plain)
                entry.password = std::move(*plain);
            else
                entry.unreadablePassword = stored;
        } else {
            entry.password = stored;
        }
        entry.vatCases = readVatCases(ini, section, entry.vatCaseProblems);
        databases.push_back(std::move(entry));
    }
    return databases;
}

void ServerConfig::writeDatabases(const std::vector<DatabaseSettings>& databases)
{
    // Checked before the file is loaded, so that a refused list changes nothing.
    if (databases.size() > static_cast<std::size_t>(kMaxDatabases))
        throw ConfigError(
            user_text::failureText(user_text::kTooManyDatabases, std::to_string(kMaxDatabases)));
    IniFile ini = loadForUpdate(m_file);
    // The condition does the work: each pass erases one section, and the first number that has
    // none ends the loop.
    for (int number = 1; number <= kMaxDatabases && ini.removeSection(databaseSection(number)); ++number) {
    }
    int number = 0;
    for (const DatabaseSettings& entry : databases) {
        const std::string section = databaseSection(++number);
        ini.setValue(section, kServer, entry.server);
        ini.setValue(section, kPath, entry.path);
        ini.setValue(section, kUserName, entry.userName);
        std::string stored;
        // A plain password wins over a kept unreadable one, so entering a new password replaces
        // it.
        if (!entry.password.empty()) {
            try {
                stored = secretBox().protect(entry.password);
            } catch (const std::runtime_error& error) {
                // Nothing has been saved yet, so the file still holds its previous sections.
                throw ConfigError(
                    user_text::failureText(user_text::kCannotProtectDatabasePassword, {}, error.what()));
            }
        } else
            stored = entry.unreadablePassword;
        ini.setValue(section, kPassword, stored);
        writeVatCases(ini, section, entry.vatCases);
    }
    // The only save, after all entries are complete; an exception before it leaves the old list on
    // disk.
    store(ini, m_file);
}

} // namespace fiscora::server::registry
