// routeBench.cpp - route requests through libqv7730tr.so, loaded and bound to the bus stand-in
// exactly as a host does, against direct calls of the stand-in's bus function with the same
// arguments, measured in the same run; then route requests from several threads. Prints the
// ratios after Google Benchmark's own table.
#include "benchEnvironment.h"
#include "heapCount.h"
#include "medianReporter.h"
#include "qv7730tr.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace nQV7730TriggerRouter_14_1 {

namespace {

using tClock = std::chrono::steady_clock;

constexpr int64_t realisticBusNanoseconds = 40000; // a Write Word on a 1 MHz SMBus, roughly
constexpr uint32_t pairedChassis = 0;
constexpr uint32_t firstThreadChassis = 1; // 1 to 8, one per thread
constexpr uint32_t sharedChassis = 9;      // two threads on one chassis
constexpr uint32_t lastRouteChassis = 9;
constexpr uint32_t firstOpenCloseChassis = 20;
constexpr uint32_t openCloseChassisCount = 4;
constexpr int threadCounts[] = {1, 2, 4, 8};
constexpr double pairedTarget = 1.002;
constexpr double scalingTarget = 0.9;
constexpr uint32_t restoreWrites = 4 + 3 * 32;

struct tHost {
    tBenchBus bus;
    uint64_t sessions[benchBusChassisCount] = {};
    std::string ids[benchBusChassisCount];
};
tHost host;

std::mutex checksLock;
std::vector<std::string> failedChecks; // guarded by checksLock

void recordCheck(bool passed, const std::string& what)
{
    if (passed)
        return;
    std::lock_guard<std::mutex> guard(checksLock);
    failedChecks.push_back(what);
}

void setBus(int64_t nanoseconds)
{
    host.bus.setTransactionTime(static_cast<uint64_t>(nanoseconds));
}

// ---- The operations, each returning the number of requests that did not return 0. A route
// index selects one of the 32 routes, in key order.

const tBenchRoute& routeAt(uint32_t index) { return allRoutes()[index % allRoutes().size()]; }

uint32_t setRoute(uint32_t chassis, uint32_t index)
{
    const tBenchRoute& route = routeAt(index);
    return ChassisRoute_SetRoute(host.sessions[chassis], route.sourceSegment, route.line,
                                 route.destinationSegment, route.line, 0) != 0;
}

uint32_t directSetRoute(uint32_t chassis, uint32_t index)
{
    const tBenchRoute& route = routeAt(index);
    const char* id = host.ids[chassis].c_str();
    uint32_t failures = 0;
    for (const uint16_t word : route.setWords)
        failures += directWriteWord(host.bus, id, route.command, word) != 0;
    return failures;
}

uint32_t setAllRoutes(uint32_t chassis)
{
    uint32_t failures = 0;
    for (uint32_t index = 0; index < allRoutes().size(); ++index)
        failures += setRoute(chassis, index);
    return failures;
}

uint32_t clearRoute(uint32_t chassis, uint32_t index)
{
    const tBenchRoute& route = routeAt(index);
    return ChassisRoute_ClearRoute(host.sessions[chassis], route.sourceSegment, route.line,
                                   route.destinationSegment, route.line) != 0;
}

uint32_t directClearRoute(uint32_t chassis, uint32_t index)
{
    const tBenchRoute& route = routeAt(index);
    return directWriteWord(host.bus, host.ids[chassis].c_str(), route.command, route.clearWord) !=
           0;
}

uint32_t clearAll(uint32_t chassis)
{
    return ChassisRoute_ClearAllRoutes(host.sessions[chassis]) != 0;
}

uint32_t directReset(uint32_t chassis)
{
    const char* id = host.ids[chassis].c_str();
    uint32_t failures = 0;
    for (const tControlWrite& write : resetWrites)
        failures += directWriteWord(host.bus, id, write.command, write.word) != 0;
    return failures;
}

uint32_t restore(uint32_t chassis)
{
    return ChassisRoute_NotifyPowerResumeEvent(host.sessions[chassis]) != 0;
}

// The restore's writes in its order, with the same trace line before each route when
// withLines, written to the same standard error.
uint32_t directRestore(uint32_t chassis, bool withLines)
{
    const std::string& line = restoreTraceLine();
    uint32_t failures = directReset(chassis);
    for (uint32_t index = 0; index < allRoutes().size(); ++index) {
        if (withLines)
            failures +=
                write(STDERR_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size());
        failures += directSetRoute(chassis, index);
    }
    return failures;
}

// ---- Library and baseline, interleaved

// One request of a variant, and the untimed preparation (on the zero-time bus) that a cycle of
// requests needs before its first one: a cycle of the per-route operations visits all 32
// routes; clear-all and restore prepare before every request.
struct tVariant {
    std::function<uint32_t()> prepare;
    std::function<uint32_t(uint32_t index)> request;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Runs the variants in turn on the same requests, each round in a rotated order, so that drift
// and noise fall on all of them alike; the first variant is the library, the second its
// baseline. A timed batch is one request on the 40 µs bus, where the figure is the median
// request, which preemptions and stolen time in a few requests do not move; on the zero-time
// bus it is a whole cycle, so that the clock's own cost is spread over it. Counters per
// request: lib_ns, base_ns, own_ns (their difference), ratio, allocs (the library's heap blocks,
// its mean); with a third variant (the baseline without trace lines) also lines_ns.
void runPaired(benchmark::State& state, const char* what, uint32_t cycle,
               const std::vector<tVariant>& variants)
{
    const int64_t busNanoseconds = state.range(0);
    const uint32_t batch = busNanoseconds == 0 ? cycle : 1;
    const size_t count = variants.size();
    std::vector<std::vector<double>> seconds(count);
    std::vector<uint64_t> hashes(count);
    uint64_t libraryBlocks = 0;
    uint64_t failures = 0;
    uint64_t mismatches = 0;
    uint64_t rounds = 0;
    uint32_t first = 0;
    setBus(busNanoseconds);
    for (auto _ : state) {
        double librarySeconds = 0;
        for (size_t step = 0; step < count; ++step) {
            const size_t which = (rounds + step) % count;
            const tVariant& variant = variants[which];
            if (first % cycle == 0 && variant.prepare) {
                setBus(0);
                failures += variant.prepare();
                setBus(busNanoseconds);
            }
            host.bus.resetSequenceHash(pairedChassis);
            const uint64_t blocksBefore = heapBlocksOfThisThread();
            const auto start = tClock::now();
            for (uint32_t index = first; index < first + batch; ++index)
                failures += variant.request(index);
            const auto end = tClock::now();
            const uint64_t blocks = heapBlocksOfThisThread() - blocksBefore;
            const double elapsed = std::chrono::duration<double>(end - start).count();
            seconds[which].push_back(elapsed);
            hashes[which] = host.bus.sequenceHash(pairedChassis);
            if (which == 0) {
                librarySeconds = elapsed;
                libraryBlocks += blocks;
            }
        }
        // The baseline must have sent exactly the words the library sent, in its order.
        for (size_t other = 1; other < count; ++other)
            mismatches += hashes[other] != hashes[0];
        state.SetIterationTime(librarySeconds);
        ++rounds;
        first = (first + batch) % cycle;
    }
    setBus(0);
    if (failures != 0 || mismatches != 0) {
        recordCheck(false, std::string(what) + ", bus " + std::to_string(busNanoseconds) +
                               " ns: " + std::to_string(failures) + " failed requests, " +
                               std::to_string(mismatches) + " batches whose words differ");
        state.SkipWithError("requests failed or the baseline sent other words");
        return;
    }
    const double perRequest = 1e9 / batch;
    const double library = median(seconds[0]) * perRequest;
    const double baseline = median(seconds[1]) * perRequest;
    state.counters["lib_ns"] = library;
    state.counters["base_ns"] = baseline;
    state.counters["own_ns"] = library - baseline;
    state.counters["ratio"] = baseline > 0 ? library / baseline : 0;
    state.counters["allocs"] =
        rounds == 0 ? 0 : static_cast<double>(libraryBlocks) / static_cast<double>(rounds * batch);
    if (count > 2)
        state.counters["lines_ns"] = baseline - median(seconds[2]) * perRequest;
    state.SetItemsProcessed(static_cast<int64_t>(rounds * batch));
}

constexpr uint32_t routeCycle = 32;

void BM_SetRoute(benchmark::State& state)
{
    // A route not remembered: a clear-all forgets all 32 before each cycle.
    runPaired(state, "set route (new)", routeCycle,
              {{[] { return clearAll(pairedChassis); },
                [](uint32_t index) { return setRoute(pairedChassis, index); }},
               {nullptr, [](uint32_t index) { return directSetRoute(pairedChassis, index); }}});
}

void BM_ResetRoute(benchmark::State& state)
{
    // A route already remembered: the steady state of a host that programs the same routes.
    runPaired(state, "set route (remembered)", routeCycle,
              {{[] { return setAllRoutes(pairedChassis); },
                [](uint32_t index) { return setRoute(pairedChassis, index); }},
               {nullptr, [](uint32_t index) { return directSetRoute(pairedChassis, index); }}});
}

void BM_ClearRoute(benchmark::State& state)
{
    // A remembered route: all 32 are set again before each cycle.
    runPaired(state, "clear route", routeCycle,
              {{[] { return setAllRoutes(pairedChassis); },
                [](uint32_t index) { return clearRoute(pairedChassis, index); }},
               {nullptr, [](uint32_t index) { return directClearRoute(pairedChassis, index); }}});
}

void BM_ClearAllRoutes(benchmark::State& state)
{
    // With all 32 routes remembered, so that forgetting them is part of the cost.
    runPaired(state, "clear all", 1,
              {{[] { return setAllRoutes(pairedChassis); },
                [](uint32_t) { return clearAll(pairedChassis); }},
               {nullptr, [](uint32_t) { return directReset(pairedChassis); }}});
}

void BM_RestoreRoutes(benchmark::State& state)
{
    // All 32 routes: 4 control writes, then 32 trace lines and 96 route writes.
    setBus(0);
    setAllRoutes(pairedChassis);
    runPaired(state, "restore", 1,
              {{nullptr, [](uint32_t) { return restore(pairedChassis); }},
               {nullptr, [](uint32_t) { return directRestore(pairedChassis, true); }},
               {nullptr, [](uint32_t) { return directRestore(pairedChassis, false); }}});
}

void pairedArguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("bus_ns")->Arg(0)->Arg(realisticBusNanoseconds)->UseManualTime();
    benchmark->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_SetRoute)->Apply(pairedArguments);
BENCHMARK(BM_ResetRoute)->Apply(pairedArguments);
BENCHMARK(BM_ClearRoute)->Apply(pairedArguments);
BENCHMARK(BM_ClearAllRoutes)->Apply(pairedArguments);
BENCHMARK(BM_RestoreRoutes)->Apply(pairedArguments);

// ---- Threads on the 40 µs bus

// The span of a run from several threads: from the first request of any thread to the end of
// the last one. Google Benchmark's own time is each thread's time, averaged; a thread that
// finishes early (the lock lets one run ahead of the other) would make that look faster than
// the requests really went. Reset by every Setup, before the threads start.
struct tSpan {
    std::atomic<int> finished{0};
    std::atomic<int64_t> earliestStart{0};
    std::atomic<int64_t> latestEnd{0};
    std::atomic<uint64_t> requests{0};
};
tSpan span;

int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(tClock::now().time_since_epoch())
        .count();
}

// Runs request(0), request(1), ... on this thread; the last thread to finish reports the
// requests of all threads over the span as span_rate.
template <typename tRequest>
void requestsFromThread(benchmark::State& state, const char* what, tRequest request)
{
    uint32_t next = 0;
    uint64_t failures = 0;
    int64_t start = 0;
    for (auto _ : state) {
        if (start == 0)
            start = nowNanoseconds();
        failures += request(next++);
    }
    const int64_t end = nowNanoseconds();
    int64_t earliest = span.earliestStart.load();
    while (start != 0 && start < earliest &&
           !span.earliestStart.compare_exchange_weak(earliest, start)) {
    }
    int64_t latest = span.latestEnd.load();
    while (end > latest && !span.latestEnd.compare_exchange_weak(latest, end)) {
    }
    span.requests.fetch_add(static_cast<uint64_t>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
    if (span.finished.fetch_add(1) + 1 == state.threads()) {
        const double seconds = static_cast<double>(span.latestEnd - span.earliestStart) / 1e9;
        state.counters["span_rate"] =
            seconds > 0 ? static_cast<double>(span.requests.load()) / seconds : 0;
    }
    if (failures != 0) {
        recordCheck(false, std::string(what) + ", " + std::to_string(state.threads()) +
                               " threads: " + std::to_string(failures) + " failed requests");
        state.SkipWithError("requests failed");
    }
}

void busForThreads(const benchmark::State&)
{
    span.finished = 0;
    span.earliestStart = std::numeric_limits<int64_t>::max();
    span.latestEnd = 0;
    span.requests = 0;
    setBus(realisticBusNanoseconds);
}

void zeroBus(const benchmark::State&) { setBus(0); }

uint32_t threadChassis(const benchmark::State& state)
{
    return firstThreadChassis + static_cast<uint32_t>(state.thread_index());
}

// Every route of the thread's chassis is remembered already: each request is a re-set.
void BM_ChassisThreads(benchmark::State& state)
{
    const uint32_t chassis = threadChassis(state);
    requestsFromThread(state, "threads on their own chassis",
                       [chassis](uint32_t index) { return setRoute(chassis, index); });
}

// Open and close other chassis names (known already, so each open finds its router) in a tight
// loop beside the route requests: the manager's lock is then busy all the time.
std::atomic<bool> openCloseRunning{false};
std::atomic<uint64_t> openCloseCycles{0};
std::atomic<uint64_t> openCloseFailures{0};
std::thread openCloseThread;

void openCloseLoop()
{
    std::vector<std::string> names;
    for (uint32_t index = 0; index < openCloseChassisCount; ++index)
        names.push_back(chassisName(firstOpenCloseChassis + index));
    while (openCloseRunning.load(std::memory_order_relaxed)) {
        for (const std::string& name : names) {
            uint64_t session = 0;
            if (ChassisRoute_OpenChassis(name.c_str(), &session) != 0) {
                openCloseFailures.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            ChassisRoute_CloseChassis(session);
            openCloseCycles.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void startOpenClose(const benchmark::State& state)
{
    busForThreads(state);
    openCloseRunning = true;
    openCloseThread = std::thread(openCloseLoop);
}

void stopOpenClose(const benchmark::State& state)
{
    openCloseRunning = false;
    openCloseThread.join();
    zeroBus(state);
    recordCheck(openCloseFailures.load() == 0,
                "open-and-close loop: " + std::to_string(openCloseFailures.load()) +
                    " failed opens");
}

void BM_ChassisThreadsWithOpenClose(benchmark::State& state)
{
    const uint32_t chassis = threadChassis(state);
    const uint64_t cyclesBefore = openCloseCycles.load();
    const auto start = tClock::now();
    requestsFromThread(state, "threads beside the open-and-close loop",
                       [chassis](uint32_t index) { return setRoute(chassis, index); });
    const double elapsed = std::chrono::duration<double>(tClock::now() - start).count();
    // Only thread 0 reports it, so the sum over the threads is its figure.
    if (state.thread_index() == 0 && elapsed > 0)
        state.counters["opens_per_s"] =
            static_cast<double>(openCloseCycles.load() - cyclesBefore) / elapsed;
}

// The stand-in alone from as many threads: how far the machine itself scales.
void BM_DirectThreads(benchmark::State& state)
{
    const uint32_t chassis = threadChassis(state);
    requestsFromThread(state, "direct writes from threads",
                       [chassis](uint32_t index) { return directSetRoute(chassis, index); });
}

// Two threads on one chassis: the router's lock serialises them, and no request may be lost.
// Thread 0 sets the first 16 routes of the key order, thread 1 the other 16.
uint64_t sharedWritesBefore = 0;
uint64_t sharedOverlapsBefore = 0;

void startShared(const benchmark::State& state)
{
    sharedWritesBefore = host.bus.writeWords(sharedChassis);
    sharedOverlapsBefore = host.bus.overlaps(sharedChassis);
    busForThreads(state);
}

void checkShared(const benchmark::State& state)
{
    zeroBus(state);
    const uint64_t requests = span.requests.load();
    const uint64_t writes = host.bus.writeWords(sharedChassis) - sharedWritesBefore;
    const uint64_t overlaps = host.bus.overlaps(sharedChassis) - sharedOverlapsBefore;
    recordCheck(writes == 3 * requests, "two threads on one chassis: " + std::to_string(writes) +
                                            " writes for " + std::to_string(requests) +
                                            " requests");
    recordCheck(overlaps == 0, "two threads on one chassis: " + std::to_string(overlaps) +
                                   " transactions overlapped");
    // Every route of both threads is still remembered: a restore programs all 32.
    const uint64_t before = host.bus.writeWords(sharedChassis);
    const bool restored = restore(sharedChassis) == 0;
    const uint64_t restoredWrites = host.bus.writeWords(sharedChassis) - before;
    recordCheck(restored && restoredWrites == restoreWrites,
                "two threads on one chassis: the restore wrote " + std::to_string(restoredWrites) +
                    " words");
}

void BM_SameChassisThreads(benchmark::State& state)
{
    const uint32_t first = state.thread_index() == 0 ? 0 : 16;
    requestsFromThread(state, "threads on one chassis", [first](uint32_t index) {
        return setRoute(sharedChassis, first + index % 16);
    });
}

void threadArguments(benchmark::internal::Benchmark* benchmark)
{
    for (const int threads : threadCounts)
        benchmark->Threads(threads);
    benchmark->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_ChassisThreads)->Apply(threadArguments)->Setup(busForThreads)->Teardown(zeroBus);
BENCHMARK(BM_ChassisThreadsWithOpenClose)
    ->Apply(threadArguments)
    ->Setup(startOpenClose)
    ->Teardown(stopOpenClose);
BENCHMARK(BM_DirectThreads)->Apply(threadArguments)->Setup(busForThreads)->Teardown(zeroBus);
BENCHMARK(BM_SameChassisThreads)
    ->Threads(2)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Setup(startShared)
    ->Teardown(checkShared);

// ---- The summary

std::string pairedName(const char* function, int64_t bus)
{
    return std::string(function) + "/bus_ns:" + std::to_string(bus) + "/manual_time";
}

std::string threadName(const char* function, int threads)
{
    return std::string(function) + "/real_time/threads:" + std::to_string(threads);
}

struct tPairedRow {
    const char* function;
    const char* operation;
    bool allocationFree; // the steady state allocates nothing
};
const tPairedRow pairedRows[] = {
    {"BM_SetRoute", "set route (new)", false},
    {"BM_ResetRoute", "set route (remembered)", true},
    {"BM_ClearRoute", "clear route", true},
    {"BM_ClearAllRoutes", "clear all (32 remembered)", true},
    {"BM_RestoreRoutes", "restore (32 routes)", true},
};

void printSummary(const cMedianReporter& runs)
{
    std::printf("\nRatios: medians of %lld repetitions (each repetition: its median request);"
                " %d processors online, %s\n",
                static_cast<long long>(runs.repetitions()), onlineProcessors(), cpuModel().c_str());

    std::printf("\nLibrary against direct calls of the bus function, 40 us per transaction\n");
    std::printf("%-27s %12s %12s %9s %9s %8s  %s\n", "operation", "library us", "baseline us",
                "ratio", "extra ns", "target", "result");
    for (const tPairedRow& row : pairedRows) {
        const std::string name = pairedName(row.function, realisticBusNanoseconds);
        if (runs.find(name) == nullptr)
            continue;
        const double ratio = runs.counter(name, "ratio");
        const double baseline = runs.counter(name, "base_ns");
        // The verdict and its margin both come from the ratio (the median of the repetitions'
        // ratios), which need not equal the ratio of the two medians shown beside it.
        const double extra = runs.counter(name, "lib_ns") - baseline;
        char verdict[64] = "met";
        if (ratio > pairedTarget)
            std::snprintf(verdict, sizeof verdict, "missed by %.0f ns (%.5f over)",
                          (ratio - pairedTarget) * baseline, ratio - pairedTarget);
        std::printf("%-27s %12.3f %12.3f %9.5f %9.0f %8s  %s\n", row.operation,
                    runs.counter(name, "lib_ns") / 1e3, baseline / 1e3, ratio, extra, "<=1.002",
                    verdict);
    }

    std::printf("\nThe library's own cost on the zero-time bus (library minus direct calls)\n");
    std::printf("%-27s %12s %12s %12s %14s\n", "operation", "library ns", "baseline ns", "own ns",
                "allocs/request");
    for (const tPairedRow& row : pairedRows) {
        const std::string name = pairedName(row.function, 0);
        if (runs.find(name) == nullptr)
            continue;
        const double allocations = runs.counter(name, "allocs");
        std::printf("%-27s %12.1f %12.1f %12.1f %14.2f%s\n", row.operation,
                    runs.counter(name, "lib_ns"), runs.counter(name, "base_ns"),
                    runs.counter(name, "own_ns"), allocations,
                    row.allocationFree && allocations != 0 ? "  (target 0: missed)" : "");
    }

    for (const int64_t bus : {int64_t{0}, realisticBusNanoseconds}) {
        const std::string name = pairedName("BM_RestoreRoutes", bus);
        if (runs.find(name) != nullptr)
            std::printf("\nThe restore's 32 trace lines on their own (write to /dev/null), bus %lld"
                        " ns: %.1f us per restore, %.0f ns per line\n",
                        static_cast<long long>(bus), runs.counter(name, "lines_ns") / 1e3,
                        runs.counter(name, "lines_ns") / 32);
    }

    const std::string one = threadName("BM_ChassisThreads", 1);
    const double single = runs.counter(one, "span_rate");
    const double directSingle = runs.counter(threadName("BM_DirectThreads", 1), "span_rate");
    if (single > 0) {
        std::printf("\nRoute requests from N threads on N chassis, 40 us bus: throughput against"
                    " N times one thread alone (target >= %.1f up to %d cores)\n",
                    scalingTarget, onlineProcessors());
        std::printf("%8s %14s %9s %15s %9s %10s %12s  %s\n", "threads", "requests/s", "ratio",
                    "with open/close", "ratio", "opens/s", "bus alone", "result");
        for (const int threads : threadCounts) {
            const double alone =
                runs.counter(threadName("BM_ChassisThreads", threads), "span_rate");
            const std::string loopName = threadName("BM_ChassisThreadsWithOpenClose", threads);
            const double withLoop = runs.counter(loopName, "span_rate");
            const double direct =
                runs.counter(threadName("BM_DirectThreads", threads), "span_rate");
            const double aloneRatio = alone / (threads * single);
            const double loopRatio = withLoop / (threads * single);
            const double directRatio = directSingle > 0 ? direct / (threads * directSingle) : 0;
            std::string verdict = "beyond the cores: no target";
            if (threads <= onlineProcessors())
                verdict = std::min(aloneRatio, loopRatio) >= scalingTarget ? "met" : "missed";
            std::printf("%8d %14.0f %9.3f %15.0f %9.3f %10.0f %12.3f  %s\n", threads, alone,
                        aloneRatio, withLoop, loopRatio, runs.counter(loopName, "opens_per_s"),
                        directRatio, verdict.c_str());
        }
        const double shared = runs.counter(threadName("BM_SameChassisThreads", 2), "span_rate");
        if (shared > 0)
            std::printf("\nTwo threads on one chassis: %.0f requests/s, %.3f times one thread"
                        " (serialised by the router's lock)\n",
                        shared, shared / single);
    }

    std::lock_guard<std::mutex> guard(checksLock);
    std::printf("\nChecks: %s\n", failedChecks.empty() ? "every request succeeded, every"
                                                         " baseline sent the library's words,"
                                                         " nothing lost"
                                                       : "FAILED");
    for (const std::string& check : failedChecks)
        std::printf("  %s\n", check.c_str());
}

bool openChassis(uint32_t index, std::string* error)
{
    host.ids[index] = moduleId1(index);
    const int32_t code =
        ChassisRoute_OpenChassis(chassisName(index).c_str(), &host.sessions[index]);
    if (code == 0)
        return true;
    *error = "opening " + chassisName(index) + " returned " + std::to_string(code);
    return false;
}

// The host's side: registry, library, sessions; every route remembered on the route chassis.
bool prepareHost(cBenchRegistry* registry, std::string* error)
{
    if (!heapCountingWorks()) {
        *error = "the malloc seam is not in effect";
        return false;
    }
    if (!registry->create(benchBusPath(), error))
        return false;
    if (ChassisRoute_Initialize() != 0) {
        *error = "ChassisRoute_Initialize failed";
        return false;
    }
    for (uint32_t index = 0; index <= lastRouteChassis; ++index)
        if (!openChassis(index, error))
            return false;
    for (uint32_t index = 0; index < openCloseChassisCount; ++index) {
        if (!openChassis(firstOpenCloseChassis + index, error))
            return false;
        ChassisRoute_CloseChassis(host.sessions[firstOpenCloseChassis + index]);
    }
    if (!loadBenchBus(benchBusPath(), &host.bus, error))
        return false;
    // The bridge reset of the opening went through this very instance of the stand-in.
    if (host.bus.writeWords(pairedChassis) != 4) {
        *error = "the routing library did not load the benchmark's bus stand-in";
        return false;
    }
    setBus(0);
    for (uint32_t index = 0; index <= lastRouteChassis; ++index)
        if (setAllRoutes(index) != 0) {
            *error = "setting the routes of " + chassisName(index) + " failed";
            return false;
        }
    return true;
}

} // namespace

} // namespace nQV7730TriggerRouter_14_1

int main(int argc, char** argv)
{
    using namespace nQV7730TriggerRouter_14_1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    cBenchRegistry registry;
    std::string error;
    if (!prepareHost(&registry, &error)) {
        std::fprintf(stderr, "qv7730tr_bench: %s\n", error.c_str());
        ChassisRoute_Finalize();
        return 1;
    }
    // The restore's trace lines go to standard error; while benchmarking that is /dev/null.
    if (!silenceStandardError()) {
        std::fprintf(stderr, "qv7730tr_bench: cannot send standard error to /dev/null\n");
        ChassisRoute_Finalize();
        return 1;
    }
    runBenchmarksWithMedians(printSummary);
    ChassisRoute_Finalize();
    benchmark::Shutdown();
    std::lock_guard<std::mutex> guard(checksLock);
    return failedChecks.empty() ? 0 : 1;
}
