/*
 * Writes the invoice states into a dBase III table and its memo file, byte by byte. A record is
 * built as a blank 191-byte string whose fields are overwritten in place; reply texts go to the
 * memo file, and the record keeps only the number of their first block. StatusMirror's append and
 * update methods open, change and close the files for one row, while a Session keeps both open,
 * finds records through an id map and buffers new ones until flush(). New records and texts are
 * written before the counters that announce them.
 */
#include "client/pipeline/status_mirror.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "common/text_codec.h"
#include "common/user_texts.h"

namespace fiscora::client::pipeline {
namespace {

// 32 bytes of file header, nine descriptors of 32 bytes and the terminator: 32 + 288 + 1 = 321.
constexpr std::size_t kHeaderLength = 321;
// One deletion mark and the nine field lengths: 1 + 10 + 8 + 50 + 3 * 24 + 2 * 20 + 10 = 191. This
// and the header length must follow any change to kFields.
constexpr std::size_t kRecordLength = 191;
constexpr std::size_t kMemoBlock = 512;
constexpr char kEndOfFile = 0x1A;
// First header byte: dBase III table with a memo file (.DBT).
constexpr unsigned char kDbaseWithMemo = 0x83;
// The byte that ends the field descriptors of the header.
constexpr char kHeaderTerminator = 0x0D;
// Date of the last update in a new, empty table: 2018-05-09 (year after 1900, month, day), as
// the table's template holds it; every later write puts the day of writing there.
constexpr char kEmptyTableYear = 118;
constexpr char kEmptyTableMonth = 5;
constexpr char kEmptyTableDay = 9;
constexpr std::size_t kFlushThreshold = 4u << 20;

struct Field
{
    const char* name;
    char type;
    std::uint8_t length;
    // Counted from the deletion mark at byte 0, so the first field starts at 1 and the next ones
    // at the previous offset plus length: 11 + 8 = 19 for INVOICENUM.
    std::size_t offset;
    // Only emptyTable() uses this and workArea, copying them into the field descriptor.
    std::array<std::uint8_t, 4> address;
    std::uint8_t workArea;
};

// The nine fields of the table, in record order.
constexpr std::array<Field, 9> kFields{{
    {"ID", 'N', 10, 1, {0x09, 0x00, 0xB5, 0x38}, 1},
    {"TAXNUM", 'C', 8, 11, {0x13, 0x00, 0xB5, 0x38}, 1},
    {"INVOICENUM", 'C', 50, 19, {0x1B, 0x00, 0xB5, 0x38}, 1},
    {"LOADTIME", 'C', 24, 69, {0x4D, 0x00, 0xB5, 0x38}, 1},
    {"SENDTIME", 'C', 24, 93, {0x65, 0x00, 0xB5, 0x38}, 1},
    {"QUERYTIME", 'C', 24, 117, {0x7D, 0x00, 0xB5, 0x38}, 1},
    {"SENDSTATUS", 'C', 20, 141, {0x00, 0x00, 0x00, 0x00}, 0},
    {"QRYSTATUS", 'C', 20, 161, {0x95, 0x00, 0xB5, 0x38}, 1},
    {"RESPONDXML", 'M', 10, 181, {0xA9, 0x00, 0xB5, 0x38}, 1},
}};

// Indexes kFields directly, so both must keep the same order.
enum FieldIndex
{
    kId,
    kTaxNum,
    kInvoiceNum,
    kLoadTime,
    kSendTime,
    kQueryTime,
    kSendStatus,
    kQryStatus,
    kRespondXml
};

// Reads errno, so it must be called before anything else can change it.
std::runtime_error fileError(std::string_view failure, const std::filesystem::path& path)
{
    return std::runtime_error(user_text::fileFailure(failure, path, std::strerror(errno)));
}

void putUint32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t getUint32(const char* bytes)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

void writeAt(int fd, std::string_view data, std::size_t offset, const std::filesystem::path& path)
{
    // pwrite may store only part of the data or be interrupted by a signal, so the loop goes on
    // from where it stopped.
    while (!data.empty()) {
        const ssize_t written = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw fileError(user_text::kCannotWrite, path);
        }
        data.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::size_t>(written);
    }
}

std::string readAt(int fd, std::size_t size, std::size_t offset, const std::filesystem::path& path)
{
    std::string data(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, data.data() + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended early, which is an error here: callers get exactly the size
        // they asked for or an exception.
        if (got <= 0)
            throw std::runtime_error(user_text::fileFailure(
                user_text::kCannotRead, path, got < 0 ? std::strerror(errno) : user_text::kFileTooShort));
        done += static_cast<std::size_t>(got);
    }
    return data;
}

UniqueFd openFile(const std::filesystem::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid())
        throw fileError(user_text::kCannotOpen, path);
    return fd;
}

// A character field: Windows-1250, cut at its length, blank-padded on the right.
void putText(std::string& record, FieldIndex index, std::string_view utf8)
{
    const Field& field = kFields[index];
    std::string text = utf8ToCp1250(utf8);
    if (text.size() > field.length)
        text.resize(field.length);
    text.resize(field.length, ' ');
    record.replace(field.offset, field.length, text);
}

// A numeric or memo-block field: decimal digits right-aligned, blank-filled.
void putNumber(std::string& record, FieldIndex index, std::int64_t value)
{
    const Field& field = kFields[index];
    std::string digits = std::to_string(value);
    // A number is refused rather than cut, as a shortened ID would name another row. 42 is stored
    // as eight blanks and the two digits.
    if (digits.size() > field.length)
        throw std::runtime_error(user_text::failureText(user_text::kNumberDoesNotFit, field.name, digits));
    record.replace(field.offset, field.length, std::string(field.length - digits.size(), ' ') + digits);
}

void putTime(std::string& record, FieldIndex index, const std::optional<UtcTime>& time)
{
    // An ISO stamp such as 1899-12-30T00:00:00.000Z fills the 24 bytes exactly; no time leaves the
    // field blank.
    putText(record, index, time ? formatIsoUtc(*time) : std::string());
}

std::optional<std::int64_t> recordId(std::string_view record)
{
    const std::string_view text = trimBlanks(record.substr(kFields[kId].offset, kFields[kId].length));
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    // Anything but digits, a minus sign included, makes the ID unreadable. The field holds at most
    // ten, so the value cannot overflow.
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Sets the date of last update in the table header to today.
void stampHeader(std::string& header)
{
    const CivilTime today = toCivilLocal(nowUtc());
    header[1] = static_cast<char>(today.year - 1900);
    header[2] = static_cast<char>(today.month);
    header[3] = static_cast<char>(today.day);
}

struct TableState
{
    std::string header;
    std::uint32_t recordCount;
};

TableState readTableState(int fd, const std::filesystem::path& path)
{
    TableState state{readAt(fd, 12, 0, path), 0};
    state.recordCount = getUint32(state.header.data() + 4);
    return state;
}

void writeRecordCount(int fd, std::string header, std::uint32_t count, const std::filesystem::path& path)
{
    stampHeader(header);
    putUint32(header, 4, count);
    // Only the first 8 bytes go back: type, date and count. The header and record lengths behind
    // them stay as they are.
    writeAt(fd, header.substr(0, 8), 0, path);
}

// A record that the reader deleted (deletion mark '*') counts as missing: it is never written again.
bool isLiveRecordOf(std::string_view record, std::int64_t id)
{
    return !record.empty() && record.front() != '*' && recordId(record) == id;
}

// Finds the live record number of an ID by reading the table from its first record on.
std::optional<std::uint32_t>
findRecord(int fd, std::uint32_t count, std::int64_t id, const std::filesystem::path& path)
{
    constexpr std::uint32_t kChunk = 4096;
    // Reads 4096 records at a time; with a count of 5000 the second read takes the remaining 904.
    // The count comes from the header, so bytes behind the last counted record are not searched.
    for (std::uint32_t first = 0; first < count; first += kChunk) {
        const std::uint32_t n = std::min(kChunk, count - first);
        const std::string block = readAt(
            fd, std::size_t{n} * kRecordLength, kHeaderLength + std::size_t{first} * kRecordLength, path);
        for (std::uint32_t i = 0; i < n; ++i)
            if (isLiveRecordOf(std::string_view(block).substr(std::size_t{i} * kRecordLength, kRecordLength),
                               id))
                return first + i;
    }
    return std::nullopt;
}

// The memo text as stored: the text, the end mark, then padding to whole blocks.
std::string memoBlocks(std::string_view text)
{
    std::string blocks(text);
    blocks += kEndOfFile;
    blocks += kEndOfFile;
    // Rounds up to whole blocks: 510 text bytes and two marks fill one block, while 511 make 513
    // bytes and take two.
    blocks.resize((blocks.size() + kMemoBlock - 1) / kMemoBlock * kMemoBlock, '\0');
    return blocks;
}

// Appends a memo text to the memo file; returns its first block.
std::uint32_t appendMemoText(const std::filesystem::path& path, std::string_view text)
{
    const UniqueFd memo = openFile(path);
    std::string header = readAt(memo.get(), 4, 0, path);
    // The first four bytes of the memo file hold the next free block. With 1 there and a text of
    // 600 bytes, blocks 1 and 2 are written, the header becomes 3 and 1 is returned.
    const std::uint32_t block = getUint32(header.data());
    const std::string stored = memoBlocks(text);
    // Text before header, so an interrupted write leaves the block still marked free.
    writeAt(memo.get(), stored, std::size_t{block} * kMemoBlock, path);
    putUint32(header, 0, block + static_cast<std::uint32_t>(stored.size() / kMemoBlock));
    writeAt(memo.get(), header, 0, path);
    return block;
}

void writeWholeFile(const std::filesystem::path& path, std::string_view content)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid() || !writeAll(fd.get(), content))
        throw fileError(user_text::kCannotWrite, path);
}

} // namespace

std::string StatusMirror::emptyTable()
{
    // One byte longer than the header for the end mark, which the first appended record
    // overwrites. The bytes left at zero include the record count.
    std::string table(kHeaderLength + 1, '\0');
    table[0] = static_cast<char>(kDbaseWithMemo);
    table[1] = kEmptyTableYear;
    table[2] = kEmptyTableMonth;
    table[3] = kEmptyTableDay;
    table[8] = static_cast<char>(kHeaderLength & 0xFF);
    table[9] = static_cast<char>(kHeaderLength >> 8);
    table[10] = static_cast<char>(kRecordLength & 0xFF);
    table[11] = static_cast<char>(kRecordLength >> 8);
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const Field& field = kFields[i];
        const std::size_t at = 32 + 32 * i;
        std::memcpy(table.data() + at, field.name, std::strlen(field.name));
        table[at + 11] = field.type;
        for (std::size_t b = 0; b < 4; ++b)
            table[at + 12 + b] = static_cast<char>(field.address[b]);
        table[at + 16] = static_cast<char>(field.length);
        table[at + 20] = static_cast<char>(field.workArea);
    }
    table[kHeaderLength - 1] = kHeaderTerminator;
    table[kHeaderLength] = kEndOfFile;
    return table;
}

std::string StatusMirror::emptyMemo()
{
    std::string memo(kMemoBlock + 1, '\0');
    // Block 0 is the header, so the first text goes to block 1, where the end mark stands until
    // then.
    memo[0] = 1;
    memo[kMemoBlock] = kEndOfFile;
    return memo;
}

StatusMirror::StatusMirror(std::filesystem::path folder)
    : m_folder(std::move(folder))
{}

void StatusMirror::createFiles() const
{
    writeWholeFile(tablePath(), emptyTable());
    writeWholeFile(memoPath(), emptyMemo());
}

StatusMirror::Session StatusMirror::open() const
{
    return Session(tablePath(), memoPath());
}

void StatusMirror::append(std::int64_t id,
                          std::string_view taxNumber,
                          std::string_view invoiceNumber,
                          UtcTime loadTime) const
{
    const UniqueFd table = openFile(tablePath());
    const TableState state = readTableState(table.get(), tablePath());
    // Starts as blanks, so byte 0 marks the record as live and the send, query and reply fields
    // stay empty until an update fills them.
    std::string record(kRecordLength, ' ');
    putNumber(record, kId, id);
    putText(record, kTaxNum, taxNumber);
    putText(record, kInvoiceNum, invoiceNumber);
    putTime(record, kLoadTime, loadTime);
    // The new record takes the place of the old end mark and brings its own. With two records
    // present it starts at 321 + 2 * 191 = 703, and the raised count is written last.
    writeAt(table.get(),
            record + kEndOfFile,
            kHeaderLength + std::size_t{state.recordCount} * kRecordLength,
            tablePath());
    writeRecordCount(table.get(), state.header, state.recordCount + 1, tablePath());
}

// Rewrites one live record: `change` gets its full 191 bytes and must keep that length, or the
// write would run into the next record. A missing id returns false before anything is written.
bool StatusMirror::updateRecord(std::int64_t id, const std::function<void(std::string&)>& change) const
{
    const UniqueFd table = openFile(tablePath());
    const TableState state = readTableState(table.get(), tablePath());
    const auto number = findRecord(table.get(), state.recordCount, id, tablePath());
    if (!number)
        return false;
    const std::size_t at = kHeaderLength + std::size_t{*number} * kRecordLength;
    std::string record = readAt(table.get(), kRecordLength, at, tablePath());
    change(record);
    writeAt(table.get(), record, at, tablePath());
    // The count stays the same; the call is for the date of last update.
    writeRecordCount(table.get(), state.header, state.recordCount, tablePath());
    return true;
}

bool StatusMirror::updateSent(std::int64_t id, UtcTime sendTime, std::string_view sendStatus) const
{
    return updateRecord(id, [&](std::string& record) {
        putTime(record, kSendTime, sendTime);
        putText(record, kSendStatus, sendStatus);
    });
}

bool StatusMirror::updateQueried(std::int64_t id,
                                 UtcTime queryTime,
                                 std::string_view status,
                                 std::string_view replyXml) const
{
    // Runs only once the record is found, so a missing id adds no memo text, and the text is in
    // the file before the record points at it. Each non-empty reply takes new blocks; the text of
    // an earlier one stays in the memo file.
    return updateRecord(id, [&](std::string& record) {
        putTime(record, kQueryTime, queryTime);
        putText(record, kQryStatus, status);
        if (replyXml.empty())
            putText(record, kRespondXml, "");
        else
            putNumber(record, kRespondXml, appendMemoText(memoPath(), replyXml));
    });
}

StatusMirror::Session::Session(const std::filesystem::path& table, const std::filesystem::path& memo)
    : m_table(openFile(table))
    , m_memo(openFile(memo))
{
    const TableState state = readTableState(m_table.get(), table);
    m_recordCount = state.recordCount;
    m_nextMemoBlock = getUint32(readAt(m_memo.get(), 4, 0, memo).data());
    // Records and blocks from these numbers on exist only in the buffers; everything below them is
    // in the files.
    m_pendingFirstRecord = m_recordCount;
    m_pendingFirstBlock = m_nextMemoBlock;
    if (m_recordCount > 0) {
        const std::string records =
            readAt(m_table.get(), std::size_t{m_recordCount} * kRecordLength, kHeaderLength, table);
        // Deleted records and unreadable IDs are left out of the map, so upsert() appends a new
        // record for an id found only there.
        for (std::uint32_t i = 0; i < m_recordCount; ++i)
            if (const std::string_view record =
                    std::string_view(records).substr(std::size_t{i} * kRecordLength, kRecordLength);
                record.front() != '*')
                if (const auto id = recordId(record))
                    m_recordOfId.try_emplace(*id,
                                             i); // the first record with an ID wins, as a search would find
    }
}

StatusMirror::Session::~Session()
{
    try {
        close();
    } catch (...) {
        // A destructor must not throw; callers that care call close() themselves.
    }
}

std::string StatusMirror::Session::appendMemo(std::string_view text)
{
    if (text.empty())
        return std::string(kFields[kRespondXml].length, ' ');
    // The block number is given out before the text is written, so the record can already hold it.
    // flush() later writes the buffer from m_pendingFirstBlock on, which puts each text at its
    // promised block.
    const std::uint32_t block = m_nextMemoBlock;
    const std::string stored = memoBlocks(text);
    m_pendingMemo += stored;
    m_nextMemoBlock += static_cast<std::uint32_t>(stored.size() / kMemoBlock);
    std::string field = std::to_string(block);
    return std::string(kFields[kRespondXml].length - field.size(), ' ') + field;
}

// Not a pure conversion: a non-empty reply is queued through appendMemo() and uses up blocks, so
// upsert() calls this once per record.
std::string StatusMirror::Session::encodeRecord(const MirrorRecord& record)
{
    std::string bytes(kRecordLength, ' ');
    putNumber(bytes, kId, record.id);
    putText(bytes, kTaxNum, record.taxNumber);
    putText(bytes, kInvoiceNum, record.invoiceNumber);
    putTime(bytes, kLoadTime, record.loadTime);
    putTime(bytes, kSendTime, record.sendTime);
    putTime(bytes, kQueryTime, record.queryTime);
    putText(bytes, kSendStatus, record.sendStatus);
    putText(bytes, kQryStatus, record.queryStatus);
    const Field& memo = kFields[kRespondXml];
    bytes.replace(memo.offset, memo.length, appendMemo(record.replyXml));
    return bytes;
}

void StatusMirror::Session::upsert(const MirrorRecord& record)
{
    if (m_closed)
        throw std::logic_error("status table session already closed");
    const std::string bytes = encodeRecord(record);
    const auto found = m_recordOfId.find(record.id);
    if (found == m_recordOfId.end()) {
        m_recordOfId.emplace(record.id, m_recordCount++);
        m_pendingRecords += bytes;
    } else if (found->second >= m_pendingFirstRecord) {
        // Still in the buffer, so it is replaced there: with 100 as the first pending record,
        // record 103 starts at byte 3 * 191 = 573.
        m_pendingRecords.replace(
            std::size_t{found->second - m_pendingFirstRecord} * kRecordLength, kRecordLength, bytes);
    } else {
        writeAt(
            m_table.get(), bytes, kHeaderLength + std::size_t{found->second} * kRecordLength, "FISCORA.DBF");
    }
    if (m_pendingRecords.size() + m_pendingMemo.size() >= kFlushThreshold)
        flush();
}

void StatusMirror::Session::flush()
{
    // Memo texts first, then the records that point at them, then the counts that make the new
    // records visible: a reader never sees a record whose data is not there yet.
    if (!m_pendingMemo.empty()) {
        writeAt(m_memo.get(), m_pendingMemo, std::size_t{m_pendingFirstBlock} * kMemoBlock, "FISCORA.DBT");
        std::string header(4, '\0');
        putUint32(header, 0, m_nextMemoBlock);
        writeAt(m_memo.get(), header, 0, "FISCORA.DBT");
        m_pendingMemo.clear();
        m_pendingFirstBlock = m_nextMemoBlock;
    }
    if (!m_pendingRecords.empty()) {
        writeAt(m_table.get(),
                m_pendingRecords + kEndOfFile,
                kHeaderLength + std::size_t{m_pendingFirstRecord} * kRecordLength,
                "FISCORA.DBF");
        m_pendingRecords.clear();
        m_pendingFirstRecord = m_recordCount;
    }
    // Read again because the type byte in front of the date and count is written back with them
    // and must be kept.
    std::string header = readAt(m_table.get(), 12, 0, "FISCORA.DBF");
    writeRecordCount(m_table.get(), header, m_recordCount, "FISCORA.DBF");
}

void StatusMirror::Session::close()
{
    if (m_closed)
        return;
    // Set before flush(), so a flush that throws is not tried again by the destructor.
    m_closed = true;
    flush();
    m_table.reset();
    m_memo.reset();
}

} // namespace fiscora::client::pipeline
