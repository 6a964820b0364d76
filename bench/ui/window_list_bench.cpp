// The main window's invoice list at 10,000 and 100,000 rows: opening it (statement, column
// widths, first screen painted) and scrolling through it, beside the bare SQLite library reading
// the same rows with the same statement. Runs on the offscreen platform.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>

#include "bench/support/benchmark_runner.h"
#include "client/pipeline/invoice_cycle.h"
#include "client/store/tdm_main.h"
#include "client/ui/invoice_list_model.h"
#include "client/ui/main_window.h"
#include "common/uikit/qt_user_port.h"
#include "tests/support/temp_dir.h"

namespace {

using fiscora::client::store::TdmMain;
using fiscora::client::ui::InvoiceListModel;
using fiscora::client::ui::TfrmFiscora;

// Ten columns, the number the baseline's inner loop reads. There is no where clause, so the
// baseline covers every row of the view.
constexpr const char* kListStatement =
    "select id, tax_number, invoice_number, load_timestamp, send_status, "
    "send_timestamp, query_status, query_timestamp, supplier_name, warning "
    "from v_files order by load_timestamp desc";

// A program folder whose store holds `rows` invoices in every state, spread over 60 days.
class ListStore
{
public:
    explicit ListStore(int rows)
    {
        // The identity file goes into the folder before the store is built on it, because the
        // constructor gives up if the identity does not load.
        fiscora::test::writeFile(
            m_folder.path() / "Fiscora.ini",
            "[SOFTWARE]\r\nID=HU12345678-0000001\r\nNAME=Ledgora\r\nMAINVERSION=1.0.0\r\n"
            "DEVNAME=Kovex Kft.\r\nDEVCONTACT=x@example.hu\r\nDEVCOUNTRYCODE=HU\r\n");
        m_dm = std::make_unique<TdmMain>(m_folder.path(), m_port, m_keys.path());
        if (!m_dm->OpenDatabase() || !m_dm->LoadSoftwareIdentity())
            throw std::runtime_error("store did not open");
        // Its tax number is the one given to six out of seven rows below; the rows with 11111111
        // get no user here.
        m_dm->addTechnicalUser({"12345678", "Kőrösi és Társa Kft.", "login", "pw", "sign-key", "exch-key"});
        // Held until the commit is done and the transaction object has been destroyed, since
        // locals go in reverse order.
        const auto guard = m_dm->lock();
        fiscora::client::store::Transaction tx(m_dm->db());
        auto st = m_dm->db().prepare(
            "insert into files (load_timestamp, filename, command, file, hash, tax_number, invoice_number, "
            "send_timestamp, send_status, query_timestamp, query_status, warning) values "
            "(strftime('%Y-%m-%d %H:%M:%f','now', :age), 'C.xml', 'C', '<InvoiceData/>', '0', :tax, :number, "
            "strftime('%Y-%m-%d %H:%M:%f','now'), 'OK', strftime('%Y-%m-%d %H:%M:%f','now'), :status, "
            ":warning)");
        // Status repeats every 4 rows, warning every 5 and tax number every 7. These share no
        // factor, so every combination occurs within 140 rows.
        const char* statuses[] = {"DONE", "PROCESSING", "ABORTED", "RECEIVED"};
        for (int i = 0; i < rows; ++i) {
            // SQLite refuses new bindings on a statement that has run and not been reset, so this
            // comes before the binds. On the first pass it changes nothing.
            st.reset();
            // Evaluated left to right, this makes row i that many minutes old: row 1500 gets
            // "-90000 seconds". The age starts again from 0 at row 86400, just short of 60 days,
            // so 10,000 rows span about a week and 100,000 rows wrap once.
            st.bindText(":age", "-" + std::to_string(i % 86400 * 60) + " seconds")
                .bindText(":tax", i % 7 == 0 ? "11111111" : "12345678")
                .bindText(":number", "SZ-2026-" + std::to_string(100000 + i))
                .bindText(":status", statuses[i % 4])
                .bindInt(":warning", i % 5 == 0 ? 1 : 0);
            st.execute();
        }
        tx.commit();
    }

    TdmMain& dm() { return *m_dm; }

    fiscora::uikit::QtUserPort& port() { return m_port; }

    std::filesystem::path file() const { return m_folder.path() / "Fiscora.db"; }

private:
    fiscora::test::TempDir m_folder;
    fiscora::test::TempDir m_keys;
    fiscora::uikit::QtUserPort m_port;
    // Last member, so it is destroyed before the port and the temporary folders it uses.
    std::unique_ptr<TdmMain> m_dm;
};

// Builds the store for a row count on first request and hands out the same one afterwards. The
// window benchmarks and the baseline thus read the same file, and the reference stays valid until
// the program exits.
ListStore& storeOf(int rows)
{
    static std::map<int, std::unique_ptr<ListStore>> stores;
    auto& store = stores[rows];
    if (!store)
        store = std::make_unique<ListStore>(rows);
    return *store;
}

// Shows a main window on the store with the tray, cycle and web service options switched off, so
// that they add no work to the timings. The pending events are handled before returning, so
// showing the window isn't left to the first measured iteration.
std::unique_ptr<TfrmFiscora> listWindow(ListStore& store)
{
    TfrmFiscora::Options options;
    options.fileVersion = QStringLiteral("1.0.0.1");
    options.useTray = false;
    options.startCycle = false;
    options.startWebService = false;
    auto window = std::make_unique<TfrmFiscora>(store.dm(), store.port(), options);
    window->show();
    QApplication::processEvents();
    return window;
}

// Both window benchmarks call this before timing. The baseline reads the whole view, so the list
// must not be limited to a shorter period if the two are to cover the same rows.
void choosePeriodAll(TfrmFiscora& window)
{
    window.findChild<QRadioButton*>(QStringLiteral("rgListPeriod_3"))->click();
    // The grid lays out its scroll range from posted events.
    QApplication::processEvents();
}

// Opening: the statement built and run, the columns fitted, the first screen painted.
void BM_WindowOpenList(benchmark::State& state)
{
    ListStore& store = storeOf(static_cast<int>(state.range(0)));
    // The window is built once, outside the loop: an iteration covers refreshing the list and
    // painting it, not creating the window.
    auto window = listWindow(store);
    auto* grid = window->findChild<QTableView*>(QStringLiteral("dbgLog"));
    choosePeriodAll(*window);
    for (auto _ : state) {
        window->RefreshInvoiceList(true);
        // Painted synchronously, so that the cost of drawing falls inside the iteration.
        grid->viewport()->repaint();
    }
    // Can be compared with the baseline's counter of the same name to see that both covered the
    // same number of rows.
    state.counters["rows"] = window->listModel().rowCount();
}

// Scrolling: 40 jumps spread over the whole list, each screen painted.
void BM_WindowScrollList(benchmark::State& state)
{
    ListStore& store = storeOf(static_cast<int>(state.range(0)));
    auto window = listWindow(store);
    auto* grid = window->findChild<QTableView*>(QStringLiteral("dbgLog"));
    choosePeriodAll(*window);
    // Taken after the period was chosen and its events handled, so the first pass already sees the
    // full scroll range.
    QScrollBar* bar = grid->verticalScrollBar();
    for (auto _ : state) {
        for (int step = 0; step <= 40; ++step) {
            // The maximum is read again at each step, in case the range changes while scrolling.
            // Rounding down leaves the last stop slightly short: 99970 gives steps of 2499 and
            // ends at 99960.
            bar->setValue(bar->maximum() / 40 * step);
            grid->viewport()->repaint();
        }
    }
    // An upper figure, pages times page size, to set against the size of the list.
    state.counters["rows_held"] = static_cast<double>(
        window->listModel().pagesHeld() * static_cast<std::size_t>(InvoiceListModel::kPageSize));
    // Measured for the whole process, with the stores built so far included; an unreadable size
    // shows as 0.
    state.counters["rss_kib"] = static_cast<double>(fiscora::client::pipeline::residentSetKiB().value_or(0));
}

// The baseline: the bare library reading every row of the same statement, every column.
void BM_Sqlite3ReadSameRows(benchmark::State& state)
{
    ListStore& store = storeOf(static_cast<int>(state.range(0)));
    sqlite3* db = nullptr;
    // Opened read-only beside the store's own connection, so the baseline can't change the rows
    // the window shows.
    if (sqlite3_open_v2(store.file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("open failed");
    sqlite3_stmt* st = nullptr;
    // Parsing happens once, before timing; each iteration runs the query again from the start.
    sqlite3_prepare_v2(db, kListStatement, -1, &st, nullptr);
    std::size_t bytes = 0;
    std::int64_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // Touching each column keeps the baseline from skipping values that the list would
            // have to read.
            for (int column = 0; column < 10; ++column)
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, column));
            ++rows;
        }
        sqlite3_reset(st);
    }
    // Makes the total count as used, so the compiler can't drop the work of summing it.
    benchmark::DoNotOptimize(bytes);
    state.counters["rows"] = static_cast<double>(rows);
    // The statement is finalized before its connection is closed.
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
}

using fiscora::bench::scaled;

// Main builds its lookup names from these same constants, so a smoke run finds its smaller sizes,
// such as "/100", without further changes.
const int kSmallList = scaled(10000, 100);
const int kLargeList = scaled(100000, 1000);

// Without interleaving, benchmarks run in the order registered here, so the baseline runs first
// and also triggers the filling of both stores.
BENCHMARK(BM_Sqlite3ReadSameRows)->Arg(kSmallList)->Arg(kLargeList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowOpenList)->Arg(kSmallList)->Arg(kLargeList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowScrollList)->Arg(kSmallList)->Arg(kLargeList)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The platform is fixed when QApplication is constructed, so the default has to be in place by
    // then.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Comes before the benchmark start because it strips Qt's options from argc and argv.
    QApplication app(argc, argv);
    fiscora::bench::RunRecorder recorder;
    // With interleaving off, no repetitions or shuffling are added; flags on the command line
    // still apply.
    if (!fiscora::bench::runBenchmarks(argc, argv, recorder, false))
        return 1;
    std::printf("\n");
    for (const int rows : {kSmallList, kLargeList}) {
        const std::string arg = "/" + std::to_string(rows);
        // Each mean is the time of one iteration: here one refresh and one painted screen, against
        // a read of all rows.
        recorder.printRatio("open the list of " + std::to_string(rows) + " rows vs bare SQLite reading them",
                            "BM_WindowOpenList" + arg,
                            "BM_Sqlite3ReadSameRows" + arg);
        // The measured side is one pass of 41 painted screens.
        recorder.printRatio("scroll the list of " + std::to_string(rows)
                                + " rows vs bare SQLite reading them",
                            "BM_WindowScrollList" + arg,
                            "BM_Sqlite3ReadSameRows" + arg);
    }
    // Not 0 if a benchmark reported an error, a ratio lacked a side or nothing ran.
    return recorder.exitStatus();
}
