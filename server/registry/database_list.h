#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/registry/decimal.h"
#include "server/registry/firebird_db.h"
#include "server/registry/server_config.h"
#include "server/registry/vat_cases.h"

namespace fiscora::server::registry {

/// One registered ERP database.
struct TDatabaseRecord
{
    std::string Server;
    std::string Path;
    std::string UserName;
    std::string Password;
    /// Set by the database check when the database answered with a supported version.
    bool Enabled = false;
    /// `verzio` of the database's a_vezer row; 0 until read. Kept exact (the column is a scaled
    /// decimal), so that 4.11 compares as 4.11.
    Decimal Version;
    /// A stored password that this machine cannot open; written back unchanged until a new
    /// password is given.
    std::string UnreadablePassword;
    /// How the invoice data of version 3.0 reports the VAT keys M, EM and AHK of this database.
    VatCaseTable VatCases = {};

    /// The connection parameters: server, ":", path as the connection string.
    ConnectionParams connectionParams() const { return {Server, Path, UserName, Password}; }
};

/// The state icon of a row.
enum class DatabaseState
{
    Unknown,       // new or reloaded row
    Ready,         // enabled
    FileNotFound,  // the server has no such database file
    LoginRejected, // user name or password refused
    TooOld,        // version below 4.11
    Busy,          // during its export pass
    Failed,        // the check or the latest pass failed for another reason (see `problem`)
};

/// One row of the database list as the main window shows it.
struct DatabaseRow
{
    TDatabaseRecord entry;
    std::string caption;                 // "Adatbázis": Server:Path
    std::string typeText = "Ismeretlen"; // "Típus"
    std::string versionText = "-";       // "Verzió"
    std::string lastQueryText = "-";     // "Utolsó lekérdezés"
    DatabaseState state = DatabaseState::Unknown;
    std::string problem; // why the check or the latest pass failed; empty when it did not
    /// Stored values of the entry that could not be used and what stands instead (Hungarian),
    /// as the list was read from the file.
    std::vector<std::string> storedProblems = {};
};

/// The list of registered databases in list order: the model behind the main window's list
/// view, free of any window code. Positions are 0-based.
class DatabaseList
{
public:
    static constexpr std::string_view kUnknownType = "Ismeretlen";
    static constexpr std::string_view kLedgoraType = "Ledgora";

    std::vector<DatabaseRow>& rows() { return m_rows; }

    const std::vector<DatabaseRow>& rows() const { return m_rows; }

    std::size_t size() const { return m_rows.size(); }

    bool empty() const { return m_rows.empty(); }

    DatabaseRow& operator[](std::size_t index) { return m_rows.at(index); }

    const DatabaseRow& operator[](std::size_t index) const { return m_rows.at(index); }

    /// Appends a row (caption "%s:%s" of server and path, "Ismeretlen", "-", "-", state
    /// unknown, Enabled false, Version 0). nullptr when the list already holds 99 databases,
    /// the most the two-digit section numbers can store.
    DatabaseRow* AddDatabaseEntry(std::string_view server,
                                  std::string_view path,
                                  std::string_view userName,
                                  std::string_view password);

    /// Overwrites server, path, user name and password of an entry. The caption follows the new
    /// server and path at once, so that the row never names another database than it holds.
    /// The entry is then one the check has not seen: not enabled, version, type and state
    /// unknown, until the check has looked at it again.
    void editDatabaseEntry(std::size_t index,
                           std::string_view server,
                           std::string_view path,
                           std::string_view userName,
                           std::string_view password);

    void deleteDatabaseEntry(std::size_t index);

    /// Sorts the rows by caption, ASCII letter case ignored; equal captions keep their order.
    void sortByCaption();

    void clear() { m_rows.clear(); }

    /// Whether an entry with exactly this server and path (case-sensitive) is listed.
    bool contains(std::string_view server, std::string_view path) const;

    int enabledCount() const;

    /// The counter "%d / %d": listed databases, enabled databases.
    std::string counterText() const;

    /// Position of the first enabled row, nullopt when none is enabled.
    std::optional<std::size_t> firstEnabled() const;

    static std::string captionOf(std::string_view server, std::string_view path);

private:
    std::vector<DatabaseRow> m_rows;
};

/// Empties the list, then appends one row per DATABASE-nn section of the file.
void LoadDatabaseList(DatabaseList& list, const ServerConfig& config);

/// Rewrites the DATABASE-nn sections in list order. Throws ConfigError when the file cannot be
/// written.
void SaveDatabaseList(const DatabaseList& list, ServerConfig& config);

/// The version as the list shows it: "-" until a version greater than 0 was read, then with "."
/// and no trailing zeros (4.11, 4.1).
std::string versionDisplayText(Decimal version);

} // namespace fiscora::server::registry
