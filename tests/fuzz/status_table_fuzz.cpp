// The status table written with arbitrary rows in any order of appends, updates and rebuild
// sessions: the table stays a well-formed dBase file with one record per ID. With
// FISCORA_FUZZ_DBFREAD=1 every table is also read back by python3-dbfread (slow: for replays).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <unistd.h>

#include "client/pipeline/status_mirror.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Folder folder;
    const StatusMirror mirror(folder.path);
    mirror.createFiles();
    fuzz::FuzzInput input(data, size);
    std::set<std::int64_t> ids;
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
                if (ids.insert(record.id).second)
                    mirror.append(record.id,
                                  record.taxNumber,
                                  record.invoiceNumber,
                                  record.loadTime.value_or(kZeroTime));
                break;
            case 1:
                FUZZ_CHECK(
                    mirror.updateSent(record.id, record.sendTime.value_or(kZeroTime), record.sendStatus)
                    == ids.contains(record.id));
                break;
            case 2:
                FUZZ_CHECK(
                    mirror.updateQueried(
                        record.id, record.queryTime.value_or(kZeroTime), record.queryStatus, record.replyXml)
                    == ids.contains(record.id));
                break;
            default: {
                auto session = mirror.open();
                session.upsert(record);
                session.close();
                ids.insert(record.id);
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

    if (const char* check = std::getenv("FISCORA_FUZZ_DBFREAD"); check != nullptr && *check == '1') {
        const std::string command = "/usr/bin/python3 " FISCORA_SOURCE_DIR
                                    "/tests/client/pipeline/read_dbf.py '"
                                    + mirror.tablePath().string() + "' >/dev/null";
        FUZZ_CHECK(std::system(command.c_str()) == 0);
    }
    return 0;
}
