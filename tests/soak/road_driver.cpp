// Load and soak runs over the whole road, for a person to start and read: the run prints its
// figures, and ends with status 1 when an invoice was lost or doubled, or (soak) when resident
// memory keeps growing after the warm-up.
//
//   road_driver load [--seconds 60] [--connections 50] [--invoices 60]
//       the status page under `connections` parallel wrk clients while invoices travel the road:
//       failed requests, latency percentiles, the client's memory before and after
//   road_driver soak [--minutes 30] [--every 2] [--warmup 10] [--max-slope 50] [--sample 60]
//       both programs with a steady trickle of invoices (one every `every` seconds), their
//       resident memory sampled every `sample` seconds; ends with status 1 when either program's
//       resident memory after the first `warmup` minutes grows faster than `max-slope` kB per
//       minute (least-squares line through the samples). 50 kB per minute is what a leak of under
//       2 kB per invoice gives at one invoice every 2 s. The warm-up covers the filling of the
//       caches: in a short run the client's memory grew about 20 kB per invoice for its first
//       130 invoices and then stayed flat.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "tests/soak/road.h"
#include "tests/support/process.h"

namespace {

using namespace fiscora::test;
using namespace fiscora::test::soak;
using namespace std::chrono_literals;

long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

long clientKb(const Road& road)
{
    const auto pids = road.clientPids();
    return pids.empty() ? -1 : residentKb(pids.front());
}

// A count that follows `label` in `text`, 0 when the label is absent.
long countAfter(const std::string& text, std::string_view label)
{
    const auto at = text.find(label);
    if (at == std::string::npos)
        return 0;
    const auto begin = text.find_first_of("0123456789", at + label.size());
    return begin == std::string::npos ? 0 : std::stol(text.substr(begin));
}

// Failed requests in wrk's report: socket errors of every kind ("Socket errors: connect N, read
// N, write N, timeout N", printed only when there were some) and answers other than 2xx/3xx.
long failedRequests(const std::string& report)
{
    long failed = countAfter(report, "Non-2xx or 3xx responses:");
    const auto errors = report.find("Socket errors:");
    if (errors != std::string::npos) {
        const std::string line = report.substr(errors, report.find('\n', errors) - errors);
        for (const char* label : {"connect ", "read ", "write ", "timeout "})
            failed += countAfter(line, label);
    }
    return failed;
}

std::map<std::string, long> options(int argc, char** argv, std::map<std::string, long> defaults)
{
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = std::string(argv[i]).substr(2);
        if (!defaults.contains(name))
            throw std::runtime_error("unknown option " + std::string(argv[i]));
        defaults[name] = std::stol(argv[i + 1]);
    }
    return defaults;
}

bool report(Road& road, long invoices)
{
    road.stopPrograms();
    const RoadFigures f = road.figures();
    std::cout << "invoices " << invoices << ", store rows " << f.storeRows << " (distinct " << f.storeDistinct
              << "), hand-overs " << f.erpCopies << " (distinct " << f.erpDistinct << "), unreported "
              << f.erpUnreported << ", accepted submissions " << f.acceptedSubmissions << " ("
              << f.acceptedUnknownToStore << " unknown to the store), status table " << f.tableRecords
              << " records, integrity " << f.integrity << std::endl;
    return f.storeRows == invoices && f.storeDistinct == invoices && f.erpCopies == invoices
           && f.acceptedSubmissions == invoices && f.integrity == "ok" && f.tableRecords == invoices;
}

int loadRun(int argc, char** argv)
{
    const auto opt = options(argc, argv, {{"seconds", 60}, {"connections", 50}, {"invoices", 60}});
    RoadOptions roadOptions;
    roadOptions.invoices = static_cast<int>(opt.at("invoices"));
    Road road(roadOptions);
    road.startServer();
    for (int i = 0; i < 100 && !road.clientRunning(); ++i)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(2s);
    const long before = clientKb(road);

    // The pipeline runs while wrk asks: invoices let through in batches during the whole run.
    std::thread trickle([&road, &opt] {
        const long batches = 10;
        for (long i = 0; i < batches; ++i) {
            road.releaseInvoices(static_cast<int>(opt.at("invoices") / batches));
            std::this_thread::sleep_for(std::chrono::seconds(opt.at("seconds")) / batches);
        }
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(road.webPort()) + "/query?page=1&row=20";
    const auto wrk = runProcess(
        {"wrk",
         "-t2",
         "-c" + std::to_string(opt.at("connections")),
         "-d" + std::to_string(opt.at("seconds")) + "s",
         "--latency",
         "--timeout",
         "10s",
         "-H",
         "Authorization: Basic " + fiscora::base64Encode(road.webUser() + ":" + road.webPassword()),
         url},
        {},
        {},
        std::chrono::seconds(opt.at("seconds") + 60));
    const long during = clientKb(road);
    trickle.join();
    road.releaseInvoices(static_cast<int>(opt.at("invoices")) - road.released());
    const bool finished = road.waitUntilFinished(opt.at("invoices"), 300s);
    std::this_thread::sleep_for(5s);
    const long after = clientKb(road);
    const long failed = failedRequests(wrk.output);
    std::cout << wrk.output << "\nfailed requests: " << failed << "\nclient resident memory: before "
              << before << " kB, right after the load " << during << " kB, 5 s after the last invoice "
              << after << " kB\n";
    return report(road, opt.at("invoices")) && finished && wrk.exitCode == 0 && failed == 0 ? 0 : 1;
}

struct MemorySample
{
    double minute;
    long serverKb;
    long clientKb;
};

// The slope in kB per minute of the least-squares line through the samples taken at or after
// `fromMinute`; nullopt with fewer than three such samples or a program not running at one.
std::optional<double>
growthPerMinute(const std::vector<MemorySample>& samples, double fromMinute, long MemorySample::*program)
{
    std::vector<std::pair<double, double>> points;
    for (const MemorySample& sample : samples) {
        if (sample.minute < fromMinute)
            continue;
        if (sample.*program < 0)
            return std::nullopt;
        points.emplace_back(sample.minute, static_cast<double>(sample.*program));
    }
    if (points.size() < 3)
        return std::nullopt;
    double meanX = 0;
    double meanY = 0;
    for (const auto& [x, y] : points) {
        meanX += x;
        meanY += y;
    }
    meanX /= static_cast<double>(points.size());
    meanY /= static_cast<double>(points.size());
    double covariance = 0;
    double variance = 0;
    for (const auto& [x, y] : points) {
        covariance += (x - meanX) * (y - meanY);
        variance += (x - meanX) * (x - meanX);
    }
    return covariance / variance;
}

// Whether the program's memory stayed within the slope after the warm-up; prints the figure.
bool memoryFlat(const std::vector<MemorySample>& samples,
                long warmup,
                long maxSlope,
                const char* name,
                long MemorySample::*program)
{
    const auto slope = growthPerMinute(samples, static_cast<double>(warmup), program);
    if (!slope) {
        std::cout << name << ": too few samples after the warm-up (or the program was not running)\n";
        return false;
    }
    const bool flat = *slope <= static_cast<double>(maxSlope);
    std::printf("%s: resident memory after minute %ld grows %.1f kB per minute (at most %ld): %s\n",
                name,
                warmup,
                *slope,
                maxSlope,
                flat ? "ok" : "GROWING");
    return flat;
}

int soakRun(int argc, char** argv)
{
    const auto opt = options(
        argc, argv, {{"minutes", 30}, {"every", 2}, {"warmup", 10}, {"max-slope", 50}, {"sample", 60}});
    const long invoices = opt.at("minutes") * 60 / opt.at("every");
    if (opt.at("minutes") * 60 < opt.at("warmup") * 60 + 3 * opt.at("sample"))
        throw std::runtime_error("the run must leave at least three samples after the warm-up");
    RoadOptions roadOptions;
    roadOptions.invoices = static_cast<int>(invoices);
    Road road(roadOptions);
    road.startServer();
    const auto start = std::chrono::steady_clock::now();
    auto nextSample = start;
    std::vector<MemorySample> samples;
    std::cout << "minute  server kB  client kB  finished" << std::endl;
    while (road.released() < invoices) {
        if (std::chrono::steady_clock::now() >= nextSample) {
            const double minute = std::chrono::duration<double, std::ratio<60>>(nextSample - start).count();
            samples.push_back({minute, residentKb(road.serverPid()), clientKb(road)});
            std::printf("%6.1f  %9ld  %9ld  %8ld\n",
                        minute,
                        samples.back().serverKb,
                        samples.back().clientKb,
                        road.finishedCount());
            std::fflush(stdout);
            nextSample += std::chrono::seconds(opt.at("sample"));
        }
        road.releaseInvoices(1);
        std::this_thread::sleep_for(std::chrono::seconds(opt.at("every")));
    }
    const bool finished = road.waitUntilFinished(invoices, 300s);
    std::printf(
        "   end  %9ld  %9ld  %8ld\n", residentKb(road.serverPid()), clientKb(road), road.finishedCount());
    const bool serverFlat =
        memoryFlat(samples, opt.at("warmup"), opt.at("max-slope"), "FiscoraServer", &MemorySample::serverKb);
    const bool clientFlat =
        memoryFlat(samples, opt.at("warmup"), opt.at("max-slope"), "Fiscora", &MemorySample::clientKb);
    return report(road, invoices) && finished && serverFlat && clientFlat ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "load")
            return loadRun(argc, argv);
        if (mode == "soak")
            return soakRun(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "road_driver: " << e.what() << "\n";
        return 2;
    }
    std::cerr
        << "usage: road_driver load [--seconds N] [--connections N] [--invoices N]\n"
           "       road_driver soak [--minutes N] [--every SECONDS] [--warmup MINUTES] [--max-slope KB]\n"
           "                        [--sample SECONDS]\n";
    return 2;
}
