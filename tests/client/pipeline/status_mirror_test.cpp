/*
 * Exercises StatusMirror directly, without a store, on FISCORA.DBF and FISCORA.DBT in a temporary
 * folder. createFiles writes the empty pair; records then arrive through a session's upsert or
 * through append, and updateSent and updateQueried change them by id. Contents are judged in two
 * ways: byte for byte against expected images, and through a separate Python reader that yields
 * the field list first and then a line for each record not marked as deleted.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "client/pipeline/mirror_sync.h"
#include "client/pipeline/status_mirror.h"
#include "tests/client/pipeline/pipeline_fixture.h"
#include "tests/support/temp_dir.h"

namespace fiscora::client::pipeline {
namespace {

using fixture::readWithDbfread;

// The result is dereferenced unchecked, so only real calendar values may be passed; the last
// argument is milliseconds.
UtcTime at(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return *fromCivilUtc({y, mo, d, h, mi, s, ms});
}

// Turns each pair of hex digits into one byte, so "4101" becomes 0x41 0x01. An odd digit at the
// end is ignored.
std::string hexToBytes(std::string_view hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(StatusMirror, EmptyTemplatesAreByteExact)
{
    // Written out from the layout table by hand: header, nine descriptors, terminator, EOF mark.
    std::string expected = hexToBytes("83760509"
                                      "00000000"
                                      "4101"
                                      "BF00")
                           + std::string(20, '\0');
    const auto descriptor =
        [](std::string_view name, char type, std::string_view address, int length, int area) {
            // Starts from 32 zero bytes and overwrites in place, so the length stays 32. The
            // longest names have 10 characters, which leaves byte 10 as a closing zero before the
            // type at 11.
            std::string d(32, '\0');
            d.replace(0, name.size(), name);
            d[11] = type;
            d.replace(12, 4, hexToBytes(address));
            d[16] = static_cast<char>(length);
            d[20] = static_cast<char>(area);
            return d;
        };
    expected += descriptor("ID", 'N', "0900B538", 10, 1);
    expected += descriptor("TAXNUM", 'C', "1300B538", 8, 1);
    expected += descriptor("INVOICENUM", 'C', "1B00B538", 50, 1);
    expected += descriptor("LOADTIME", 'C', "4D00B538", 24, 1);
    expected += descriptor("SENDTIME", 'C', "6500B538", 24, 1);
    expected += descriptor("QUERYTIME", 'C', "7D00B538", 24, 1);
    // Unlike its neighbours this descriptor has a zero address and area 0; the comparison is byte
    // for byte, so it has to stay that way.
    expected += descriptor("SENDSTATUS", 'C', "00000000", 20, 0);
    expected += descriptor("QRYSTATUS", 'C', "9500B538", 20, 1);
    expected += descriptor("RESPONDXML", 'M', "A900B538", 10, 1);
    expected += "\x0D\x1A";
    // The size adds up as 32 header bytes, nine descriptors of 32, one terminator and one end
    // mark: 32 + 288 + 1 + 1 = 322.
    EXPECT_EQ(StatusMirror::emptyTable().size(), 322u);
    EXPECT_EQ(StatusMirror::emptyTable(), expected);

    std::string memo(513, '\0');
    memo[0] = 1;
    memo[512] = 0x1A;
    EXPECT_EQ(StatusMirror::emptyMemo(), memo);

    test::TempDir dir;
    StatusMirror mirror(dir.path());
    test::writeFile(dir / "FISCORA.DBF", "records the invoicing program added");
    mirror.createFiles();
    EXPECT_EQ(test::readFile(dir / "FISCORA.DBF"), expected);
    EXPECT_EQ(test::readFile(dir / "FISCORA.DBT"), memo);
}

TEST(StatusMirror, RebuildAndRowUpdatesReadBackByAnIndependentReader)
{
    test::TempDir dir;
    StatusMirror mirror(dir.path());
    mirror.createFiles();
    const std::string longReply = "<reply>" + std::string(5000, 'x') + "é</reply>";
    {
        auto session = mirror.open();
        // A time given as {} ends up blank in the table, while kZeroTime, used in a later test, is
        // written as 1899-12-30T00:00:00.000Z.
        session.upsert({1, "12345678", "SZ-2018/1", at(2018, 7, 10, 8, 15, 2, 123), {}, {}, "", "", ""});
        session.upsert({2,
                        "87654321",
                        std::string(60, 'N'),
                        at(2018, 7, 10, 8, 15, 3, 0),
                        at(2018, 7, 10, 8, 16, 0, 5),
                        at(2018, 7, 10, 8, 17, 0, 0),
                        "OK",
                        "DONE",
                        longReply});
        session.upsert({3, "11111111", "Árvíztűrő-3", at(2018, 7, 10, 8, 15, 4, 0), {}, {}, "", "", ""});
        session.close();
    }
    mirror.append(4, "12345678", "Új számla", at(2018, 7, 11, 0, 0, 0, 0));
    EXPECT_TRUE(mirror.updateSent(3, at(2018, 7, 11, 1, 0, 0, 0), "OK"));
    EXPECT_TRUE(mirror.updateQueried(3, at(2018, 7, 11, 1, 0, 15, 0), "PROCESSING", "<r>első</r>"));
    // The second result for the same id replaces the first: lines[3] holds ABORTED with the second
    // reply.
    EXPECT_TRUE(mirror.updateQueried(3, at(2018, 7, 11, 1, 0, 30, 0), "ABORTED", "<r>második</r>"));
    // An unknown id returns false and adds no record, so the reader still gives the field list and
    // four records.
    EXPECT_FALSE(mirror.updateSent(99, at(2018, 7, 11, 1, 0, 0, 0), "OK"));

    const auto lines = readWithDbfread(dir / "FISCORA.DBF");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0],
              R"({"fields": [["ID", "N", 10], ["TAXNUM", "C", 8], ["INVOICENUM", "C", 50], )"
              R"(["LOADTIME", "C", 24], ["SENDTIME", "C", 24], ["QUERYTIME", "C", 24], )"
              R"(["SENDSTATUS", "C", 20], ["QRYSTATUS", "C", 20], ["RESPONDXML", "M", 10]]})");
    // Rebuilt rows hold the zero time where the store has none; appended rows stay blank.
    EXPECT_EQ(lines[1],
              R"({"ID": 1, "TAXNUM": "12345678", "INVOICENUM": "SZ-2018/1", )"
              R"("LOADTIME": "2018-07-10T08:15:02.123Z", "SENDTIME": "", "QUERYTIME": "", )"
              R"("SENDSTATUS": "", "QRYSTATUS": "", "RESPONDXML": null})");
    // The closing quote in the search text matters: it proves the 60 characters were cut to
    // exactly 50.
    EXPECT_NE(lines[2].find(R"("INVOICENUM": ")" + std::string(50, 'N') + R"(")"), std::string::npos);
    EXPECT_NE(lines[2].find(R"("RESPONDXML": ")" + longReply + R"(")"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find(R"("SENDTIME": "2018-07-10T08:16:00.005Z")"), std::string::npos);
    EXPECT_NE(lines[3].find(R"("INVOICENUM": "Árvíztűrő-3")"), std::string::npos);
    EXPECT_NE(lines[3].find(R"("QRYSTATUS": "ABORTED", "RESPONDXML": "<r>második</r>")"), std::string::npos)
        << lines[3];
    EXPECT_NE(lines[3].find(R"("SENDTIME": "2018-07-11T01:00:00.000Z")"), std::string::npos);
    EXPECT_EQ(lines[4],
              R"({"ID": 4, "TAXNUM": "12345678", "INVOICENUM": "Új számla", )"
              R"("LOADTIME": "2018-07-11T00:00:00.000Z", "SENDTIME": "", "QUERYTIME": "", )"
              R"("SENDSTATUS": "", "QRYSTATUS": "", "RESPONDXML": null})");
}

TEST(StatusMirror, RebuildOverAnExistingTableEditsRecordsInPlace)
{
    test::TempDir dir;
    StatusMirror mirror(dir.path());
    mirror.createFiles();
    mirror.append(7, "12345678", "A-1", at(2018, 1, 1, 0, 0, 0, 0));
    {
        auto session = mirror.open();
        // The appended record 7 had no send time; finding 1899-12-30 there afterwards shows that
        // upsert rewrote it, and the line count shows that it added no second 7.
        session.upsert({7, "12345678", "A-1", at(2018, 1, 1, 0, 0, 0, 0), kZeroTime, kZeroTime, "", "", ""});
        session.upsert({8, "12345678", "A-2", at(2018, 1, 1, 0, 0, 1, 0), kZeroTime, kZeroTime, "", "", ""});
        // The session has to find the record it has just added: A-2b replaces A-2, leaving two
        // records.
        session.upsert(
            {8, "12345678", "A-2b", at(2018, 1, 1, 0, 0, 1, 0), kZeroTime, kZeroTime, "", "", "x"});
    } // closed by the destructor
    const auto lines = readWithDbfread(dir / "FISCORA.DBF");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find(R"("ID": 7)"), std::string::npos);
    EXPECT_NE(lines[1].find(R"("SENDTIME": "1899-12-30T00:00:00.000Z")"), std::string::npos);
    EXPECT_NE(lines[2].find(R"("INVOICENUM": "A-2b")"), std::string::npos);
    EXPECT_NE(lines[2].find(R"("RESPONDXML": "x")"), std::string::npos) << lines[2];
}

// The invoicing program deletes a record by marking it: the record counts as missing, so the
// update reports it (and the pass shows the not-found message) instead of writing over it.
TEST(StatusMirror, RecordDeletedByTheReaderCountsAsMissing)
{
    test::TempDir dir;
    StatusMirror mirror(dir.path());
    mirror.createFiles();
    mirror.append(1, "12345678", "D-1", at(2018, 1, 1, 0, 0, 0, 0));
    mirror.append(2, "12345678", "D-2", at(2018, 1, 1, 0, 0, 1, 0));
    std::string table = test::readFile(dir / "FISCORA.DBF");
    // One less than the 322 bytes of the empty table: the first record begins where the end mark
    // stood.
    constexpr std::size_t kFirstRecord = 321;
    // A record's first byte is its deletion flag: a space for a live one, an asterisk for a
    // deleted one.
    ASSERT_EQ(table[kFirstRecord], ' ');
    {
        // Opening with both in and out keeps the existing content, so only the flag byte changes.
        std::fstream file(dir / "FISCORA.DBF", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(kFirstRecord);
        file.put('*');
    }
    // The copy gets the same mark, so the comparison below shows that neither refused update wrote
    // to the table.
    table[kFirstRecord] = '*';

    EXPECT_FALSE(mirror.updateSent(1, at(2018, 1, 1, 1, 0, 0, 0), "OK"));
    EXPECT_FALSE(mirror.updateQueried(1, at(2018, 1, 1, 1, 0, 15, 0), "DONE", "<r/>"));
    EXPECT_EQ(test::readFile(dir / "FISCORA.DBF"), table); // untouched
    EXPECT_EQ(mirrorRecordMissingText(1), "A DBF fájlban nem találom a 1 azonosítójú számlát!");

    // The deleted record must not end the search: record 2 lies behind it and is still found.
    EXPECT_TRUE(mirror.updateSent(2, at(2018, 1, 1, 1, 0, 0, 0), "OK"));
    const auto lines = readWithDbfread(dir / "FISCORA.DBF"); // the reader skips the deleted one
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(R"("ID": 2)"), std::string::npos);
    EXPECT_NE(lines[1].find(R"("SENDSTATUS": "OK")"), std::string::npos) << lines[1];
}

TEST(StatusMirror, MissingFilesAreReportedNotCreated)
{
    test::TempDir dir;
    StatusMirror mirror(dir.path());
    // Constructing the mirror creates no table; append and open both throw std::runtime_error, and
    // the table is still absent afterwards.
    EXPECT_THROW(mirror.append(1, "1", "1", at(2018, 1, 1, 0, 0, 0, 0)), std::runtime_error);
    EXPECT_THROW(mirror.open(), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "FISCORA.DBF"));
}

} // namespace
} // namespace fiscora::client::pipeline
