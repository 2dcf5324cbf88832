// sessionBench.cpp - what sessions cost a host, through libqv7730tr.so and its exports: closing
// and reopening a chassis with 1 to 10,000 sessions open, route requests on one chassis beside
// a thread that closes and reopens a session among 1,000, and the first opening of a new
// chassis against the least work any opening must do. Prints the growth tables at the end.
#include "benchEnvironment.h"
#include "heapCount.h"
#include "medianReporter.h"
#include "qv7730tr.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace nQV7730TriggerRouter_14_1 {

namespace {

using tClock = std::chrono::steady_clock;

constexpr int64_t sessionCounts[] = {1, 10, 100, 1000, 10000};
constexpr int64_t growthBaselineCount = 10;
constexpr int64_t growthLargestCount = 10000;
constexpr double growthTarget = 2.0;
constexpr uint32_t loopSessionCount = 1000; // the requests' session among them
constexpr double loopTarget = 0.9;
constexpr double firstOpeningTarget = 2.0;
constexpr int64_t firstOpeningIterations = 1500; // each makes a router that lives to the end
constexpr uint64_t realisticBusNanoseconds = 40000;
constexpr uint32_t requestChassis = 0; // "c0": the stand-in counts its words

tBenchBus bus;
std::atomic<uint64_t> failures{0};

// ---- The open sessions: names[i] is open with handles[i] when open[i]

std::vector<std::string> names;
std::vector<uint64_t> handles;
std::vector<bool> opened;
uint64_t requestSession = 0;
bool requestSessionOpen = false;

std::string sessionName(size_t index)
{
    return "BenchMaker##7730##s" + std::to_string(index) + "##bench";
}

void fail() { failures.fetch_add(1, std::memory_order_relaxed); }

// Exactly the first count names open (each name's first opening makes its router once).
void keepSessionsOpen(size_t count)
{
    while (names.size() < count) {
        names.push_back(sessionName(names.size()));
        handles.push_back(0);
        opened.push_back(false);
    }
    for (size_t index = 0; index < names.size(); ++index) {
        if (index < count && !opened[index]) {
            if (ChassisRoute_OpenChassis(names[index].c_str(), &handles[index]) != 0)
                fail();
            opened[index] = true;
        } else if (index >= count && opened[index]) {
            ChassisRoute_CloseChassis(handles[index]);
            opened[index] = false;
        }
    }
}

void keepRequestSession(bool open)
{
    if (open && !requestSessionOpen) {
        if (ChassisRoute_OpenChassis(chassisName(requestChassis).c_str(), &requestSession) != 0)
            fail();
    } else if (!open && requestSessionOpen) {
        ChassisRoute_CloseChassis(requestSession);
    }
    requestSessionOpen = open;
}

// Closes the session of names[index] and opens the name again: it gets the lowest free
// handle, so never one above the handle it just gave back (a lower one when one is free).
void reopen(size_t index)
{
    ChassisRoute_CloseChassis(handles[index]);
    uint64_t handle = 0;
    if (ChassisRoute_OpenChassis(names[index].c_str(), &handle) != 0 || handle > handles[index])
        fail();
    handles[index] = handle;
}

// ---- Growth: one close and reopen with N sessions open. range(1): 0 reopens one chassis
// over and over (the lookups' cost), 1 each of the N in turn (their memory's cost as well: at
// 10,000 sessions the maps no longer fit the caches).

void BM_ReopenWithSessionsOpen(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    const bool eachInTurn = state.range(1) != 0;
    keepRequestSession(false);
    keepSessionsOpen(count);
    size_t next = count / 2;
    for (auto _ : state) {
        reopen(next);
        if (eachInTurn)
            next = next + 1 == count ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- Requests beside the open-and-close loop, 1,000 sessions open, 40 us bus

std::atomic<bool> loopRunning{false};
std::atomic<uint64_t> loopReopens{0};

void reopenLoop(size_t index)
{
    while (loopRunning.load(std::memory_order_relaxed)) {
        reopen(index);
        loopReopens.fetch_add(1, std::memory_order_relaxed);
    }
}

uint32_t setRoute(uint32_t index)
{
    const tBenchRoute& route = allRoutes()[index % allRoutes().size()];
    return ChassisRoute_SetRoute(requestSession, route.sourceSegment, route.line,
                                 route.destinationSegment, route.line, 0) != 0;
}

// range(0): 1 with the loop, 0 without it.
void BM_RequestsBesideReopens(benchmark::State& state)
{
    const bool withLoop = state.range(0) != 0;
    keepSessionsOpen(loopSessionCount - 1);
    keepRequestSession(true);
    bus.setTransactionTime(realisticBusNanoseconds);
    std::thread loop;
    const uint64_t reopensBefore = loopReopens.load();
    if (withLoop) {
        loopRunning = true;
        loop = std::thread(reopenLoop, loopSessionCount / 2);
    }
    uint32_t next = 0;
    uint64_t requestFailures = 0;
    const auto start = tClock::now();
    for (auto _ : state)
        requestFailures += setRoute(next++);
    const double seconds = std::chrono::duration<double>(tClock::now() - start).count();
    if (withLoop) {
        loopRunning = false;
        loop.join();
    }
    bus.setTransactionTime(0);
    failures += requestFailures;
    state.counters["rate"] = seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
    state.counters["reopens_per_s"] =
        seconds > 0 ? static_cast<double>(loopReopens.load() - reopensBefore) / seconds : 0;
}

// ---- First opening of a new chassis against the least work it must do

uint64_t firstOpenings = 0;

// What any first opening needs, done directly: read the "Library" value file once, dlopen the
// loaded system-module library, look up its four functions, count the modules, take the bus and
// reset both bridges. Returns the failures.
uint32_t leastFirstOpeningWork(const std::string& valueFile, const char* id1)
{
    char path[4096];
    const int file = open(valueFile.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = file < 0 ? -1 : read(file, path, sizeof path - 1);
    if (file >= 0)
        close(file);
    if (got <= 0)
        return 1;
    path[got] = '\0';
    if (path[got - 1] == '\n')
        path[got - 1] = '\0';
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return 1;
    const auto smBus = reinterpret_cast<tSysModSmBusOperation>(
        dlsym(library, "PXISA_SystemModule_SMBusOperation"));
    const auto getCount =
        reinterpret_cast<tSysModGetCount>(dlsym(library, "PXISA_SystemModule_GetCount"));
    const bool bound = smBus != nullptr && getCount != nullptr &&
                       dlsym(library, "PXISA_SystemModule_GetInformation") != nullptr &&
                       dlsym(library, "PXISA_SystemModule_GetChassisEEPROM") != nullptr;
    if (!bound)
        return 1;
    uint32_t count = 0;
    uint32_t failed = getCount("BenchMaker", "7730", &count) != 0 || count == 0;
    failed +=
        smBus(id1, benchModuleId2, sysModAcquireBus, 0, 0, 0, 0, nullptr, nullptr, nullptr) != 0;
    for (const tControlWrite& write : resetWrites)
        failed += directWriteWord(bus, id1, write.command, write.word) != 0;
    // Held like the routers' references: the library stays loaded, its count only grows.
    return failed;
}

const cBenchRegistry* registry = nullptr;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Ends the library and starts it again: every session and router is gone, as after a host's
// Finalize and Initialize, and the bookkeeping above says so.
void restartLibrary()
{
    ChassisRoute_Finalize();
    if (ChassisRoute_Initialize() != 0)
        fail();
    std::fill(opened.begin(), opened.end(), false);
    requestSessionOpen = false;
}

// The two alternate, the order swapping every round; the figures are the median samples. Each
// round starts from a library just initialised (untimed), so that the opening finds the maps as
// a host's first opening does, not holding thousands of earlier routers.
void BM_FirstOpening(benchmark::State& state)
{
    bus.setTransactionTime(0);
    std::vector<double> library;
    std::vector<double> least;
    uint64_t libraryBlocks = 0;
    const std::string& valueFile = registry->valueFilePath();
    for (auto _ : state) {
        restartLibrary();
        const std::string id1 = "f" + std::to_string(firstOpenings++);
        const std::string name = "BenchMaker##7730##" + id1 + "##bench";
        double librarySeconds = 0;
        for (int step = 0; step < 2; ++step) {
            if ((step + firstOpenings) % 2 == 0) {
                uint64_t handle = 0;
                const uint64_t blocksBefore = heapBlocksOfThisThread();
                const auto start = tClock::now();
                const int32_t code = ChassisRoute_OpenChassis(name.c_str(), &handle);
                const auto end = tClock::now();
                libraryBlocks += heapBlocksOfThisThread() - blocksBefore;
                if (code != 0)
                    fail();
                ChassisRoute_CloseChassis(handle);
                librarySeconds = std::chrono::duration<double>(end - start).count();
                library.push_back(librarySeconds);
            } else {
                const auto start = tClock::now();
                failures += leastFirstOpeningWork(valueFile, id1.c_str());
                const auto end = tClock::now();
                least.push_back(std::chrono::duration<double>(end - start).count());
            }
        }
        state.SetIterationTime(librarySeconds);
    }
    const double libraryNs = median(library) * 1e9;
    const double leastNs = median(least) * 1e9;
    state.counters["lib_ns"] = libraryNs;
    state.counters["least_ns"] = leastNs;
    state.counters["ratio"] = leastNs > 0 ? libraryNs / leastNs : 0;
    state.counters["allocs"] = state.iterations() > 0 ? static_cast<double>(libraryBlocks) /
                                                            static_cast<double>(state.iterations())
                                                      : 0;
}

BENCHMARK(BM_ReopenWithSessionsOpen)
    ->ArgNames({"sessions", "each"})
    ->ArgsProduct({{1, 10, 100, 1000, 10000}, {0, 1}})
    ->Unit(benchmark::kNanosecond);
BENCHMARK(BM_RequestsBesideReopens)
    ->ArgName("reopen_loop")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstOpening)
    ->Iterations(firstOpeningIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// ---- The summary

std::string growthName(int64_t count, int each)
{
    return "BM_ReopenWithSessionsOpen/sessions:" + std::to_string(count) +
           "/each:" + std::to_string(each);
}

std::string loopName(int loop)
{
    return "BM_RequestsBesideReopens/reopen_loop:" + std::to_string(loop) + "/real_time";
}

void printSummary(const cMedianReporter& runs)
{
    std::printf("\nSessions: medians of %lld repetitions; %d processors online, %s\n",
                static_cast<long long>(runs.repetitions()), onlineProcessors(), cpuModel().c_str());

    const double baseline = runs.realNanoseconds(growthName(growthBaselineCount, 0));
    const double eachBaseline = runs.realNanoseconds(growthName(growthBaselineCount, 1));
    std::printf("\nClosing and reopening a chassis with N sessions open, against N = %lld"
                " (target at %lld: <= %.1f); beside it each of the N in turn\n",
                static_cast<long long>(growthBaselineCount),
                static_cast<long long>(growthLargestCount), growthTarget);
    std::printf("%10s %14s %12s %8s %16s %12s\n", "sessions", "one: ns/pair", "against 10",
                "result", "each: ns/pair", "against 10");
    for (const int64_t count : sessionCounts) {
        const double nanoseconds = runs.realNanoseconds(growthName(count, 0));
        const double ratio = baseline > 0 ? nanoseconds / baseline : 0;
        const double each = runs.realNanoseconds(growthName(count, 1));
        const char* verdict = count != growthLargestCount ? ""
                              : ratio <= growthTarget     ? "met"
                                                          : "missed";
        std::printf("%10lld %14.1f %12.3f %8s %16.1f %12.3f\n", static_cast<long long>(count),
                    nanoseconds, ratio, verdict, each, eachBaseline > 0 ? each / eachBaseline : 0);
    }

    const double alone = runs.counter(loopName(0), "rate");
    const double beside = runs.counter(loopName(1), "rate");
    const double loopRatio = alone > 0 ? beside / alone : 0;
    std::printf("\nRoute requests on one chassis, %u sessions open, 40 us bus, beside a thread"
                " that closes and reopens one of them (target >= %.1f)\n",
                loopSessionCount, loopTarget);
    std::printf("%16s %16s %14s %9s  %s\n", "alone req/s", "beside req/s", "reopens/s", "ratio",
                "result");
    std::printf("%16.0f %16.0f %14.0f %9.3f  %s\n", alone, beside,
                runs.counter(loopName(1), "reopens_per_s"), loopRatio,
                loopRatio >= loopTarget ? "met" : "missed");

    const std::string first =
        "BM_FirstOpening/iterations:" + std::to_string(firstOpeningIterations) + "/manual_time";
    const double firstRatio = runs.counter(first, "ratio");
    std::printf("\nFirst opening of a new chassis, zero-time bus, against the least work of one"
                " (value file read, dlopen of the loaded library, 4 dlsym, GetCount, bus taken,"
                " 4 reset writes; target <= %.1f)\n",
                firstOpeningTarget);
    std::printf("%14s %14s %9s %16s  %s\n", "library us", "least us", "ratio", "heap blocks",
                "result");
    std::printf("%14.2f %14.2f %9.3f %16.0f  %s\n", runs.counter(first, "lib_ns") / 1e3,
                runs.counter(first, "least_ns") / 1e3, firstRatio, runs.counter(first, "allocs"),
                firstRatio > 0 && firstRatio <= firstOpeningTarget ? "met" : "missed");

    std::printf("\nChecks: %s\n", failures.load() == 0
                                      ? "every opening and request succeeded,"
                                        " every reopening got the lowest free handle"
                                      : "FAILED");
}

} // namespace

} // namespace nQV7730TriggerRouter_14_1

int main(int argc, char** argv)
{
    using namespace nQV7730TriggerRouter_14_1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    cBenchRegistry benchRegistry;
    std::string error;
    if (!benchRegistry.create(benchBusPath(), &error) || ChassisRoute_Initialize() != 0) {
        std::fprintf(stderr, "qv7730tr_session_bench: %s\n",
                     error.empty() ? "ChassisRoute_Initialize failed" : error.c_str());
        return 1;
    }
    registry = &benchRegistry;
    keepRequestSession(true);
    if (!loadBenchBus(benchBusPath(), &bus, &error) || !silenceStandardError()) {
        std::fprintf(stderr, "qv7730tr_session_bench: %s\n",
                     error.empty() ? "cannot send standard error to /dev/null" : error.c_str());
        ChassisRoute_Finalize();
        return 1;
    }
    bus.setTransactionTime(0);
    runBenchmarksWithMedians(printSummary);
    ChassisRoute_Finalize();
    benchmark::Shutdown();
    return failures.load() == 0 ? 0 : 1;
}
