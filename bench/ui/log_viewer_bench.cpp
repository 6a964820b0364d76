// The log viewer at 10,000 and 1,000,000 log rows: opening it (the count, the first screen painted)
// and scrolling through it, beside the bare SQLite library reading the same rows with their
// columns. The resident memory after each shows that the viewer holds a bounded number of rows
// whatever the log's size. Runs on the offscreen platform.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QScrollBar>
#include <QTableView>

#include "bench/support/benchmark_runner.h"
#include "client/pipeline/invoice_cycle.h"
#include "client/store/tdm_main.h"
#include "client/ui/log_list_model.h"
#include "client/ui/view_log_dialog.h"
#include "common/uikit/qt_user_port.h"
#include "tests/support/temp_dir.h"

namespace {

using fiscora::client::store::TdmMain;
using fiscora::client::ui::LogListModel;
using fiscora::client::ui::TfrmViewLog;

// The six columns here must match the column count in the baseline's read loop.
constexpr const char* kLogStatement =
    "select id, timestamp, module, function, description, hash from log order by id desc";

// A program folder whose event log holds `rows` rows (written in one transaction).
class LogStore
{
public:
    explicit LogStore(int rows)
    {
        m_dm = std::make_unique<TdmMain>(m_folder.path(), m_port, m_keys.path());
        if (!m_dm->OpenDatabase())
            throw std::runtime_error("store did not open");
        // Declared before the transaction, so that the lock is released only after the transaction
        // object is gone.
        const auto guard = m_dm->lock();
        fiscora::client::store::Transaction tx(m_dm->db());
        // The recursive query counts from 1 to `rows` inside SQLite, so one statement writes the
        // whole log. Row 255 gets the hash text '000000FF'. The first number is produced
        // unconditionally, so even 0 would give one row.
        auto st = m_dm->db().prepare(
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < :rows) "
            "insert into log (module, function, description, hash) select 'PIPELINE', 'SEND', "
            "'Sending invoice ' || i || ' of tax number 12345678 to the authority', printf('%08X', i) from "
            "n");
        st.bindInt(":rows", rows).execute();
        tx.commit();
    }

    TdmMain& dm() { return *m_dm; }

    std::filesystem::path file() const { return m_folder.path() / "Fiscora.db"; }

private:
    fiscora::test::TempDir m_folder;
    fiscora::test::TempDir m_keys;
    fiscora::uikit::QtUserPort m_port;
    // Declared last and so destroyed first, while the folders and the port it was built with still
    // exist.
    std::unique_ptr<TdmMain> m_dm;
};

// One store for each row count, built at first use and kept until the program exits, so the
// benchmarks of one size share the same file. If building throws, the entry stays null and the
// next call tries again.
LogStore& storeOf(int rows)
{
    static std::map<int, std::unique_ptr<LogStore>> stores;
    auto& store = stores[rows];
    if (!store)
        store = std::make_unique<LogStore>(rows);
    return *store;
}

// The figure covers the whole process, including whatever earlier benchmarks left in memory. It is
// 0 when the size can't be read.
void countMemory(benchmark::State& state)
{
    state.counters["rss_kib"] = static_cast<double>(fiscora::client::pipeline::residentSetKiB().value_or(0));
}

// Opening: the viewer built, the log counted, the first screen read and painted.
void BM_LogViewerOpen(benchmark::State& state)
{
    // Fetched before the timed loop, so filling the store is not measured.
    LogStore& store = storeOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Built inside the loop, so each iteration also pays for destroying the viewer.
        TfrmViewLog viewer(store.dm());
        viewer.show();
        // repaint() paints at once, where update() would only post a request that nothing here
        // would process.
        viewer.findChild<QTableView*>(QStringLiteral("dbgLog"))->viewport()->repaint();
        benchmark::DoNotOptimize(viewer.isVisible());
    }
    countMemory(state);
}

// Scrolling: 40 jumps spread over the whole log, each screen painted.
void BM_LogViewerScroll(benchmark::State& state)
{
    LogStore& store = storeOf(static_cast<int>(state.range(0)));
    // One viewer serves all iterations, so pages it already holds can carry over from one pass to
    // the next.
    TfrmViewLog viewer(store.dm());
    viewer.show();
    auto* grid = viewer.findChild<QTableView*>(QStringLiteral("dbgLog"));
    QScrollBar* bar = grid->verticalScrollBar();
    for (auto _ : state) {
        for (int step = 0; step <= 40; ++step) {
            // The division comes first and rounds down: a maximum of 9970 gives steps of 249, from
            // 0 up to 9960. Step 0 paints the top, so a pass paints 41 screens.
            bar->setValue(bar->maximum() / 40 * step);
            grid->viewport()->repaint();
        }
    }
    const auto* model = dynamic_cast<const LogListModel*>(grid->model());
    // Counts whole pages, so a partly filled page counts as a full one.
    state.counters["rows_held"] =
        static_cast<double>((model != nullptr ? model->pagesHeld() : 0) * LogListModel::kPageSize);
    countMemory(state);
}

// The baseline: the bare library reading every row of the log, every column.
void BM_Sqlite3ReadLogRows(benchmark::State& state)
{
    LogStore& store = storeOf(static_cast<int>(state.range(0)));
    sqlite3* db = nullptr;
    // A second, read-only connection to the same file; the store's own connection stays open
    // beside it.
    if (sqlite3_open_v2(store.file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("open failed");
    sqlite3_stmt* st = nullptr;
    // Prepared once outside the loop, so the timing covers stepping and reading but not parsing.
    sqlite3_prepare_v2(db, kLogStatement, -1, &st, nullptr);
    std::size_t bytes = 0;
    std::int64_t rows = 0;
    for (auto _ : state) {
        // Restarted on each pass so that the counter shows the rows of one pass, while `bytes`
        // runs on over all of them.
        rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // Asking for the size makes SQLite produce each value; for a number it means
            // converting it to text first.
            for (int column = 0; column < 6; ++column)
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, column));
            ++rows;
        }
        // Rewinds the statement so that the next iteration reads from the first row again.
        sqlite3_reset(st);
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["rows"] = static_cast<double>(rows);
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    countMemory(state);
}

using fiscora::bench::scaled;

// Set during static initialisation, before main, so the smoke variable must already be in the
// environment. The constants must stay above the registrations that use them.
const int kSmallLog = scaled(10000, 100);
const int kLargeLog = scaled(1000000, 1000);

// The argument reaches the function as state.range(0) and also ends the benchmark's name, as in
// "BM_LogViewerOpen/10000".
BENCHMARK(BM_Sqlite3ReadLogRows)->Arg(kSmallLog)->Arg(kLargeLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogViewerOpen)->Arg(kSmallLog)->Arg(kLargeLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogViewerScroll)->Arg(kSmallLog)->Arg(kLargeLog)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform when constructed. A value set by the
    // user wins.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt takes its own options out of argv here, so that the benchmark library doesn't reject them
    // as unknown.
    QApplication app(argc, argv);
    fiscora::bench::RunRecorder recorder;
    if (!fiscora::bench::runBenchmarks(argc, argv, recorder, false))
        return 1;
    std::printf("\n");
    // The names must match the registered functions and arguments exactly, or the ratio is
    // reported as missing.
    for (const int rows : {kSmallLog, kLargeLog}) {
        const std::string arg = "/" + std::to_string(rows);
        recorder.printRatio("open the log viewer on " + std::to_string(rows)
                                + " rows vs bare SQLite reading them",
                            "BM_LogViewerOpen" + arg,
                            "BM_Sqlite3ReadLogRows" + arg);
        recorder.printRatio("scroll the log viewer over " + std::to_string(rows)
                                + " rows vs bare SQLite reading them",
                            "BM_LogViewerScroll" + arg,
                            "BM_Sqlite3ReadLogRows" + arg);
    }
    // A filter that leaves out one side of a ratio therefore also makes the program exit with 1.
    return recorder.exitStatus();
}
