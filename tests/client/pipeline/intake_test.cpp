/*
 * Drives the intake of dropped invoice documents against a real temporary folder and store, and
 * checks each outcome: a stored row, a refusal by renaming to ".BAD", or a file left where it is.
 * A table of cases covers names and contents, while the separate tests follow one document through
 * steps whose order matters, such as repeated scans, a failed delete or a restart. PipelineEnv
 * holds what they share, namely the folder, the store, the log and the recorded messages, and an
 * Intake is built over its store. Scan counts matter throughout, because an unreadable document is
 * refused only when a second scan finds it unchanged.
 */
#include <algorithm>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pugixml.hpp>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/pipeline/intake.h"
#include "client/pipeline/status_mirror.h"
#include "client/web/status_queries.h"
#include "common/crc32.h"
#include "common/text_codec.h"
#include "common/unique_fd.h"
#include "tests/client/pipeline/pipeline_fixture.h"

namespace fiscora::client::pipeline {
namespace {

using fixture::PipelineEnv;

// A file placed in the drop folder before the first scan; a case may place several, and they are
// written in the order given.
struct DroppedFile
{
    std::string name;
    std::string content;
};

// The three columns the table compares. The defaulted equality lets whole vectors of rows be
// checked in one expectation, so a missing, extra or misplaced row fails as well as a wrong value.
struct StoredRow
{
    std::string command;
    std::string taxNumber;
    std::string invoiceNumber;
    bool operator==(const StoredRow&) const = default;
};

// GoogleTest finds this operator by the argument's type and prints rows with it, so a failed
// comparison shows "C/12345678/SZ-5" instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const StoredRow& row)
{
    return out << row.command << "/" << row.taxNumber << "/" << row.invoiceNumber;
}

// One line of the table: what lies in the folder at the start and what must be true after two
// scans. The label becomes part of the test's name, so it has to be unique in the suite and made
// of letters and digits.
struct IntakeCase
{
    std::string label;
    std::vector<DroppedFile> files;
    // The total over both scans, not the result of the first one.
    int taken;
    std::vector<StoredRow> rows;          // in id order (listing order when several)
    std::vector<std::string> folderAfter; // sorted names left in the drop folder
    std::vector<std::string> messageStarts;
};

// Binds the prefix to a namespace of its own, "urn:x", so the element is a different name to a
// namespace-aware reader. The replaced text must match the fixture exactly: if it were absent,
// find would give npos and replace would throw.
std::string prefixedTaxpayer()
{
    std::string doc = fixture::invoiceDocument("12345678", "P-1");
    const std::string from = "<taxpayerId>12345678</taxpayerId>";
    doc.replace(doc.find(from), from.size(), "<ns:taxpayerId xmlns:ns=\"urn:x\">12345678</ns:taxpayerId>");
    return doc;
}

// Leaves the supplier's number empty and puts a second taxpayerId, 11223344, after it. The case
// built on this expects 11223344 in the store, so an empty first match must not end the search.
std::string emptyFirstTaxpayer()
{
    std::string doc = fixture::invoiceDocument("", "E-1");
    const std::string anchor = "<supplierName>";
    doc.insert(doc.find(anchor),
               "<customerTaxNumber><taxpayerId>11223344</taxpayerId></customerTaxNumber>\n");
    return doc;
}

// The authority's published 3.0 invoice data: its tax number's parts carry the "base:" prefix.
std::string invoiceData3()
{
    return fiscora::test::readFile(std::filesystem::path(FISCORA_TEST_DATA_DIR) / "client" / "nav" / "api3"
                                   / "invoice-data.xml");
}

const std::string kBadXmlEnd = "\r\nVegye fel a kapcsolatot a számlázó program fejlesztőjével!";

class IntakeTable : public ::testing::TestWithParam<IntakeCase>
{};

// Runs one table case: fill the folder, scan twice, then compare the rows, the names left behind
// and the messages.
TEST_P(IntakeTable, ScanOfARealFolder)
{
    const IntakeCase& c = GetParam();
    PipelineEnv env;
    for (const DroppedFile& f : c.files) {
        // These names have to exist exactly as given from the start. They are written directly,
        // because dropFile goes through a temporary ".$$$" name and a rename, which is meant for
        // complete documents.
        if (f.name.ends_with(".$$$") || f.name.ends_with(".BAD"))
            fiscora::test::writeFile(env.dropFolder() / f.name, f.content);
        else
            env.dropFile(f.name, f.content);
    }
    Intake intake(env.dm());
    // An unreadable document is refused at the second look that finds it unchanged.
    const int taken = intake.ScanDropFolder();
    // The first count is saved in its own statement, so the scans run in a known order. A readable
    // document counts in the first scan and adds 0 in the second; a refused one adds 0 in both.
    EXPECT_EQ(taken + intake.ScanDropFolder(), c.taken);

    std::vector<StoredRow> rows;
    for (const auto& row : env.files())
        rows.push_back({row.command, row.taxNumber, row.invoiceNumber});
    // The expected rows of such a case must be written in invoice number order, as T-1, T-2, T-3
    // are, since that is the sort key here.
    if (c.taken > 1) // listing order is the file system's; compare as sets
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.invoiceNumber < b.invoiceNumber;
        });
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(env.dropFolderNames(), c.folderAfter);

    const auto messages = env.port().messages();
    // Stops the test on a mismatch, because the loop below indexes messageStarts by the position
    // of the message.
    ASSERT_EQ(messages.size(), c.messageStarts.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the text, such as the path, is left unchecked.
        EXPECT_EQ(messages[i].text.rfind(c.messageStarts[i], 0), 0u) << messages[i].text;
        EXPECT_EQ(messages[i].caption, "Fiscora - Kovex Kft.");
        EXPECT_EQ(messages[i].icon, MessageIcon::Error);
    }
}

// The expected values fix several rules. An annulment's tax number is the eight characters from
// index 2 of the file name: "A-12345678-9.xml" gives "12345678", while "A12345678.xml", lacking
// the dash, gives "2345678." with the dot. A lower-case command letter is stored in upper case.
// Two files with identical content make one row, and both leave the folder. When "C-4.xml.BAD"
// already exists, the refused "C-4.xml" keeps its name, so the earlier file survives, and two
// scans still show just one message.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases,
    IntakeTable,
    ::testing::Values(IntakeCase{"LowerCaseLetter",
                                 {{"c-12345678-5.xml", fixture::invoiceDocument("12345678", "SZ-5")}},
                                 1,
                                 {{"C", "12345678", "SZ-5"}},
                                 {},
                                 {}},
                      IntakeCase{"UpperCaseExtension",
                                 {{"M-12345678-6.XML", fixture::invoiceDocument("12345678", "SZ-6")}},
                                 1,
                                 {{"M", "12345678", "SZ-6"}},
                                 {},
                                 {}},
                      IntakeCase{"WrongLetter",
                                 {{"X-12345678-5.xml", fixture::invoiceDocument("12345678", "SZ-5")}},
                                 0,
                                 {},
                                 {"X-12345678-5.xml.BAD"},
                                 {"Az XML fájlnak C, M, S, A betüvel kell kezdődni!\r\n"}},
                      IntakeCase{"AnnulmentTaxNumberFromTheName",
                                 {{"A-12345678-9.xml", fixture::annulmentDocument("INV/1")}},
                                 1,
                                 {{"A", "12345678", "INV/1"}},
                                 {},
                                 {}},
                      IntakeCase{"AnnulmentShortName",
                                 {{"A12345678.xml", fixture::annulmentDocument("INV/2")}},
                                 1,
                                 {{"A", "2345678.", "INV/2"}},
                                 {},
                                 {}},
                      IntakeCase{"EmptyFirstTaxpayerId",
                                 {{"S-1.xml", emptyFirstTaxpayer()}},
                                 1,
                                 {{"S", "11223344", "E-1"}},
                                 {},
                                 {}},
                      IntakeCase{"InvoiceData30ReadByNamespace",
                                 {{"C-99999999-7.xml", invoiceData3()}},
                                 1,
                                 {{"C", "99999999", "2021/000123"}},
                                 {},
                                 {}},
                      IntakeCase{"PrefixedNameRefused",
                                 {{"C-1.xml", prefixedTaxpayer()}},
                                 0,
                                 {},
                                 {"C-1.xml.BAD"},
                                 {"Hibás XML file!\r\n"}},
                      IntakeCase{"BlankInvoiceNumberRefused",
                                 {{"C-2.xml", fixture::invoiceDocument("12345678", "  ")}},
                                 0,
                                 {},
                                 {"C-2.xml.BAD"},
                                 {"Hibás XML file!\r\n"}},
                      IntakeCase{"NotWellFormedRefused",
                                 {{"C-3.xml", "<Invoice><taxpayerId>1</Invoice>"}},
                                 0,
                                 {},
                                 {"C-3.xml.BAD"},
                                 {"Hibás XML file!\r\n"}},
                      IntakeCase{"TemporaryAndBadNamesIgnored",
                                 {{"C-1.xml.$$$", "<partial"},
                                  {"C-2.xml.BAD", fixture::invoiceDocument("12345678", "B-2")}},
                                 0,
                                 {},
                                 {"C-1.xml.$$$", "C-2.xml.BAD"},
                                 {}},
                      IntakeCase{
                          "ThreeFiles",
                          {{"C-12345678-1.xml", fixture::invoiceDocument("12345678", "T-1")},
                           {"C-12345678-2.xml", fixture::invoiceDocument("12345678", "T-2")},
                           {"C-12345678-3.xml", fixture::invoiceDocument("12345678", "T-3")}},
                          3,
                          {{"C", "12345678", "T-1"}, {"C", "12345678", "T-2"}, {"C", "12345678", "T-3"}},
                          {},
                          {}},
                      IntakeCase{"IdenticalDocumentTakenOnce",
                                 {{"C-a.xml", fixture::invoiceDocument("12345678", "D-1")},
                                  {"C-b.xml", fixture::invoiceDocument("12345678", "D-1")}},
                                 1,
                                 {{"C", "12345678", "D-1"}},
                                 {},
                                 {}},
                      IntakeCase{"ExistingBadNameIsNotOverwritten",
                                 {{"C-4.xml.BAD", "earlier refused file"}, {"C-4.xml", "not xml"}},
                                 0,
                                 {},
                                 {"C-4.xml", "C-4.xml.BAD"},
                                 {"Hibás XML file!\r\n"}}),
    [](const auto& testInfo) { return testInfo.param.label; });

// Follows one good document into its row and checks what the table leaves out: the path,
// timestamp, hash, line ends, cycle flags and log.
TEST(Intake, StoredRowTextHashLogAndDelete)
{
    PipelineEnv env;
    const auto path = env.dropFile("C-12345678-77.xml", fixture::invoiceDocument("12345678", "Számla/77"));
    Intake intake(env.dm());
    // Both flags start at the opposite of what is expected later, so the checks after the scan
    // prove that taking a file changes them.
    env.dm().cycleFlags().sendListEmpty = true;
    env.dm().cycleFlags().listChanged = false;
    ASSERT_EQ(intake.ScanDropFolder(), 1);
    ASSERT_TRUE(intake.lastRefreshTime());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(env.dm().cycleFlags().sendListEmpty);
    EXPECT_TRUE(env.dm().cycleFlags().listChanged);

    const auto rows = env.files();
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    EXPECT_EQ(row.filename, path.string());
    EXPECT_FALSE(row.loadTimestamp.empty());
    // The hash is taken over the text as stored, after its line ends were changed, and not over
    // the bytes that were dropped.
    EXPECT_EQ(row.hash, crc32Decimal(row.file));
    // Every line, the last one included, ends with CR LF, and the text is the same document.
    EXPECT_TRUE(row.file.ends_with("</Invoice>\r\n"));
    // Shows that each LF has a CR before it. The index test comes first so that an LF at position
    // 0 fails instead of reading before the string.
    for (std::size_t i = 0; i < row.file.size(); ++i) {
        if (row.file[i] == '\n') {
            ASSERT_TRUE(i > 0 && row.file[i - 1] == '\r') << "bare LF at " << i;
        }
    }
    // Since each LF already has its own CR, equal counts mean that no CR is left standing alone.
    EXPECT_EQ(std::count(row.file.begin(), row.file.end(), '\r'),
              std::count(row.file.begin(), row.file.end(), '\n'));
    pugi::xml_document reparsed;
    ASSERT_TRUE(reparsed.load_string(row.file.c_str()));
    EXPECT_STREQ(reparsed.document_element().name(), "Invoice");
    EXPECT_NE(row.file.find("Fő utca 1."), std::string::npos);

    // Comparing the whole vector also proves that the file was logged once.
    EXPECT_EQ(env.logDescriptions("SAVE_XML"), std::vector<std::string>{"Save XML file: " + path.string()});
    EXPECT_TRUE(env.port().messages().empty());
}

TEST(Intake, ADocumentStillBeingWrittenUnderItsFinalNameIsTakenOnceComplete)
{
    PipelineEnv env;
    const std::string document = fixture::invoiceDocument("12345678", "W-1");
    const auto path = env.dropFolder() / "C-12345678-1.xml";
    Intake intake(env.dm());
    // Written in three pieces with a scan after each: the partial ones are left alone.
    const std::size_t pieces[] = {0, document.size() / 3, 2 * document.size() / 3};
    for (const std::size_t size : pieces) {
        fiscora::test::writeFile(path, document.substr(0, size));
        EXPECT_EQ(intake.ScanDropFolder(), 0) << size;
        EXPECT_EQ(env.dropFolderNames(), std::vector<std::string>{"C-12345678-1.xml"}) << size;
    }
    fiscora::test::writeFile(path, document);
    // A document that reads well is taken at the first look at its final content; the second look
    // is needed only before a refusal.
    EXPECT_EQ(intake.ScanDropFolder(), 1);
    EXPECT_TRUE(env.dropFolderNames().empty());
    ASSERT_EQ(env.files().size(), 1u);
    EXPECT_EQ(env.files()[0].invoiceNumber, "W-1");
    EXPECT_TRUE(env.port().messages().empty());

    // A document that stays unreadable is refused at the look that finds it unchanged.
    env.dropFile("C-12345678-2.xml", "<Invoice><taxpayerId>1</Invoice>");
    // The first look neither renames nor reports. The next scan sees the same bytes and does both,
    // yet still returns 0, because a refused file does not count as taken.
    EXPECT_EQ(intake.ScanDropFolder(), 0);
    EXPECT_EQ(env.dropFolderNames(), std::vector<std::string>{"C-12345678-2.xml"});
    EXPECT_TRUE(env.port().messages().empty());
    EXPECT_EQ(intake.ScanDropFolder(), 0);
    EXPECT_EQ(env.dropFolderNames(), std::vector<std::string>{"C-12345678-2.xml.BAD"});
    ASSERT_EQ(env.port().messages().size(), 1u);
    EXPECT_EQ(env.port().messages()[0].text.rfind("Hibás XML file!\r\n", 0), 0u);
}

// Puts one document into the store, optionally changes the state of its row, then drops a second
// file. The second is a duplicate only if its bytes and its command match a held row that has not
// failed; otherwise it becomes a row of its own.
TEST(Intake, ADocumentTheStoreHoldsIsRemovedWithALogRowUnlessItsCopyFailed)
{
    const std::string document = fixture::invoiceDocument("12345678", "H-1");

    const struct
    {
        const char* name;
        // The right-hand side of a SQL "set" clause; an empty string leaves the row as the intake
        // wrote it.
        const char* heldUpdate; // applied to the held row before the second copy arrives
        std::string secondName;
        std::string secondDocument;
        // Also decides the expected scan result: 1 row means the second scan takes 0 files, 2 rows
        // mean it takes 1.
        std::size_t rowsAfter;
    } cases[] = {
        {"same document, not sent yet", "", "C-12345678-9.xml", document, 1},
        {"same document, accepted", "send_status = 'OK', query_status = 'DONE'", "C-x.xml", document, 1},
        {"held copy ABORTED", "send_status = 'OK', query_status = 'ABORTED'", "C-x.xml", document, 2},
        {"held copy refused", "send_status = 'ERROR'", "C-x.xml", document, 2},
        {"other bytes", "", "C-x.xml", fixture::invoiceDocument("12345678", "H-1", " B"), 2},
        {"other command", "", "M-x.xml", document, 2},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineEnv env;
        Intake intake(env.dm());
        env.dropFile("C-12345678-9.xml", document);
        ASSERT_EQ(intake.ScanDropFolder(), 1);
        if (*c.heldUpdate != '\0') {
            // The lock covers only this block and is released before the next scan. The statement
            // needs no "where", since the fresh store holds a single row at this point.
            const auto guard = env.dm().lock();
            env.dm().db().exec(std::string("update files set ") + c.heldUpdate);
        }
        const auto second = env.dropFile(c.secondName, c.secondDocument);
        EXPECT_EQ(intake.ScanDropFolder(), static_cast<int>(c.rowsAfter - 1));
        // The folder is emptied in either outcome, so a duplicate is removed and not renamed to
        // ".BAD".
        EXPECT_TRUE(env.dropFolderNames().empty());
        EXPECT_EQ(env.files().size(), c.rowsAfter);
        const auto log = env.logDescriptions("SAVE_XML");
        const std::string held = "Already held XML file: " + second.string() + " = 1";
        // The log row appears only for a dropped duplicate; a copy that was stored again must not
        // leave one.
        EXPECT_EQ(std::count(log.begin(), log.end(), held), c.rowsAfter == 1 ? 1 : 0);
        EXPECT_TRUE(env.port().messages().empty());
    }
}

// 3.0 invoice data: the supplier's tax number and the invoice number by namespace, whatever
// prefix the document gives them.
TEST(Intake, InvoiceData30IsReadByNamespace)
{
    // Calls the reader directly, without a folder or a store; on failure the reason it gives is
    // printed with the assertion.
    std::string problem;
    const auto document = readDropDocument("C-99999999-7.xml", 'C', invoiceData3(), &problem);
    ASSERT_TRUE(document) << problem;
    EXPECT_EQ(document->taxNumber, "99999999");
    EXPECT_EQ(document->invoiceNumber, "2021/000123");
}

TEST(Intake, LineEndsAndNames)
{
    // Mixed line ends: a lone LF and a lone CR each become CR LF, an existing CR LF is not
    // doubled, and a missing final line end is added. Empty text stays empty.
    EXPECT_EQ(withCrLfLineEnds("a\nb\r\nc\rd"), "a\r\nb\r\nc\r\nd\r\n");
    EXPECT_EQ(withCrLfLineEnds("a\n"), "a\r\n");
    EXPECT_EQ(withCrLfLineEnds("a\n\nb"), "a\r\n\r\nb\r\n");
    EXPECT_EQ(withCrLfLineEnds(""), "");
    EXPECT_TRUE(isDropDocumentName("C-1.xMl"));
    EXPECT_FALSE(isDropDocumentName("C-1.xml.BAD"));
    EXPECT_FALSE(isDropDocumentName("C-1.xml.$$$"));
    EXPECT_EQ(commandLetter("s-1.xml"), 'S');
    // In UTF-8 this name starts with a multi-byte character, so it has no command letter, which is
    // reported as an empty optional.
    EXPECT_EQ(commandLetter("Á-1.xml"), std::nullopt);
}

TEST(Intake, NotReadyLeavesTheFile)
{
    // Without a technical user the client is not ready. The scan must then leave the folder and
    // the store alone and tell the user once.
    PipelineEnv env(PipelineEnv::Options{.technicalUser = false});
    ASSERT_FALSE(env.dm().Ready());
    env.dropFile("C-1.xml", fixture::invoiceDocument("12345678", "N-1"));
    Intake intake(env.dm());
    EXPECT_EQ(intake.ScanDropFolder(), 0);
    EXPECT_EQ(env.dropFolderNames(), std::vector<std::string>{"C-1.xml"});
    ASSERT_EQ(env.port().messages().size(), 1u);
    EXPECT_EQ(env.port().messages()[0].text, "Kérem ellenőrizze a beállításokat!");
    EXPECT_TRUE(env.files().empty());
}

TEST(Intake, WrongLetterIsLogged)
{
    PipelineEnv env;
    const auto path = env.dropFile("X-12345678-5.xml", fixture::invoiceDocument("12345678", "SZ-5"));
    Intake intake(env.dm());
    // Calls the single-file step directly. A wrong letter is refused at once, without the second
    // look that unreadable content gets.
    EXPECT_FALSE(intake.TakeInvoiceFile(path));
    EXPECT_EQ(env.logDescriptions("SAVE_XML"), std::vector<std::string>{"Wrong filename: " + path.string()});
}

// Makes the folder refuse deletions for the lifetime of the object: the immutable attribute as
// root (permissions do not stop root), read-only permissions otherwise.
class UndeletableFolder
{
public:
    // Does not throw when the protection cannot be set; callers have to ask active() before
    // relying on it.
    explicit UndeletableFolder(const std::filesystem::path& folder)
        : m_folder(folder)
    {
        if (::geteuid() != 0) {
            // Removing a file needs write permission on its folder, not on the file, so mode 0555
            // on the folder is enough.
            m_chmod = ::chmod(folder.c_str(), 0555) == 0;
            return;
        }
        const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        int flags = 0;
        if (fd.valid() && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0) {
            // Adds one bit to the flags just read, so the folder's other attributes are kept when
            // they are written back.
            flags |= FS_IMMUTABLE_FL;
            m_immutable = ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
        }
    }

    // Lifts the protection on every way out of the scope, a skipped test included, so that the
    // temporary folder can be cleaned up afterwards.
    ~UndeletableFolder() { release(); }

    bool active() const { return m_chmod || m_immutable; }

    // May be called more than once: both marks are cleared at the end, so a later call, such as
    // the destructor's, changes nothing.
    void release()
    {
        if (m_chmod)
            ::chmod(m_folder.c_str(), 0755);
        if (m_immutable) {
            const UniqueFd fd(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            int flags = 0;
            if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags);
            }
        }
        m_chmod = m_immutable = false;
    }

private:
    std::filesystem::path m_folder;
    bool m_chmod = false;
    bool m_immutable = false;
};

// Checks that a row already stored stops a file left behind from being stored again, also by a new
// Intake over the same store.
TEST(Intake, AFileWhoseDeleteFailedIsNeverTakenTwice)
{
    PipelineEnv env;
    // The file has to be in place before the lock, because a protected folder accepts no new
    // entries either.
    const auto path = env.dropFile("C-12345678-1.xml", fixture::invoiceDocument("12345678", "K-1"));
    {
        UndeletableFolder locked(env.dropFolder());
        if (!locked.active())
            GTEST_SKIP() << "cannot make the folder refuse deletions here";
        Intake intake(env.dm());
        // The count is 1 although the delete failed: the row is in the store, and that is what
        // makes the file taken.
        EXPECT_EQ(intake.ScanDropFolder(), 1);
        ASSERT_EQ(env.port().messages().size(), 1u);
        EXPECT_EQ(env.port().messages()[0].text,
                  "Nem sikerült a " + path.filename().string()
                      + " fájl törölni!\r\nEllenőrizze a jogosultságokat a " + env.dropFolder().string()
                      + " könyvtáron!");
        // Failing to delete is serious enough that the client is also asked to end.
        EXPECT_TRUE(env.port().terminationRequested());
        EXPECT_TRUE(std::filesystem::exists(path));

        // Still locked at the next start: the same message, still no second row.
        Intake restarted(env.dm());
        EXPECT_EQ(restarted.ScanDropFolder(), 0);
        EXPECT_EQ(env.port().messages().size(), 2u);
        EXPECT_EQ(env.files().size(), 1u);
    }
    // The inner scope has ended, so deletion works again. This scan only finishes the delete: it
    // returns 0 and adds no row.
    Intake afterFix(env.dm());
    EXPECT_EQ(afterFix.ScanDropFolder(), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(env.files().size(), 1u);

    // A new document under the same name is a new file and is taken.
    env.dropFile("C-12345678-1.xml", fixture::invoiceDocument("12345678", "K-1b"));
    // The name alone does not mark a file as taken. K-1b differs in content from K-1, so it gets a
    // second row.
    EXPECT_EQ(afterFix.ScanDropFolder(), 1);
    ASSERT_EQ(env.files().size(), 2u);
    EXPECT_EQ(env.files()[1].invoiceNumber, "K-1b");
}

TEST(Intake, AFailingStatusTableAppendStillCountsTheFileAsTaken)
{
    PipelineEnv env(PipelineEnv::Options{.statusMirror = true});
    StatusMirror(env.programFolder()).createFiles();
    // The table is created first and then removed, so the append fails on a file that should
    // exist.
    std::filesystem::remove(env.programFolder() / "FISCORA.DBF"); // the table went missing
    const auto path = env.dropFile("C-12345678-2.xml", fixture::invoiceDocument("12345678", "M-2"));
    Intake intake(env.dm());
    EXPECT_TRUE(intake.TakeInvoiceFile(path));
    EXPECT_EQ(env.port().messages().size(), 1u); // the table's failure is shown
    EXPECT_EQ(intake.ScanDropFolder(), 0);       // ... and the file is not taken again
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(env.files().size(), 1u);
}

TEST(Intake, AppendsTheStatusTableRecord)
{
    PipelineEnv env(PipelineEnv::Options{.statusMirror = true});
    StatusMirror(env.programFolder()).createFiles();
    env.dropFile("C-12345678-3.xml", fixture::invoiceDocument("12345678", "M-3"));
    Intake intake(env.dm());
    EXPECT_EQ(intake.ScanDropFolder(), 1);
    const std::string table = fiscora::test::readFile(env.programFolder() / "FISCORA.DBF");
    // The exact size proves that a single record was appended; checking it first also keeps the
    // index below in range.
    ASSERT_EQ(table.size(), 322u + 191u);
    // The DBF format keeps its record count as a little-endian number from byte 4, so this is the
    // lowest byte.
    EXPECT_EQ(table[4], 1); // one record
    // Fields of a DBF record have fixed widths and no separators, so the invoice number follows
    // the eight digits directly.
    EXPECT_NE(table.find("12345678M-3"), std::string::npos);
}

// The invoicing program writes its own code page. The document is kept byte for byte, while its
// tax number and invoice number are read as text, so the accented number reaches the store, the
// status table, the status page and the JSON query as the invoicing program wrote it.
TEST(Intake, Windows1250DocumentGivesItsNumbersAsText)
{
    PipelineEnv env(PipelineEnv::Options{.statusMirror = true});
    StatusMirror(env.programFolder()).createFiles();
    std::string document = fixture::invoiceDocument("12345678", "ÁRVÍZ-1");
    // The declaration is changed while the text is still UTF-8 and the whole is converted
    // afterwards, so the label and the bytes agree.
    document.replace(document.find("UTF-8"), 5, "windows-1250");
    const std::string bytes = utf8ToCp1250(document);
    env.dropFile("C-12345678-4.xml", bytes);
    Intake intake(env.dm());
    ASSERT_EQ(intake.ScanDropFolder(), 1);
    EXPECT_TRUE(env.port().messages().empty());

    const auto rows = env.files();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].invoiceNumber, "ÁRVÍZ-1");
    EXPECT_EQ(rows[0].taxNumber, "12345678");
    // The document keeps its own code page and declaration.
    EXPECT_TRUE(rows[0].file.starts_with("<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n"));
    // The search text is converted too, because the stored document still holds windows-1250 bytes
    // while the invoiceNumber column holds UTF-8.
    EXPECT_NE(rows[0].file.find(utf8ToCp1250("<invoiceNumber>ÁRVÍZ-1</invoiceNumber>")), std::string::npos);

    const auto records = fixture::readWithDbfread(env.programFolder() / "FISCORA.DBF");
    // The field list comes first, so two lines mean one record, found at index 1.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[1].find("\"INVOICENUM\": \"ÁRVÍZ-1\""), std::string::npos) << records[1];

    const std::string page = web::GetWebStatusTable(env.dm());
    EXPECT_NE(page.find("<td >" + utf8ToCp1250("ÁRVÍZ-1") + "</td>"), std::string::npos) << page;
    // The query takes the number in windows-1250 as well, so it must be converted before it can
    // match the UTF-8 column.
    const std::string json = web::GetInvoiceStatusJSON(env.dm(), "12345678", utf8ToCp1250("ÁRVÍZ-1"));
    EXPECT_TRUE(json.starts_with("{\"invoice\":{\"id\":1,")) << json;
}

TEST(Intake, DocumentInAnotherEncodingIsRefusedWithItsReason)
{
    PipelineEnv env;
    std::string document = fixture::invoiceDocument("12345678", "K-5");
    // Only the declaration changes and the bytes stay UTF-8, so the refusal rests on the declared
    // name.
    document.replace(document.find("UTF-8"), 5, "ISO-8859-2");
    const auto path = env.dropFile("C-12345678-5.xml", document);
    Intake intake(env.dm());
    // A document that does not read is refused once a second look finds it unchanged.
    EXPECT_EQ(intake.ScanDropFolder() + intake.ScanDropFolder(), 0);
    EXPECT_TRUE(env.files().empty());
    EXPECT_TRUE(std::filesystem::exists(path.string() + ".BAD"));
    ASSERT_EQ(env.port().messages().size(), 1u);
    // Compares the whole message, not just its start, since the reason in the middle has to name
    // the declared encoding.
    EXPECT_EQ(
        env.port().messages()[0].text,
        "Hibás XML file!\r\n" + path.string()
            + "\r\nA dokumentum kódolása (ISO-8859-2) nem támogatott: csak UTF-8 vagy windows-1250 lehet.\r\n"
              "Vegye fel a kapcsolatot a számlázó program fejlesztőjével!");
}

} // namespace
} // namespace fiscora::client::pipeline
