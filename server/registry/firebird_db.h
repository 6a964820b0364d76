#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/date_time.h"
#include "common/sql_parameter.h"
#include "server/registry/decimal.h"

/// The server's access to Firebird databases (the ERP databases and the registry database): a
/// small RAII layer over the Firebird 3 client library. Every connection uses the character set
/// WIN1250 and every transaction is read committed, record version, no wait. Text crosses this
/// layer as UTF-8; the Windows-1250 bytes of the database never leave it.
///
/// It is spelled like the client's SQLite layer (client/store/sqlite_db.h): `Database`,
/// `Statement`, parameters bound by name with their ':' (optional in both) or by
/// `ParameterNumber` (from 1 in both), result columns by name or by index from 0 in both. What
/// differs, by the nature of each engine:
/// - The transaction here starts on its first use (or `start()`) and again after each commit, so
///   one object serves a whole connection; the SQLite layer's `Transaction` begins in its
///   constructor and is one scope.
/// - A statement is made on a transaction (`Statement(transaction, sql)`); values are bound as
///   `Param` with one `bind`; rows are read from the `ResultSet` that `open()` returns, fields as
///   `Field` with their conversions.
/// - Parameter and column names ignore ASCII letter case.
/// - Errors are `DatabaseError` / `FirebirdError` carrying the server's message and code.
namespace fiscora::server::registry {

/// Anything the access layer reports: errors of the database server or client library, an unknown
/// column, a value that cannot be converted. what() is the text to show the user.
class DatabaseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// An error reported by Firebird. what() is the server's own message text (its lines joined by
/// "\n", continuation lines led by "-"), e.g. "Your user name and password are not defined. ...".
class FirebirdError : public DatabaseError
{
public:
    FirebirdError(std::string message, long gdsCode, std::string sqlState);

    /// The first Firebird error code of the status vector (isc_login = 335544472, ...), 0 if none.
    long gdsCode() const { return m_gdsCode; }

    /// The five-character SQLSTATE, empty when the library gives none.
    const std::string& sqlState() const { return m_sqlState; }

private:
    long m_gdsCode;
    std::string m_sqlState;
};

/// Where and as whom to connect. The connection string is server, ":", path; an empty server
/// opens the local database file on the embedded engine (this process opens the file itself).
/// A server may carry a port as "host/port".
struct ConnectionParams
{
    std::string server;
    std::string path;
    std::string userName;
    std::string password;

    std::string connectionString() const { return server + ":" + path; }

    /// Splits "server:path". A text beginning with ":" has an empty server; a text beginning with
    /// "/" (or holding no ":") is a local path; otherwise the server is the part before the first
    /// ":".
    static ConnectionParams
    fromConnectionString(std::string_view text, std::string userName, std::string password);
};

/// A calendar date without time of day.
using Date = std::chrono::sys_days;

/// A value bound to a statement parameter. Text is UTF-8 and is sent as Windows-1250; `Bytes`
/// are sent unchanged (binary columns and blobs). Time stamps are calendar values (no time zone):
/// the UtcTime's UTC fields are what the database stores.
class Param
{
public:
    struct Bytes
    {
        std::string data;
    };

    using Value =
        std::variant<std::monostate, std::int64_t, Decimal, double, std::string, Bytes, Date, UtcTime, bool>;

    Param() = default;

    Param(std::nullptr_t) {}

    Param(int value)
        : m_value(std::int64_t{value})
    {}

    Param(long value)
        : m_value(std::int64_t{value})
    {}

    Param(long long value)
        : m_value(std::int64_t{value})
    {}

    Param(Decimal value)
        : m_value(value)
    {}

    Param(double value)
        : m_value(value)
    {}

    Param(const char* text)
        : m_value(std::string(text))
    {}

    Param(std::string_view text)
        : m_value(std::string(text))
    {}

    Param(std::string text)
        : m_value(std::move(text))
    {}

    Param(Date date)
        : m_value(date)
    {}

    Param(UtcTime time)
        : m_value(time)
    {}

    Param(bool value)
        : m_value(value)
    {}

    static Param bytes(std::string data) { return Param(Value(Bytes{std::move(data)})); }

    const Value& value() const { return m_value; }

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }

private:
    explicit Param(Value value)
        : m_value(std::move(value))
    {}

    Value m_value;
};

class Transaction;
class Statement;
class ResultSet;

namespace detail {
struct AttachmentState;
struct TransactionState;
struct StatementState;
struct RowData;
} // namespace detail

/// One attachment to a database. Not copyable; movable. Destroying it rolls back the transactions
/// still active on it and detaches.
class Database
{
public:
    Database();
    ~Database();
    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    /// Attaches with "user_name", "password" and "lc_ctype" WIN1250 (no prompt ever). Throws
    /// FirebirdError with the server's text (login rejected, file not found, nothing listening).
    void connect(const ConnectionParams& params);

    /// Creates a new database (default character set WIN1250, SQL dialect 3) and stays attached
    /// to it. Used by tools and tests.
    void create(const ConnectionParams& params);

    /// Rolls back the transactions still active on this attachment, then detaches. Does nothing
    /// when not connected; errors of the detach are ignored (the attachment is gone either way).
    void disconnect() noexcept;

    bool connected() const;

    /// The parameters of the current or last connection.
    const ConnectionParams& params() const;

private:
    friend class Transaction;
    std::shared_ptr<detail::AttachmentState> m_state;
};

/// A transaction on one attachment with the parameters read_committed, rec_version, nowait (and
/// read-write). It starts by itself on first use. Destroying an active transaction rolls it back.
class Transaction
{
public:
    explicit Transaction(Database& database);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void start();
    bool active() const;
    void commit();
    /// Rolls back when active; never throws (a failed rollback leaves the transaction ended).
    void rollback() noexcept;

private:
    friend class Statement;
    std::shared_ptr<detail::TransactionState> m_state;
};

/// A read-only view of one column value of the current row. A row that is absent (before the
/// first fetch, after the last, or an empty result) reads every column as null. The conversions
/// follow the usual rules of data-access components: null reads as empty text, zero, day zero
/// (1899-12-30) or false; text is converted to a number only when it is one, otherwise a
/// DatabaseError ("conversion error ...") is thrown.
class Field
{
public:
    bool isNull() const;
    /// UTF-8 text. Numbers in plain decimal notation (no trailing zeros), dates as yyyy-mm-dd,
    /// time stamps as yyyy-mm-dd hh:nn:ss.zzz, text blobs in full, binary columns unchanged.
    std::string asText() const;
    std::int64_t asInteger() const;
    Decimal asDecimal() const;
    double asDouble() const;
    /// Date or time stamp as stored (no time-zone conversion), day zero when null.
    UtcTime asDateTime() const;
    bool asBoolean() const;

    const std::string& name() const;

private:
    friend class ResultSet;
    friend class Row;
    Field(std::shared_ptr<const detail::RowData> row, std::size_t index);

    std::shared_ptr<const detail::RowData> m_row;
    std::size_t m_index;
};

/// The output values of an executed statement (EXECUTE PROCEDURE with return values); empty for
/// a statement without outputs.
class Row
{
public:
    bool hasColumn(std::string_view name) const;
    /// Throws DatabaseError when the statement has no column of that name (ASCII case ignored).
    Field operator[](std::string_view name) const;
    Field at(std::size_t index) const;
    std::size_t columnCount() const;

private:
    friend class Statement;
    explicit Row(std::shared_ptr<const detail::RowData> data);
    std::shared_ptr<const detail::RowData> m_data;
};

/// A forward-only cursor over the rows of a select statement or selectable procedure. Closing it
/// (or destroying it) frees the cursor on the server.
class ResultSet
{
public:
    ResultSet(ResultSet&&) noexcept;
    ResultSet& operator=(ResultSet&&) noexcept;
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;
    ~ResultSet();

    /// Fetches the next row; false (and no current row) at the end.
    bool next();
    bool hasRow() const;

    bool hasColumn(std::string_view name) const;
    /// Throws DatabaseError when the statement has no column of that name (ASCII case ignored).
    Field operator[](std::string_view name) const;
    Field at(std::size_t index) const;
    std::size_t columnCount() const;
    const std::string& columnName(std::size_t index) const;

    void close() noexcept;
    bool isOpen() const;

private:
    friend class Statement;
    friend struct detail::StatementState;
    struct Impl;
    explicit ResultSet(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

/// A prepared statement. Parameters are written "?" (bound by ParameterNumber, from 1) or ":name"
/// (bound by name, ASCII case ignored; every place of the name gets the value); values are always sent
/// bound, never pasted into the SQL text. The statement stays prepared across the commits of its
/// transaction and may be executed again with new values.
class Statement
{
public:
    Statement(Transaction& transaction, std::string_view sql);
    ~Statement();
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    std::size_t parameterCount() const;
    Statement& bind(ParameterNumber number, Param value);
    Statement& bind(std::string_view name, Param value);
    // A bare number would be read as a name (0) or refused; positions are ParameterNumber.
    Statement& bind(int, Param) = delete;
    /// Sets every parameter back to null.
    void clearBindings();

    /// Opens a forward-only cursor (the transaction starts when it is not active). Opening again
    /// closes the cursor opened before.
    ResultSet open();

    /// Executes a statement that returns no cursor (DML, DDL, EXECUTE PROCEDURE); returns the
    /// output values of EXECUTE PROCEDURE. Throws FirebirdError on failure.
    Row execute();

    /// Rows changed by the last execute().
    std::uint64_t affectedRows() const;

private:
    std::shared_ptr<detail::StatementState> m_state;
};

} // namespace fiscora::server::registry
