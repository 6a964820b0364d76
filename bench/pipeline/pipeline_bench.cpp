// The pipeline's bulk operations, each beside a baseline measured in the same run:
//  - one scan taking 1,000 documents (parse, store with its claim and log row, one commit per
//    document, delete) beside the same statements run bare with the same per-document commit and
//    the same durability settings: the claim and held-copy look-ups, the `files` row, the claim
//    row, the log row with its check value (insert, read back, CRC-32, update), the commit, the
//    delete, and the claims released after the scan (the parse is not in the baseline);
//  - the start-up rebuild of the status table from 10,000 and 100,000 rows beside the sqlite3
//    shell dumping the same columns of the same store to a CSV file.
// The ratios are printed after the runs.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/support/benchmark_runner.h"
#include "client/pipeline/intake.h"
#include "client/pipeline/mirror_sync.h"
#include "client/store/sqlite_db.h"
#include "client/store/tdm_main.h"
#include "common/console_user_port.h"
#include "common/crc32.h"
#include "tests/support/temp_dir.h"

namespace {

using fiscora::client::store::TdmMain;
using fiscora::client::store::Transaction;

using BenchFolder = fiscora::test::TempDir;

// An invoice-data document of a usual size (about 4 KB, a dozen lines).
std::string invoiceDocument(int number)
{
    // The number goes into the invoice number and nowhere else, so two documents with different
    // numbers differ in text but hardly in size.
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Invoice "
        "xmlns=\"http://schemas.nav.gov.hu/OSA/1.0/data\">\n"
        "  <invoiceExchange>\n    <invoiceHead>\n      <supplierInfo>\n        <supplierTaxNumber>\n"
        "          <taxpayerId>12345678</taxpayerId>\n          <vatCode>2</vatCode>\n"
        "        </supplierTaxNumber>\n        <supplierName>Példa Kereskedelmi Kft.</supplierName>\n"
        "      </supplierInfo>\n      <invoiceData>\n        <invoiceNumber>SZ-2018/"
        + std::to_string(number)
        + "</invoiceNumber>\n        <invoiceIssueDate>2018-07-01</invoiceIssueDate>\n"
          "      </invoiceData>\n    </invoiceHead>\n    <invoiceLines>\n";
    // Each line agrees with itself: 2 pieces at 12500 give the net amount of 25000.
    for (int line = 1; line <= 12; ++line)
        doc += "      <line>\n        <lineNumber>" + std::to_string(line)
               + "</lineNumber>\n        <lineDescription>Árvíztűrő tükörfúrógép, szerelési "
                 "díjjal</lineDescription>\n"
                 "        <quantity>2</quantity>\n        <unitOfMeasure>db</unitOfMeasure>\n"
                 "        <unitPrice>12500</unitPrice>\n        <lineNetAmount>25000</lineNetAmount>\n      "
                 "</line>\n";
    doc += "    </invoiceLines>\n  </invoiceExchange>\n</Invoice>\n";
    return doc;
}

// Drops `count` documents as a producer does: written under ".$$$", renamed to ".xml".
std::vector<std::filesystem::path> dropDocuments(const std::filesystem::path& folder, int count, int first)
{
    // The numbers run from first to first + count - 1, so 20 documents from 40 are 40 to 59. A
    // caller that adds count to first after each batch never repeats a name.
    std::vector<std::filesystem::path> paths;
    for (int i = first; i < first + count; ++i) {
        const auto path = folder / ("C-12345678-" + std::to_string(i) + ".xml");
        const auto temporary = path.string() + ".$$$";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the rename below.
        std::ofstream(temporary, std::ios::binary) << invoiceDocument(i);
        // Both names are in the same folder, so the rename is one atomic step: a reader that looks
        // for ".xml" finds the whole document or nothing.
        std::filesystem::rename(temporary, path);
        paths.push_back(path);
    }
    return paths;
}

/// A client store in a folder of its own, ready to take documents.
struct Client
{
    // The order of the members matters. They are destroyed from the last to the first, so dm goes
    // while the port and both folders still exist, and messages has to be there before the port
    // that is built on it.
    BenchFolder folder;
    BenchFolder keys;
    std::ostringstream messages;
    fiscora::ConsoleUserPort port{messages};
    std::unique_ptr<TdmMain> dm;
    std::filesystem::path drop;

    Client()
    {
        // The drop folder and the settings file are on disk before the store object is built on
        // the same folder.
        drop = folder.path() / "drop";
        std::filesystem::create_directory(drop);
        std::ofstream(folder.path() / "Fiscora.ini")
            << "[SOFTWARE]\nID=HU12345678-0000001\n[STATUS_FILE]\nDBF=1\n";
        dm = std::make_unique<TdmMain>(folder.path(), port, keys.path());
        if (!dm->OpenDatabase())
            throw std::runtime_error("the store did not open: " + messages.str());
        // The drop path and one technical user are set before CheckReadiness, and Ready is asked
        // after it. A benchmark thus starts with a configured client or ends with an exception.
        dm->setXmlPath(drop.string());
        dm->SaveTechnicalUsers(
            {{"12345678", "Példa Kft.", "user", "password", "signature-key", "exchange-key"}});
        dm->CheckReadiness();
        if (!dm->Ready())
            throw std::runtime_error("the client is not ready");
    }
};

// Each iteration drops a fresh batch with the clock stopped and then times one scan of it.
// Building the client is outside the timing as well, since it happens before the loop.
void IntakeScan(benchmark::State& state)
{
    const int documents = static_cast<int>(state.range(0));
    Client client;
    // The file is written again without its STATUS_FILE section and with the same ID, before the
    // Intake object is built.
    std::filesystem::remove(client.folder.path() / "Fiscora.ini"); // no status table in this run
    std::ofstream(client.folder.path() / "Fiscora.ini") << "[SOFTWARE]\nID=HU12345678-0000001\n";
    fiscora::client::pipeline::Intake intake(*client.dm);
    // The numbering goes on across iterations: with 1000 documents the second batch is 1000 to
    // 1999, so no name or invoice number comes twice into the same store.
    int first = 0;
    for (auto _ : state) {
        state.PauseTiming();
        dropDocuments(client.drop, documents, first);
        first += documents;
        state.ResumeTiming();
        // A scan that takes fewer or more documents than were dropped has done different work, so
        // its time must not count as a result.
        if (intake.ScanDropFolder() != documents)
            state.SkipWithError("not every document was taken");
    }
    // The rate flag divides the total by the elapsed time and the invert flag turns that into time
    // per document. Three iterations of 1000 documents in 6 seconds are 500 a second, which
    // inverts to 0.002 seconds each.
    state.counters["per_document_us"] =
        benchmark::Counter(static_cast<double>(documents) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}

/// The bare statements of the intake: the store's file settings and tables, one commit per
/// document.
class BareStore
{
public:
    // The tables have to exist before the statements are prepared, because SQLite resolves table
    // and column names when it compiles a statement. Preparing here also keeps the compile cost
    // out of the timed loop.
    explicit BareStore(const std::filesystem::path& file)
    {
        if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK)
            throw std::runtime_error("sqlite3_open failed");
        // sqlite3_exec runs these statements in order and stops at the first error. The tables are
        // created without IF NOT EXISTS, so the constructor needs a file that does not hold them
        // yet. With synchronous=FULL the write-ahead log is synced at each commit, which is a
        // large part of what is measured.
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
             "CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, load_timestamp DATETIME DEFAULT "
             "(STRFTIME('%Y-%m-%d %H:%M:%f','now')), filename TEXT NOT NULL, command TEXT NOT NULL, file "
             "TEXT NOT NULL, hash TEXT NOT NULL, tax_number TEXT NOT NULL, invoice_number TEXT NOT NULL, "
             "send_status TEXT, query_status TEXT);"
             "CREATE TABLE log (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp TIMESTAMP DEFAULT "
             "(STRFTIME('%Y-%m-%d %H:%M:%f','now')), module TEXT NOT NULL, function TEXT, description TEXT, "
             "hash VARCHAR(8));"
             "CREATE TABLE intake_claims (device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT "
             "NULL, mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, path TEXT NOT NULL, file_id "
             "INTEGER NOT NULL, PRIMARY KEY (device, inode))");
        // Device and inode form the primary key of the claims, so this finds one row at the most
        // and needs no ordering.
        m_claimOf =
            prepare("SELECT size, mtime_ns, ctime_ns FROM intake_claims WHERE device = ? AND inode = ?");
        // coalesce turns a null status into empty text, so that a row not yet sent still counts as
        // a held copy. Without it, null <> 'ERROR' would give null and the row would drop out of
        // the result.
        m_heldCopy = prepare("SELECT id FROM files WHERE command = 'C' AND tax_number = '12345678' AND "
                             "invoice_number = ? AND hash = ? AND file = ? AND coalesce(send_status, '') <> "
                             "'ERROR' AND coalesce(query_status, '') <> 'ABORTED' ORDER BY id LIMIT 1");
        // The id and load_timestamp come from the table's defaults, and the two status columns
        // stay null.
        m_insert = prepare("INSERT INTO files (filename, command, file, hash, tax_number, invoice_number) "
                           "VALUES (?, 'C', ?, ?, '12345678', ?)");
        // OR REPLACE lets a new claim take the place of an old one for the same device and inode.
        // Both time columns are written as 0.
        m_claim = prepare("INSERT OR REPLACE INTO intake_claims (device, inode, size, mtime_ns, ctime_ns, "
                          "path, file_id) VALUES (?, ?, ?, 0, 0, ?, ?)");
        // The log row takes three statements because its check value covers the time stamp and the
        // id, and both are known only once the row has been inserted.
        m_log = prepare("INSERT INTO log (module, function, description) VALUES ('DM', 'SAVE_XML', ?)");
        m_logStamp = prepare("SELECT timestamp FROM log WHERE id = ?");
        m_logHash = prepare("UPDATE log SET hash = ? WHERE id = ?");
        m_release = prepare("DELETE FROM intake_claims WHERE device = ? AND inode = ?");
    }

    ~BareStore()
    {
        // The statements are finalized before the connection is closed, since sqlite3_close
        // refuses with SQLITE_BUSY while one is left. Finalizing a null pointer does nothing.
        for (sqlite3_stmt* statement :
             {m_claimOf, m_heldCopy, m_insert, m_claim, m_log, m_logStamp, m_logHash, m_release})
            sqlite3_finalize(statement);
        sqlite3_close(m_db);
    }

    // A copy would finalize the same statements and close the same connection a second time.
    BareStore(const BareStore&) = delete;
    BareStore& operator=(const BareStore&) = delete;

    /// One document: the look-ups, then its row, claim and log row in one commit.
    void take(const std::string& path, const struct stat& info, const std::string& content)
    {
        sqlite3_bind_int64(m_claimOf, 1, static_cast<sqlite3_int64>(info.st_dev));
        sqlite3_bind_int64(m_claimOf, 2, static_cast<sqlite3_int64>(info.st_ino));
        // The files of a run are new, so the look-up has to miss. A hit would mean that an earlier
        // claim was not released.
        if (sqlite3_step(m_claimOf) == SQLITE_ROW)
            throw std::runtime_error("a claim for a new file");
        // A statement that has been stepped must be reset before it can be bound again; otherwise
        // the next bind fails with SQLITE_MISUSE.
        sqlite3_reset(m_claimOf);
        // The check value is worked out once and serves both the held-copy look-up and the new
        // row.
        const std::string hash = fiscora::crc32Decimal(content);
        // The path stands in for the invoice number, here and in the fourth value of the insert
        // below. As paths do not repeat within a run, this look-up misses too.
        bindText(m_heldCopy, 1, path);
        bindText(m_heldCopy, 2, hash);
        bindText(m_heldCopy, 3, content);
        if (sqlite3_step(m_heldCopy) == SQLITE_ROW)
            throw std::runtime_error("a held copy of a new document");
        sqlite3_reset(m_heldCopy);

        // IMMEDIATE takes the write lock at the start, so the transaction does not have to upgrade
        // from a read lock at its first insert.
        exec("BEGIN IMMEDIATE");
        bindText(m_insert, 1, path);
        bindText(m_insert, 2, content);
        bindText(m_insert, 3, hash);
        bindText(m_insert, 4, path);
        step(m_insert);
        // The id has to be read before the next insert, because the claim and the log row each
        // change the connection's last row id.
        const sqlite3_int64 id = sqlite3_last_insert_rowid(m_db);
        sqlite3_bind_int64(m_claim, 1, static_cast<sqlite3_int64>(info.st_dev));
        sqlite3_bind_int64(m_claim, 2, static_cast<sqlite3_int64>(info.st_ino));
        sqlite3_bind_int64(m_claim, 3, static_cast<sqlite3_int64>(info.st_size));
        bindText(m_claim, 4, path);
        // The claim points at the row in files that was made from this file.
        sqlite3_bind_int64(m_claim, 5, id);
        step(m_claim);
        // The log row is written inside the open transaction, so it shares the one commit with the
        // document and its claim.
        writeLog("Save XML file: " + path);
        exec("COMMIT");
    }

    /// The claims of the deleted files, released in one commit after the scan.
    void release(const std::vector<std::pair<dev_t, ino_t>>& identities)
    {
        // A batch of 1000 documents costs 1000 commits in take and a single one here.
        exec("BEGIN IMMEDIATE");
        for (const auto& [device, inode] : identities) {
            sqlite3_bind_int64(m_release, 1, static_cast<sqlite3_int64>(device));
            sqlite3_bind_int64(m_release, 2, static_cast<sqlite3_int64>(inode));
            // A delete that matches no row still ends with SQLITE_DONE, so an identity without a
            // claim is not an error.
            step(m_release);
        }
        exec("COMMIT");
    }

private:
    // The length of -1 makes SQLite read up to the terminating zero. The destructor finalizes what
    // is returned, so a new statement has to be added to its list.
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        return statement;
    }

    // SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary string may be passed, as
    // writeLog does with the check value. Indexes start at 1, and the length is given in bytes.
    static void bindText(sqlite3_stmt* statement, int index, const std::string& text)
    {
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }

    // For statements that return no rows: SQLITE_ROW is treated as a failure as well. The reset
    // leaves the bound values in place, so a caller has to bind each parameter that changes.
    void step(sqlite3_stmt* statement)
    {
        if (sqlite3_step(statement) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        sqlite3_reset(statement);
    }

    // The log row with its check value, as the store writes it.
    void writeLog(const std::string& description)
    {
        bindText(m_log, 1, description);
        step(m_log);
        // This is the id of the log row, as the insert just above was the last one on the
        // connection.
        const sqlite3_int64 id = sqlite3_last_insert_rowid(m_db);
        sqlite3_bind_int64(m_logStamp, 1, id);
        if (sqlite3_step(m_logStamp) != SQLITE_ROW)
            throw std::runtime_error("the log row just written is missing");
        // The text belongs to the statement and becomes invalid at the reset, so it is copied
        // first.
        const std::string stamp = reinterpret_cast<const char*>(sqlite3_column_text(m_logStamp, 0));
        sqlite3_reset(m_logStamp);
        // The parts are joined without separators in the order module, function, description, time
        // stamp, id. For row 7 the text starts with "DMSAVE_XMLSave XML file: " and ends with "7".
        bindText(m_logHash, 1, fiscora::crc32Hex("DMSAVE_XML" + description + stamp + std::to_string(id)));
        sqlite3_bind_int64(m_logHash, 2, id);
        step(m_logHash);
    }

    // Runs SQL that needs no values and no result; a failure becomes an exception with SQLite's
    // own message.
    void exec(const char* sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_claimOf = nullptr;
    sqlite3_stmt* m_heldCopy = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_claim = nullptr;
    sqlite3_stmt* m_log = nullptr;
    sqlite3_stmt* m_logStamp = nullptr;
    sqlite3_stmt* m_logHash = nullptr;
    sqlite3_stmt* m_release = nullptr;
};

// Binary mode keeps the bytes as they are on disk, so the check value is taken over the exact
// content. A file that cannot be opened gives an empty string.
std::string readWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The baseline of the scan: list the folder, read each file, the intake's statements for it, delete
// it; release the claims.
void BareIntakeStatements(benchmark::State& state)
{
    const int documents = static_cast<int>(state.range(0));
    BenchFolder folder;
    const auto drop = folder.path() / "drop";
    std::filesystem::create_directory(drop);
    // The store file lies beside the drop folder and not in it, so the listing below does not meet
    // it.
    BareStore store(folder.path() / "bare.db");
    int first = 0;
    for (auto _ : state) {
        state.PauseTiming();
        dropDocuments(drop, documents, first);
        first += documents;
        state.ResumeTiming();
        // The identities are gathered during the listing and released together after it, as the
        // claims have to outlast the files.
        std::vector<std::pair<dev_t, ino_t>> removed;
        for (const auto& entry : std::filesystem::directory_iterator(drop)) {
            struct stat info
            {};

            // The identity and size are taken while the file still exists, because both are needed
            // again after the unlink.
            if (::stat(entry.path().c_str(), &info) != 0) {
                state.SkipWithError("a dropped file is gone");
                break;
            }
            // The document is committed before its file is deleted. A stop between the two leaves
            // the file in the folder, so nothing is lost.
            store.take(entry.path().string(), info, readWhole(entry.path()));
            // A claim is released only if its file is really gone; one whose file could not be
            // deleted stays.
            if (::unlink(entry.path().c_str()) == 0)
                removed.emplace_back(info.st_dev, info.st_ino);
        }
        // The release is inside the timed part, so its one commit is spread over the documents of
        // the batch.
        store.release(removed);
    }
    // Worked out in the same way as in IntakeScan, so the two figures can be compared directly.
    state.counters["per_document_us"] =
        benchmark::Counter(static_cast<double>(documents) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}

// A status reply of the usual size.
std::string statusReply(std::int64_t id)
{
    // The id goes into an XML comment near the end, so the replies differ from row to row while
    // the elements stay the same. For id 12 the comment is "<!-- 12 -->".
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QueryInvoiceStatusResponse "
           "xmlns=\"http://schemas.nav.gov.hu/OSA/1.0/api\">"
           "<header><requestId>0003FC5F0776BEBCWXUGMVV2IDVV4D</"
           "requestId><timestamp>2018-07-10T08:17:00.000Z</timestamp>"
           "<requestVersion>1.0</requestVersion><headerVersion>1.0</headerVersion></"
           "header><result><funcCode>OK</funcCode>"
           "</result><processingResults><processingResult><index>1</index><invoiceStatus>DONE</invoiceStatus>"
           "<compressedContentIndicator>false</compressedContentIndicator></processingResult></"
           "processingResults>"
           "<!-- "
           + std::to_string(id) + " --></QueryInvoiceStatusResponse>";
}

/// Stores with `rows` invoices (two of three accepted and finished, one waiting), made once.
Client& storeWithRows(std::int64_t rows)
{
    // The stores live until the program ends. The rebuild and the CSV dump with the same row count
    // therefore work on the same store, and repeated calls of a benchmark function do not fill it
    // again.
    static std::map<std::int64_t, std::unique_ptr<Client>> stores;
    // Indexing adds an empty pointer for a new row count, and the reference stays valid because
    // map entries do not move.
    auto& client = stores[rows];
    if (client)
        return *client;
    client = std::make_unique<Client>();
    TdmMain& dm = *client->dm;
    // The guard is declared before the transaction, so the transaction ends first and the lock is
    // released after it.
    const auto guard = dm.lock();
    // One transaction covers all the rows; with one for each row, filling the large store would
    // need a synced commit 100,000 times.
    Transaction tx(dm.db());
    auto insert = dm.db().prepare(
        "insert into files (filename, command, file, hash, tax_number, invoice_number, send_timestamp, "
        "send_status, "
        "transaction_id, query_timestamp, query_status, query_reply_xml) values (:filename, 'C', "
        "'<Invoice/>', '1', "
        "'12345678', :number, :sent, :status, :transaction, :queried, :query_status, :reply)");
    for (std::int64_t id = 1; id <= rows; ++id) {
        // Ids 1 and 2 are finished, 3 waits, and so on. Of 10,000 rows 3,333 wait and 6,667 are
        // finished.
        const bool finished = id % 3 != 0;
        // A waiting row passes this empty optional for all six of its sending and query values.
        const std::optional<std::string> none;
        insert.bindText(":filename", "/srv/drop/C-12345678-" + std::to_string(id) + ".xml")
            .bindText(":number", "SZ-2018/" + std::to_string(id))
            .bindOptionalText(":sent",
                              finished ? std::optional<std::string>("2018-07-10 08:16:00.005") : none)
            .bindOptionalText(":status", finished ? std::optional<std::string>("OK") : none)
            .bindOptionalText(":transaction",
                              finished ? std::optional<std::string>("2ZXBSP7ZPU7OXJ2O") : none)
            .bindOptionalText(":queried",
                              finished ? std::optional<std::string>("2018-07-10 08:17:00.000") : none)
            .bindOptionalText(":query_status", finished ? std::optional<std::string>("DONE") : none)
            .bindOptionalText(":reply", finished ? std::optional<std::string>(statusReply(id)) : none);
        insert.execute();
        // The statement is prepared once and made ready here for the values of the next row.
        insert.reset();
    }
    // The rows have to be committed before the sqlite3 shell can see them, as it opens the store
    // from a process of its own.
    tx.commit();
    return *client;
}

void MirrorRebuild(benchmark::State& state)
{
    // The store is fetched, and if need be filled, before the loop, so only the rebuild is timed.
    Client& client = storeWithRows(state.range(0));
    for (auto _ : state) {
        // Each iteration creates the table files and then fills them. If the creation fails, the
        // sync is not started.
        if (!fiscora::client::pipeline::CreateStatusMirrorFiles(*client.dm)
            || !fiscora::client::pipeline::SyncStatusMirror(*client.dm))
            state.SkipWithError("the rebuild failed");
    }
    // Ten rebuilds of 100,000 rows in 2 seconds are 500,000 rows a second, which inverts to 2
    // microseconds a row.
    state.counters["per_row_us"] =
        benchmark::Counter(static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}

// The baseline of the rebuild: the sqlite3 shell writing the same columns of the same store.
void Sqlite3CsvDump(benchmark::State& state)
{
    Client& client = storeWithRows(state.range(0));
    const auto out = client.folder.path() / "dump.csv";
    // The paths and the query stand in single quotes for the shell, so the query itself must not
    // contain any. The redirection empties the file at each run, so the dumps do not pile up.
    const std::string command =
        "sqlite3 -csv '" + client.dm->storeFile().string()
        + "' 'select id, tax_number, invoice_number, load_timestamp, send_timestamp, "
          "query_timestamp, send_status, query_status, query_reply_xml from files' > '"
        + out.string() + "'";
    for (auto _ : state) {
        // The time includes starting the shell and the sqlite3 program. A missing program also
        // gives a status other than 0 and is reported as a failure.
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("sqlite3 failed");
    }
    state.counters["per_row_us"] =
        benchmark::Counter(static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}

using fiscora::bench::scaled;

// These constants have to stand above the registrations: variables of one file are initialized in
// the order of their definition, and the BENCHMARK lines read them at start-up. main builds the
// names for the ratios from the same constants.
const int kDocuments = scaled(1000, 20);
const int kSmallStore = scaled(10000, 100);
const int kLargeStore = scaled(100000, 1000);

// The number of iterations is fixed because each one needs a new batch of files and leaves its
// rows in the store. Real time is used because the commits wait for the disk, which CPU time does
// not show.
BENCHMARK(IntakeScan)
    ->Arg(kDocuments)
    ->Iterations(scaled(3, 1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The argument and the iteration count match those of IntakeScan, so both stores grow by the same
// number of documents.
BENCHMARK(BareIntakeStatements)
    ->Arg(kDocuments)
    ->Iterations(scaled(3, 1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// An iteration here leaves the rows of the store as they were, so the library may repeat it until
// the minimum time is reached.
BENCHMARK(MirrorRebuild)
    ->Arg(kSmallStore)
    ->Arg(kLargeStore)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(scaled(2.0, 0.01));
// The work is done in a child process, whose CPU time is not in this process's figure, so real
// time is needed here.
BENCHMARK(Sqlite3CsvDump)
    ->Arg(kSmallStore)
    ->Arg(kLargeStore)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(scaled(2.0, 0.01));

} // namespace

int main(int argc, char** argv)
{
    using std::to_string;
    // The recorder is handed to the run and afterwards supplies the results by name for the ratios
    // below.
    fiscora::bench::RunRecorder recorder;
    if (!fiscora::bench::runBenchmarks(argc, argv, recorder, false))
        return 1;
    std::printf("\n");
    // The name of the measured operation comes first and that of its baseline second.
    recorder.printRatio("intake of " + to_string(kDocuments)
                            + " documents vs the same statements bare (goal <= 1.5)",
                        "IntakeScan/" + to_string(kDocuments),
                        "BareIntakeStatements/" + to_string(kDocuments));
    recorder.printRatio("status table rebuild of " + to_string(kLargeStore)
                            + " rows vs sqlite3 -csv (goal <= 3)",
                        "MirrorRebuild/" + to_string(kLargeStore),
                        "Sqlite3CsvDump/" + to_string(kLargeStore));
    // This compares one benchmark with itself at two sizes. 100,000 rows are 10 times 10,000, so a
    // rebuild whose cost grows evenly with the rows takes about 10 times as long.
    recorder.printRatio("status table rebuild, " + to_string(kLargeStore) + " vs " + to_string(kSmallStore)
                            + " rows (linear: about 10)",
                        "MirrorRebuild/" + to_string(kLargeStore),
                        "MirrorRebuild/" + to_string(kSmallStore));
    // The recorder decides the exit status after the ratios have been printed.
    return recorder.exitStatus();
}
