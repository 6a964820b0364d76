/*
 * Wraps the SQLite C API as a connection, its statements and its transactions, and reports
 * failures as SqlError. A Database and the statements prepared on it share one Connection, so a
 * statement can notice that its connection was closed. Preparing takes a compiled statement out of
 * the connection's cache and releasing the Statement puts it back, so two users never share one. A
 * transaction starts through begin, which first checks the process's lock on the file and may
 * replace the connection; Transaction uses a savepoint instead when one is already open.
 */
#include "client/store/sqlite_db.h"

#include <fstream>
#include <sstream>
#include <unordered_map>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text_codec.h"

namespace fiscora::client::store {
namespace detail {

// The state of one connection, shared with the statements prepared on it so that a statement
// outliving a close or a reconnect finds the connection marked closed instead of freed.
struct Connection
{
    // Null means closed, and this is what surviving statements test. SQLite can hand out a handle
    // even when opening fails; the destructor then frees it.
    sqlite3* db = nullptr;
    // Holds idle statements only. It is a multimap because two live statements may have the same
    // text, and both come back here.
    std::unordered_multimap<std::string, sqlite3_stmt*> cache;
    // Numbers the savepoints of this connection so that nested ones get different names.
    unsigned savepointCounter = 0;

    ~Connection() { close(); }

    bool open() const { return db != nullptr; }

    void close() noexcept
    {
        if (db == nullptr)
            return;
        for (auto& [sql, stmt] : cache)
            sqlite3_finalize(stmt);
        cache.clear();
        // Autocommit is off while an explicit transaction is open. The result of the rollback is
        // ignored because closing must not throw.
        if (sqlite3_get_autocommit(db) == 0)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        // close_v2 waits for statements still held by Statement objects; they finalise theirs.
        sqlite3_close_v2(db);
        db = nullptr;
    }
};

// Owns no clean-up of its own: whoever holds it must finalise the handle or return it to the
// cache. The text serves as the cache key and in error messages.
struct CachedStatement
{
    sqlite3_stmt* stmt = nullptr;
    std::string sql;
};

} // namespace detail

namespace {

// Counts idle statements, not those in use; one released while 64 are waiting is finalised.
constexpr std::size_t kStatementCacheLimit = 64;
// SQLite keeps retrying a locked database for up to 10 seconds before it reports it as busy.
constexpr int kBusyTimeoutMs = 10000;
// SQLite's own result codes are not negative, so -1 cannot be mistaken for one.
constexpr int kMisuse = -1;

[[noreturn]] void throwError(sqlite3* db, int code)
{
    // The text and code describe the latest failure on the connection, so this has to run before
    // another call on it replaces them.
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw SqlError(db != nullptr ? sqlite3_extended_errcode(db) : code, message);
}

// Suits calls that succeed with SQLITE_OK. Stepping succeeds with SQLITE_ROW or SQLITE_DONE and is
// tested separately.
void check(sqlite3* db, int code)
{
    if (code != SQLITE_OK)
        throwError(db, code);
}

[[noreturn]] void throwMisuse(const std::string& message)
{
    throw SqlError(kMisuse, message);
}

// The one gate to the raw connection. It refuses a missing connection as well as one that was
// closed while a statement still shared it.
sqlite3* requireOpen(const std::shared_ptr<detail::Connection>& connection)
{
    if (!connection || !connection->open())
        throwMisuse("The database is not connected");
    return connection->db;
}

void execOn(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // Copied first, because the message buffer belongs to SQLite and is freed before the
        // throw.
        const std::string text = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw SqlError(sqlite3_extended_errcode(db), text);
    }
}

// A single-value pragma query (for instance the journal mode that SQLite actually took).
std::string pragmaValue(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    // When this throws, SQLite has left stmt null, so there is nothing to finalise.
    check(db, sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr));
    std::string value;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        // The text belongs to the statement and must be copied before it is finalised. NULL, like
        // a query without rows, gives an empty string.
        if (const auto* text = sqlite3_column_text(stmt, 0))
            value = reinterpret_cast<const char*>(text);
    }
    // Finalised before the error test, so that a failed step does not leak the statement.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throwError(db, rc);
    return value;
}

// Whether /proc/locks lists a POSIX record lock of this process on the inode. A line reads
// "ID: POSIX ADVISORY READ PID MAJOR:MINOR:INODE START END"; a waiting request has "->" after
// the id. The device is not compared: on layered file systems the lock sits on the inode of the
// layer below, whose device differs from what stat() reports, while the inode number is the same.
bool processLocksInode(ino_t inode)
{
    std::ifstream locks("/proc/locks");
    if (!locks)
        return true; // nothing to look at: assume the lock is held rather than reconnect blindly
    const std::string pid = std::to_string(getpid());
    // The colon stops a partial match: inode 45 must not match a line ending in ":145".
    const std::string inodeSuffix = ":" + std::to_string(inode);
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, advisory, mode, owner, where;
        // For "1: POSIX ADVISORY WRITE 812 08:01:4711 0 EOF", owner becomes "812" and where
        // "08:01:4711".
        fields >> id >> kind;
        if (kind == "->")
            continue;
        fields >> advisory >> mode >> owner >> where;
        // The size test comes first because the subtraction in compare would wrap round for a
        // shorter field.
        if (kind == "POSIX" && owner == pid && where.size() > inodeSuffix.size()
            && where.compare(where.size() - inodeSuffix.size(), inodeSuffix.size(), inodeSuffix) == 0)
            return true;
    }
    return false;
}

} // namespace

// ---- Database ------------------------------------------------------------------------------

Database::Database() = default;

Database::~Database()
{
    close();
}

Database::Database(Database&&) noexcept = default;

Database& Database::operator=(Database&& other) noexcept
{
    if (this != &other) {
        // Ends this object's own transaction and drops its idle statements before the other
        // connection takes its place.
        close();
        m_connection = std::move(other.m_connection);
        m_file = std::move(other.m_file);
        m_writable = other.m_writable;
        m_lockRecoveries = other.m_lockRecoveries;
    }
    return *this;
}

void Database::openReadOnly(const std::filesystem::path& file)
{
    close();
    m_file = file;
    // Kept local until every step has succeeded: an exception destroys it and leaves the object
    // closed.
    auto connection = std::make_shared<detail::Connection>();
    const int rc =
        sqlite3_open_v2(file.c_str(), &connection->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message =
            connection->db != nullptr ? sqlite3_errmsg(connection->db) : sqlite3_errstr(rc);
        throw SqlError(rc, message);
    }
    sqlite3_extended_result_codes(connection->db, 1);
    sqlite3_busy_timeout(connection->db, kBusyTimeoutMs);
    // SQLite reads the file lazily, so opening alone does not show whether it is a database. This
    // query makes a file that is none fail here.
    pragmaValue(connection->db, "SELECT count(*) FROM sqlite_master");
    m_connection = std::move(connection);
}

void Database::open(const std::filesystem::path& file)
{
    close();
    m_file = file;
    auto connection = std::make_shared<detail::Connection>();
    // FULLMUTEX makes SQLite serialise calls on the handle; it does not keep a sequence of calls
    // together, which is the store lock's task.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(file.c_str(), &connection->db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message =
            connection->db != nullptr ? sqlite3_errmsg(connection->db) : sqlite3_errstr(rc);
        throw SqlError(rc, message);
    }
    sqlite3* db = connection->db;
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Read the schema before anything writes: a damaged or foreign file fails here and stays
    // exactly as it was.
    pragmaValue(db, "SELECT count(*) FROM sqlite_master");
    // Write-ahead log with a sync of the log at every commit: a committed transaction survives a
    // power cut, readers (the web service, fiscoractl) never block the writer.
    if (asciiLower(pragmaValue(db, "PRAGMA journal_mode=WAL")) != "wal")
        throwMisuse("The store cannot use write-ahead logging");
    // With a write-ahead log, the lower level NORMAL could lose the latest commits in a power cut.
    execOn(db, "PRAGMA synchronous=FULL");
    m_connection = std::move(connection);
    // Set last, since it turns on the lock check in holdsFileLock.
    m_writable = true;
}

void Database::close() noexcept
{
    m_writable = false;
    if (m_connection) {
        m_connection->close();
        // Drops only this object's share. A live Statement keeps the closed Connection until it is
        // released itself.
        m_connection.reset();
    }
}

bool Database::isOpen() const
{
    return m_connection && m_connection->open();
}

void Database::exec(std::string_view sql)
{
    // The copy supplies the terminating zero that sqlite3_exec needs and a string_view does not
    // promise.
    execOn(requireOpen(m_connection), std::string(sql).c_str());
}

Statement Database::prepare(std::string_view sql)
{
    sqlite3* db = requireOpen(m_connection);
    auto cached = std::make_unique<detail::CachedStatement>();
    cached->sql = std::string(sql);
    // A hit leaves the cache while it is in use. Preparing the same text again meanwhile finds no
    // entry, unless another copy is idle, and compiles a new one.
    if (auto it = m_connection->cache.find(cached->sql); it != m_connection->cache.end()) {
        cached->stmt = it->second;
        m_connection->cache.erase(it);
        return Statement(m_connection, std::move(cached));
    }
    const char* tail = nullptr;
    check(db,
          sqlite3_prepare_v3(db,
                             cached->sql.c_str(),
                             static_cast<int>(cached->sql.size()),
                             SQLITE_PREPARE_PERSISTENT,
                             &cached->stmt,
                             &tail));
    // Text with nothing but blanks or comments compiles without an error but yields no statement.
    if (cached->stmt == nullptr)
        throwMisuse("Empty statement: " + cached->sql);
    // The tail is what follows the first statement: "SELECT 1; SELECT 2" leaves " SELECT 2" and is
    // refused, while a single spare semicolon is accepted.
    if (tail != nullptr && !trimBlanks(tail).empty() && trimBlanks(tail) != ";") {
        // No Statement owns the handle yet, so it must be finalised by hand before the throw.
        sqlite3_finalize(cached->stmt);
        throwMisuse("One statement per prepare: " + cached->sql);
    }
    return Statement(m_connection, std::move(cached));
}

std::int64_t Database::lastInsertRowid() const
{
    return sqlite3_last_insert_rowid(requireOpen(m_connection));
}

std::int64_t Database::changes() const
{
    return sqlite3_changes64(requireOpen(m_connection));
}

bool Database::inTransaction() const
{
    // SQLite also turns autocommit back on when an error makes it roll back by itself, so this can
    // become false without a call to rollback.
    return isOpen() && sqlite3_get_autocommit(m_connection->db) == 0;
}

bool Database::holdsFileLock() const
{
    // A closed or read-only connection answers true, which keeps reconnectWhenLockLost from
    // reopening it for writing.
    if (!m_writable || !isOpen())
        return true;

    struct stat info
    {};

    if (::stat(m_file.c_str(), &info) != 0)
        return false; // the file is gone: whatever this connection writes is lost
    return processLocksInode(info.st_ino);
}

void Database::reconnectWhenLockLost()
{
    if (holdsFileLock())
        return;
    // Closing lets SQLite checkpoint and remove its log when no other program uses the store; a
    // fresh connection takes its locks again and finds the log another program left, if any.
    const std::filesystem::path file = m_file;
    // Replaces the Connection and its cache. Statements prepared earlier still refer to the closed
    // one and throw when used, so prepare them after begin. If opening fails, the database stays
    // closed and the recovery is not counted.
    open(file);
    ++m_lockRecoveries;
}

void Database::begin()
{
    requireOpen(m_connection);
    reconnectWhenLockLost();
    // The handle is fetched again because the check above may have replaced the connection; one
    // kept from before it could already be closed.
    execOn(requireOpen(m_connection), "BEGIN IMMEDIATE");
}

void Database::commit()
{
    execOn(requireOpen(m_connection), "COMMIT");
}

void Database::rollback()
{
    // Makes a repeated rollback harmless, also after SQLite has already ended the transaction.
    if (inTransaction())
        execOn(m_connection->db, "ROLLBACK");
}

// ---- Statement -----------------------------------------------------------------------------

Statement::Statement(std::shared_ptr<detail::Connection> connection,
                     std::unique_ptr<detail::CachedStatement> stmt)
    : m_connection(std::move(connection))
    , m_stmt(std::move(stmt))
{}

// The source is left without connection and statement, so its destructor does nothing and further
// use of it throws.
Statement::Statement(Statement&& other) noexcept
    : m_connection(std::move(other.m_connection))
    , m_stmt(std::move(other.m_stmt))
    , m_hasRow(other.m_hasRow)
{}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        // The statement held so far goes back to its cache first; otherwise its handle would be
        // lost.
        release();
        m_connection = std::move(other.m_connection);
        m_stmt = std::move(other.m_stmt);
        m_hasRow = other.m_hasRow;
    }
    return *this;
}

Statement::~Statement()
{
    release();
}

void Statement::release() noexcept
{
    if (!m_stmt)
        return;
    sqlite3_stmt* stmt = m_stmt->stmt;
    // After a close the cache is no longer served, so the handle is finalised instead, which lets
    // SQLite finish the deferred close.
    if (m_connection && m_connection->open() && m_connection->cache.size() < kStatementCacheLimit) {
        // Resetting ends a read still in progress, which could otherwise hold back checkpoints.
        // Clearing the bindings keeps old values from reaching the next user of the same text.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        // Adding to the cache can run out of memory, and this method must not throw; the statement
        // is then given up.
        try {
            m_connection->cache.emplace(std::move(m_stmt->sql), stmt);
        } catch (...) {
            sqlite3_finalize(stmt);
        }
    } else {
        sqlite3_finalize(stmt);
    }
    m_stmt.reset();
    m_connection.reset();
    m_hasRow = false;
}

namespace {

// The check in front of each use of the raw statement. Column getters reach it through checkRow
// and may then use m_stmt directly.
sqlite3_stmt* handle(const std::shared_ptr<detail::Connection>& connection,
                     const std::unique_ptr<detail::CachedStatement>& stmt)
{
    requireOpen(connection);
    if (!stmt)
        throwMisuse("Statement used after it was moved");
    return stmt->stmt;
}

} // namespace

int Statement::parameterIndex(std::string_view name) const
{
    // SQLite numbers parameters from 1 and answers 0 for an unknown name, so a misspelt name
    // throws instead of leaving a NULL unnoticed.
    const int index = sqlite3_bind_parameter_index(handle(m_connection, m_stmt), parameterName(name).c_str());
    if (index == 0)
        throwMisuse("No parameter " + std::string(name) + " in: " + m_stmt->sql);
    return index;
}

Statement& Statement::bindText(ParameterNumber number, std::string_view value)
{
    const int index = number.value;
    sqlite3_stmt* stmt = handle(m_connection, m_stmt);
    // An empty view may have no data pointer; SQLite needs one to store '' rather than NULL.
    const char* data = value.data() != nullptr ? value.data() : "";
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before step.
    check(m_connection->db,
          sqlite3_bind_text64(stmt, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bindText(std::string_view name, std::string_view value)
{
    return bindText(ParameterNumber{parameterIndex(name)}, value);
}

Statement& Statement::bindInt(ParameterNumber number, std::int64_t value)
{
    const int index = number.value;
    // The arguments may be evaluated in either order, so the connection is tested before it is
    // dereferenced; for a moved-from statement, handle then throws.
    check(m_connection ? m_connection->db : nullptr,
          sqlite3_bind_int64(handle(m_connection, m_stmt), index, value));
    return *this;
}

Statement& Statement::bindInt(std::string_view name, std::int64_t value)
{
    return bindInt(ParameterNumber{parameterIndex(name)}, value);
}

Statement& Statement::bindNull(ParameterNumber number)
{
    const int index = number.value;
    check(m_connection ? m_connection->db : nullptr, sqlite3_bind_null(handle(m_connection, m_stmt), index));
    return *this;
}

Statement& Statement::bindNull(std::string_view name)
{
    return bindNull(ParameterNumber{parameterIndex(name)});
}

Statement& Statement::bindOptionalText(ParameterNumber number, const std::optional<std::string>& value)
{
    // An absent value binds NULL, while a present but empty string binds ''.
    return value ? bindText(number, *value) : bindNull(number);
}

Statement& Statement::bindOptionalText(std::string_view name, const std::optional<std::string>& value)
{
    return bindOptionalText(ParameterNumber{parameterIndex(name)}, value);
}

bool Statement::step()
{
    sqlite3_stmt* stmt = handle(m_connection, m_stmt);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        // The getters rely on this flag: it is true from a returned row until the next step that
        // gives none, or until a reset.
        m_hasRow = true;
        return true;
    }
    m_hasRow = false;
    if (rc == SQLITE_DONE)
        return false;
    // The statement's own error text; reset so that it can run again.
    const std::string message = sqlite3_errmsg(m_connection->db);
    // Text and code are both taken before the reset, a further SQLite call that may change the
    // connection's error state.
    const int code = sqlite3_extended_errcode(m_connection->db);
    sqlite3_reset(stmt);
    throw SqlError(code, message);
}

std::int64_t Statement::execute()
{
    while (step()) {
    }
    // The count belongs to the connection's latest INSERT, UPDATE or DELETE. After another kind of
    // statement it is still that of the earlier one.
    return sqlite3_changes64(m_connection->db);
}

void Statement::reset()
{
    sqlite3_stmt* stmt = handle(m_connection, m_stmt);
    sqlite3_reset(stmt);
    // sqlite3_reset keeps bound values, so they are cleared separately; a parameter not bound
    // again is then NULL.
    sqlite3_clear_bindings(stmt);
    m_hasRow = false;
}

int Statement::columnCount() const
{
    return sqlite3_column_count(handle(m_connection, m_stmt));
}

std::string Statement::columnName(int index) const
{
    const char* name = sqlite3_column_name(handle(m_connection, m_stmt), index);
    return name != nullptr ? name : "";
}

bool Statement::hasColumn(std::string_view name) const
{
    const int count = columnCount();
    for (int i = 0; i < count; ++i) {
        if (equalsIgnoreAsciiCase(columnName(i), name))
            return true;
    }
    return false;
}

// The first match wins: when a join returns two columns called "id", the name gives the left one
// and the other needs its index. The names are scanned on each call.
int Statement::columnIndex(std::string_view name) const
{
    const int count = columnCount();
    for (int i = 0; i < count; ++i) {
        if (equalsIgnoreAsciiCase(columnName(i), name))
            return i;
    }
    throwMisuse("No column " + std::string(name) + " in: " + m_stmt->sql);
}

void Statement::checkRow(int index) const
{
    sqlite3_stmt* stmt = handle(m_connection, m_stmt);
    // SQLite leaves reading without a current row or outside the columns undefined, so both are
    // refused here. With three columns, 0 to 2 are valid.
    if (!m_hasRow)
        throwMisuse("No current row in: " + m_stmt->sql);
    if (index < 0 || index >= sqlite3_column_count(stmt))
        throwMisuse("Column " + std::to_string(index) + " out of range in: " + m_stmt->sql);
}

bool Statement::isNull(int index) const
{
    checkRow(index);
    return sqlite3_column_type(m_stmt->stmt, index) == SQLITE_NULL;
}

bool Statement::isNull(std::string_view name) const
{
    return isNull(columnIndex(name));
}

std::string Statement::text(int index) const
{
    checkRow(index);
    // The text is fetched before its size, because fetching may convert the value to UTF-8 and
    // change its length. Using the size keeps zero bytes inside the text.
    const auto* data = sqlite3_column_text(m_stmt->stmt, index);
    if (data == nullptr)
        return {};
    const int size = sqlite3_column_bytes(m_stmt->stmt, index);
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::string Statement::text(std::string_view name) const
{
    return text(columnIndex(name));
}

std::int64_t Statement::int64(int index) const
{
    checkRow(index);
    // SQLite converts other types: the text "12abc" reads as 12 and "abc" as 0.
    return sqlite3_column_int64(m_stmt->stmt, index);
}

std::int64_t Statement::int64(std::string_view name) const
{
    return int64(columnIndex(name));
}

std::optional<std::string> Statement::optionalText(int index) const
{
    // The type is tested before the value is read, since a conversion by the read would make the
    // reported type unreliable.
    if (isNull(index))
        return std::nullopt;
    return text(index);
}

std::optional<std::string> Statement::optionalText(std::string_view name) const
{
    return optionalText(columnIndex(name));
}

std::optional<std::int64_t> Statement::optionalInt64(int index) const
{
    if (isNull(index))
        return std::nullopt;
    return int64(index);
}

std::optional<std::int64_t> Statement::optionalInt64(std::string_view name) const
{
    return optionalInt64(columnIndex(name));
}

std::string Statement::sql() const
{
    return m_stmt ? m_stmt->sql : std::string();
}

// ---- Transaction ---------------------------------------------------------------------------

Transaction::Transaction(Database& db)
    : m_db(db)
{
    // An inner transaction skips begin, and with it the reconnect, which would close the
    // connection under the outer one. Inner transactions must end before the outer one.
    if (db.inTransaction()) {
        m_savepoint = "fiscora_sp" + std::to_string(++db.m_connection->savepointCounter);
        db.exec("SAVEPOINT " + m_savepoint);
    } else {
        db.begin();
    }
}

Transaction::~Transaction()
{
    rollback();
}

void Transaction::commit()
{
    if (m_done)
        throwMisuse("Transaction already finished");
    // Releasing a savepoint merely merges its changes into the enclosing transaction; they reach
    // the disk for good when the outermost one commits.
    if (nested())
        m_db.exec("RELEASE " + m_savepoint);
    else
        m_db.commit();
    // Set after success only, so that the destructor still rolls back when COMMIT throws.
    m_done = true;
}

void Transaction::rollback() noexcept
{
    if (m_done)
        return;
    // Set before the attempt, so that the destructor does not try again after an explicit
    // rollback.
    m_done = true;
    try {
        // Closing the connection has already rolled the transaction back.
        if (!m_db.isOpen())
            return;
        // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then removes it,
        // and the outer transaction goes on.
        if (nested())
            m_db.exec("ROLLBACK TO " + m_savepoint + "; RELEASE " + m_savepoint);
        else
            m_db.rollback();
    } catch (...) {
        // Nothing more can be done; a failed rollback leaves SQLite's own recovery to the next
        // statement.
    }
}

} // namespace fiscora::client::store
