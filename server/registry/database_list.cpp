/*
 * Holds the registered databases as rows in memory and moves them to and from the server settings.
 * Loading goes through AddDatabaseEntry, so the size limit applies there too, and then fills in
 * the fields that method does not take. Saving writes the connection data and VAT cases but no
 * check results, so a reloaded row starts as unknown and not enabled until it is checked again.
 * The caption is derived from server and path and has to be rebuilt wherever either changes.
 */
#include "server/registry/database_list.h"

#include <algorithm>
#include <stdexcept>

#include "common/text_codec.h"

namespace fiscora::server::registry {

std::string DatabaseList::captionOf(std::string_view server, std::string_view path)
{
    // The colon is added even for an empty server, so a local "/db/a.fdb" is shown as
    // ":/db/a.fdb".
    std::string caption(server);
    caption += ':';
    caption += path;
    return caption;
}

DatabaseRow* DatabaseList::AddDatabaseEntry(std::string_view server,
                                            std::string_view path,
                                            std::string_view userName,
                                            std::string_view password)
{
    if (m_rows.size() >= static_cast<std::size_t>(ServerConfig::kMaxDatabases))
        return nullptr;
    DatabaseRow row;
    row.entry.Server = server;
    row.entry.Path = path;
    row.entry.UserName = userName;
    row.entry.Password = password;
    row.caption = captionOf(server, path);
    m_rows.push_back(std::move(row));
    // The pointer is good only until the list changes: a later append may move the rows, and
    // deleting or sorting can put another row in its place.
    return &m_rows.back();
}

void DatabaseList::editDatabaseEntry(std::size_t index,
                                     std::string_view server,
                                     std::string_view path,
                                     std::string_view userName,
                                     std::string_view password)
{
    // A bad index throws here, before anything is changed.
    DatabaseRow& row = m_rows.at(index);
    row.entry.Server = server;
    row.entry.Path = path;
    row.entry.UserName = userName;
    row.entry.Password = password;
    // Otherwise the next save would still pass on the old stored password beside the new one.
    row.entry.UnreadablePassword.clear();
    row.caption = captionOf(server, path);
    // What the check found out belonged to the database the row named before.
    row.entry.Enabled = false;
    // The VAT cases are not reset, since they are settings and not findings of the check.
    row.entry.Version = Decimal();
    row.typeText = kUnknownType;
    row.versionText = "-";
    row.state = DatabaseState::Unknown;
    row.problem.clear();
}

void DatabaseList::deleteDatabaseEntry(std::size_t index)
{
    // Erasing past the end would be undefined. The message counts from 1, so index 4 is reported
    // as position 5.
    if (index >= m_rows.size())
        throw std::out_of_range("no database at position " + std::to_string(index + 1));
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(index));
}

void DatabaseList::sortByCaption()
{
    // Letter case does not decide the order (as a person reads the list); equal captions keep
    // their order.
    std::stable_sort(m_rows.begin(), m_rows.end(), [](const DatabaseRow& a, const DatabaseRow& b) {
        // Lower-cased copies are compared and the captions keep their spelling. "b:x" and "B:x"
        // count as equal, and "a:x" comes before "B:x", which plain byte order would reverse.
        return asciiLower(a.caption) < asciiLower(b.caption);
    });
}

bool DatabaseList::contains(std::string_view server, std::string_view path) const
{
    return std::any_of(m_rows.begin(), m_rows.end(), [&](const DatabaseRow& row) {
        return row.entry.Server == server && row.entry.Path == path;
    });
}

int DatabaseList::enabledCount() const
{
    return static_cast<int>(std::count_if(
        m_rows.begin(), m_rows.end(), [](const DatabaseRow& row) { return row.entry.Enabled; }));
}

std::string DatabaseList::counterText() const
{
    // Five rows of which two are enabled give "5 / 2".
    return std::to_string(m_rows.size()) + " / " + std::to_string(enabledCount());
}

std::optional<std::size_t> DatabaseList::firstEnabled() const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].entry.Enabled)
            return i;
    return std::nullopt;
}

void LoadDatabaseList(DatabaseList& list, const ServerConfig& config)
{
    // Drops all rows with their check results, so loading again does not double the list.
    list.clear();
    for (const DatabaseSettings& settings : config.readDatabases()) {
        DatabaseRow* row =
            list.AddDatabaseEntry(settings.server, settings.path, settings.userName, settings.password);
        // The list is full, so this section gets no row and there is nothing to fill in.
        if (row == nullptr)
            continue;
        row->entry.UnreadablePassword = settings.unreadablePassword;
        row->entry.VatCases = settings.vatCases;
        row->storedProblems = settings.vatCaseProblems;
    }
}

void SaveDatabaseList(const DatabaseList& list, ServerConfig& config)
{
    std::vector<DatabaseSettings> databases;
    databases.reserve(list.size());
    for (const DatabaseRow& row : list.rows()) {
        const TDatabaseRecord& e = row.entry;
        // The values are matched to the members of DatabaseSettings by position, and swapping two
        // of the texts would still compile. Keep this order in step with that struct.
        databases.push_back({e.Server, e.Path, e.UserName, e.Password, e.UnreadablePassword, e.VatCases});
    }
    config.writeDatabases(databases);
}

std::string versionDisplayText(Decimal version)
{
    // Negative versions are shown as "-" too, not just the unread 0.
    if (version <= Decimal())
        return "-";
    return version.toShortString(Decimal::kDecimals);
}

} // namespace fiscora::server::registry
