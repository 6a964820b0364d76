// Serving the status page, beside `sqlite3 -html` reading the same rows from the same file, and
// a concurrency run with wrk while another thread writes the store.
//
//   web_status_bench [--quick | --smoke]
//
// --quick: 1,000 and 10,000 rows and 3-second wrk runs (for a look, not for figures).
// --smoke: 200 rows, two requests and 1-second wrk runs: only that everything still works (CI).
//
// Any page answer other than 200 with a body, a failing sqlite3 or a wrk run with errors ends the
// benchmark with status 1 instead of printing a ratio.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <unistd.h>

#include "bench/web/bench_support.h"
#include "client/store/sqlite_db.h"
#include "client/store/tdm_main.h"
#include "client/web/status_web_service.h"
#include "common/base64.h"
#include "common/console_user_port.h"

namespace {

using namespace fiscora;
using Clock = std::chrono::steady_clock;

// Two separate logins: the first pair opens the page at /query, the second the lookup at
// /queryInvoice. Service stores both, and the runs below send the one that fits the address.
constexpr std::string_view kUser = "webadmin";
constexpr std::string_view kPassword = "titkos";
constexpr std::string_view kQueryUser = "szamlazo";
constexpr std::string_view kQueryPassword = "lekerd3z4";

/// A temporary folder removed at the end.
class ScratchFolder
{
public:
    // Creates the folder under the system's temporary directory. A failure throws, so an existing
    // object has a folder of its own.
    ScratchFolder()
    {
        // mkdtemp overwrites the six X characters in place, so it needs this writable string. The
        // real folder name is in it only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "fiscora-web-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }

    ~ScratchFolder() { std::filesystem::remove_all(m_path); }

    // A copy would remove the same folder a second time, and possibly while the other object still
    // uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Write callback of libcurl that counts the body and drops it. libcurl takes a return value other
// than the length it passed in as a write error and ends the transfer, so the full size must be
// returned.
std::size_t countBytes(char*, std::size_t size, std::size_t count, void* user)
{
    *static_cast<std::size_t*>(user) += size * count;
    return size * count;
}

/// GET of the status page with libcurl; the number of body bytes received. Throws unless the
/// answer is 200 with a body.
std::size_t fetchStatusPage(int port)
{
    // A new handle for each call means a new connection each time, so the measured time includes
    // connecting and logging in.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/query";
    const std::string credentials = std::string(kUser) + ":" + std::string(kPassword);
    std::size_t bytes = 0;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Keeps a proxy set in the environment from taking the loopback request.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_USERPWD, credentials.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, countBytes);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &bytes);
    long status = 0;
    const CURLcode result = curl_easy_perform(curl.get());
    // libcurl reports success for any completed HTTP exchange, a 401 or 500 included. The status
    // and the byte count are therefore checked separately below.
    if (result != CURLE_OK)
        throw std::runtime_error(std::string("the status page request failed: ")
                                 + curl_easy_strerror(result));
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 || bytes == 0)
        throw std::runtime_error("the status page answered " + std::to_string(status) + " with "
                                 + std::to_string(bytes) + " bytes");
    return bytes;
}

/// Runs a command and returns its standard output (kept only when `keep`); `bytes` receives its
/// length. Throws when the command cannot start or ends with a status other than 0.
std::string runCommand(const std::string& command, std::size_t& bytes, bool keep)
{
    // The command goes through the shell, so callers quote paths and SQL themselves. Standard
    // error is not captured unless the command redirects it.
    std::string output;
    bytes = 0;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + command);
    std::array<char, 65536> buffer{};
    std::size_t n = 0;
    // The output is read to its end even when it is not kept: the command would otherwise block on
    // a full pipe or fail while writing, and the time taken would not cover all of its work.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        bytes += n;
        if (keep)
            output.append(buffer.data(), n);
    }
    if (::pclose(pipe) != 0)
        throw std::runtime_error("failed: " + command);
    return output;
}

// Takes the samples by value because sorting reorders them. The list must not be empty. With an
// even count the upper of the two middle values is returned: for 3 and 5 the index is 2 / 2 = 1,
// which gives 5.
double medianMs(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Wall time of one call in milliseconds, from a clock that does not jump when the system time is
// set. An exception from the call passes through, so a failed request never becomes a sample.
template <class F>
double timeMs(F&& f)
{
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A filled store with a running web service on it, built anew for each benchmark. Members are
// destroyed in reverse order, so the folder, declared first, goes only after the service and the
// store that use files in it. This also holds when the constructor throws and the destructor body
// does not run.
struct Service
{
    ScratchFolder folder;
    ConsoleUserPort port;
    std::unique_ptr<client::store::TdmMain> dm;
    std::unique_ptr<client::web::StatusWebService> web;

    explicit Service(int rows)
    {
        dm = std::make_unique<client::store::TdmMain>(folder.path(), port, folder.path() / "keys");
        if (!dm->OpenDatabase())
            throw std::runtime_error("the store does not open");
        // Rows and settings are written before the service starts, so the first request already
        // finds the complete store.
        bench::web::fillStore(*dm, rows);
        dm->setWebServerUser(kUser);
        dm->setWebServerPassword(kPassword);
        dm->setWebQueryUser(kQueryUser);
        dm->setWebQueryPassword(kQueryPassword);
        dm->setWebServerEnabled(true);
        dm->setWebServerPort(bench::web::freeLoopbackPort());
        client::web::WebServerOptions options;
        options.listenAddress = "127.0.0.1";
        web = std::make_unique<client::web::StatusWebService>(*dm, options);
        if (!web->ApplyWebServerSettings())
            throw std::runtime_error("the service does not start");
    }

    ~Service()
    {
        // The service works on the store by reference, so it must be gone before the database is
        // closed.
        web.reset();
        dm->CloseDatabase();
    }
};

// The baseline includes starting the sqlite3 program; its cost alone (sqlite3 opening the same file
// and running a statement without rows) is measured beside it, so that the ratio can be read with it in mind.
void pageBenchmark(int rows, int repetitions)
{
    Service service(rows);
    const std::string file = (service.folder.path() / "Fiscora.db").string();
    // The path stands in single quotes and the SQL in double quotes for the shell. This works as
    // long as the statement contains no double quote, dollar sign or backtick.
    const std::string sqlite =
        "sqlite3 -html '" + file + "' \"" + std::string(bench::web::kStatusPageSql) + "\"";
    const std::string emptyStart = "sqlite3 -html '" + file + "' 'select 1 where 0' < /dev/null";
    std::size_t pageBytes = fetchStatusPage(service.web->port()); // warm-up: caches, page size
    std::size_t sqliteBytes = 0;
    std::size_t noBytes = 0;
    // An unmeasured first run also warms the file cache for sqlite3 and shows that it writes rows
    // at all. An empty output would make the ratio meaningless.
    runCommand(sqlite, sqliteBytes, false);
    if (sqliteBytes == 0)
        throw std::runtime_error("sqlite3 -html wrote nothing");
    std::vector<double> served;
    std::vector<double> baseline;
    std::vector<double> started;
    // The three measurements take turns within each round, so that a change in the machine's load
    // touches all of them and not just one series.
    for (int i = 0; i < repetitions; ++i) {
        served.push_back(timeMs([&] { pageBytes = fetchStatusPage(service.web->port()); }));
        baseline.push_back(timeMs([&] { runCommand(sqlite, sqliteBytes, false); }));
        started.push_back(timeMs([&] { runCommand(emptyStart, noBytes, false); }));
    }
    // With medians of 30 ms for the page, 50 ms for sqlite3 and 10 ms for its start, the line
    // shows a ratio of 30 / 50 = 0.60 and, without the start, 30 / (50 - 10) = 0.75. If the start
    // takes as long as the whole baseline, the second ratio is printed as 0.00, which means that
    // there is no figure.
    const double page = medianMs(served);
    const double base = medianMs(baseline);
    const double start = medianMs(started);
    std::printf(
        "%8d rows | status page over HTTP %8.1f ms (%9zu bytes) | sqlite3 -html %8.1f ms (%9zu bytes) | "
        "ratio %.2f | of which sqlite3 start %.1f ms (ratio without it %.2f)\n",
        rows,
        page,
        pageBytes,
        base,
        sqliteBytes,
        page / base,
        start,
        base > start ? page / (base - start) : 0.0);
}

// What wrk printed, and whether its summary shows a completed run without failed requests.
struct WrkResult
{
    std::string output;
    bool clean = false;
};

// The verdict comes from wrk's text: "Requests/sec" appears in the final summary, while the
// "Non-2xx" and "Socket errors" lines are printed only when there is something to count. Standard
// error is merged in so that wrk's own messages are in the printed output too.
WrkResult runWrk(const std::string& arguments)
{
    std::size_t bytes = 0;
    WrkResult result;
    result.output = runCommand("wrk " + arguments + " 2>&1", bytes, true);
    result.clean = result.output.find("Requests/sec") != std::string::npos
                   && result.output.find("Non-2xx") == std::string::npos
                   && result.output.find("Socket errors") == std::string::npos;
    return result;
}

// Loads the page and then the invoice lookup while a second thread keeps writing. It passes only
// if both wrk runs are clean, the page still answers afterwards and the writer really wrote
// something.
bool concurrencyRun(int rows, int seconds)
{
    Service service(rows);
    client::store::TdmMain& dm = *service.dm;
    // The timer tick's part: status updates, new rows and log rows, under the store lock.
    std::atomic<bool> stop{false};
    // Counted by the writer and read by this thread, hence atomic.
    std::atomic<long> writes{0};
    std::thread writer([&] {
        int round = 0;
        while (!stop) {
            {
                // The lock and the transaction end with this block, before the log call and the
                // pause, so that requests get their turn at the store between two updates.
                const auto guard = dm.lock();
                client::store::Transaction tx(dm.db());
                // The id 1 + round % rows walks from 1 to rows and starts again: with 200 rows,
                // round 199 updates id 200 and round 200 updates id 1. The values vary too: every
                // third round writes DONE and every fifth a reply with a warning.
                dm.db()
                    .prepare("update files set query_status = :s, query_timestamp = "
                             "strftime('%Y-%m-%d %H:%M:%f','now'), query_reply_xml = :x where id = :id")
                    .bindText(":s", round % 3 == 0 ? "DONE" : "PROCESSING")
                    .bindText(":x",
                              round % 5 == 0 ? "<validationResultCode>WARN</validationResultCode>" : "<ok/>")
                    .bindInt(":id", 1 + round % rows)
                    .execute();
                tx.commit();
            }
            dm.WriteLog("BENCH", "WRITE", "status update " + std::to_string(round));
            ++round;
            ++writes;
            // Without this pause the writer would take the lock again almost at once, and the runs
            // would mostly measure waiting for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    const std::string url = "http://127.0.0.1:" + std::to_string(service.web->port());
    // wrk has no option for a login, so the Basic header is built here.
    const std::string page =
        "Authorization: Basic " + base64Encode(std::string(kUser) + ":" + std::string(kPassword));
    // Two threads share 20 connections. The same options serve both runs, so their figures can be
    // compared.
    const std::string common = "-t2 -c20 -d" + std::to_string(seconds) + "s --latency --timeout 10s ";
    const WrkResult pageRun = runWrk(common + "-H '" + page + "' " + url + "/query");

    // One of the last rows: with no index on the two numbers the lookup reads nearly every row.
    const std::string script = (service.folder.path() / "query.lua").string();
    {
        // wrk sends a POST only through a Lua script. In the format string %% becomes one percent
        // sign, so the body holds SZ-2018%2F100997, the form encoding of SZ-2018/100997. The file
        // is closed before wrk starts, which writes out the buffered text.
        FILE* f = std::fopen(script.c_str(), "w");
        std::fprintf(f,
                     "wrk.method = \"POST\"\n"
                     "wrk.body = \"taxNumber=34567890&invoiceNumber=SZ-2018%%2F100997\"\n"
                     "wrk.headers[\"Content-Type\"] = \"application/x-www-form-urlencoded\"\n"
                     "wrk.headers[\"Authorization\"] = \"Basic %s\"\n",
                     base64Encode(std::string(kQueryUser) + ":" + std::string(kQueryPassword)).c_str());
        std::fclose(f);
    }
    const WrkResult jsonRun = runWrk(common + "-s '" + script + "' " + url + "/queryInvoice");
    // The writer has to end before its captured locals go out of scope, and joining it makes the
    // write count final.
    stop = true;
    writer.join();
    bool answersAfter = false;
    // One more request shows whether the service survived the load. Its failure is caught so that
    // the output of both wrk runs is still printed before the verdict.
    try {
        answersAfter = fetchStatusPage(service.web->port()) > 0;
    } catch (const std::exception& error) {
        std::printf("after the runs: %s\n", error.what());
    }

    std::printf("\nConcurrency: %d rows, 20 connections, %d s per run, store written by another thread "
                "(%ld writes)\n",
                rows,
                seconds,
                writes.load());
    std::printf("--- GET /query ---\n%s", pageRun.output.c_str());
    std::printf("--- POST /queryInvoice ---\n%s", jsonRun.output.c_str());
    const bool passed = pageRun.clean && jsonRun.clean && answersAfter && writes > 0;
    std::printf("Result: %s\n",
                passed ? "every request answered with 200, no socket errors, no deadlock"
                       : "FAILED: see the wrk output above");
    return passed;
}

} // namespace

// Exit status 0 means that everything passed, 1 a failed run or an exception, and 2 a wrong
// argument, which is rejected before anything is created.
int main(int argc, char** argv)
{
    const std::string_view mode = argc > 1 ? std::string_view(argv[1]) : std::string_view();
    const bool quick = mode == "--quick";
    const bool smoke = mode == "--smoke";
    if (!mode.empty() && !quick && !smoke) {
        std::fprintf(stderr, "usage: web_status_bench [--quick | --smoke]\n");
        return 2;
    }
    // The environment is changed while the process still has a single thread, because setenv must
    // not run beside threads that read the environment.
    const auto keys = std::filesystem::temp_directory_path() / "fiscora-web-bench-keys";
    ::setenv("FISCORA_KEY_DIR", keys.c_str(), 1);
    // Runs before the first service starts its threads and before the first curl handle is made.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Stays false when an exception skips the concurrency run, so the exit status is then 1.
    bool passed = false;
    try {
        std::printf(
            "Status page served by the web service vs sqlite3 -html on the same file (median of runs)\n");
        const std::vector<int> sizes = smoke   ? std::vector<int>{200}
                                       : quick ? std::vector<int>{1000, 10000}
                                               : std::vector<int>{10000, 100000};
        // Large stores get fewer repetitions to limit the total time: 5 at 100,000 rows and 9
        // below that. Both are odd, so the median is a true middle value; the smoke run makes do
        // with 2.
        for (const int rows : sizes)
            pageBenchmark(rows, smoke ? 2 : rows >= 100000 ? 5 : 9);
        passed = concurrencyRun(smoke ? 200 : quick ? 200 : 1000, smoke ? 1 : quick ? 3 : 10);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "web_status_bench: %s\n", error.what());
    }
    curl_global_cleanup();
    std::filesystem::remove_all(keys);
    return passed ? 0 : 1;
}
