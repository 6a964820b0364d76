// The status table written with arbitrary rows in any order of appends, updates and rebuild
// sessions: the table stays a well-formed dBase file with one record per ID, and reading it back
// through its own field descriptors and its memo file gives each ID's fields as the writes left
// them. With FISCORA_FUZZ_DBFREAD=1 every table is also read back by python3-dbfread (slow: for
// replays).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <string.h>
#include <unistd.h>

#include "client/pipeline/status_mirror.h"
#include "common/text_codec.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using namespace fiscora;
using namespace fiscora::client::pipeline;

struct Folder
{
    Folder()
    {
        char pattern[] = "/tmp/fiscora-fuzz-XXXXXX";
        path = ::mkdtemp(pattern);
    }

    ~Folder() { std::filesystem::remove_all(path); }

    std::filesystem::path path;
};

std::optional<UtcTime> timeOf(std::uint8_t byte)
{
    if (byte % 4 == 0)
        return std::nullopt;
    return kZeroTime + std::chrono::hours(24 * 365 * 48) + std::chrono::seconds(byte * 100003L);
}

std::uint32_t little(const std::string& bytes, std::size_t at, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

std::string readWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What each field of an ID's record must hold after the writes so far, as UTF-8 texts; a time
// as it is formatted, empty when not set.
using ExpectedFields = std::map<std::string, std::string>;

std::string timeText(const std::optional<UtcTime>& time)
{
    return time ? formatIsoUtc(*time) : std::string();
}

// A character field as the table must hold it: Windows-1250, cut at its length, blank-padded.
std::string characterField(const std::string& utf8, std::size_t length)
{
    std::string text = utf8ToCp1250(utf8);
    text.resize(length, ' ');
    return text;
}

// A memo text as a dBase III reader sees it: up to the first end mark.
std::string memoText(std::string_view text)
{
    return std::string(text.substr(0, text.find('\x1A')));
}

// A right-aligned number field: its value, or -1 when it is not blanks followed by digits.
long long numberField(std::string_view field)
{
    const std::size_t begin = field.find_first_not_of(' ');
    if (begin == std::string_view::npos
        || field.find_first_not_of("0123456789", begin) != std::string_view::npos)
        return -1;
    return std::stoll(std::string(field.substr(begin)));
}

// Reads the table back through its own header (field names, types and lengths) and the memo
// file, and compares every record with what the writes left for its ID.
void checkReadBack(const StatusMirror& mirror, const std::map<std::int64_t, ExpectedFields>& expected)
{
    const std::string table = readWhole(mirror.tablePath());
    const std::string memo = readWhole(mirror.memoPath());
    const std::uint32_t records = little(table, 4, 4);
    const std::uint32_t headerBytes = little(table, 8, 2);
    const std::uint32_t recordBytes = little(table, 10, 2);

    struct Descriptor
    {
        std::string name;
        char type;
        std::size_t offset;
        std::size_t length;
    };

    std::vector<Descriptor> fields;
    std::size_t offset = 1; // after the deletion mark
    for (std::size_t at = 32; at + 32 <= headerBytes && table[at] != '\x0D'; at += 32) {
        const std::string name(table.c_str() + at, ::strnlen(table.c_str() + at, 11));
        const auto length = static_cast<std::size_t>(static_cast<unsigned char>(table[at + 16]));
        fields.push_back({name, table[at + 11], offset, length});
        offset += length;
    }
    FUZZ_CHECK(offset == recordBytes);
    std::set<std::int64_t> seen;
    for (std::uint32_t r = 0; r < records; ++r) {
        const std::string record = table.substr(headerBytes + std::size_t{r} * recordBytes, recordBytes);
        FUZZ_CHECK(record[0] == ' ');
        std::map<std::string, std::string> got;
        for (const Descriptor& field : fields)
            got[field.name] = record.substr(field.offset, field.length);
        const std::int64_t id = numberField(got.at("ID"));
        FUZZ_CHECK(id > 0);
        FUZZ_CHECK(seen.insert(id).second);
        const auto wanted = expected.find(id);
        FUZZ_CHECK(wanted != expected.end());
        for (const Descriptor& field : fields) {
            const std::string& value = wanted->second.at(field.name);
            const std::string& stored = got.at(field.name);
            if (field.type == 'C') {
                FUZZ_CHECK(stored == characterField(value, field.length));
            } else if (field.type == 'M') {
                if (value.empty()) {
                    FUZZ_CHECK(stored == std::string(field.length, ' '));
                } else {
                    const long long block = numberField(stored);
                    FUZZ_CHECK(block > 0 && static_cast<std::size_t>(block) * 512 < memo.size());
                    FUZZ_CHECK(memoText(std::string_view(memo).substr(static_cast<std::size_t>(block) * 512))
                               == memoText(value));
                }
            }
        }
    }
    FUZZ_CHECK(seen.size() == expected.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Folder folder;
    const StatusMirror mirror(folder.path);
    mirror.createFiles();
    fuzz::FuzzInput input(data, size);
    std::set<std::int64_t> ids;
    std::map<std::int64_t, ExpectedFields> expected;
    for (int step = 0; step < 16 && !input.empty(); ++step) {
        const std::uint8_t op = input.byte();
        MirrorRecord record;
        record.id = 1 + input.byte() % 8;
        record.taxNumber = std::string(input.text());
        record.invoiceNumber = std::string(input.text());
        record.sendStatus = std::string(input.text());
        record.queryStatus = std::string(input.text());
        record.replyXml = std::string(input.text());
        record.loadTime = timeOf(input.byte());
        record.sendTime = timeOf(input.byte());
        record.queryTime = timeOf(input.byte());
        try {
            switch (op % 4) {
            case 0:
                if (ids.insert(record.id).second) {
                    mirror.append(record.id,
                                  record.taxNumber,
                                  record.invoiceNumber,
                                  record.loadTime.value_or(kZeroTime));
                    expected[record.id] = {{"ID", ""},
                                           {"TAXNUM", record.taxNumber},
                                           {"INVOICENUM", record.invoiceNumber},
                                           {"LOADTIME", formatIsoUtc(record.loadTime.value_or(kZeroTime))},
                                           {"SENDTIME", ""},
                                           {"QUERYTIME", ""},
                                           {"SENDSTATUS", ""},
                                           {"QRYSTATUS", ""},
                                           {"RESPONDXML", ""}};
                }
                break;
            case 1:
                FUZZ_CHECK(
                    mirror.updateSent(record.id, record.sendTime.value_or(kZeroTime), record.sendStatus)
                    == ids.contains(record.id));
                if (ids.contains(record.id)) {
                    expected[record.id]["SENDTIME"] = formatIsoUtc(record.sendTime.value_or(kZeroTime));
                    expected[record.id]["SENDSTATUS"] = record.sendStatus;
                }
                break;
            case 2:
                FUZZ_CHECK(
                    mirror.updateQueried(
                        record.id, record.queryTime.value_or(kZeroTime), record.queryStatus, record.replyXml)
                    == ids.contains(record.id));
                if (ids.contains(record.id)) {
                    expected[record.id]["QUERYTIME"] = formatIsoUtc(record.queryTime.value_or(kZeroTime));
                    expected[record.id]["QRYSTATUS"] = record.queryStatus;
                    expected[record.id]["RESPONDXML"] = record.replyXml;
                }
                break;
            default: {
                auto session = mirror.open();
                session.upsert(record);
                session.close();
                ids.insert(record.id);
                expected[record.id] = {{"ID", ""},
                                       {"TAXNUM", record.taxNumber},
                                       {"INVOICENUM", record.invoiceNumber},
                                       {"LOADTIME", timeText(record.loadTime)},
                                       {"SENDTIME", timeText(record.sendTime)},
                                       {"QUERYTIME", timeText(record.queryTime)},
                                       {"SENDSTATUS", record.sendStatus},
                                       {"QRYSTATUS", record.queryStatus},
                                       {"RESPONDXML", record.replyXml}};
                break;
            }
            }
        } catch (const std::runtime_error&) {
            FUZZ_CHECK(false); // writing to a healthy folder must not fail
        }
    }

    // The header counts the records that are there, one per ID.
    std::ifstream in(mirror.tablePath(), std::ios::binary);
    const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FUZZ_CHECK(table.size() >= 32);
    const std::uint32_t records = little(table, 4, 4);
    const std::uint32_t headerBytes = little(table, 8, 2);
    const std::uint32_t recordBytes = little(table, 10, 2);
    FUZZ_CHECK(records == ids.size());
    FUZZ_CHECK(table.size() >= headerBytes + static_cast<std::size_t>(records) * recordBytes);
    FUZZ_CHECK(table.size() <= headerBytes + static_cast<std::size_t>(records) * recordBytes + 1);

    checkReadBack(mirror, expected);

    if (const char* check = std::getenv("FISCORA_FUZZ_DBFREAD"); check != nullptr && *check == '1') {
        const std::string command = "/usr/bin/python3 " FISCORA_SOURCE_DIR
                                    "/tests/client/pipeline/read_dbf.py '"
                                    + mirror.tablePath().string() + "' >/dev/null";
        FUZZ_CHECK(std::system(command.c_str()) == 0);
    }
    return 0;
}
