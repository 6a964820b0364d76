// The store's own operations beside the bare SQLite statements they stand on, with the same
// commit and the same durability settings (write-ahead log, synchronous=FULL), in one run:
//  - WriteLog (insert, read back the time stamp, CRC-32 check value, update, one transaction)
//    beside the same four steps run bare, and beside a bare insert alone (what the check value
//    costs on top);
//  - one `files` row through the store's wrapper beside the same insert bare.
// The benchmarks run three times each, shuffled together, and the ratios are printed at the end.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench/support/benchmark_runner.h"
#include "client/store/tdm_main.h"
#include "common/console_user_port.h"
#include "common/crc32.h"
#include "tests/support/temp_dir.h"

namespace {

using fiscora::client::store::TdmMain;
using fiscora::client::store::Transaction;

using BenchFolder = fiscora::test::TempDir;

// The text takes no number, so each benchmark builds it once before its loop and stores the same
// content in each row.
std::string invoiceDocument()
{
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Invoice "
                      "xmlns=\"http://schemas.nav.gov.hu/OSA/1.0/data\">\r\n";
    for (int i = 0; i < 60; ++i)
        doc += "  <line><lineNumber>" + std::to_string(i)
               + "</lineNumber><lineDescription>Árvíztűrő tükörfúrógép "
                 "</lineDescription><quantity>1</quantity></line>\r\n";
    doc += "</Invoice>\r\n";
    return doc;
}

// The bare connection: the same file settings as the store's, statements prepared once.
class BareStore
{
public:
    // The settings come before the tables, so the first commit already runs under them. The files
    // table has the sending and query columns too; the inserts here leave them null.
    explicit BareStore(const std::filesystem::path& file)
    {
        if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK)
            throw std::runtime_error("open failed");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("CREATE TABLE IF NOT EXISTS log (id INTEGER PRIMARY KEY AUTOINCREMENT, "
             "timestamp TIMESTAMP DEFAULT (STRFTIME('%Y-%m-%d %H:%M:%f','now')), module TEXT NOT NULL, "
             "function TEXT, description TEXT, hash VARCHAR(8))");
        exec("CREATE TABLE IF NOT EXISTS files (id INTEGER PRIMARY KEY AUTOINCREMENT, "
             "load_timestamp DATETIME DEFAULT (STRFTIME('%Y-%m-%d %H:%M:%f','now')), filename TEXT NOT NULL, "
             "command TEXT NOT NULL, file TEXT NOT NULL, hash TEXT NOT NULL, tax_number TEXT NOT NULL, "
             "invoice_number TEXT NOT NULL, send_timestamp DATETIME, send_status TEXT, send_token TEXT, "
             "send_xml TEXT, send_reply_xml TEXT, transaction_id TEXT, query_timestamp DATETIME, "
             "query_status TEXT, "
             "query_token TEXT, query_reply_xml TEXT, warning INTEGER)");
    }

    // sqlite3_close_v2 puts off the real close until the last statement is finalized, so a
    // statement that outlives this object does not make the close fail.
    ~BareStore() { sqlite3_close_v2(m_db); }

    BareStore(const BareStore&) = delete;
    BareStore& operator=(const BareStore&) = delete;

    void exec(const char* sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }

    // The caller owns the statement. The benchmarks put it into a StmtPtr at once, which finalizes
    // it.
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        return stmt;
    }

    // One statement with its own transaction, as each store operation commits.
    void runCommitted(sqlite3_stmt* stmt)
    {
        // The values have to be bound before this call; the write lock is taken here, before the
        // statement runs.
        exec("BEGIN IMMEDIATE");
        step(stmt);
        exec("COMMIT");
    }

    // Runs a statement that returns no rows and makes it ready for the next run.
    void step(sqlite3_stmt* stmt)
    {
        // A returned row counts as a failure too, so a select has to be stepped by hand, as
        // WriteLog_BareSameSteps does.
        if (sqlite3_step(stmt) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        sqlite3_reset(stmt);
    }

    // Gives the id of the latest insert on this connection, so it has to be read before another
    // insert follows.
    sqlite3_int64 lastInsertRowid() const { return sqlite3_last_insert_rowid(m_db); }

private:
    sqlite3* m_db = nullptr;
};

// Lets a unique_ptr finalize its statement, also when a benchmark ends early or throws.
struct StmtFree
{
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFree>;

// SQLite copies the text at once (SQLITE_TRANSIENT), so callers may pass a temporary such as a
// string literal or a joined text.
void bindText(sqlite3_stmt* stmt, int index, const std::string& text)
{
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The folder is declared first and dm last, so the store object is destroyed before the port it
// was given and before its files are removed.
struct Module
{
    BenchFolder folder;
    fiscora::ConsoleUserPort port;
    std::unique_ptr<TdmMain> dm;

    Module()
    {
        ::setenv("FISCORA_KEY_DIR", (folder.path() / "keys").c_str(), 1);
        // The key folder passed here is the one just set in FISCORA_KEY_DIR. That variable belongs
        // to the whole process, so each new Module points it at its own folder.
        dm = std::make_unique<TdmMain>(folder.path(), port, folder.path() / "keys");
        if (!dm->OpenDatabase())
            throw std::runtime_error("OpenDatabase failed");
    }
};

void WriteLog_Store(benchmark::State& state)
{
    // The store is opened before the loop, so only the calls of WriteLog are timed.
    Module m;
    std::int64_t n = 0;
    for (auto _ : state) {
        // The counter makes each description different, in the same form as in the two bare
        // variants.
        if (!m.dm->WriteLog("DM", "SEND_XML", "Sending invoice: " + std::to_string(++n)))
            state.SkipWithError("WriteLog failed");
    }
}

// The same steps as WriteLog, bare: insert, read the time stamp back, CRC-32 over the row's
// texts, time stamp and id, update the check value, all in one transaction.
void WriteLog_BareSameSteps(benchmark::State& state)
{
    // Destruction runs backwards: the statements are finalized, then the connection is closed,
    // then the folder is removed.
    BenchFolder folder;
    BareStore bare(folder.path() / "bare.db");
    // The three statements are compiled once, before the timing starts, and are bound again in
    // each iteration.
    StmtPtr insert(bare.prepare("insert into log (module, function, description) values (?, ?, ?)"));
    StmtPtr read(bare.prepare("select timestamp from log where id = ?"));
    StmtPtr update(bare.prepare("update log set hash = ? where id = ?"));
    std::int64_t n = 0;
    for (auto _ : state) {
        const std::string description = "Sending invoice: " + std::to_string(++n);
        bare.exec("BEGIN IMMEDIATE");
        bindText(insert.get(), 1, "DM");
        bindText(insert.get(), 2, "SEND_XML");
        bindText(insert.get(), 3, description);
        bare.step(insert.get());
        // Taken straight after the insert; the time stamp is read, and the check value written,
        // for this row.
        const sqlite3_int64 id = bare.lastInsertRowid();
        sqlite3_bind_int64(read.get(), 1, id);
        if (sqlite3_step(read.get()) != SQLITE_ROW) {
            state.SkipWithError("the row just written is missing");
            break;
        }
        // The text is copied before the reset, which makes SQLite's pointer to it invalid.
        const std::string stamp = reinterpret_cast<const char*>(sqlite3_column_text(read.get(), 0));
        sqlite3_reset(read.get());
        // The two adjacent literals join to "DMSEND_XML". Description, time stamp and id follow
        // without separators, so for row 5 the text begins with "DMSEND_XMLSending invoice: 5" and
        // ends with the id 5.
        const std::string hash = fiscora::crc32Hex("DM"
                                                   "SEND_XML"
                                                   + description + stamp + std::to_string(id));
        bindText(update.get(), 1, hash);
        sqlite3_bind_int64(update.get(), 2, id);
        bare.step(update.get());
        // One commit covers the insert and the update, so the check value adds no second sync of
        // the log.
        bare.exec("COMMIT");
    }
}

// Only the insert of WriteLog, in its own transaction: the ratio against it shows what the check
// value adds.
void WriteLog_BareInsertOnly(benchmark::State& state)
{
    BenchFolder folder;
    BareStore bare(folder.path() / "bare.db");
    StmtPtr insert(bare.prepare("insert into log (module, function, description) values (?, ?, ?)"));
    std::int64_t n = 0;
    for (auto _ : state) {
        bindText(insert.get(), 1, "DM");
        bindText(insert.get(), 2, "SEND_XML");
        bindText(insert.get(), 3, "Sending invoice: " + std::to_string(++n));
        // The same insert and the same single commit as above, without reading the time stamp, the
        // check value and the update.
        bare.runCommitted(insert.get());
    }
}

// SQLite numbers named parameters in the order in which they first appear, so :filename is 1 and
// :invoice_number is 6. FilesInsert_BareInsert binds by these numbers, so a change of the order
// here has to be followed there.
const char* kFilesInsert = "insert into files (filename, command, file, hash, tax_number, invoice_number) "
                           "values (:filename, :command, :file, :hash, :tax_number, :invoice_number)";

void FilesInsert_Store(benchmark::State& state)
{
    Module m;
    const std::string doc = invoiceDocument();
    std::int64_t n = 0;
    for (auto _ : state) {
        const std::string name = "/drop/C-12345678-" + std::to_string(++n) + ".xml";
        // The lock is taken before the transaction starts and, being declared first, is released
        // after the transaction object is gone.
        const auto guard = m.dm->lock();
        Transaction tx(m.dm->db());
        // Preparing through the wrapper is part of the timed work here, while the bare variant
        // prepares its statement once before the loop.
        m.dm->db()
            .prepare(kFilesInsert)
            .bindText(":filename", name)
            .bindText(":command", "C")
            .bindText(":file", doc)
            .bindText(":hash", "1234567890")
            .bindText(":tax_number", "12345678")
            .bindText(":invoice_number", "INV/" + std::to_string(n))
            .execute();
        tx.commit();
    }
}

void FilesInsert_BareInsert(benchmark::State& state)
{
    BenchFolder folder;
    BareStore bare(folder.path() / "bare.db");
    StmtPtr insert(bare.prepare(kFilesInsert));
    const std::string doc = invoiceDocument();
    std::int64_t n = 0;
    for (auto _ : state) {
        const std::string name = "/drop/C-12345678-" + std::to_string(++n) + ".xml";
        // The numbers 1 to 6 follow the order of the names in kFilesInsert, and the values are the
        // same as in the store variant.
        bindText(insert.get(), 1, name);
        bindText(insert.get(), 2, "C");
        bindText(insert.get(), 3, doc);
        bindText(insert.get(), 4, "1234567890");
        bindText(insert.get(), 5, "12345678");
        bindText(insert.get(), 6, "INV/" + std::to_string(n));
        bare.runCommitted(insert.get());
    }
}

using fiscora::bench::scaled;

// Real time is measured because a commit mostly waits for the disk. The five registrations share
// the same minimum time and unit, so their figures can be set side by side.
BENCHMARK(WriteLog_BareInsertOnly)->MinTime(scaled(2.0, 0.01))->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(WriteLog_BareSameSteps)->MinTime(scaled(2.0, 0.01))->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(WriteLog_Store)->MinTime(scaled(2.0, 0.01))->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(FilesInsert_BareInsert)->MinTime(scaled(2.0, 0.01))->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(FilesInsert_Store)->MinTime(scaled(2.0, 0.01))->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    fiscora::bench::RunRecorder recorder;
    // If the run fails there are no results to compare, so the program ends with 1 before a ratio
    // is printed.
    if (!fiscora::bench::runBenchmarks(argc, argv, recorder, true))
        return 1;
    std::printf("\n");
    // The names have to match those of the registered functions, as the results are looked up by
    // these strings.
    recorder.printRatio("WriteLog vs the same four steps bare", "WriteLog_Store", "WriteLog_BareSameSteps");
    // The same measurement is set against the smaller baseline, so this ratio also holds the cost
    // of the read, the CRC-32 and the update.
    recorder.printRatio("WriteLog vs a bare insert alone (includes the check value)",
                        "WriteLog_Store",
                        "WriteLog_BareInsertOnly");
    recorder.printRatio("files row vs the same insert bare", "FilesInsert_Store", "FilesInsert_BareInsert");
    return recorder.exitStatus();
}
