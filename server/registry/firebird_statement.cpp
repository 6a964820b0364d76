/*
 * Runs SQL statements with parameters and hands out their rows. The Statement constructor prepares
 * the SQL and reads the layouts of its input and output messages; bind() only stores values, and
 * open() or execute() turns them into one input message through prepareInput(). A Statement shares
 * its StatementState with the result sets it opens, so a cursor can outlive the Statement object.
 * The state tracks one open cursor at a time, and running the statement again closes the previous
 * one. Fetched rows live in a shared RowData whose buffer each next() overwrites.
 */
#include <algorithm>

#include "common/text_codec.h"
#include "server/registry/firebird_db.h"
#include "server/registry/firebird_handles.h"
#include "server/registry/firebird_rows.h"
#include "server/registry/firebird_values.h"
#include "server/registry/sql_parameters.h"

namespace fiscora::server::registry {

using detail::guarded;
using detail::master;
using detail::MetadataPtr;
using detail::ParsedSql;
using detail::parseParameters;
using detail::ReleaseDeleter;
using Firebird::CheckStatusWrapper;
using Firebird::IAttachment;
using Firebird::IMessageMetadata;
using Firebird::IResultSet;
using Firebird::IStatement;
using Firebird::IStatus;
using Firebird::ITransaction;
using Firebird::ThrowStatusWrapper;

namespace detail {

// The longest text parameter sent as VARCHAR; longer values go to blob columns only.
constexpr unsigned kMaxVaryingLength = 32765;

/// How one input value travels in the message.
enum class InputKind
{
    Null,
    Integer,
    Decimal,
    Double,
    Text, // VARCHAR of `length` bytes
    Date,
    Timestamp,
    Boolean,
    Blob, // a blob written beforehand; the message carries its id
};

/// What the input message's metadata depends on for one value: its kind and, for text, its length.
struct InputShape
{
    InputKind kind = InputKind::Null;
    unsigned length = 0;
    // Comparing whole vectors of shapes is how prepareInput() decides whether the metadata built
    // last time still fits.
    bool operator==(const InputShape&) const = default;
};

// Everything that must survive as long as the Statement or one of its cursors. inputColumns,
// paramNames and params run in parallel: index i is the same parameter in all three.
struct StatementState
{
    std::shared_ptr<TransactionState> transaction;
    IStatement* statement = nullptr;
    unsigned type = 0;
    std::shared_ptr<Layout> output;
    // The input message as the server described it at prepare time. It stays unchanged and is the
    // starting point for each rebuild of boundMetadata.
    MetadataPtr inputMetadata;
    std::vector<Column> inputColumns;
    std::vector<std::string> paramNames;
    std::vector<Param> params;
    // The input message as last built: its metadata and the shapes of the values it was built for.
    MetadataPtr boundMetadata;
    std::vector<InputShape> boundShapes;
    std::vector<unsigned char> inputBuffer;
    // A non-owning pointer back to the open result set, which clears it in its own close(). Moving
    // a ResultSet does not invalidate it, since the Impl stays at the same address.
    ResultSet::Impl* openCursor = nullptr;
    std::uint64_t affected = 0;

    ~StatementState();
    void closeOpenCursor() noexcept;

    /// Builds the input message from the bound values: classifies them, builds the message's
    /// metadata when the shapes differ from the last build, and fills the buffer.
    void prepareInput(ThrowStatusWrapper* st, ITransaction* tra);

private:
    std::vector<InputShape> classifyInputs(std::vector<std::string>& texts) const;
    void buildInputMetadata(ThrowStatusWrapper* st, std::vector<InputShape> shapes);
    void fillInputBuffer(ThrowStatusWrapper* st, ITransaction* tra, const std::vector<std::string>& texts);
};

} // namespace detail

// ---------------------------------------------------------------------------------------------
// ResultSet

struct ResultSet::Impl
{
    // Keeps the prepared statement alive while the cursor exists, even if the Statement object is
    // already gone.
    std::shared_ptr<detail::StatementState> statement;
    IResultSet* cursor = nullptr;
    std::shared_ptr<detail::RowData> row;

    ~Impl() { close(); }

    // May be called repeatedly; the destructor calls it too. It uses row without a test, so row
    // has to be set on every Impl.
    void close() noexcept
    {
        if (cursor != nullptr) {
            // This wrapper records errors in its state instead of throwing them, which a noexcept
            // function and a destructor depend on. The status object is ours and is disposed of
            // below.
            CheckStatusWrapper check(master()->getStatus());
            cursor->close(&check);
            // A successful close() gives up the cursor interface by itself; only after an error is
            // the reference still held and has to be released.
            if (check.getState() & IStatus::STATE_ERRORS)
                cursor->release();
            check.dispose();
            cursor = nullptr;
        }
        // From here on the shared row reads as NULL in every column.
        row->present = false;
        if (statement && statement->openCursor == this)
            statement->openCursor = nullptr;
    }
};

ResultSet::ResultSet(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{}

// Defaulted here rather than in the class because destroying the Impl needs its full definition.
// Assigning over an open result set closes its cursor through the old Impl's destructor.
ResultSet::ResultSet(ResultSet&&) noexcept = default;
ResultSet& ResultSet::operator=(ResultSet&&) noexcept = default;
ResultSet::~ResultSet() = default;

// Reads the next row into the shared buffer, replacing the previous one. At the end it returns
// false and marks the row absent but leaves the cursor open, so isOpen() stays true until close().
bool ResultSet::next()
{
    if (!m_impl || m_impl->cursor == nullptr)
        return false;
    auto& row = *m_impl->row;
    const int result =
        guarded([&](ThrowStatusWrapper* st) { return m_impl->cursor->fetchNext(st, row.buffer.data()); });
    row.present = result == IStatus::RESULT_OK;
    return row.present;
}

bool ResultSet::hasRow() const
{
    return m_impl && m_impl->row->present;
}

bool ResultSet::hasColumn(std::string_view name) const
{
    return m_impl->row->layout->find(name).has_value();
}

Field ResultSet::operator[](std::string_view name) const
{
    return Field(m_impl->row, m_impl->row->layout->require(name));
}

Field ResultSet::at(std::size_t index) const
{
    // Called only for its bounds check, so a bad index throws here and not when the field is first
    // read.
    m_impl->row->column(index);
    return Field(m_impl->row, index);
}

std::size_t ResultSet::columnCount() const
{
    return m_impl->row->layout->columns.size();
}

const std::string& ResultSet::columnName(std::size_t index) const
{
    return m_impl->row->column(index).name;
}

void ResultSet::close() noexcept
{
    if (m_impl)
        m_impl->close();
}

bool ResultSet::isOpen() const
{
    return m_impl && m_impl->cursor != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Statement

namespace detail {

StatementState::~StatementState()
{
    // The cursor belongs to the prepared statement, so it goes first.
    closeOpenCursor();
    if (statement == nullptr)
        return;
    // free() has to reach the server and is tried only while the attachment exists. Without it,
    // the local interface is just released.
    const bool attached = transaction && transaction->attachment->attachment != nullptr;
    if (attached) {
        CheckStatusWrapper check(master()->getStatus());
        statement->free(&check);
        if (check.getState() & IStatus::STATE_ERRORS)
            statement->release();
        check.dispose();
    } else {
        statement->release();
    }
}

void StatementState::closeOpenCursor() noexcept
{
    if (openCursor != nullptr)
        openCursor->close();
}

namespace {

bool isBlobTarget(const Column& c)
{
    return c.type == SQL_BLOB;
}

// Text is converted from UTF-8 to code page 1250 unless the target takes raw octets; Bytes values
// pass unchanged. The parameter must hold one of these two, as std::get throws for anything else.
std::string bytesFor(const Param& param, const Column& target)
{
    if (const auto* text = std::get_if<std::string>(&param.value()))
        return target.charSet == kCharsetOctets ? *text : utf8ToCp1250(*text);
    return std::get<Param::Bytes>(param.value()).data;
}

// Creates a blob in the given transaction and returns its id. Content goes out in pieces of at
// most kBlobChunk bytes: 70000 bytes become segments of 32768, 32768 and 4464. Empty content skips
// the loop and still yields a valid, empty blob.
ISC_QUAD writeBlob(ThrowStatusWrapper* st, IAttachment* att, ITransaction* tra, std::string_view content)
{
    ISC_QUAD id{};
    Firebird::IBlob* blob = att->createBlob(st, tra, &id, 0, nullptr);
    try {
        for (std::size_t at = 0; at < content.size(); at += kBlobChunk) {
            const std::size_t size = std::min(kBlobChunk, content.size() - at);
            blob->putSegment(st, static_cast<unsigned>(size), content.data() + at);
        }
        blob->close(st);
    } catch (...) {
        blob->release();
        throw;
    }
    return id;
}

} // namespace

void StatementState::prepareInput(ThrowStatusWrapper* st, ITransaction* tra)
{
    // With no parameters, boundMetadata stays null and inputBuffer empty; open() and execute()
    // then pass null pointers for both.
    if (inputColumns.empty())
        return;
    std::vector<std::string> texts(inputColumns.size());
    std::vector<InputShape> shapes = classifyInputs(texts);
    // Metadata is rebuilt only when a kind or a text length changes. Binding "cash" and then
    // "card" reuses it, as both take 4 bytes, while "voucher" with 7 bytes forces a rebuild.
    if (!boundMetadata || shapes != boundShapes)
        buildInputMetadata(st, std::move(shapes));
    fillInputBuffer(st, tra, texts);
}

// The shape of every bound value; text and byte values are converted to the database's bytes
// into `texts` on the way.
std::vector<InputShape> StatementState::classifyInputs(std::vector<std::string>& texts) const
{
    std::vector<InputShape> shapes(inputColumns.size());
    // A value that matches none of the branches, such as an unbound parameter, keeps the default
    // kind Null.
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const Param::Value& value = params[i].value();
        const Column& target = inputColumns[i];
        InputShape& shape = shapes[i];
        if (std::holds_alternative<std::int64_t>(value))
            shape.kind = InputKind::Integer;
        else if (std::holds_alternative<Decimal>(value))
            shape.kind = InputKind::Decimal;
        else if (std::holds_alternative<double>(value))
            shape.kind = InputKind::Double;
        else if (std::holds_alternative<Date>(value))
            shape.kind = InputKind::Date;
        else if (std::holds_alternative<UtcTime>(value))
            shape.kind = InputKind::Timestamp;
        else if (std::holds_alternative<bool>(value))
            shape.kind = InputKind::Boolean;
        else if (std::holds_alternative<std::string>(value) || std::holds_alternative<Param::Bytes>(value)) {
            texts[i] = bytesFor(params[i], target);
            if (isBlobTarget(target)) {
                shape.kind = InputKind::Blob;
            } else {
                // The limit applies to the converted bytes, not to the UTF-8 input. It also
                // guarantees that the length fits the two-byte prefix written in
                // fillInputBuffer().
                if (texts[i].size() > kMaxVaryingLength)
                    throw DatabaseError("text parameter too long (" + std::to_string(texts[i].size())
                                        + " bytes)");
                shape.kind = InputKind::Text;
                // Empty text is declared one byte long, so the message never describes a
                // zero-length VARCHAR; the prefix in the buffer still says 0.
                shape.length = static_cast<unsigned>(std::max<std::size_t>(texts[i].size(), 1));
            }
        }
    }
    return shapes;
}

// The message's metadata for these shapes: the prepared input metadata with each value's type
// set to what is sent. NULL values and blob ids keep the column's own type.
void StatementState::buildInputMetadata(ThrowStatusWrapper* st, std::vector<InputShape> shapes)
{
    // Starting from the prepared metadata, not from boundMetadata, keeps types set for earlier
    // values from leaking into this build.
    std::unique_ptr<Firebird::IMetadataBuilder, ReleaseDeleter<Firebird::IMetadataBuilder>> builder(
        inputMetadata->getBuilder(st));
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const auto index = static_cast<unsigned>(i);
        const InputShape& shape = shapes[i];
        switch (shape.kind) {
        case InputKind::Null:
        case InputKind::Blob:
            break;
        case InputKind::Integer:
        case InputKind::Decimal:
            builder->setType(st, index, SQL_INT64);
            builder->setLength(st, index, sizeof(std::int64_t));
            // A Decimal travels as a 64-bit count of its smallest units, with the scale telling
            // the server where the decimal point is. If kDecimals were 4, 12.5 would be sent as
            // 125000 with scale -4. This must agree with the units() written by fillInputBuffer().
            builder->setScale(st, index, shape.kind == InputKind::Decimal ? -Decimal::kDecimals : 0);
            break;
        case InputKind::Double:
            builder->setType(st, index, SQL_DOUBLE);
            builder->setLength(st, index, sizeof(double));
            builder->setScale(st, index, 0);
            break;
        case InputKind::Date:
            builder->setType(st, index, SQL_TYPE_DATE);
            builder->setLength(st, index, sizeof(ISC_DATE));
            break;
        case InputKind::Timestamp:
            builder->setType(st, index, SQL_TIMESTAMP);
            builder->setLength(st, index, sizeof(ISC_TIMESTAMP));
            break;
        case InputKind::Boolean:
            builder->setType(st, index, SQL_BOOLEAN);
            builder->setLength(st, index, 1);
            break;
        case InputKind::Text: {
            const Column& target = inputColumns[i];
            const bool textTarget = target.type == SQL_TEXT || target.type == SQL_VARYING;
            builder->setType(st, index, SQL_VARYING);
            builder->setLength(st, index, shape.length);
            // A number or date column has no text encoding to take over, so text sent to it is
            // declared as the code page that bytesFor() converts to.
            builder->setCharSet(st, index, textTarget ? target.charSet : kCharsetWin1250);
            builder->setScale(st, index, 0);
            break;
        }
        }
    }
    // Both members change only after the builder has succeeded. If a call above throws, the
    // previous metadata and shapes remain as a matching pair.
    boundMetadata.reset(builder->getMetadata(st));
    boundShapes = std::move(shapes);
}

// Writes every value (and its NULL indicator) at its place in the message; a blob value is
// written to a new blob first and the message carries its id.
void StatementState::fillInputBuffer(ThrowStatusWrapper* st,
                                     ITransaction* tra,
                                     const std::vector<std::string>& texts)
{
    IMessageMetadata* meta = boundMetadata.get();
    // Starts from zeros, so nothing from the previous run remains, and a NULL leaves its data
    // bytes at zero.
    inputBuffer.assign(meta->getMessageLength(st), 0);
    IAttachment* att = transaction->attachment->require();
    for (std::size_t i = 0; i < boundShapes.size(); ++i) {
        const auto index = static_cast<unsigned>(i);
        // Offsets must come from the bound metadata. Those in inputColumns describe the prepared
        // message and shift once a type or length has changed.
        unsigned char* data = inputBuffer.data() + meta->getOffset(st, index);
        // Firebird reads -1 in the indicator as NULL and 0 as a value being present.
        const short nullIndicator = params[i].isNull() ? -1 : 0;
        std::memcpy(
            inputBuffer.data() + meta->getNullOffset(st, index), &nullIndicator, sizeof nullIndicator);
        const Param::Value& value = params[i].value();
        switch (boundShapes[i].kind) {
        case InputKind::Null:
            break;
        case InputKind::Integer: {
            const std::int64_t v = std::get<std::int64_t>(value);
            std::memcpy(data, &v, sizeof v);
            break;
        }
        case InputKind::Decimal: {
            const std::int64_t v = std::get<Decimal>(value).units();
            std::memcpy(data, &v, sizeof v);
            break;
        }
        case InputKind::Double: {
            const double v = std::get<double>(value);
            std::memcpy(data, &v, sizeof v);
            break;
        }
        case InputKind::Date: {
            const ISC_DATE v = toIscDate(std::get<Date>(value));
            std::memcpy(data, &v, sizeof v);
            break;
        }
        case InputKind::Timestamp: {
            const ISC_TIMESTAMP v = toIscTimestamp(std::get<UtcTime>(value));
            std::memcpy(data, &v, sizeof v);
            break;
        }
        case InputKind::Boolean:
            *data = std::get<bool>(value) ? 1 : 0;
            break;
        case InputKind::Text: {
            // The VARYING form: a two-byte length, then the bytes without a terminator. The room
            // for them was reserved through shape.length.
            const auto length = static_cast<unsigned short>(texts[i].size());
            std::memcpy(data, &length, sizeof length);
            std::memcpy(data + sizeof length, texts[i].data(), texts[i].size());
            break;
        }
        case InputKind::Blob: {
            // A new blob is written on every run, even if the bound value has not changed since
            // the last one.
            const ISC_QUAD id = writeBlob(st, att, tra, texts[i]);
            std::memcpy(data, &id, sizeof id);
            break;
        }
        }
    }
}

} // namespace detail

// Prepares the statement, starting the transaction first if necessary, because prepare() needs its
// handle. SQL that the server rejects therefore throws here and not in open() or execute().
Statement::Statement(Transaction& transaction, std::string_view sql)
    : m_state(std::make_shared<detail::StatementState>())
{
    auto& state = *m_state;
    state.transaction = transaction.m_state;
    const ParsedSql parsed = parseParameters(sql);
    const std::string text = utf8ToCp1250(parsed.text);
    ITransaction* tra = state.transaction->ensureStarted();
    IAttachment* att = state.transaction->attachment->require();
    guarded([&](ThrowStatusWrapper* st) {
        state.statement =
            att->prepare(st, tra, 0, text.c_str(), detail::kDialect, IStatement::PREPARE_PREFETCH_METADATA);
        state.type = state.statement->getType(st);
        state.inputMetadata.reset(state.statement->getInputMetadata(st));
        MetadataPtr output(state.statement->getOutputMetadata(st));
        state.output = detail::readLayout(st, output.get());
        const auto input = detail::readLayout(st, state.inputMetadata.get());
        state.inputColumns = input->columns;
    });
    state.paramNames = parsed.names;
    // Brings the names into step with the message's parameters, so that bind() by name can use one
    // index for both lists. Parameters left without a name can be bound by number.
    if (state.paramNames.size() != state.inputColumns.size())
        state.paramNames.resize(state.inputColumns.size());
    state.params.resize(state.inputColumns.size());
}

// Drops only this object's share of the state; a result set that is still open keeps the prepared
// statement usable for itself.
Statement::~Statement() = default;
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&&) noexcept = default;

std::size_t Statement::parameterCount() const
{
    return m_state->params.size();
}

// Numbers start at 1, so number 1 is params[0]. Values stay bound from one run to the next until
// replaced or cleared.
Statement& Statement::bind(ParameterNumber number, Param value)
{
    if (number.value < 1 || static_cast<std::size_t>(number.value) > m_state->params.size())
        throw DatabaseError("parameter number " + std::to_string(number.value) + " out of range");
    m_state->params[static_cast<std::size_t>(number.value) - 1] = std::move(value);
    return *this;
}

Statement& Statement::bind(std::string_view name, Param value)
{
    // The leading colon is optional and case does not matter: ":id", "id" and "ID" all look for
    // "ID".
    const std::string key = asciiUpper(name.starts_with(':') ? name.substr(1) : name);
    bool found = false;
    for (std::size_t i = 0; i < m_state->paramNames.size(); ++i) {
        if (m_state->paramNames[i] == key) {
            // A name may occur several times in the SQL and every occurrence gets the value, which
            // is why it is copied here and not moved.
            m_state->params[i] = value;
            found = true;
        }
    }
    if (!found)
        throw DatabaseError("Parameter unknown: " + std::string(name));
    return *this;
}

// Returns every parameter to its unbound state, which is sent as NULL.
void Statement::clearBindings()
{
    for (auto& param : m_state->params)
        param = Param();
}

ResultSet Statement::open()
{
    auto& state = *m_state;
    // A result set opened earlier from this statement ends here: its isOpen() turns false and its
    // current row is gone.
    state.closeOpenCursor();
    ITransaction* tra = state.transaction->ensureStarted();
    auto impl = std::make_unique<ResultSet::Impl>();
    impl->statement = m_state;
    impl->row = std::make_shared<detail::RowData>();
    impl->row->layout = state.output;
    impl->row->transaction = state.transaction;
    // fetchNext() writes a complete message into this buffer, so it must have the full message
    // length before the first fetch.
    impl->row->buffer.assign(state.output->messageLength, 0);
    impl->cursor = guarded([&](ThrowStatusWrapper* st) {
        state.prepareInput(st, tra);
        IMessageMetadata* input = state.inputColumns.empty() ? nullptr : state.boundMetadata.get();
        return state.statement->openCursor(st,
                                           tra,
                                           input,
                                           state.inputBuffer.empty() ? nullptr : state.inputBuffer.data(),
                                           state.output->metadata.get(),
                                           0);
    });
    // Recorded only once the cursor is open. If opening throws, the unfinished Impl is destroyed
    // and the state never points to it.
    state.openCursor = impl.get();
    return ResultSet(std::move(impl));
}

// Runs a statement that returns no cursor. Its output, for example from INSERT ... RETURNING,
// arrives as a single row in the same call; without output columns the returned Row has no data
// and reads as NULL.
Row Statement::execute()
{
    auto& state = *m_state;
    if (state.type == isc_info_sql_stmt_select || state.type == isc_info_sql_stmt_select_for_upd)
        throw DatabaseError("a select statement is opened, not executed");
    state.closeOpenCursor();
    ITransaction* tra = state.transaction->ensureStarted();
    auto row = std::make_shared<detail::RowData>();
    row->layout = state.output;
    row->transaction = state.transaction;
    row->buffer.assign(state.output->messageLength, 0);
    guarded([&](ThrowStatusWrapper* st) {
        state.prepareInput(st, tra);
        IMessageMetadata* input = state.inputColumns.empty() ? nullptr : state.boundMetadata.get();
        const bool hasOutput = !state.output->columns.empty();
        state.statement->execute(st,
                                 tra,
                                 input,
                                 state.inputBuffer.empty() ? nullptr : state.inputBuffer.data(),
                                 hasOutput ? state.output->metadata.get() : nullptr,
                                 hasOutput ? row->buffer.data() : nullptr);
        // Asked right after the run and kept, so affectedRows() needs no server call.
        state.affected = state.statement->getAffectedRecords(st);
    });
    row->present = !state.output->columns.empty();
    return Row(std::move(row));
}

// The count from the last successful execute(), or 0 before one; open() does not change it.
std::uint64_t Statement::affectedRows() const
{
    return m_state->affected;
}

} // namespace fiscora::server::registry
