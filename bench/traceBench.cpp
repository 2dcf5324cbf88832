// traceBench.cpp - the trace facility over the library's own objects: a call below the level
// threshold, a full line to standard error (/dev/null here), and the bare write of the same
// line as its baseline, so that the line's formatting shows on its own.
#include "benchEnvironment.h"
#include "heapCount.h"
#include "medianReporter.h"
#include "qvvorn/trace.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>

#include <unistd.h>

namespace nQV7730TriggerRouter_14_1 {

namespace {

// The restore's call site, as the router writes it.
const tTraceLocation restoreLocation = {"source\\cSmBusTriggerRouter", 301, "\n"};
constexpr int32_t droppedLevel = 0x0FFF;
constexpr int32_t restoreLevel = 0x4000;

// Divides the blocks allocated since blocksBefore by the iteration count, so it has to run after
// the timed loop: 3000 blocks over 1000 iterations show as 3.00 per call.
void countAllocations(benchmark::State& state, uint64_t blocksBefore)
{
    state.counters["allocs"] = static_cast<double>(heapBlocksOfThisThread() - blocksBefore) /
                               static_cast<double>(state.iterations());
}

void BM_TraceBelowThreshold(benchmark::State& state)
{
    // Read just before the loop, so that blocks allocated during set-up stay out of the count.
    const uint64_t blocks = heapBlocksOfThisThread();
    for (auto _ : state) {
        trace(droppedLevel, &restoreLocation, "Restoring Route: ");
        // Makes the compiler assume memory is read and written here, so the dropped call's effects
        // are not optimised away.
        benchmark::ClobberMemory();
    }
    countAllocations(state, blocks);
}

void BM_TraceFullLine(benchmark::State& state)
{
    const uint64_t blocks = heapBlocksOfThisThread();
    for (auto _ : state)
        trace(restoreLevel, &restoreLocation, "Restoring Route: ");
    countAllocations(state, blocks);
}

void BM_WriteSameLine(benchmark::State& state)
{
    const std::string& line = restoreTraceLine();
    // A failed or short write adds 1, and the sum is looked at only after the loop, which keeps
    // error reporting out of the timing.
    uint64_t failures = 0;
    for (auto _ : state)
        failures +=
            write(STDERR_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size());
    if (failures != 0)
        state.SkipWithError("writing to standard error failed");
}

BENCHMARK(BM_TraceBelowThreshold);
BENCHMARK(BM_TraceFullLine);
BENCHMARK(BM_WriteSameLine);

// The names must match the registered functions. One median of zero or less drops the whole
// summary, which also protects the divisions below.
void printSummary(const cMedianReporter& runs)
{
    const double dropped = runs.realNanoseconds("BM_TraceBelowThreshold");
    const double full = runs.realNanoseconds("BM_TraceFullLine");
    const double written = runs.realNanoseconds("BM_WriteSameLine");
    if (dropped <= 0 || full <= 0 || written <= 0)
        return;
    std::printf("\nTrace: medians of %lld repetitions\n",
                static_cast<long long>(runs.repetitions()));
    std::printf("  below the threshold:  %8.2f ns per call, %.2f allocs\n", dropped,
                runs.counter("BM_TraceBelowThreshold", "allocs"));
    std::printf("  full line:            %8.1f ns per line, %.2f allocs (%.0f times a dropped"
                " call)\n",
                full, runs.counter("BM_TraceFullLine", "allocs"), full / dropped);
    // With 900 ns for the full line and 600 ns for the write, this prints 300.0 ns of formatting
    // and 1.50 times.
    std::printf("  write of that line:   %8.1f ns; formatting the line costs %.1f ns"
                " (%.2f times the bare write in all)\n",
                written, full - written, full / written);
}

} // namespace

} // namespace nQV7730TriggerRouter_14_1

int main(int argc, char** argv)
{
    using namespace nQV7730TriggerRouter_14_1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    // Checked first, while its message can still reach the real standard error; the next step
    // redirects that stream, and it has to precede the benchmarks because two of them write there.
    if (!heapCountingWorks()) {
        std::fprintf(stderr, "qv7730tr_trace_bench: the malloc seam is not in effect\n");
        return 1;
    }
    if (!silenceStandardError()) {
        std::fprintf(stderr, "qv7730tr_trace_bench: cannot send standard error to /dev/null\n");
        return 1;
    }
    runBenchmarksWithMedians(printSummary);
    benchmark::Shutdown();
    return 0;
}
