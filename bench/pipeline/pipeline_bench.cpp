// The pipeline's bulk operations, each beside a baseline measured in the same run:
//  - one scan taking 1,000 documents (parse, store with its claim and log row, one commit per
//    document, delete) beside bare SQLite inserts of the same files with the same per-document
//    commit and the same durability settings, plus the deletes;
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
#include <unistd.h>

#include "client/pipeline/intake.h"
#include "client/pipeline/mirror_sync.h"
#include "client/store/sqlite_db.h"
#include "client/store/tdm_main.h"
#include "common/console_user_port.h"
#include "tests/support/temp_dir.h"

namespace {

using fiscora::client::store::TdmMain;
using fiscora::client::store::Transaction;

using BenchFolder = fiscora::test::TempDir;

// An invoice-data document of a usual size (about 4 KB, a dozen lines).
std::string invoiceDocument(int number)
{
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
    std::vector<std::filesystem::path> paths;
    for (int i = first; i < first + count; ++i) {
        const auto path = folder / ("C-12345678-" + std::to_string(i) + ".xml");
        const auto temporary = path.string() + ".$$$";
        std::ofstream(temporary, std::ios::binary) << invoiceDocument(i);
        std::filesystem::rename(temporary, path);
        paths.push_back(path);
    }
    return paths;
}

/// A client store in a folder of its own, ready to take documents.
struct Client
{
    BenchFolder folder;
    BenchFolder keys;
    std::ostringstream messages;
    fiscora::ConsoleUserPort port{messages};
    std::unique_ptr<TdmMain> dm;
    std::filesystem::path drop;

    Client()
    {
        drop = folder.path() / "drop";
        std::filesystem::create_directory(drop);
        std::ofstream(folder.path() / "Fiscora.ini")
            << "[SOFTWARE]\nID=HU12345678-0000001\n[STATUS_FILE]\nDBF=1\n";
        dm = std::make_unique<TdmMain>(folder.path(), port, keys.path());
        if (!dm->OpenDatabase())
            throw std::runtime_error("the store did not open: " + messages.str());
        dm->setXmlPath(drop.string());
        dm->SaveTechnicalUsers(
            {{"12345678", "Példa Kft.", "user", "password", "signature-key", "exchange-key"}});
        dm->CheckReadiness();
        if (!dm->Ready())
            throw std::runtime_error("the client is not ready");
    }
};

void IntakeScan(benchmark::State& state)
{
    const int documents = static_cast<int>(state.range(0));
    Client client;
    std::filesystem::remove(client.folder.path() / "Fiscora.ini"); // no status table in this run
    std::ofstream(client.folder.path() / "Fiscora.ini") << "[SOFTWARE]\nID=HU12345678-0000001\n";
    fiscora::client::pipeline::Intake intake(*client.dm);
    int first = 0;
    for (auto _ : state) {
        state.PauseTiming();
        dropDocuments(client.drop, documents, first);
        first += documents;
        state.ResumeTiming();
        if (intake.ScanDropFolder() != documents)
            state.SkipWithError("not every document was taken");
    }
    state.counters["per_document_us"] =
        benchmark::Counter(static_cast<double>(documents) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}

/// The bare statements: the store's file settings, one insert and one commit per document.
class BareStore
{
public:
    explicit BareStore(const std::filesystem::path& file)
    {
        if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK)
            throw std::runtime_error("sqlite3_open failed");
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
             "CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, load_timestamp DATETIME DEFAULT "
             "(STRFTIME('%Y-%m-%d %H:%M:%f','now')), filename TEXT NOT NULL, command TEXT NOT NULL, file "
             "TEXT NOT NULL, "
             "hash TEXT NOT NULL, tax_number TEXT NOT NULL, invoice_number TEXT NOT NULL)");
        sqlite3_prepare_v2(m_db,
                           "INSERT INTO files (filename, command, file, hash, tax_number, invoice_number) "
                           "VALUES (?, 'C', ?, '0', '12345678', ?)",
                           -1,
                           &m_insert,
                           nullptr);
    }

    ~BareStore()
    {
        sqlite3_finalize(m_insert);
        sqlite3_close(m_db);
    }

    BareStore(const BareStore&) = delete;
    BareStore& operator=(const BareStore&) = delete;

    void insert(const std::string& path, const std::string& content)
    {
        exec("BEGIN IMMEDIATE");
        sqlite3_bind_text(m_insert, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
        sqlite3_bind_text(m_insert, 2, content.data(), static_cast<int>(content.size()), SQLITE_STATIC);
        sqlite3_bind_text(m_insert, 3, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
        if (sqlite3_step(m_insert) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        sqlite3_reset(m_insert);
        exec("COMMIT");
    }

private:
    void exec(const char* sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
};

std::string readWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The baseline of the scan: list the folder, read each file, insert it, commit, delete it.
void BareInsertAndDelete(benchmark::State& state)
{
    const int documents = static_cast<int>(state.range(0));
    BenchFolder folder;
    const auto drop = folder.path() / "drop";
    std::filesystem::create_directory(drop);
    BareStore store(folder.path() / "bare.db");
    int first = 0;
    for (auto _ : state) {
        state.PauseTiming();
        dropDocuments(drop, documents, first);
        first += documents;
        state.ResumeTiming();
        for (const auto& entry : std::filesystem::directory_iterator(drop)) {
            store.insert(entry.path().string(), readWhole(entry.path()));
            std::filesystem::remove(entry.path());
        }
    }
    state.counters["per_document_us"] =
        benchmark::Counter(static_cast<double>(documents) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}

// A status reply of the usual size.
std::string statusReply(std::int64_t id)
{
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
    static std::map<std::int64_t, std::unique_ptr<Client>> stores;
    auto& client = stores[rows];
    if (client)
        return *client;
    client = std::make_unique<Client>();
    TdmMain& dm = *client->dm;
    const auto guard = dm.lock();
    Transaction tx(dm.db());
    auto insert = dm.db().prepare(
        "insert into files (filename, command, file, hash, tax_number, invoice_number, send_timestamp, "
        "send_status, "
        "transaction_id, query_timestamp, query_status, query_reply_xml) values (:filename, 'C', "
        "'<Invoice/>', '1', "
        "'12345678', :number, :sent, :status, :transaction, :queried, :query_status, :reply)");
    for (std::int64_t id = 1; id <= rows; ++id) {
        const bool finished = id % 3 != 0;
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
        insert.reset();
    }
    tx.commit();
    return *client;
}

void MirrorRebuild(benchmark::State& state)
{
    Client& client = storeWithRows(state.range(0));
    for (auto _ : state) {
        if (!fiscora::client::pipeline::CreateStatusMirrorFiles(*client.dm)
            || !fiscora::client::pipeline::SyncStatusMirror(*client.dm))
            state.SkipWithError("the rebuild failed");
    }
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
    const std::string command =
        "sqlite3 -csv '" + client.dm->storeFile().string()
        + "' 'select id, tax_number, invoice_number, load_timestamp, send_timestamp, "
          "query_timestamp, send_status, query_status, query_reply_xml from files' > '"
        + out.string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("sqlite3 failed");
    }
    state.counters["per_row_us"] =
        benchmark::Counter(static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}

BENCHMARK(IntakeScan)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareInsertAndDelete)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MirrorRebuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Sqlite3CsvDump)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

/// Console output plus the mean real time of every benchmark, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                seconds[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
    }

    void printRatio(const std::string& label, const std::string& measured, const std::string& baseline) const
    {
        const auto m = seconds.find(measured);
        const auto b = seconds.find(baseline);
        if (m == seconds.end() || b == seconds.end())
            return;
        std::cout << label << ": " << m->second * 1000 << " ms vs " << b->second * 1000
                  << " ms = " << m->second / b->second << "x\n";
    }

    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout << "\n";
    reporter.printRatio("intake of 1000 documents vs bare inserts and deletes (goal <= 1.5)",
                        "IntakeScan/1000/iterations:3/real_time",
                        "BareInsertAndDelete/1000/iterations:3/real_time");
    reporter.printRatio("status table rebuild of 100000 rows vs sqlite3 -csv (goal <= 3)",
                        "MirrorRebuild/100000/min_time:2.000/real_time",
                        "Sqlite3CsvDump/100000/min_time:2.000/real_time");
    reporter.printRatio("status table rebuild, 100000 vs 10000 rows (linear: about 10)",
                        "MirrorRebuild/100000/min_time:2.000/real_time",
                        "MirrorRebuild/10000/min_time:2.000/real_time");
    benchmark::Shutdown();
    return 0;
}
