#pragma once

// Inside the Firebird access layer: the columns of a statement's message and the data of one
// row, with the conversions of a column to each value type.

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/text_codec.h"
#include "server/registry/firebird_handles.h"

namespace fiscora::server::registry::detail {

constexpr unsigned kCharsetOctets = 1;
constexpr unsigned kCharsetWin1250 = 51;
constexpr std::size_t kBlobChunk = 32768;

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

/// The columns of a message as the library describes them.
std::shared_ptr<Layout> readLayout(ThrowStatusWrapper* st, IMessageMetadata* metadata);

/// One row of a result (or the output of an executed statement) in the library's message form.
struct RowData
{
    std::shared_ptr<const Layout> layout;
    std::shared_ptr<TransactionState> transaction; // for reading blobs
    std::vector<unsigned char> buffer;
    bool present = false;

    const Column& column(std::size_t index) const;

    bool isNull(std::size_t index) const;

    template <typename T>
    T read(const Column& c, unsigned extra = 0) const
    {
        T value{};
        std::memcpy(&value, buffer.data() + c.offset + extra, sizeof value);
        return value;
    }

    std::string readBlob(const Column& c) const;

    // The column's text in the database's bytes, before any conversion.
    std::string rawText(const Column& c) const;

    bool isTextType(const Column& c) const;

    std::string text(std::size_t index) const;

    // Integer columns as value and scale; nullopt for other types.
    std::optional<std::pair<std::int64_t, int>> scaled(const Column& c) const;

    std::optional<double> floating(const Column& c) const;

    Decimal decimal(std::size_t index) const;

    std::int64_t integer(std::size_t index) const;

    double floatingValue(std::size_t index) const;

    UtcTime dateTime(std::size_t index) const;

    bool boolean(std::size_t index) const;
};

} // namespace fiscora::server::registry::detail
