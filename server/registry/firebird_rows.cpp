/*
 * Decodes Firebird message buffers into C++ values. readLayout() records where each column sits in
 * the message, and the RowData readers use those offsets to copy bytes out of the row's buffer.
 * The typed readers first ask isNull() and return a default value for NULL or when there is no
 * current row, then pick a conversion by column type through scaled(), floating() and
 * isTextType(). Text columns are accepted by the numeric, date and boolean readers too, which
 * parse the output of text(). Blob columns hold just an id in the buffer, so reading them goes
 * back to the server and needs the row's transaction to be still active.
 */
#include "server/registry/firebird_rows.h"

#include <charconv>

#include "common/text_codec.h"
#include "server/registry/firebird_values.h"

namespace fiscora::server::registry::detail {

std::shared_ptr<Layout> readLayout(ThrowStatusWrapper* st, IMessageMetadata* metadata)
{
    auto layout = std::make_shared<Layout>();
    // The layout keeps its own reference to the metadata, so the caller still owns and releases
    // the one it passed in.
    metadata->addRef();
    layout->metadata.reset(metadata);
    const unsigned count = metadata->getCount(st);
    layout->columns.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        Column column;
        column.name = cp1250ToUtf8(metadata->getAlias(st, i));
        // The lowest bit of a Firebird type code only flags a nullable column. Clearing it lets
        // the readers compare with the plain constants: 497 becomes 496, SQL_LONG. Whether a value
        // is NULL comes from the indicator in the row instead.
        column.type = metadata->getType(st, i) & ~1u;
        column.subType = metadata->getSubType(st, i);
        column.scale = metadata->getScale(st, i);
        column.length = metadata->getLength(st, i);
        column.charSet = metadata->getCharSet(st, i);
        column.offset = metadata->getOffset(st, i);
        column.nullOffset = metadata->getNullOffset(st, i);
        // emplace() leaves an existing entry alone, so with duplicate names a lookup finds the
        // leftmost column; the others are reachable by index. This must come before the push_back
        // below, which moves the name away.
        layout->byName.emplace(asciiUpper(column.name), i);
        layout->columns.push_back(std::move(column));
    }
    layout->messageLength = metadata->getMessageLength(st);
    return layout;
}

// The bounds check behind every access by index. The returned reference points into the layout, so
// it is valid only as long as the layout is.
const Column& RowData::column(std::size_t index) const
{
    if (index >= layout->columns.size())
        throw DatabaseError("column index out of range");
    return layout->columns[index];
}

bool RowData::isNull(std::size_t index) const
{
    // Without a current row every column counts as NULL, before the index is even checked. That is
    // why the readers return defaults once a result set is closed or exhausted.
    if (!present)
        return true;
    const Column& c = column(index);
    if (c.type == SQL_NULL)
        return true;
    short indicator = 0;
    std::memcpy(&indicator, buffer.data() + c.nullOffset, sizeof indicator);
    return indicator != 0;
}

// Fetches the whole blob into memory, one chunk at a time, until the server reports no more data;
// an empty blob gives an empty string. The id in the buffer is usable only within its transaction,
// hence the check before the attachment is asked for.
std::string RowData::readBlob(const Column& c) const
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
                const int result =
                    blob->getSegment(st, static_cast<unsigned>(chunk.size()), chunk.data(), &got);
                if (result == IStatus::RESULT_NO_DATA)
                    break;
                content.append(chunk.data(), got);
            }
            // A successful close() also gives up the blob interface, so release() belongs only to
            // the failure path, where the handle would otherwise leak.
            blob->close(st);
        } catch (...) {
            blob->release();
            throw;
        }
        return content;
    });
}

// The column's text in the database's bytes, before any conversion.
std::string RowData::rawText(const Column& c) const
{
    switch (c.type) {
    case SQL_TEXT:
        return std::string(reinterpret_cast<const char*>(buffer.data() + c.offset), c.length);
    case SQL_VARYING: {
        const auto length = read<unsigned short>(c);
        // A VARYING value starts with a two-byte length, and its characters follow; bytes after
        // them up to the column's full length are not part of the value.
        return std::string(reinterpret_cast<const char*>(buffer.data() + c.offset + 2), length);
    }
    // Any other type is taken to be a blob id, so callers must pass only text or blob columns.
    default:
        return readBlob(c);
    }
}

// A blob counts as text only with subtype 1. The character set is not looked at, so CHAR and
// VARCHAR columns of raw octets pass as well.
bool RowData::isTextType(const Column& c) const
{
    return c.type == SQL_TEXT || c.type == SQL_VARYING || (c.type == SQL_BLOB && c.subType == 1);
}

// NULL gives an empty string, the same as empty text; callers that must tell them apart use
// isNull().
std::string RowData::text(std::size_t index) const
{
    if (isNull(index))
        return {};
    const Column& c = column(index);
    switch (c.type) {
    case SQL_TEXT:
    case SQL_VARYING:
    case SQL_BLOB: {
        // Octets and blobs of a subtype other than 1 are returned byte for byte, since a character
        // conversion would corrupt them.
        const bool binary = c.charSet == kCharsetOctets || (c.type == SQL_BLOB && c.subType != 1);
        if (binary)
            return rawText(c);
        // CHAR and VARCHAR are converted straight from the row buffer, which avoids the extra
        // string that rawText() would build.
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
        // The column holds no day, so day 0 stands in and only the time parts are formatted.
        return formatDateTime("hh:nn:ss.zzz", fromIsc(0, read<ISC_TIME>(c)), Zone::Utc);
    case SQL_BOOLEAN:
        return read<unsigned char>(c) != 0 ? "true" : "false";
    default:
        throw DatabaseError("unsupported column type of " + c.name);
    }
}

// Integer columns as value and scale; nullopt for other types.
std::optional<std::pair<std::int64_t, int>> RowData::scaled(const Column& c) const
{
    switch (c.type) {
    case SQL_SHORT:
        // The scale is Firebird's own, zero or negative: 12.34 in a NUMERIC(9,2) column is stored
        // as 1234 and returned as {1234, -2}. Callers negate it for Decimal::fromScaled().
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

std::optional<double> RowData::floating(const Column& c) const
{
    if (c.type == SQL_FLOAT)
        return read<float>(c);
    if (c.type == SQL_DOUBLE || c.type == SQL_D_FLOAT)
        return read<double>(c);
    return std::nullopt;
}

Decimal RowData::decimal(std::size_t index) const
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

// NULL gives 0. Numbers with a fraction are rounded, while text must be a whole integer: "12" and
// " +12 " are accepted, but "12.5", "12a", blank text and values beyond 64 bits throw.
std::int64_t RowData::integer(std::size_t index) const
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
        // std::from_chars does not accept a leading plus sign, so it is skipped here.
        if (!digits.empty() && digits.front() == '+')
            ++begin;
        const auto parsed = std::from_chars(begin, digits.data() + digits.size(), result);
        if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size())
            throw conversionError("string", value);
        return result;
    }
    throw conversionError("column", c.name);
}

double RowData::floatingValue(std::size_t index) const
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
    // Scaled integers take the text route too: 1234 with scale -2 is written out by text() and
    // parsed back, instead of being divided in binary.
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

UtcTime RowData::dateTime(std::size_t index) const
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
    // text() calls dateTime() for date and timestamp columns, and this call goes the other way.
    // The two cannot recurse endlessly, because only text types get here.
    if (isTextType(c)) {
        const std::string value = text(index);
        if (const auto parsed = parseDateTimeText(value))
            return *parsed;
        throw conversionError("string", value);
    }
    throw conversionError("column", c.name);
}

bool RowData::boolean(std::size_t index) const
{
    if (isNull(index))
        return false;
    const Column& c = column(index);
    // The scale is ignored because only zero matters: 25 with scale -2, which is 0.25, is true.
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

} // namespace fiscora::server::registry::detail
