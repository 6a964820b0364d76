#include "server/registry/firebird_db.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include <firebird/Interface.h>

#include "common/text_codec.h"

namespace fiscora::server::registry {

using Firebird::CheckStatusWrapper;
using Firebird::FbException;
using Firebird::IAttachment;
using Firebird::IMessageMetadata;
using Firebird::IResultSet;
using Firebird::IStatement;
using Firebird::IStatus;
using Firebird::ITransaction;
using Firebird::IXpbBuilder;
using Firebird::ThrowStatusWrapper;

namespace {

constexpr unsigned kCharsetOctets = 1;
constexpr unsigned kCharsetWin1250 = 51;
constexpr int kDialect = 3;
constexpr std::size_t kBlobChunk = 32768;
constexpr unsigned kMaxVaryingLength = 32765;

// Firebird counts days from 1858-11-17 and time of day in ten-thousandths of a second.
constexpr Date kFirebirdEpoch{std::chrono::year{1858} / 11 / 17};

Firebird::IMaster* master()
{
    return Firebird::fb_get_master_interface();
}

Firebird::IUtil* util()
{
    return master()->getUtilInterface();
}

/// A status object for one call into the library, disposed at the end of the scope.
class Status
{
public:
    Status()
        : m_status(master()->getStatus())
        , m_wrapper(m_status)
    {
    }

    ~Status() { m_status->dispose(); }

    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    ThrowStatusWrapper* get() { return &m_wrapper; }

private:
    IStatus* m_status;
    ThrowStatusWrapper m_wrapper;
};

std::string trimTrailingNewlines(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

FirebirdError toError(IStatus* status)
{
    std::array<char, 4096> buffer{};
    util()->formatStatus(buffer.data(), static_cast<unsigned>(buffer.size()), status);
    const intptr_t* errors = status->getErrors();
    long code = 0;
    if (errors != nullptr && errors[0] == isc_arg_gds)
        code = static_cast<long>(errors[1]);
    char state[6] = {};
    fb_sqlstate(state, errors);
    // Texts of the server's own exceptions come in the connection's character set.
    return FirebirdError(trimTrailingNewlines(cp1250ToUtf8(buffer.data())), code, state);
}

/// Runs a call into the library with a fresh status, turning its failure into FirebirdError.
template <typename Call>
auto guarded(Call&& call)
{
    Status status;
    try {
        return call(status.get());
    } catch (const FbException& e) {
        throw toError(e.getStatus());
    }
}

struct XpbDeleter
{
    void operator()(IXpbBuilder* builder) const { builder->dispose(); }
};

using XpbPtr = std::unique_ptr<IXpbBuilder, XpbDeleter>;

template <typename T>
struct ReleaseDeleter
{
    void operator()(T* object) const
    {
        if (object != nullptr)
            object->release();
    }
};

using MetadataPtr = std::unique_ptr<IMessageMetadata, ReleaseDeleter<IMessageMetadata>>;

// The UTF-8 form of each byte 0x80..0xFF of Windows-1250, taken once from the common codec so
// that column text converts without a converter round trip per value.
const std::array<std::string, 128>& cp1250HighTable()
{
    static const std::array<std::string, 128> table = [] {
        std::array<std::string, 128> result;
        for (int i = 0; i < 128; ++i)
            result[static_cast<std::size_t>(i)] = cp1250ToUtf8(std::string(1, static_cast<char>(0x80 + i)));
        return result;
    }();
    return table;
}

std::string fastCp1250ToUtf8(const char* data, std::size_t size)
{
    std::string out;
    out.reserve(size + size / 4);
    const auto& table = cp1250HighTable();
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte < 0x80)
            out.push_back(static_cast<char>(byte));
        else
            out += table[byte - 0x80u];
    }
    return out;
}

bool isBlankChar(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlankChar(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlankChar(text.back()))
        text.remove_suffix(1);
    return text;
}

__extension__ typedef __int128 Wide;

Wide powerOfTen(int exponent)
{
    Wide value = 1;
    for (int i = 0; i < exponent; ++i)
        value *= 10;
    return value;
}

// Exact decimal text of value * 10^scale, no trailing zeros after the point.
std::string scaledToText(std::int64_t value, int scale)
{
    if (scale >= 0) {
        std::string text = std::to_string(value);
        if (value != 0)
            text.append(static_cast<std::size_t>(scale), '0');
        return text;
    }
    const int decimals = -scale;
    const Wide divisor = powerOfTen(decimals);
    const Wide magnitude = value < 0 ? -Wide{value} : Wide{value};
    std::string text = value < 0 ? "-" : "";
    text += std::to_string(static_cast<std::uint64_t>(magnitude / divisor));
    std::string fraction = std::to_string(static_cast<std::uint64_t>(magnitude % divisor));
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty())
        text += "." + fraction;
    return text;
}

std::string doubleToText(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

DatabaseError conversionError(std::string_view from, std::string_view value)
{
    return DatabaseError("conversion error from " + std::string(from) + " \"" + std::string(value) + "\"");
}

ISC_DATE toIscDate(Date date)
{
    return static_cast<ISC_DATE>((date - kFirebirdEpoch).count());
}

ISC_TIMESTAMP toIscTimestamp(UtcTime time)
{
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const auto sinceMidnight = std::chrono::duration_cast<std::chrono::milliseconds>(time - day);
    return ISC_TIMESTAMP{toIscDate(day), static_cast<ISC_TIME>(sinceMidnight.count() * 10)};
}

UtcTime fromIsc(ISC_DATE date, ISC_TIME time)
{
    return UtcTime{kFirebirdEpoch + std::chrono::days(date)} + std::chrono::milliseconds(time / 10);
}

std::optional<UtcTime> parseDateTimeText(std::string_view text)
{
    text = trimmed(text);
    if (text.size() == 10) {
        int year = 0;
        unsigned month = 0;
        unsigned day = 0;
        if (text[4] != '-' || text[7] != '-')
            return std::nullopt;
        const auto* end = text.data() + text.size();
        if (std::from_chars(text.data(), text.data() + 4, year).ec != std::errc()
            || std::from_chars(text.data() + 5, text.data() + 7, month).ec != std::errc()
            || std::from_chars(text.data() + 8, end, day).ec != std::errc())
            return std::nullopt;
        const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
        if (!ymd.ok())
            return std::nullopt;
        return UtcTime{std::chrono::sys_days{ymd}};
    }
    return parseStoreTimestamp(text);
}

std::string formatDateTimeText(UtcTime time, bool withTime)
{
    return formatDateTime(withTime ? "yyyy-mm-dd hh:nn:ss.zzz" : "yyyy-mm-dd", time, Zone::Utc);
}

// Statements whose text carries procedural code: ":name" there refers to local variables.
bool holdsProceduralCode(std::string_view sql)
{
    std::string head = asciiUpper(trimmed(sql.substr(0, 64)));
    for (std::string_view word : {"CREATE", "ALTER", "RECREATE", "DECLARE", "EXECUTE BLOCK"})
        if (head.starts_with(word))
            return true;
    return false;
}

bool isIdentifierStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isIdentifierChar(char c)
{
    return isIdentifierStart(c) || (c >= '0' && c <= '9') || c == '$';
}

struct ParsedSql
{
    std::string text;
    std::vector<std::string> names; // upper-case; empty for "?"
};

// Turns ":name" parameters into "?" and records their names; literals, quoted identifiers and
// comments are copied untouched.
ParsedSql parseParameters(std::string_view sql)
{
    ParsedSql parsed;
    if (holdsProceduralCode(sql)) {
        parsed.text = std::string(sql);
        for (char c : sql)
            if (c == '?')
                parsed.names.emplace_back();
        return parsed;
    }
    std::string& out = parsed.text;
    out.reserve(sql.size());
    std::size_t i = 0;
    auto copyUntil = [&](std::size_t end) {
        out.append(sql.substr(i, end - i));
        i = end;
    };
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            std::size_t end = i + 1;
            while (end < sql.size()) {
                if (sql[end] == c) {
                    if (end + 1 < sql.size() && sql[end + 1] == c) {
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                ++end;
            }
            copyUntil(std::min(end, sql.size()));
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const std::size_t end = sql.find('\n', i);
            copyUntil(end == std::string_view::npos ? sql.size() : end);
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            copyUntil(end == std::string_view::npos ? sql.size() : end + 2);
        } else if (c == '?') {
            parsed.names.emplace_back();
            out.push_back('?');
            ++i;
        } else if (c == ':' && i + 1 < sql.size() && isIdentifierStart(sql[i + 1])) {
            std::size_t end = i + 1;
            while (end < sql.size() && isIdentifierChar(sql[end]))
                ++end;
            parsed.names.push_back(asciiUpper(sql.substr(i + 1, end - i - 1)));
            out.push_back('?');
            i = end;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return parsed;
}

} // namespace

FirebirdError::FirebirdError(std::string message, long gdsCode, std::string sqlState)
    : DatabaseError(std::move(message))
    , m_gdsCode(gdsCode)
    , m_sqlState(std::move(sqlState))
{
}

ConnectionParams ConnectionParams::fromConnectionString(std::string_view text,
                                                        std::string userName,
                                                        std::string password)
{
    ConnectionParams params;
    params.userName = std::move(userName);
    params.password = std::move(password);
    const std::size_t colon = text.find(':');
    if (!text.empty() && text.front() == '/') {
        params.path = std::string(text);
    } else if (colon == std::string_view::npos) {
        params.path = std::string(text);
    } else {
        params.server = std::string(text.substr(0, colon));
        params.path = std::string(text.substr(colon + 1));
    }
    return params;
}

namespace detail {

struct TransactionState;

struct AttachmentState
{
    ConnectionParams params;
    IAttachment* attachment = nullptr;
    std::vector<TransactionState*> activeTransactions;
    std::vector<unsigned char> tpb;

    ~AttachmentState() { detach(); }

    IAttachment* require() const
    {
        if (attachment == nullptr)
            throw DatabaseError("not connected to a database");
        return attachment;
    }

    void detach() noexcept;
};

struct TransactionState
{
    std::shared_ptr<AttachmentState> attachment;
    ITransaction* transaction = nullptr;
    bool ownerAlive = true;

    ~TransactionState() { rollback(); }

    ITransaction* ensureStarted()
    {
        if (transaction == nullptr)
            start();
        return transaction;
    }

    void start()
    {
        if (!ownerAlive)
            throw DatabaseError("the transaction has ended");
        if (transaction != nullptr)
            return;
        IAttachment* att = attachment->require();
        if (attachment->tpb.empty()) {
            attachment->tpb = guarded([](ThrowStatusWrapper* st) {
                XpbPtr builder(util()->getXpbBuilder(st, IXpbBuilder::TPB, nullptr, 0));
                builder->insertTag(st, isc_tpb_read_committed);
                builder->insertTag(st, isc_tpb_rec_version);
                builder->insertTag(st, isc_tpb_nowait);
                builder->insertTag(st, isc_tpb_write);
                const unsigned char* buffer = builder->getBuffer(st);
                return std::vector<unsigned char>(buffer, buffer + builder->getBufferLength(st));
            });
        }
        const auto& tpb = attachment->tpb;
        transaction = guarded([&](ThrowStatusWrapper* st) {
            return att->startTransaction(st, static_cast<unsigned>(tpb.size()), tpb.data());
        });
        attachment->activeTransactions.push_back(this);
    }

    void forget()
    {
        transaction = nullptr;
        auto& list = attachment->activeTransactions;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }

    void commit()
    {
        if (transaction == nullptr)
            return;
        guarded([&](ThrowStatusWrapper* st) { transaction->commit(st); });
        forget();
    }

    void rollback() noexcept
    {
        if (transaction == nullptr)
            return;
        CheckStatusWrapper check(master()->getStatus());
        transaction->rollback(&check);
        if (check.getState() & IStatus::STATE_ERRORS)
            transaction->release();
        check.dispose();
        forget();
    }
};

void AttachmentState::detach() noexcept
{
    while (!activeTransactions.empty()) {
        TransactionState* last = activeTransactions.back();
        last->rollback();
        if (!activeTransactions.empty() && activeTransactions.back() == last)
            activeTransactions.pop_back();
    }
    if (attachment == nullptr)
        return;
    CheckStatusWrapper check(master()->getStatus());
    attachment->detach(&check);
    if (check.getState() & IStatus::STATE_ERRORS)
        attachment->release();
    check.dispose();
    attachment = nullptr;
}

struct Column
{
    std::string name;
    unsigned type = 0;
    int subType = 0;
    int scale = 0;
    unsigned length = 0;
    unsigned charSet = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
};

struct Layout
{
    std::vector<Column> columns;
    std::unordered_map<std::string, std::size_t> byName; // upper-case name -> first index
    unsigned messageLength = 0;
    MetadataPtr metadata;

    std::optional<std::size_t> find(std::string_view name) const
    {
        const auto it = byName.find(asciiUpper(name));
        if (it == byName.end())
            return std::nullopt;
        return it->second;
    }

    std::size_t require(std::string_view name) const
    {
        if (const auto index = find(name))
            return *index;
        throw DatabaseError("Column unknown: " + std::string(name));
    }
};

std::shared_ptr<Layout> readLayout(ThrowStatusWrapper* st, IMessageMetadata* metadata)
{
    auto layout = std::make_shared<Layout>();
    metadata->addRef();
    layout->metadata.reset(metadata);
    const unsigned count = metadata->getCount(st);
    layout->columns.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        Column column;
        column.name = cp1250ToUtf8(metadata->getAlias(st, i));
        column.type = metadata->getType(st, i) & ~1u;
        column.subType = metadata->getSubType(st, i);
        column.scale = metadata->getScale(st, i);
        column.length = metadata->getLength(st, i);
        column.charSet = metadata->getCharSet(st, i);
        column.offset = metadata->getOffset(st, i);
        column.nullOffset = metadata->getNullOffset(st, i);
        layout->byName.emplace(asciiUpper(column.name), i);
        layout->columns.push_back(std::move(column));
    }
    layout->messageLength = metadata->getMessageLength(st);
    return layout;
}

struct RowData
{
    std::shared_ptr<const Layout> layout;
    std::shared_ptr<TransactionState> transaction; // for reading blobs
    std::vector<unsigned char> buffer;
    bool present = false;

    const Column& column(std::size_t index) const
    {
        if (index >= layout->columns.size())
            throw DatabaseError("column index out of range");
        return layout->columns[index];
    }

    bool isNull(std::size_t index) const
    {
        if (!present)
            return true;
        const Column& c = column(index);
        if (c.type == SQL_NULL)
            return true;
        short indicator = 0;
        std::memcpy(&indicator, buffer.data() + c.nullOffset, sizeof indicator);
        return indicator != 0;
    }

    template <typename T>
    T read(const Column& c, unsigned extra = 0) const
    {
        T value{};
        std::memcpy(&value, buffer.data() + c.offset + extra, sizeof value);
        return value;
    }

    std::string readBlob(const Column& c) const
    {
        const ISC_QUAD id = read<ISC_QUAD>(c);
        if (transaction == nullptr || transaction->transaction == nullptr)
            throw DatabaseError("a blob cannot be read after its transaction ended");
        IAttachment* att = transaction->attachment->require();
        return guarded([&](ThrowStatusWrapper* st) {
            ISC_QUAD blobId = id;
            Firebird::IBlob* blob = att->openBlob(st, transaction->transaction, &blobId, 0, nullptr);
            std::string content;
            std::vector<char> chunk(kBlobChunk);
            try {
                for (;;) {
                    unsigned got = 0;
                    const int result = blob->getSegment(st, static_cast<unsigned>(chunk.size()), chunk.data(), &got);
                    if (result == IStatus::RESULT_NO_DATA)
                        break;
                    content.append(chunk.data(), got);
                }
                blob->close(st);
            } catch (...) {
                blob->release();
                throw;
            }
            return content;
        });
    }

    // The column's text in the database's bytes, before any conversion.
    std::string rawText(const Column& c) const
    {
        switch (c.type) {
        case SQL_TEXT:
            return std::string(reinterpret_cast<const char*>(buffer.data() + c.offset), c.length);
        case SQL_VARYING: {
            const auto length = read<unsigned short>(c);
            return std::string(reinterpret_cast<const char*>(buffer.data() + c.offset + 2), length);
        }
        default:
            return readBlob(c);
        }
    }

    bool isTextType(const Column& c) const
    {
        return c.type == SQL_TEXT || c.type == SQL_VARYING || (c.type == SQL_BLOB && c.subType == 1);
    }

    std::string text(std::size_t index) const
    {
        if (isNull(index))
            return {};
        const Column& c = column(index);
        switch (c.type) {
        case SQL_TEXT:
        case SQL_VARYING:
        case SQL_BLOB: {
            const bool binary = c.charSet == kCharsetOctets || (c.type == SQL_BLOB && c.subType != 1);
            if (binary)
                return rawText(c);
            if (c.type == SQL_VARYING) {
                const auto length = read<unsigned short>(c);
                return fastCp1250ToUtf8(reinterpret_cast<const char*>(buffer.data() + c.offset + 2), length);
            }
            if (c.type == SQL_TEXT)
                return fastCp1250ToUtf8(reinterpret_cast<const char*>(buffer.data() + c.offset), c.length);
            const std::string raw = readBlob(c);
            return fastCp1250ToUtf8(raw.data(), raw.size());
        }
        case SQL_SHORT:
            return scaledToText(read<std::int16_t>(c), c.scale);
        case SQL_LONG:
            return scaledToText(read<std::int32_t>(c), c.scale);
        case SQL_INT64:
            return scaledToText(read<std::int64_t>(c), c.scale);
        case SQL_FLOAT:
            return doubleToText(read<float>(c));
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return doubleToText(read<double>(c));
        case SQL_TYPE_DATE:
        case SQL_TIMESTAMP:
            return formatDateTimeText(dateTime(index), c.type == SQL_TIMESTAMP);
        case SQL_TYPE_TIME:
            return formatDateTime("hh:nn:ss.zzz", fromIsc(0, read<ISC_TIME>(c)), Zone::Utc);
        case SQL_BOOLEAN:
            return read<unsigned char>(c) != 0 ? "true" : "false";
        default:
            throw DatabaseError("unsupported column type of " + c.name);
        }
    }

    // Integer columns as value and scale; nullopt for other types.
    std::optional<std::pair<std::int64_t, int>> scaled(const Column& c) const
    {
        switch (c.type) {
        case SQL_SHORT:
            return std::pair<std::int64_t, int>{read<std::int16_t>(c), c.scale};
        case SQL_LONG:
            return std::pair<std::int64_t, int>{read<std::int32_t>(c), c.scale};
        case SQL_INT64:
            return std::pair<std::int64_t, int>{read<std::int64_t>(c), c.scale};
        case SQL_BOOLEAN:
            return std::pair<std::int64_t, int>{read<unsigned char>(c) != 0 ? 1 : 0, 0};
        default:
            return std::nullopt;
        }
    }

    std::optional<double> floating(const Column& c) const
    {
        if (c.type == SQL_FLOAT)
            return read<float>(c);
        if (c.type == SQL_DOUBLE || c.type == SQL_D_FLOAT)
            return read<double>(c);
        return std::nullopt;
    }

    Decimal decimal(std::size_t index) const
    {
        if (isNull(index))
            return Decimal{};
        const Column& c = column(index);
        if (const auto s = scaled(c))
            return Decimal::fromScaled(s->first, -s->second);
        if (const auto f = floating(c))
            return Decimal::fromDouble(*f);
        if (isTextType(c)) {
            const std::string value = text(index);
            if (const auto parsed = Decimal::parse(value))
                return *parsed;
            throw conversionError("string", value);
        }
        throw conversionError("column", c.name);
    }

    std::int64_t integer(std::size_t index) const
    {
        if (isNull(index))
            return 0;
        const Column& c = column(index);
        if (const auto s = scaled(c)) {
            if (s->second == 0)
                return s->first;
            return Decimal::fromScaled(s->first, -s->second).roundedToInteger();
        }
        if (const auto f = floating(c))
            return Decimal::fromDouble(*f).roundedToInteger();
        if (isTextType(c)) {
            const std::string value = text(index);
            const std::string_view digits = trimmed(value);
            std::int64_t result = 0;
            const char* begin = digits.data();
            if (!digits.empty() && digits.front() == '+')
                ++begin;
            const auto parsed = std::from_chars(begin, digits.data() + digits.size(), result);
            if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size())
                throw conversionError("string", value);
            return result;
        }
        throw conversionError("column", c.name);
    }

    double floatingValue(std::size_t index) const
    {
        if (isNull(index))
            return 0;
        const Column& c = column(index);
        if (const auto f = floating(c))
            return *f;
        if (const auto s = scaled(c)) {
            if (s->second == 0)
                return static_cast<double>(s->first);
        }
        if (isTextType(c) || scaled(c)) {
            const std::string value = text(index);
            const std::string_view number = trimmed(value);
            double result = 0;
            const char* begin = number.data();
            if (!number.empty() && number.front() == '+')
                ++begin;
            const auto parsed = std::from_chars(begin, number.data() + number.size(), result);
            if (number.empty() || parsed.ec != std::errc() || parsed.ptr != number.data() + number.size())
                throw conversionError("string", value);
            return result;
        }
        throw conversionError("column", c.name);
    }

    UtcTime dateTime(std::size_t index) const
    {
        if (isNull(index))
            return kZeroTime;
        const Column& c = column(index);
        switch (c.type) {
        case SQL_TYPE_DATE:
            return fromIsc(read<ISC_DATE>(c), 0);
        case SQL_TIMESTAMP: {
            const auto value = read<ISC_TIMESTAMP>(c);
            return fromIsc(value.timestamp_date, value.timestamp_time);
        }
        default:
            break;
        }
        if (isTextType(c)) {
            const std::string value = text(index);
            if (const auto parsed = parseDateTimeText(value))
                return *parsed;
            throw conversionError("string", value);
        }
        throw conversionError("column", c.name);
    }

    bool boolean(std::size_t index) const
    {
        if (isNull(index))
            return false;
        const Column& c = column(index);
        if (const auto s = scaled(c))
            return s->first != 0;
        if (isTextType(c)) {
            const std::string value = text(index);
            const std::string word = asciiUpper(trimmed(value));
            if (word == "TRUE" || word == "1")
                return true;
            if (word == "FALSE" || word == "0")
                return false;
            throw conversionError("string", value);
        }
        throw conversionError("column", c.name);
    }
};

struct StatementState
{
    std::shared_ptr<TransactionState> transaction;
    IStatement* statement = nullptr;
    unsigned type = 0;
    std::shared_ptr<Layout> output;
    MetadataPtr inputMetadata;
    std::vector<Column> inputColumns;
    std::vector<std::string> paramNames;
    std::vector<Param> params;
    // The input message as last built: its metadata and the value kinds it was built for.
    MetadataPtr boundMetadata;
    std::vector<std::uint64_t> boundSignature;
    std::vector<unsigned char> inputBuffer;
    ResultSet::Impl* openCursor = nullptr;
    std::uint64_t affected = 0;

    ~StatementState();
    void closeOpenCursor() noexcept;
    void prepareInput(ThrowStatusWrapper* st, ITransaction* tra);
};

} // namespace detail

// ---------------------------------------------------------------------------------------------
// Database

Database::Database()
    : m_state(std::make_shared<detail::AttachmentState>())
{
}

Database::~Database()
{
    disconnect();
}

Database::Database(Database&&) noexcept = default;

Database& Database::operator=(Database&& other) noexcept
{
    if (this != &other) {
        disconnect();
        m_state = std::move(other.m_state);
    }
    return *this;
}

namespace {

std::vector<unsigned char> buildDpb(const ConnectionParams& params, bool creating)
{
    return guarded([&](ThrowStatusWrapper* st) {
        XpbPtr dpb(util()->getXpbBuilder(st, IXpbBuilder::DPB, nullptr, 0));
        dpb->insertTag(st, isc_dpb_utf8_filename);
        dpb->insertString(st, isc_dpb_user_name, params.userName.c_str());
        dpb->insertString(st, isc_dpb_password, params.password.c_str());
        dpb->insertString(st, isc_dpb_lc_ctype, "WIN1250");
        dpb->insertInt(st, isc_dpb_sql_dialect, kDialect);
        if (creating)
            dpb->insertString(st, isc_dpb_set_db_charset, "WIN1250");
        if (params.server.empty())
            dpb->insertString(st, isc_dpb_config, "Providers=Engine12");
        const unsigned char* buffer = dpb->getBuffer(st);
        return std::vector<unsigned char>(buffer, buffer + dpb->getBufferLength(st));
    });
}

std::string firebirdTarget(const ConnectionParams& params)
{
    return params.server.empty() ? params.path : params.server + ":" + params.path;
}

struct ProviderPtr
{
    Firebird::IProvider* provider = master()->getDispatcher();
    ~ProviderPtr() { provider->release(); }
};

} // namespace

void Database::connect(const ConnectionParams& params)
{
    if (!m_state)
        m_state = std::make_shared<detail::AttachmentState>();
    disconnect();
    m_state->params = params;
    const auto dpb = buildDpb(params, false);
    const std::string target = firebirdTarget(params);
    ProviderPtr provider;
    m_state->attachment = guarded([&](ThrowStatusWrapper* st) {
        return provider.provider->attachDatabase(st, target.c_str(), static_cast<unsigned>(dpb.size()), dpb.data());
    });
}

void Database::create(const ConnectionParams& params)
{
    if (!m_state)
        m_state = std::make_shared<detail::AttachmentState>();
    disconnect();
    m_state->params = params;
    const auto dpb = buildDpb(params, true);
    const std::string target = firebirdTarget(params);
    ProviderPtr provider;
    m_state->attachment = guarded([&](ThrowStatusWrapper* st) {
        return provider.provider->createDatabase(st, target.c_str(), static_cast<unsigned>(dpb.size()), dpb.data());
    });
}

void Database::disconnect() noexcept
{
    if (m_state)
        m_state->detach();
}

bool Database::connected() const
{
    return m_state && m_state->attachment != nullptr;
}

const ConnectionParams& Database::params() const
{
    static const ConnectionParams kNone;
    return m_state ? m_state->params : kNone;
}

// ---------------------------------------------------------------------------------------------
// Transaction

Transaction::Transaction(Database& database)
    : m_state(std::make_shared<detail::TransactionState>())
{
    if (!database.m_state)
        throw DatabaseError("not connected to a database");
    m_state->attachment = database.m_state;
}

Transaction::~Transaction()
{
    m_state->rollback();
    m_state->ownerAlive = false;
}

void Transaction::start()
{
    m_state->start();
}

bool Transaction::active() const
{
    return m_state->transaction != nullptr;
}

void Transaction::commit()
{
    m_state->commit();
}

void Transaction::rollback() noexcept
{
    m_state->rollback();
}

// ---------------------------------------------------------------------------------------------
// Field and Row

Field::Field(std::shared_ptr<const detail::RowData> row, std::size_t index)
    : m_row(std::move(row))
    , m_index(index)
{
}

bool Field::isNull() const
{
    return m_row->isNull(m_index);
}

std::string Field::asText() const
{
    return m_row->text(m_index);
}

std::int64_t Field::asInteger() const
{
    return m_row->integer(m_index);
}

Decimal Field::asDecimal() const
{
    return m_row->decimal(m_index);
}

double Field::asDouble() const
{
    return m_row->floatingValue(m_index);
}

UtcTime Field::asDateTime() const
{
    return m_row->dateTime(m_index);
}

bool Field::asBoolean() const
{
    return m_row->boolean(m_index);
}

const std::string& Field::name() const
{
    return m_row->column(m_index).name;
}

Row::Row(std::shared_ptr<const detail::RowData> data)
    : m_data(std::move(data))
{
}

bool Row::hasColumn(std::string_view name) const
{
    return m_data->layout->find(name).has_value();
}

Field Row::operator[](std::string_view name) const
{
    return Field(m_data, m_data->layout->require(name));
}

Field Row::at(std::size_t index) const
{
    m_data->column(index);
    return Field(m_data, index);
}

std::size_t Row::columnCount() const
{
    return m_data->layout->columns.size();
}

// ---------------------------------------------------------------------------------------------
// ResultSet

struct ResultSet::Impl
{
    std::shared_ptr<detail::StatementState> statement;
    IResultSet* cursor = nullptr;
    std::shared_ptr<detail::RowData> row;

    ~Impl() { close(); }

    void close() noexcept
    {
        if (cursor != nullptr) {
            CheckStatusWrapper check(master()->getStatus());
            cursor->close(&check);
            if (check.getState() & IStatus::STATE_ERRORS)
                cursor->release();
            check.dispose();
            cursor = nullptr;
        }
        row->present = false;
        if (statement && statement->openCursor == this)
            statement->openCursor = nullptr;
    }
};

ResultSet::ResultSet(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

ResultSet::ResultSet(ResultSet&&) noexcept = default;
ResultSet& ResultSet::operator=(ResultSet&&) noexcept = default;
ResultSet::~ResultSet() = default;

bool ResultSet::next()
{
    if (!m_impl || m_impl->cursor == nullptr)
        return false;
    auto& row = *m_impl->row;
    const int result = guarded(
        [&](ThrowStatusWrapper* st) { return m_impl->cursor->fetchNext(st, row.buffer.data()); });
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
    closeOpenCursor();
    if (statement == nullptr)
        return;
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

enum class Kind : std::uint64_t { Null, Integer, Decimal, Double, Text, Bytes, Date, Timestamp, Boolean, Blob };

bool isBlobTarget(const Column& c)
{
    return c.type == SQL_BLOB;
}

std::string bytesFor(const Param& param, const Column& target)
{
    if (const auto* text = std::get_if<std::string>(&param.value()))
        return target.charSet == kCharsetOctets ? *text : utf8ToCp1250(*text);
    return std::get<Param::Bytes>(param.value()).data;
}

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
    const std::size_t count = inputColumns.size();
    if (count == 0)
        return;
    // The text values in the database's bytes, and the kind of every value.
    std::vector<std::string> texts(count);
    std::vector<std::uint64_t> signature(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Param::Value& value = params[i].value();
        const Column& target = inputColumns[i];
        Kind kind = Kind::Null;
        std::uint64_t length = 0;
        if (std::holds_alternative<std::int64_t>(value))
            kind = Kind::Integer;
        else if (std::holds_alternative<Decimal>(value))
            kind = Kind::Decimal;
        else if (std::holds_alternative<double>(value))
            kind = Kind::Double;
        else if (std::holds_alternative<Date>(value))
            kind = Kind::Date;
        else if (std::holds_alternative<UtcTime>(value))
            kind = Kind::Timestamp;
        else if (std::holds_alternative<bool>(value))
            kind = Kind::Boolean;
        else if (std::holds_alternative<std::string>(value) || std::holds_alternative<Param::Bytes>(value)) {
            texts[i] = bytesFor(params[i], target);
            if (isBlobTarget(target)) {
                kind = Kind::Blob;
            } else {
                if (texts[i].size() > kMaxVaryingLength)
                    throw DatabaseError("text parameter too long (" + std::to_string(texts[i].size()) + " bytes)");
                kind = Kind::Text;
                length = std::max<std::uint64_t>(texts[i].size(), 1);
            }
        }
        signature[i] = (static_cast<std::uint64_t>(kind) << 32) | length;
    }

    if (!boundMetadata || signature != boundSignature) {
        std::unique_ptr<Firebird::IMetadataBuilder, ReleaseDeleter<Firebird::IMetadataBuilder>> builder(
            inputMetadata->getBuilder(st));
        for (std::size_t i = 0; i < count; ++i) {
            const auto index = static_cast<unsigned>(i);
            const auto kind = static_cast<Kind>(signature[i] >> 32);
            switch (kind) {
            case Kind::Null:
            case Kind::Blob:
                break;
            case Kind::Integer:
            case Kind::Decimal:
                builder->setType(st, index, SQL_INT64);
                builder->setLength(st, index, sizeof(std::int64_t));
                builder->setScale(st, index, kind == Kind::Decimal ? -Decimal::kDecimals : 0);
                break;
            case Kind::Double:
                builder->setType(st, index, SQL_DOUBLE);
                builder->setLength(st, index, sizeof(double));
                builder->setScale(st, index, 0);
                break;
            case Kind::Date:
                builder->setType(st, index, SQL_TYPE_DATE);
                builder->setLength(st, index, sizeof(ISC_DATE));
                break;
            case Kind::Timestamp:
                builder->setType(st, index, SQL_TIMESTAMP);
                builder->setLength(st, index, sizeof(ISC_TIMESTAMP));
                break;
            case Kind::Boolean:
                builder->setType(st, index, SQL_BOOLEAN);
                builder->setLength(st, index, 1);
                break;
            case Kind::Text:
            case Kind::Bytes: {
                const Column& target = inputColumns[i];
                const bool textTarget = target.type == SQL_TEXT || target.type == SQL_VARYING;
                builder->setType(st, index, SQL_VARYING);
                builder->setLength(st, index, static_cast<unsigned>(signature[i] & 0xFFFFFFFFu));
                builder->setCharSet(st, index, textTarget ? target.charSet : kCharsetWin1250);
                builder->setScale(st, index, 0);
                break;
            }
            }
        }
        boundMetadata.reset(builder->getMetadata(st));
        boundSignature = std::move(signature);
    }

    IMessageMetadata* meta = boundMetadata.get();
    inputBuffer.assign(meta->getMessageLength(st), 0);
    IAttachment* att = transaction->attachment->require();
    for (std::size_t i = 0; i < count; ++i) {
        const auto index = static_cast<unsigned>(i);
        unsigned char* data = inputBuffer.data() + meta->getOffset(st, index);
        const short nullIndicator = params[i].isNull() ? -1 : 0;
        std::memcpy(inputBuffer.data() + meta->getNullOffset(st, index), &nullIndicator, sizeof nullIndicator);
        const Param::Value& value = params[i].value();
        switch (static_cast<Kind>(boundSignature[i] >> 32)) {
        case Kind::Null:
            break;
        case Kind::Integer: {
            const std::int64_t v = std::get<std::int64_t>(value);
            std::memcpy(data, &v, sizeof v);
            break;
        }
        case Kind::Decimal: {
            const std::int64_t v = std::get<Decimal>(value).units();
            std::memcpy(data, &v, sizeof v);
            break;
        }
        case Kind::Double: {
            const double v = std::get<double>(value);
            std::memcpy(data, &v, sizeof v);
            break;
        }
        case Kind::Date: {
            const ISC_DATE v = toIscDate(std::get<Date>(value));
            std::memcpy(data, &v, sizeof v);
            break;
        }
        case Kind::Timestamp: {
            const ISC_TIMESTAMP v = toIscTimestamp(std::get<UtcTime>(value));
            std::memcpy(data, &v, sizeof v);
            break;
        }
        case Kind::Boolean:
            *data = std::get<bool>(value) ? 1 : 0;
            break;
        case Kind::Text:
        case Kind::Bytes: {
            const auto length = static_cast<unsigned short>(texts[i].size());
            std::memcpy(data, &length, sizeof length);
            std::memcpy(data + sizeof length, texts[i].data(), texts[i].size());
            break;
        }
        case Kind::Blob: {
            const ISC_QUAD id = writeBlob(st, att, tra, texts[i]);
            std::memcpy(data, &id, sizeof id);
            break;
        }
        }
    }
}

} // namespace detail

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
        state.statement = att->prepare(st, tra, 0, text.c_str(), kDialect, IStatement::PREPARE_PREFETCH_METADATA);
        state.type = state.statement->getType(st);
        state.inputMetadata.reset(state.statement->getInputMetadata(st));
        MetadataPtr output(state.statement->getOutputMetadata(st));
        state.output = detail::readLayout(st, output.get());
        const auto input = detail::readLayout(st, state.inputMetadata.get());
        state.inputColumns = input->columns;
    });
    state.paramNames = parsed.names;
    if (state.paramNames.size() != state.inputColumns.size())
        state.paramNames.resize(state.inputColumns.size());
    state.params.resize(state.inputColumns.size());
}

Statement::~Statement() = default;
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&&) noexcept = default;

std::size_t Statement::parameterCount() const
{
    return m_state->params.size();
}

Statement& Statement::bind(std::size_t index, Param value)
{
    if (index >= m_state->params.size())
        throw DatabaseError("parameter index " + std::to_string(index) + " out of range");
    m_state->params[index] = std::move(value);
    return *this;
}

Statement& Statement::bind(std::string_view name, Param value)
{
    const std::string key = asciiUpper(name.starts_with(':') ? name.substr(1) : name);
    bool found = false;
    for (std::size_t i = 0; i < m_state->paramNames.size(); ++i) {
        if (m_state->paramNames[i] == key) {
            m_state->params[i] = value;
            found = true;
        }
    }
    if (!found)
        throw DatabaseError("Parameter unknown: " + std::string(name));
    return *this;
}

void Statement::clearBindings()
{
    for (auto& param : m_state->params)
        param = Param();
}

ResultSet Statement::open()
{
    auto& state = *m_state;
    state.closeOpenCursor();
    ITransaction* tra = state.transaction->ensureStarted();
    auto impl = std::make_unique<ResultSet::Impl>();
    impl->statement = m_state;
    impl->row = std::make_shared<detail::RowData>();
    impl->row->layout = state.output;
    impl->row->transaction = state.transaction;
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
    state.openCursor = impl.get();
    return ResultSet(std::move(impl));
}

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
        state.affected = state.statement->getAffectedRecords(st);
    });
    row->present = !state.output->columns.empty();
    return Row(std::move(row));
}

std::uint64_t Statement::affectedRows() const
{
    return m_state->affected;
}

} // namespace fiscora::server::registry
