#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret_box.h"
#include "server/registry/vat_cases.h"

namespace fiscora::server::registry {

/// Caption of every message box of the server.
inline constexpr std::string_view kApplicationTitle = "Fiscora Server";

/// A write to FiscoraServer.ini failed; what() says which file and why.
class ConfigError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// One DATABASE-nn section: where and as whom to connect. The password is the plain value.
struct DatabaseSettings
{
    std::string server;
    std::string path;
    std::string userName;
    std::string password;
    /// The stored form of a password that does not open with this machine's key (the file came
    /// from another computer). It is written back unchanged as long as `password` stays empty,
    /// so that saving the list never destroys it.
    std::string unreadablePassword;
    /// How the invoice data of version 3.0 reports the VAT keys M, EM and AHK of this database.
    /// Stored as VatCase<key> (the code) and VatReason<key> (the reason), only where a case
    /// differs from the default; an absent reason is the code's standard reason.
    VatCaseTable vatCases = {};
    /// The stored cases that could not be used, each naming its section, key and reason, and the
    /// case that stands instead (Hungarian). Not written back.
    std::vector<std::string> vatCaseProblems = {};
};

/// The server's settings file FiscoraServer.ini. Every call opens, uses and closes the file, so
/// nothing is cached and a change made by another process is seen at the next read. Writes keep
/// every other line of the file and replace it atomically; the file is always written with
/// access for its owner only, because it holds database passwords (stored sealed, see
/// SecretBox; a plain value written by a person is read as it stands).
class ServerConfig
{
public:
    static constexpr std::string_view kFileName = "FiscoraServer.ini";
    static constexpr std::string_view kParameters = "PARAMETERS";
    static constexpr std::string_view kCadastraPaths = "CADASTRA_PATH";
    static constexpr int kDefaultSearchPeriod = 5;
    static constexpr int kMinSearchPeriod = 5;
    static constexpr int kMaxSearchPeriod = 60;
    /// Sections DATABASE-01 to DATABASE-99: the two-digit numbering has room for 99 databases.
    static constexpr int kMaxDatabases = 99;

    explicit ServerConfig(std::filesystem::path file,
                          std::filesystem::path keyFolder = SecretBox::defaultKeyFolder());

    /// FiscoraServer.ini in the server's program folder.
    static std::filesystem::path defaultPath();

    const std::filesystem::path& path() const { return m_file; }

    /// One access each. A missing file or key reads as the default; an integer that is not a
    /// decimal number reads as the default too.
    std::string
    readText(std::string_view section, std::string_view key, std::string_view defaultValue = {}) const;
    int readInteger(std::string_view section, std::string_view key, int defaultValue) const;
    /// Throw ConfigError when the file cannot be written; the file then stays as it was.
    void writeText(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, int value);

    /// PARAMETERS/XMLPath, the drop folder.
    std::string xmlPath() const;
    void setXmlPath(std::string_view folder);

    /// PARAMETERS/SearchPeriod in seconds: 5 when missing, below 5 read as 5, above 60 as 60.
    int searchPeriod() const;
    void setSearchPeriod(int seconds);

    /// An "Item-n" list (Item-0, Item-1, ... up to the first missing index).
    std::vector<std::string> readList(std::string_view section) const;
    /// Erases the section, then writes Item-0, Item-1, ...
    void writeList(std::string_view section, const std::vector<std::string>& items);

    /// The DATABASE-nn sections from 01 up to the first missing number.
    std::vector<DatabaseSettings> readDatabases() const;
    /// Erases DATABASE-01, 02, ... as long as they exist, then writes one section per entry,
    /// numbered from 01, passwords sealed. Throws ConfigError for more than 99 entries.
    void writeDatabases(const std::vector<DatabaseSettings>& databases);

    /// "DATABASE-" and the last two digits of "00" followed by the number (1 gives DATABASE-01).
    static std::string databaseSection(int number);

private:
    const SecretBox& secretBox() const;

    std::filesystem::path m_file;
    std::filesystem::path m_keyFolder;
    mutable std::optional<SecretBox> m_secretBox;
};

} // namespace fiscora::server::registry
