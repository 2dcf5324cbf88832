// medianReporter.h - the console reporter of the benchmark programs: prints what Google
// Benchmark prints and keeps, per benchmark, the median of its repetitions (or its one run),
// from which the programs compute their ratios after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace nQV7730TriggerRouter_14_1 {

class cMedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    /// The median run of the benchmark named name (as printed, without "_median"), or null
    /// when it did not run or failed.
    const Run* find(const std::string& name) const;

    /// The counter of that run; 0 when the run or the counter is missing.
    double counter(const std::string& name, const std::string& counterName) const;

    /// Real time per iteration in nanoseconds; 0 when the run is missing.
    double realNanoseconds(const std::string& name) const;

    /// Repetitions behind the medians (1 without --benchmark_repetitions).
    int64_t repetitions() const { return repetitionCount; }

private:
    std::map<std::string, Run> medians;
    int64_t repetitionCount = 1;
};

/// Runs the benchmarks the command line selected, with Google Benchmark's context lines on
/// standard output, then hands their medians to summary and flushes standard output.
void runBenchmarksWithMedians(void (*summary)(const cMedianReporter& runs));

/// The first "model name" of /proc/cpuinfo and the number of processors online.
std::string cpuModel();
int onlineProcessors();

} // namespace nQV7730TriggerRouter_14_1
