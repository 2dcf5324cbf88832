// medianReporter.cpp - keeps the median of every benchmark's repetitions for the ratio tables.
#include "medianReporter.h"

#include <cstdio>
#include <fstream>
#include <iostream>

#include <unistd.h>

namespace nQV7730TriggerRouter_14_1 {

// Sorts each run into the map under its base name, then lets the console reporter print them all.
// With repetitions the single runs are passed over and the median aggregate is stored; without
// them the one run is stored.
void cMedianReporter::ReportRuns(const std::vector<Run>& runs)
{
    for (const Run& run : runs) {
        // A failed benchmark gets no entry, so find() returns null and the summary can leave it
        // out.
        if (run.error_occurred)
            continue;
        const std::string name = run.run_name.str();
        if (run.run_type == Run::RT_Aggregate) {
            if (run.aggregate_name != "median")
                continue;
            medians[name] = run;
            repetitionCount = run.repetitions;
            continue;
        }
        // A single run stands for its median until an aggregate arrives.
        if (run.repetitions <= 1)
            medians[name] = run;
    }
    // The qualified call reaches the base class; an unqualified one would call this method again
    // without end.
    ConsoleReporter::ReportRuns(runs);
}

// The pointer leads into the map and stays valid as long as the reporter lives.
const benchmark::BenchmarkReporter::Run* cMedianReporter::find(const std::string& name) const
{
    const auto found = medians.find(name);
    return found == medians.end() ? nullptr : &found->second;
}

// A result of 0 can also be a real counter value; use find() to tell a missing run apart.
double cMedianReporter::counter(const std::string& name, const std::string& counterName) const
{
    const Run* run = find(name);
    if (run == nullptr)
        return 0;
    const auto value = run->counters.find(counterName);
    return value == run->counters.end() ? 0 : value->second.value;
}

double cMedianReporter::realNanoseconds(const std::string& name) const
{
    const Run* run = find(name);
    if (run == nullptr)
        return 0;
    // The multipliers are units per second: 40.5 in microseconds becomes 40.5 * 1e9 / 1e6 = 40500.
    return run->GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
           benchmark::GetTimeUnitMultiplier(run->time_unit);
}

void runBenchmarksWithMedians(void (*summary)(const cMedianReporter& runs))
{
    cMedianReporter reporter;
    // The benchmark programs send standard error to /dev/null, which would swallow the context
    // lines.
    reporter.SetErrorStream(&std::cout);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    summary(reporter);
    std::fflush(stdout);
}

std::string cpuModel()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // Searching backwards from position 0 can match only at the start of the line, which makes
        // this a prefix test.
        if (line.rfind("model name", 0) != 0)
            continue;
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            return line.substr(line.find_first_not_of(" \t", colon + 1));
    }
    return "unknown";
}

int onlineProcessors() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

} // namespace nQV7730TriggerRouter_14_1
