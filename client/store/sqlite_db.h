#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/sql_parameter.h"

// The client's SQLite store layer. It is spelled like the server's Firebird layer
// (server/registry/firebird_db.h): `Database`, `Statement`, `Transaction`; parameters bound by
// name with their ':' (optional in both) or by `ParameterNumber` (from 1 in both); result columns
// by name or by index from 0 in both. What differs, by the nature of each engine:
// - `Transaction` here begins (BEGIN IMMEDIATE) in its constructor and ends with `commit()` or its
//   destructor (rollback); one opened inside another is a savepoint. The Firebird layer's
//   transaction starts on its first use and again after each commit.
// - Statements come from `Database::prepare` (cached per connection); values are bound with typed
//   calls (`bindText`, `bindInt`, ...); rows are read from the statement itself after `step()`.
// - Parameter names are matched as written (after the ':'); Firebird ignores their letter case.
// - Errors are `SqlError` carrying SQLite's result code.
namespace fiscora::client::store {

/// A failure reported by SQLite (or a misuse of the wrapper). `what()` is SQLite's own text.
class SqlError : public std::runtime_error
{
public:
    SqlError(int code, const std::string& message)
        : std::runtime_error(message)
        , m_code(code)
    {}

    /// The SQLite result code (extended), or -1 for a misuse detected by the wrapper.
    int code() const { return m_code; }

private:
    int m_code;
};

namespace detail {
struct Connection;
struct CachedStatement;
} // namespace detail

class Statement;

/// One SQLite connection. Opening sets the store's durability settings: write-ahead log with
/// synchronous=FULL, so that every committed transaction is on disk before COMMIT returns.
/// Every statement takes its values through bound parameters; the SQL text itself is always a
/// constant of the program. Not thread-safe by itself: callers hold the store lock.
/// Statements keep the connection's state alive, so a Statement that outlives `close()` fails
/// cleanly instead of touching freed memory.
class Database
{
public:
    Database();
    ~Database();
    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    /// Opens (creating when absent) the file and applies the connection settings. Throws SqlError;
    /// on failure the object stays closed and the file is not written.
    void open(const std::filesystem::path& file);

    /// Opens an existing file for reading only: nothing is created, changed or written. Throws
    /// SqlError (also when the file does not exist).
    void openReadOnly(const std::filesystem::path& file);

    /// Finalises every cached statement, rolls back an open transaction and disconnects.
    void close() noexcept;

    bool isOpen() const;

    /// The file of the open (or last opened) connection.
    const std::filesystem::path& file() const { return m_file; }

    /// Runs one or more statements without parameters (schema scripts, pragmas).
    void exec(std::string_view sql);

    /// A prepared statement; a statement text used before comes from the connection's cache.
    Statement prepare(std::string_view sql);

    std::int64_t lastInsertRowid() const;

    /// Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;

    /// True while an explicit transaction is open.
    bool inTransaction() const;

    /// True while this process holds a lock on the store file, as SQLite takes one for as long as
    /// a write-ahead-log connection is open. POSIX record locks belong to the process, not to the
    /// descriptor: closing any other descriptor of the same file anywhere in the process drops
    /// them, and the next program to close its connection then checkpoints and deletes the
    /// write-ahead log under this one. Read from /proc/locks; true for a connection that is not
    /// open for writing.
    bool holdsFileLock() const;

    /// How often `begin` found the lock gone and connected again.
    std::uint64_t lockRecoveries() const { return m_lockRecoveries; }

    /// BEGIN IMMEDIATE: takes the write lock at once, so it never deadlocks later. Before it, a
    /// read-write connection checks that the process still holds its lock on the file (see
    /// `holdsFileLock`) and connects again when it does not, so that nothing is written into a
    /// log file that another program has meanwhile taken for unused and deleted.
    void begin();
    void commit();   // COMMIT
    void rollback(); // ROLLBACK (no-op when no transaction is open)

private:
    friend class Statement;
    friend class Transaction;
    void reconnectWhenLockLost();

    std::shared_ptr<detail::Connection> m_connection;
    std::filesystem::path m_file;
    bool m_writable = false;
    std::uint64_t m_lockRecoveries = 0;
};

/// A prepared statement. Parameters are named (":id"; a name without its ':' gets it) or given by
/// ParameterNumber (from 1); columns are numbered from 0 or named as in the result. Column getters read the
/// current row after `step()` returned true. On destruction the statement is reset and goes
/// back to the connection's cache.
class Statement
{
public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& bindText(ParameterNumber number, std::string_view value);
    Statement& bindText(std::string_view name, std::string_view value);
    Statement& bindInt(ParameterNumber number, std::int64_t value);
    Statement& bindInt(std::string_view name, std::int64_t value);
    Statement& bindNull(ParameterNumber number);
    Statement& bindNull(std::string_view name);
    /// NULL when the optional is empty.
    Statement& bindOptionalText(ParameterNumber number, const std::optional<std::string>& value);
    Statement& bindOptionalText(std::string_view name, const std::optional<std::string>& value);
    // A bare number would be read as a name (0) or refused; positions are ParameterNumber.
    Statement& bindText(int, std::string_view) = delete;
    Statement& bindInt(int, std::int64_t) = delete;
    Statement& bindNull(int) = delete;
    Statement& bindOptionalText(int, const std::optional<std::string>&) = delete;

    /// Advances to the next row: true when a row is available, false when the statement is done.
    bool step();

    /// Steps until done (for statements without result rows); returns `changes()` of the connection.
    std::int64_t execute();

    /// Back to the start, bindings cleared, ready to run again.
    void reset();

    int columnCount() const;
    std::string columnName(int index) const;
    /// The index of a result column (ASCII case ignored); throws SqlError when there is none.
    int columnIndex(std::string_view name) const;
    bool hasColumn(std::string_view name) const;

    bool isNull(int index) const;
    bool isNull(std::string_view name) const;
    /// Text of a column; NULL reads as empty text.
    std::string text(int index) const;
    std::string text(std::string_view name) const;
    /// Integer of a column; NULL reads as 0.
    std::int64_t int64(int index) const;
    std::int64_t int64(std::string_view name) const;
    std::optional<std::string> optionalText(int index) const;
    std::optional<std::string> optionalText(std::string_view name) const;
    std::optional<std::int64_t> optionalInt64(int index) const;
    std::optional<std::int64_t> optionalInt64(std::string_view name) const;

    /// The SQL text the statement was prepared from.
    std::string sql() const;

private:
    friend class Database;
    Statement(std::shared_ptr<detail::Connection> connection, std::unique_ptr<detail::CachedStatement> stmt);
    int parameterIndex(std::string_view name) const;
    void checkRow(int index) const;
    void release() noexcept;

    std::shared_ptr<detail::Connection> m_connection;
    std::unique_ptr<detail::CachedStatement> m_stmt;
    bool m_hasRow = false;
};

/// One store operation's transaction. The outermost one is BEGIN IMMEDIATE ... COMMIT; one opened
/// while another is active becomes a savepoint inside it, so that an operation may call another.
/// Destroyed without `commit()`, it rolls back (to its savepoint when nested).
class Transaction
{
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();
    void rollback() noexcept;

    bool nested() const { return !m_savepoint.empty(); }

private:
    Database& m_db;
    std::string m_savepoint;
    bool m_done = false;
};

} // namespace fiscora::client::store
