#pragma once

// What the Google Benchmark programs share: the smoke run that CI makes of every benchmark, a
// reporter that keeps each benchmark's mean time for the ratios and counts failures, and a runner
// that interleaves the benchmarks when asked.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

namespace fiscora::bench {

/// True when FISCORA_BENCH_SMOKE is set (and not "0"): every benchmark does a token amount of work,
/// to show that it and its baseline still run, not how fast they are.
inline bool smokeRun()
{
    const char* value = std::getenv("FISCORA_BENCH_SMOKE");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

/// `normal`, or `smoke` in a smoke run.
template <class T>
T scaled(T normal, T smoke)
{
    return smokeRun() ? smoke : normal;
}

/// The console output, plus each benchmark's mean real time over all its repetitions (by function
/// name and arguments, e.g. "IntakeScan/1000"), and the number of failed runs and missing ratios.
class RunRecorder : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                ++m_failures;
                continue;
            }
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0)
                continue;
            Total& total = m_totals[keyOf(run)];
            total.seconds += run.real_accumulated_time;
            total.iterations += static_cast<double>(run.iterations);
        }
    }

    std::optional<double> meanSeconds(const std::string& key) const
    {
        const auto found = m_totals.find(key);
        if (found == m_totals.end())
            return std::nullopt;
        return found->second.seconds / found->second.iterations;
    }

    /// Prints "label: measured ms vs baseline ms = ratio"; a missing side counts as a failure.
    void printRatio(const std::string& label, const std::string& measured, const std::string& baseline)
    {
        const auto m = meanSeconds(measured);
        const auto b = meanSeconds(baseline);
        if (!m || !b || *b <= 0) {
            std::printf(
                "%s: MISSING (%s or %s did not run)\n", label.c_str(), measured.c_str(), baseline.c_str());
            ++m_failures;
            return;
        }
        std::printf("%s: %.3f ms vs %.3f ms = %.2fx\n", label.c_str(), *m * 1000, *b * 1000, *m / *b);
    }

    /// 0 when something ran and nothing failed, else 1.
    int exitStatus() const { return m_failures == 0 && !m_totals.empty() ? 0 : 1; }

private:
    struct Total
    {
        double seconds = 0;
        double iterations = 0;
    };

    static std::string keyOf(const Run& run)
    {
        return run.run_name.args.empty() ? run.run_name.function_name
                                         : run.run_name.function_name + "/" + run.run_name.args;
    }

    std::map<std::string, Total> m_totals;
    int m_failures = 0;
};

/// Runs the registered benchmarks with `recorder`. With `interleaved`, unless the command line
/// says otherwise, each benchmark runs three times (once in a smoke run) and the repetitions of
/// all benchmarks are shuffled together (Google Benchmark's random interleaving), so that a
/// measurement and its baseline see the same disk and load conditions. False when the command
/// line has arguments that are not understood.
inline bool runBenchmarks(int argc, char** argv, RunRecorder& recorder, bool interleaved)
{
    std::vector<std::string> arguments(argv, argv + argc);
    const auto given = [&](std::string_view flag) {
        for (const std::string& argument : arguments)
            if (argument.rfind(flag, 0) == 0)
                return true;
        return false;
    };
    if (interleaved && !given("--benchmark_repetitions"))
        arguments.push_back("--benchmark_repetitions=" + std::string(smokeRun() ? "1" : "3"));
    if (interleaved && !given("--benchmark_enable_random_interleaving"))
        arguments.push_back("--benchmark_enable_random_interleaving=true");
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, pointers.data());
    if (benchmark::ReportUnrecognizedArguments(count, pointers.data()))
        return false;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    return true;
}

} // namespace fiscora::bench
