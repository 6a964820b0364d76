// Export passes over a real sample ERP database (embedded engine) into a real drop folder: the
// batch size, the document names, the hand-over through ".$$$" and ".xml", the marking with its
// stored copy, and the failures that must leave an invoice either handed over and marked, or
// neither.
#include <map>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "client/pipeline/intake.h"
#include "common/unique_fd.h"
#include "server/export/tdm_main.h"
#include "tests/client/pipeline/pipeline_fixture.h"
#include "tests/server/registry/sample_erp_database.h"
#include "tests/support/recording_user_port.h"
#include "tests/support/temp_dir.h"

namespace fiscora::server::exporter {
namespace {

namespace fs = std::filesystem;
using registry::ConnectionParams;
using registry::Database;
using registry::ResultSet;
using registry::Statement;
using registry::Transaction;

// One sample database made once (six invoices, 5001 to 5006; 5006 modifies an earlier one),
// copied for every test.
class ExportBatchTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Held by pointer because it has to live from here to TearDownTestSuite, across the
        // separate fixture object that gtest makes for each test.
        s_template = new test::TempDir;
        test::SampleErpOptions options;
        options.invoices = 6;
        options.lines = "1-3";
        test::createSampleErpDatabase(*s_template / "erp.fdb", options);
    }

    static void TearDownTestSuite()
    {
        delete s_template;
        s_template = nullptr;
    }

    void SetUp() override
    {
        ::setenv("FISCORA_KEY_DIR", (m_dir / "keys").c_str(), 1);
        // The tests change ids, procedures and triggers, so each one works on its own copy and
        // leaves the template as it was.
        fs::copy_file(*s_template / "erp.fdb", m_database);
        fs::create_directories(m_drop);
        m_config.setXmlPath(m_drop.string());
        m_entry.Path = m_database.string();
        m_entry.UserName = "SYSDBA";
        m_entry.Enabled = true;
    }

    ConnectionParams params() const { return {"", m_database.string(), "SYSDBA", ""}; }

    // Uses a connection and a transaction of its own and commits before it returns, so that the
    // next pass sees the change. This matters for the triggers and procedures too, which take
    // effect for others only once committed.
    void exec(const std::string& sql) const
    {
        Database db;
        db.connect(params());
        Transaction tr(db);
        Statement(tr, sql).execute();
        tr.commit();
    }

    std::string text(const std::string& sql) const
    {
        Database db;
        db.connect(params());
        Transaction tr(db);
        Statement st(tr, sql);
        ResultSet rs = st.open();
        return rs.next() ? rs.at(0).asText() : "<none>";
    }

    std::int64_t marked(std::int64_t id) const
    {
        return std::stoll(text("select nav_bekuldve from sz_szlafej where id = " + std::to_string(id)));
    }

    // Sorted, because a directory iterator promises no order and the tests compare whole lists.
    std::vector<std::string> dropFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_drop))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs on the same m_dm each time, so what it remembers from one pass, such as a message
    // already shown, carries over to the next.
    PassReport pass() { return m_dm.ProcessDatabase(m_entry); }

    static inline test::TempDir* s_template = nullptr;
    test::TempDir m_dir;
    fs::path m_database = m_dir / "erp.fdb";
    fs::path m_drop = m_dir / "drop";
    registry::ServerConfig m_config{m_dir / "FiscoraServer.ini", m_dir / "keys"};
    test::RecordingUserPort m_port;
    // Built from m_config and m_port, so it has to be declared after them: members are initialised
    // in the order of their declaration.
    TdmMain m_dm{m_config, m_port, "1A2B3C4D"};
    registry::TDatabaseRecord m_entry;
};

// The drop folder's events while a pass runs, in order: "close_write NAME", "moved_from NAME",
// "moved_to NAME", "create NAME".
class FolderWatch
{
public:
    // The watch has to exist before the pass starts, since inotify reports only what happens
    // afterwards. IN_NONBLOCK lets events() stop at an empty queue instead of waiting for more.
    explicit FolderWatch(const fs::path& folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        ::inotify_add_watch(
            m_fd.get(), folder.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO);
    }

    std::vector<std::string> events() const
    {
        std::vector<std::string> result;
        // The kernel fills this with event structures, which are then read in place, so the buffer
        // needs their alignment.
        alignas(inotify_event) char buffer[65536];
        ssize_t got = 0;
        // Ends when read returns -1 on an empty queue. Events read here are gone from the queue,
        // so a second call gives only newer ones.
        while ((got = ::read(m_fd.get(), buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // An event about the watched folder itself has no name and a length of 0.
                const std::string name = event->len ? event->name : "";
                if (event->mask & IN_CREATE)
                    result.push_back("create " + name);
                if (event->mask & IN_CLOSE_WRITE)
                    result.push_back("close_write " + name);
                if (event->mask & IN_MOVED_FROM)
                    result.push_back("moved_from " + name);
                if (event->mask & IN_MOVED_TO)
                    result.push_back("moved_to " + name);
                // Events differ in size: len counts the name with its zero padding.
                // "C-12345676-5001.xml" has 19 characters, padded to 32, so with the 16-byte
                // header the next event starts 48 bytes on.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return result;
    }

private:
    UniqueFd m_fd;
};

TEST_F(ExportBatchTest, SixInvoicesGoFiveNowAndTheSixthInTheNextPass)
{
    // Shows that received invoices are pending before the pass; without this the later count of 0
    // would prove nothing.
    EXPECT_EQ(text("select count(*) from fa_sz_szlafej where fogadva is null"), "2");
    FolderWatch watch(m_drop);
    PassReport report = pass();
    EXPECT_TRUE(report.ok) << report.error;
    EXPECT_EQ(report.offered, 5);
    EXPECT_EQ(report.handedOver, 5);
    EXPECT_TRUE(m_port.messages().empty());
    // The pending received invoices were taken in first.
    EXPECT_EQ(text("select count(*) from fa_sz_szlafej where fogadva is null"), "0");

    const std::vector<std::string> expected = {"C-12345676-5001.xml",
                                               "C-12345676-5002.xml",
                                               "C-12345676-5003.xml",
                                               "C-12345676-5004.xml",
                                               "C-12345676-5005.xml"};
    EXPECT_EQ(dropFiles(), expected);
    // Each document was written completely under ".$$$" and only then renamed to ".xml".
    const auto events = watch.events();
    for (const std::string& file : expected) {
        // Cuts off ".xml": the 19 characters of "C-12345676-5001.xml" become the 15 of
        // "C-12345676-5001".
        const std::string name = file.substr(0, file.size() - 4);
        // Gives the position of the first such event, or events.size() when there is none, so
        // positions can be compared as an order in time.
        const auto find = [&](const std::string& event) {
            return std::find(events.begin(), events.end(), event) - events.begin();
        };
        const auto written = find("close_write " + name + ".$$$");
        const auto from = find("moved_from " + name + ".$$$");
        const auto to = find("moved_to " + name + ".xml");
        EXPECT_LT(written, from) << name;
        // Two neighbouring events are the two halves of one rename. If moved_from were absent its
        // position would be events.size(), and no result of find could be one more than that.
        EXPECT_EQ(to, from + 1) << name;
        // Needed besides the check above: with moved_from as the last event and moved_to absent,
        // "to" would be events.size() and still equal from + 1.
        EXPECT_LT(to, static_cast<std::ptrdiff_t>(events.size())) << name;
        // The final name may not be created at all, only moved to; a file opened or linked under
        // it would raise a create event.
        EXPECT_EQ(find("create " + name + ".xml"), static_cast<std::ptrdiff_t>(events.size())) << name;
    }

    for (std::int64_t id = 5001; id <= 5005; ++id) {
        EXPECT_EQ(marked(id), 1) << id;
        const std::string name = "C-12345676-" + std::to_string(id);
        EXPECT_EQ(text("select count(*) from sz_online_szla where sz_szlafej_id1 = " + std::to_string(id)),
                  "1");
        EXPECT_EQ(text("select filename from sz_online_szla where sz_szlafej_id1 = " + std::to_string(id)),
                  name);
        // The stored copy is the document handed over.
        EXPECT_EQ(text("select invoice_xml from sz_online_szla where sz_szlafej_id1 = " + std::to_string(id)),
                  test::readFile(m_drop / (name + ".xml")));
    }
    // The batch limit of five leaves the sixth invoice untouched, so it is still unmarked here.
    EXPECT_EQ(marked(5006), 0);
    const std::string document = test::readFile(m_drop / "C-12345676-5001.xml");
    EXPECT_TRUE(document.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << document.substr(0, 80);
    EXPECT_NE(document.find("<invoiceNumber>"), std::string::npos);

    report = pass();
    EXPECT_EQ(report.offered, 1);
    EXPECT_EQ(report.handedOver, 1);
    EXPECT_EQ(marked(5006), 1);
    EXPECT_TRUE(fs::exists(m_drop / "M-12345676-5006.xml"));

    // With all six marked, a pass finds nothing to offer, which still counts as a success, and
    // adds no further stored copies.
    report = pass();
    EXPECT_TRUE(report.ok);
    EXPECT_EQ(report.offered, 0);
    EXPECT_EQ(text("select count(*) from sz_online_szla"), "6");
}

TEST_F(ExportBatchTest, AModifyingInvoiceOfAnotherCompanyIsNamedByTypeTaxNumberAndId)
{
    exec("update a_ceg set cegadoszam = '12345678-2-41'");
    // The low id also brings the modifying invoice into the first batch, where as 5006 it would
    // have had to wait for the second pass.
    exec("update sz_szlafej set id = 77 where id = 5006");
    const PassReport report = pass();
    EXPECT_EQ(report.handedOver, 5);
    EXPECT_TRUE(fs::exists(m_drop / "M-12345678-77.xml"));
    EXPECT_FALSE(fs::exists(m_drop / "M-12345678-77.$$$"));
    EXPECT_EQ(marked(77), 1);
    EXPECT_EQ(text("select filename from sz_online_szla where sz_szlafej_id1 = 77"), "M-12345678-77");
    // Only the part of the tax number before its first dash goes into the name: "12345678-2-41"
    // gives "12345678". The shorter "1234" below is used whole, without padding.
    EXPECT_EQ(documentName("M", "12345678-2-41", 77), "M-12345678-77");
    EXPECT_EQ(documentName("C", "1234", 5), "C-1234-5");
}

TEST_F(ExportBatchTest, AStaleIdProducesNoFileAndTheBatchGoesOn)
{
    // Offers id 4999, for which no invoice row exists, ahead of the real ones, as if the invoice
    // had vanished between the listing and its processing.
    exec("alter procedure inv$unprocessed_invoices (computer_id varchar(8), filter_param varchar(50)) "
         "returns (id integer, cegadoszam varchar(13), azonosito varchar(50), nav_szamla_tipus char(1)) as "
         "begin "
         "  id = 4999; cegadoszam = '12345676-2-41'; azonosito = 'GONE'; nav_szamla_tipus = 'C'; suspend; "
         "  for select f.id, c.cegadoszam, f.azonosito, f.nav_szamla_tipus from sz_szlafej f "
         "      left join a_ceg c on c.id = f.ceg_id "
         "      where f.nav_bekuldve = 0 and f.sorszam > 0 and f.nav_szamla_tipus is not null order by f.id "
         "      into :id, :cegadoszam, :azonosito, :nav_szamla_tipus do suspend; "
         "end");
    const PassReport report = pass();
    EXPECT_TRUE(report.ok) << report.error;
    EXPECT_EQ(report.offered, 5);
    // The stale id takes one of the five places of the batch, so 5001 to 5004 are handed over and
    // the remaining invoices wait for a later pass.
    EXPECT_EQ(report.handedOver, 4);
    EXPECT_FALSE(fs::exists(m_drop / "C-12345676-4999.xml"));
    EXPECT_FALSE(fs::exists(m_drop / "C-12345676-4999.$$$"));
    EXPECT_EQ(dropFiles().size(), 4u);
    EXPECT_TRUE(m_port.messages().empty()); // a missing invoice is no error
}

TEST_F(ExportBatchTest, AWaitingDocumentOfTheSameNameIsNeverReplacedAndTheInvoiceStaysUnmarked)
{
    // Takes the final name of the first invoice before the pass, with a content that no export
    // would write, so any replacement shows.
    test::writeFile(m_drop / "C-12345676-5001.xml", "waiting for the client");
    PassReport report = pass();
    EXPECT_EQ(report.handedOver, 4);
    EXPECT_EQ(report.failed, 1);
    EXPECT_EQ(test::readFile(m_drop / "C-12345676-5001.xml"), "waiting for the client");
    // The refused document may not linger under its temporary name either.
    EXPECT_FALSE(fs::exists(m_drop / "C-12345676-5001.$$$"));
    EXPECT_EQ(marked(5001), 0);
    // Neither the mark nor the stored copy may remain, as together they would record a hand-over
    // that did not happen.
    EXPECT_EQ(text("select count(*) from sz_online_szla where sz_szlafej_id1 = 5001"), "0");

    // Once the client has taken the waiting file, the invoice is handed over.
    fs::remove(m_drop / "C-12345676-5001.xml");
    report = pass();
    // 5001, refused before, and 5006, left over by the batch limit.
    EXPECT_EQ(report.handedOver, 2);
    EXPECT_EQ(marked(5001), 1);
    EXPECT_NE(test::readFile(m_drop / "C-12345676-5001.xml"), "waiting for the client");
}

TEST_F(ExportBatchTest, AMarkingThatFailsPublishesNothing)
{
    exec("create exception e_refused 'storing the document refused'");
    // Refuses the stored copy of 5002 alone. The marking fails at the insert, well before a
    // commit, unlike in the commit test below.
    exec("create trigger refuse_copy for sz_online_szla before insert as begin "
         "  if (new.sz_szlafej_id1 = 5002) then exception e_refused; end");
    const PassReport report = pass();
    EXPECT_EQ(report.handedOver, 4);
    EXPECT_EQ(marked(5002), 0);
    EXPECT_FALSE(fs::exists(m_drop / "C-12345676-5002.xml"));
    EXPECT_FALSE(fs::exists(m_drop / "C-12345676-5002.$$$"));
    // The invoice after the failed one is marked, so a failure undoes only its own invoice and
    // does not end the batch.
    EXPECT_EQ(marked(5003), 1);
}

TEST_F(ExportBatchTest, ACommitThatFailsTakesThePublishedDocumentBack)
{
    exec("create exception e_commit 'commit refused'");
    // The trigger fires on each commit but raises only while the committing transaction sees a
    // stored copy of 5003, which is its own new row. Once that is rolled back the condition is
    // false again, and the commits for 5004 and 5005 go through.
    exec("create trigger refuse_commit on transaction commit as begin "
         "  if (exists(select 1 from sz_online_szla where sz_szlafej_id1 = 5003)) then exception e_commit; "
         "end");
    const PassReport report = pass();
    EXPECT_EQ(report.handedOver, 4);
    EXPECT_EQ(report.failed, 1);
    EXPECT_EQ(marked(5003), 0);
    // The document was already published when the commit was refused, so it has to be withdrawn: a
    // client taking it would report an invoice that the ERP still holds as unreported.
    EXPECT_FALSE(fs::exists(m_drop / "C-12345676-5003.xml"));
    EXPECT_FALSE(fs::exists(m_drop / "C-12345676-5003.$$$"));
    EXPECT_TRUE(fs::exists(m_drop / "C-12345676-5004.xml"));
}

// A drop folder that takes documents in but refuses to give a published one back (the rename
// from the final name to the temporary one).
class NoTakeBackFileSystem : public HandOverFileSystem
{
public:
    int renameNoReplace(const fs::path& from, const fs::path& to) const override
    {
        // Publishing renames from ".$$$" and passes through to the real file system; only a rename
        // away from ".xml", the take-back, is refused. The result is an error number, with 0 for
        // success.
        if (from.extension() == ".xml") {
            ++refused;
            return EACCES;
        }
        return HandOverFileSystem::renameNoReplace(from, to);
    }

    // Mutable because the overridden method is const.
    mutable int refused = 0;
};

// The uncertain hand-over: the commit of the marking is refused after the document was
// published, and the take-back is refused too. The document stays for the client while the
// invoice stays unmarked, so the user is warned that it may come again; when it does, the client
// keeps one row of it.
TEST_F(ExportBatchTest, AnUnmarkedPublishedDocumentIsWarnedAboutAndTheClientKeepsOneRowOfIt)
{
    client::pipeline::fixture::PipelineEnv client;
    // Sends the documents to the client's own drop folder, so that the real intake can pick them
    // up; m_drop plays no part in this test.
    m_config.setXmlPath(client.dropFolder().string());
    exec("create exception e_commit 'commit refused'");
    exec("create trigger refuse_commit on transaction commit as begin "
         "  if (exists(select 1 from sz_online_szla where sz_szlafej_id1 = 5003)) then exception e_commit; "
         "end");
    // The export works on this very object, not a copy, as the counter checked below shows, so it
    // has to outlive the passes that use it.
    NoTakeBackFileSystem files;
    m_dm.setHandOverFileSystem(files);

    PassReport report = pass();
    EXPECT_EQ(report.handedOver, 4);
    EXPECT_EQ(report.failed, 1);
    // One take-back was tried, for 5003, and not repeated after the refusal.
    EXPECT_EQ(files.refused, 1);
    EXPECT_EQ(marked(5003), 0);
    EXPECT_TRUE(fs::exists(client.dropFolder() / "C-12345676-5003.xml"));
    int warnings = 0;
    // Counts warnings only, so that a message of another kind does not disturb the check for
    // exactly one.
    for (const auto& message : m_port.messages())
        if (message.icon == MessageIcon::Warning) {
            ++warnings;
            EXPECT_EQ(message.text,
                      "A C-12345676-5003 dokumentum átadása után a számla megjelölése nem sikerült: a számla "
                      "újra átadásra kerülhet!");
            EXPECT_EQ(message.caption, "Fiscora Server");
        }
    EXPECT_EQ(warnings, 1);

    // The client takes the five documents; the next pass hands the unmarked invoice over again
    // (now marked) with the sixth invoice, and the client takes the second copy without a second
    // row.
    client::pipeline::Intake intake(client.dm());
    // Five, because the unmarked 5003 lies in the folder like the four marked ones.
    EXPECT_EQ(intake.ScanDropFolder(), 5);
    // Without the trigger the marking of 5003 can be committed. The next pass then offers 5003
    // again together with 5006, which makes the two handed over below.
    exec("drop trigger refuse_commit");
    m_dm.setHandOverFileSystem(HandOverFileSystem::system());
    report = pass();
    EXPECT_EQ(report.handedOver, 2);
    EXPECT_EQ(marked(5003), 1);
    // The file was taken by the first scan, so its presence here proves that the client really
    // gets a second copy.
    ASSERT_TRUE(fs::exists(client.dropFolder() / "C-12345676-5003.xml"));
    intake.ScanDropFolder();
    EXPECT_TRUE(client.dropFolderNames().empty());
    // Counts rows by tax number and invoice number, as these identify an invoice on the client's
    // side whatever file brought it.
    std::map<std::string, int> rowsPerInvoice;
    for (const auto& row : client.files())
        ++rowsPerInvoice[row.taxNumber + "/" + row.invoiceNumber];
    // Six invoices arrived in seven documents; the second copy of 5003 may add neither a new key
    // nor a second row.
    EXPECT_EQ(rowsPerInvoice.size(), 6u);
    for (const auto& [invoice, rows] : rowsPerInvoice)
        EXPECT_EQ(rows, 1) << invoice;
}

TEST_F(ExportBatchTest, FailuresOfThePassAreShownAndNothingIsWrittenElsewhere)
{
    // Only the path is changed, so the failure can come from nothing but the missing database
    // file.
    registry::TDatabaseRecord missing = m_entry;
    missing.Path = (m_dir / "missing.fdb").string();
    PassReport report = m_dm.ProcessDatabase(missing);
    EXPECT_FALSE(report.ok);
    ASSERT_EQ(m_port.messages().size(), 1u);
    EXPECT_NE(m_port.messages()[0].text.find("missing.fdb"), std::string::npos);
    EXPECT_EQ(m_port.messages()[0].caption, "Fiscora Server");

    // Without its drop folder the batch hands nothing over anywhere else.
    m_config.setXmlPath("");
    report = pass();
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.handedOver, 0);
    EXPECT_EQ(marked(5001), 0);
    // Still the one message from the missing database: the blank drop folder is reported through
    // the result alone.
    EXPECT_EQ(m_port.messages().size(), 1u);
}

// A drop folder on a file system that does not do the no-replace rename (as some network file
// systems answer: EINVAL); `linkError` makes it refuse hard links too.
class NoRenameFileSystem : public HandOverFileSystem
{
public:
    // Refuses each rename and counts the tries, which sends the export to its other way of
    // publishing.
    int renameNoReplace(const fs::path&, const fs::path&) const override
    {
        ++renames;
        return EINVAL;
    }

    // With linkError at 0 the real link is made, so documents can still get in; another value is
    // returned as the error and nothing is linked.
    int link(const fs::path& from, const fs::path& to) const override
    {
        return linkError != 0 ? linkError : HandOverFileSystem::link(from, to);
    }

    int linkError = 0;
    mutable int renames = 0;
};

TEST_F(ExportBatchTest, WhereTheNoReplaceRenameIsRefusedDocumentsAreLinkedInAndNeverReplaceAWaitingOne)
{
    NoRenameFileSystem files;
    m_dm.setHandOverFileSystem(files);
    // A hard link fails when its target exists, so the fallback must leave this waiting file alone
    // just as the no-replace rename does.
    test::writeFile(m_drop / "C-12345676-5001.xml", "waiting for the client");

    const PassReport report = pass();
    // Proves that the rename was tried and refused; otherwise the checks below could pass without
    // the fallback ever having run.
    EXPECT_GT(files.renames, 0);
    EXPECT_EQ(report.handedOver, 4);
    EXPECT_EQ(report.failed, 1);
    EXPECT_EQ(test::readFile(m_drop / "C-12345676-5001.xml"), "waiting for the client");
    EXPECT_EQ(marked(5001), 0);
    for (const std::int64_t id : {5002, 5003, 5004, 5005}) {
        EXPECT_EQ(marked(id), 1) << id;
        // The stored copy must match the published file on this way too, byte for byte.
        EXPECT_EQ(
            test::readFile(m_drop / ("C-12345676-" + std::to_string(id) + ".xml")),
            text("select invoice_xml from sz_online_szla where sz_szlafej_id1 = " + std::to_string(id)));
    }
    // A hard link gives the document a second name, unlike a rename, so the temporary one has to
    // be removed separately after publishing.
    for (const std::string& name : dropFiles())
        EXPECT_TRUE(name.ends_with(".xml")) << name; // no temporary name stays behind
    EXPECT_TRUE(m_port.messages().empty());
}

TEST_F(ExportBatchTest, AHandOverTheFolderRefusesIsShownOnceWithItsReasonNotPerInvoiceAndPass)
{
    struct Case
    {
        const char* name;
        // The error number that the link call is made to return.
        int linkError;
        // A part of the message that the user must get to read for this error.
        const char* reason;
    };

    // A file system that refuses hard links answers EPERM; that is no question of rights.
    for (const Case& c : {Case{"links refused", EPERM, "a fájlrendszer nem támogatja"},
                          Case{"links unsupported", EOPNOTSUPP, "a fájlrendszer nem támogatja"}}) {
        SCOPED_TRACE(c.name);
        // Each case has its own port and its own TdmMain, since a message remembered from the
        // first case would keep the second one from being shown.
        test::RecordingUserPort port;
        TdmMain dm{m_config, port, "1A2B3C4D"};
        NoRenameFileSystem files;
        files.linkError = c.linkError;
        dm.setHandOverFileSystem(files);

        // Nothing gets marked, so both passes offer the same five invoices: ten refusals in all,
        // and a single message.
        for (int i = 0; i < 2; ++i) {
            const PassReport report = dm.ProcessDatabase(m_entry);
            // A refused document counts in "failed"; the pass itself still ran to its end and
            // stays ok.
            EXPECT_TRUE(report.ok);
            EXPECT_EQ(report.handedOver, 0);
            EXPECT_EQ(report.failed, 5);
        }
        ASSERT_EQ(port.messages().size(), 1u);
        EXPECT_EQ(port.messages()[0].caption, "Fiscora Server");
        EXPECT_NE(port.messages()[0].text.find(m_drop.string()), std::string::npos)
            << port.messages()[0].text;
        EXPECT_NE(port.messages()[0].text.find(c.reason), std::string::npos) << port.messages()[0].text;
        // Covers the temporary names as well: a refused document leaves nothing at all in the
        // folder.
        EXPECT_TRUE(dropFiles().empty());
        EXPECT_EQ(marked(5001), 0);
    }

    // Once the folder takes documents again, a later refusal is shown again.
    test::RecordingUserPort port;
    TdmMain dm{m_config, port, "1A2B3C4D"};
    NoRenameFileSystem refusing;
    refusing.linkError = EPERM;
    dm.setHandOverFileSystem(refusing);
    // The first refusal, which shows the first message.
    dm.ProcessDatabase(m_entry);
    dm.setHandOverFileSystem(HandOverFileSystem::system());
    // The five hand-overs end the remembered refusal, so the next one counts as new.
    EXPECT_EQ(dm.ProcessDatabase(m_entry).handedOver, 5);
    dm.setHandOverFileSystem(refusing);
    // Only 5006 is left by now; its refusal alone is enough to bring the second message.
    EXPECT_EQ(dm.ProcessDatabase(m_entry).handedOver, 0);
    EXPECT_EQ(port.messages().size(), 2u);
}

TEST(DocumentName, OnlyNamesThatStayInTheDropFolderAreUsed)
{
    EXPECT_TRUE(isSafeDocumentName("C-12345678-5001"));
    // The slashes and ".." would lead a path built from this name out of the drop folder.
    EXPECT_FALSE(isSafeDocumentName("C-../../x-5001"));
    // The explicit length of 6 keeps the zero byte and what follows it; without it the string
    // would end at "C-1". A system call would cut the path at that same point and so use another
    // name than the one checked.
    EXPECT_FALSE(isSafeDocumentName(std::string("C-1\0-2", 6)));
    EXPECT_FALSE(isSafeDocumentName(""));
}

} // namespace
} // namespace fiscora::server::exporter
