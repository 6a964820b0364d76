/*
 * Keeps a log whose rows carry a check value over their own content, and tests that value again on
 * reading. The writer inserts a row, reads back the time the database gave it and stores the hash;
 * the readers rebuild the hash from the stored columns and flag a mismatch instead of dropping the
 * row. The readers leave locking to the caller and let errors through, while the writer takes the
 * store lock itself and reports failure as false.
 */
#include "client/store/event_log.h"

#include <algorithm>

#include "client/store/sqlite_db.h"
#include "common/crc32.h"

namespace fiscora::client::store {

std::string logCheckValue(std::string_view module,
                          std::string_view function,
                          std::string_view description,
                          UtcTime timestamp,
                          std::int64_t id)
{
    std::string text;
    // 48 covers the 24 characters of the time and at most 20 of the id, sign included.
    text.reserve(module.size() + function.size() + description.size() + 48);
    // Field order and time format are part of every stored hash; changing either makes existing
    // rows show as mismatching.
    text.append(module).append(function).append(description);
    text += formatIsoUtc(timestamp);
    text += std::to_string(id);
    return crc32Hex(text);
}

std::string logCheckValue(std::string_view module,
                          std::string_view function,
                          std::string_view description,
                          std::string_view storedTimestamp,
                          std::int64_t id)
{
    const auto timestamp = parseStoreTimestamp(storedTimestamp);
    if (!timestamp)
        return {};
    return logCheckValue(module, function, description, *timestamp, id);
}

namespace {

// The row of a statement that selects id, timestamp, module, function, description, hash.
LogEntry logEntryOf(const Statement& st)
{
    LogEntry entry;
    entry.id = st.int64(0);
    entry.timestamp = st.text(1);
    entry.module = st.text(2);
    entry.function = st.text(3);
    entry.description = st.text(4);
    entry.hash = st.text(5);
    const std::string expected =
        logCheckValue(entry.module, entry.function, entry.description, entry.timestamp, entry.id);
    // Without the empty test, a row with an unreadable time and an empty stored hash would count
    // as matching.
    entry.matches = !expected.empty() && expected == entry.hash;
    return entry;
}

} // namespace

std::int64_t newestLogId(Database& db)
{
    // max() over an empty table yields one NULL row, which coalesce turns into 0.
    auto st = db.prepare("select coalesce(max(id), 0) from log");
    return st.step() ? st.int64(0) : 0;
}

std::int64_t countLogEntries(Database& db, std::int64_t newestId)
{
    auto st = db.prepare("select count(*) from log where id <= :newest");
    st.bindInt(":newest", newestId);
    return st.step() ? st.int64(0) : 0;
}

std::vector<LogEntry>
readLogPageNewestFirst(Database& db, std::int64_t newestId, std::int64_t skip, std::int64_t count)
{
    // The id bound keeps pages steady while rows are being added: with newestId 100 and count 50,
    // skip 50 starts at row 50 if no ids are missing.
    auto st =
        db.prepare("select id, timestamp, module, function, description, hash from log where id <= :newest "
                   "order by id desc limit :count offset :skip");
    st.bindInt(":newest", newestId).bindInt(":count", count).bindInt(":skip", skip);
    std::vector<LogEntry> entries;
    entries.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    while (st.step())
        entries.push_back(logEntryOf(st));
    return entries;
}

std::vector<LogEntry> readLogEntries(Database& db, std::int64_t limit)
{
    // The inner query picks the newest rows, the outer one restores rising order: of ids 1 to 10,
    // limit 3 takes 10, 9, 8 and returns 8, 9, 10.
    auto st = limit > 0 ? db.prepare("select id, timestamp, module, function, description, hash from "
                                     "(select * from log order by id desc limit :limit) order by id")
                        : db.prepare("select id, timestamp, module, function, description, hash from log "
                                     "order by id");
    if (limit > 0)
        st.bindInt(":limit", limit);
    std::vector<LogEntry> entries;
    while (st.step())
        entries.push_back(logEntryOf(st));
    return entries;
}

} // namespace fiscora::client::store

// ---- writing -------------------------------------------------------------------------------

#include "client/store/tdm_main.h"

namespace fiscora::client::store {

bool TdmMain::WriteLog(std::string_view module, std::string_view function, std::string_view description)
{
    const auto guard = lock();
    if (!m_db.isOpen())
        return false;
    bool inserted = false;
    try {
        // Insert and hash update share one transaction because the id and time that enter the hash
        // exist only after the insert.
        Transaction tx(m_db);
        try {
            m_db.prepare("insert into log (module, function, description) values (:module, :function, "
                         ":description)")
                .bindText(":module", module)
                .bindText(":function", function)
                .bindText(":description", description)
                .execute();
            inserted = true;
            const std::int64_t id = m_db.lastInsertRowid();
            auto read = m_db.prepare("select timestamp from log where id = :id");
            read.bindInt(":id", id);
            if (!read.step())
                return false;
            const std::string hash = logCheckValue(module, function, description, read.text(0), id);
            read.reset();
            // Thrown after the insert, so the handler below still commits the row, without a hash.
            if (hash.empty())
                throw SqlError(-1, "Unreadable log time stamp");
            m_db.prepare("update log set hash = :hash where id = :id")
                .bindText(":hash", hash)
                .bindInt(":id", id)
                .execute();
            tx.commit();
            return true;
        } catch (const std::exception&) {
            // A row written without its check value stays, and shows as mismatching.
            if (inserted)
                tx.commit();
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace fiscora::client::store
