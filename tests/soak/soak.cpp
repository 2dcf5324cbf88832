// soak.cpp - the soak of the shared library through its eight exports, as a host uses them, over a
// zero-time bus (Linux): route requests from several threads, openings and closings, and
// Initialize/Finalize cycles that load and unload the system-module library each time. The
// process's heap in use, resident memory, open descriptors and threads are sampled as each phase
// goes on, and must stay flat after its warm-up.
#include "benchEnvironment.h"
#include "qv7730tr.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

using namespace nQV7730TriggerRouter_14_1;

namespace {

// Goes to standard error, with exit code 2, when an option is unknown or its count is refused. The
// counts and the tenth named here repeat values that main and warmUpSamples hold, so a change to
// either has to be made in this text as well.
constexpr char usage[] =
    "usage: qv7730tr_soak [--short] [--requests N] [--openings N] [--cycles N]\n"
    "  Route requests (ChassisRoute_SetRoute, ClearRoute, ClearAllRoutes and\n"
    "  NotifyPowerResumeEvent from 4 threads, one chassis each), openings and closings, and\n"
    "  Initialize/Finalize cycles over a zero-time bus. Fails when the heap in use, resident\n"
    "  memory, open descriptors or threads grow after the first tenth of a phase.\n"
    "  Full counts by default: 10,000,000 requests, 2,000,000 openings and closings,\n"
    "  200,000 cycles; --short runs a tenth of each.\n";

// Sizes the sessions array and is also the divisor that turns a phase-wide unit number into one
// thread's own.
constexpr int requestThreads = 4;
constexpr int openedNames = 8; // the openings cycle over these, all known after the first round
constexpr int samplesPerPhase = 20;
// With 20 samples the second one is the baseline, and the 18 after it are judged against it.
constexpr int warmUpSamples = 2; // the baseline is the sample after the first tenth
// Bounds on growth after the warm-up: glibc keeps freed blocks in its bins, so the heap in use
// is exact but the resident size moves by a few pages as arenas are touched.
constexpr int64_t heapBoundBytes = 16 * 1024;
constexpr int64_t residentBoundBytes = 1024 * 1024;
// Checked between batches only, so a batch under way runs to its end before the limit takes
// effect.
constexpr auto phaseTimeLimit = std::chrono::minutes(20);

// One reading of the process. The three values read from /proc are -1 when their source cannot be
// opened.
struct tSample {
    int64_t heapBytes = 0;
    int64_t residentBytes = 0;
    int64_t descriptors = 0;
    int64_t threads = 0;
};

// The second field of statm is the resident size in pages, so it is multiplied by the page size:
// 2,000 pages of 4,096 bytes give 8,192,000 bytes.
int64_t residentBytes()
{
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return -1;
    long long size = 0;
    long long resident = -1;
    const bool read = std::fscanf(statm, "%lld %lld", &size, &resident) == 2;
    std::fclose(statm);
    return read ? resident * sysconf(_SC_PAGESIZE) : -1;
}

int64_t openDescriptors()
{
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return -1;
    int64_t count = 0;
    while (const dirent* entry = readdir(folder)) {
        // Skips the entries "." and ".."; the others are named by descriptor number.
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(folder);
    return count - 1; // the folder's own descriptor
}

int64_t threadCount()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long long threads = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // sscanf gives 1 only when the line starts with the label and a number follows, so other
        // lines leave threads at -1.
        if (std::sscanf(line, "Threads: %lld", &threads) == 1)
            break;
    }
    std::fclose(status);
    return threads;
}

// The heap is read first, before the /proc readers allocate their own stream and directory
// buffers. Those are released again before each reader returns, so they do not add up from sample
// to sample.
tSample takeSample()
{
    tSample sample;
    sample.heapBytes = static_cast<int64_t>(mallinfo2().uordblks);
    sample.residentBytes = residentBytes();
    sample.descriptors = openDescriptors();
    sample.threads = threadCount();
    return sample;
}

/// What a phase does: count units of work in batches, from firstUnit on; false on a failed call.
using tBatch = bool (*)(uint64_t firstUnit, uint64_t count);

// units is the total for the whole phase; runPhase cuts it into samplesPerPhase equal batches and
// passes consecutive ranges to batch.
struct tPhase {
    const char* name;
    uint64_t units;
    tBatch batch;
};

// Positive codes, which are warnings, count as failures too: over this bus a call is expected to
// give exactly 0.
bool expectZero(int32_t code, const char* function)
{
    if (code == 0)
        return true;
    std::printf("%s returned %" PRId32 "\n", function, code);
    return false;
}

// ---- the phases

uint64_t sessions[requestThreads];

// One thread's requests on its own chassis, in rounds of 64: eight routes set and set again
// (remembered), four cleared, eight more set 42 times over (mode 1 on lines 0 to 3), a power
// resume, a clear-all.
bool requestsOnOneChassis(uint64_t session, uint64_t first, uint64_t count)
{
    // main rounds the request count so that first and count are multiples of 64 here. Each batch
    // therefore starts at step 0 and ends just after a clear-all, and samples are taken with the
    // same routes set: none.
    for (uint64_t unit = first; unit < first + count; ++unit) {
        const uint64_t step = unit % 64;
        const int32_t line = static_cast<int32_t>(step % 8);
        int32_t code = 0;
        const char* function = "ChassisRoute_SetRoute";
        if (step < 16) {
            code = ChassisRoute_SetRoute(session, 1, line, 2, line, 0);
        } else if (step < 20) {
            function = "ChassisRoute_ClearRoute";
            code = ChassisRoute_ClearRoute(session, 1, line, 2, line);
        } else if (step < 62) {
            code = ChassisRoute_SetRoute(session, 3, line, 2, line, static_cast<int32_t>(line < 4));
        } else if (step == 62) {
            function = "ChassisRoute_NotifyPowerResumeEvent";
            code = ChassisRoute_NotifyPowerResumeEvent(session);
        } else {
            function = "ChassisRoute_ClearAllRoutes";
            code = ChassisRoute_ClearAllRoutes(session);
        }
        if (!expectZero(code, function))
            return false;
    }
    return true;
}

// Splits a batch evenly over the threads and waits for all of them, so no request is running when
// the sample is taken. At the default count the second batch has first 500,224 and a share of
// 125,056, and each thread runs its own units 125,056 to 250,111.
bool requests(uint64_t first, uint64_t count)
{
    bool succeeded[requestThreads];
    std::vector<std::thread> threads;
    const uint64_t share = count / requestThreads;
    for (int index = 0; index < requestThreads; ++index) {
        // index is captured by value because the loop goes on changing it. succeeded is shared by
        // reference, but each thread writes only its own element, which is read after that thread
        // is joined.
        threads.emplace_back([index, first, share, &succeeded] {
            succeeded[index] = requestsOnOneChassis(sessions[index], first / requestThreads, share);
        });
    }
    bool all = true;
    // Joins every thread even after one has failed: destroying a std::thread that is still
    // joinable ends the program.
    for (int index = 0; index < requestThreads; ++index) {
        threads[static_cast<size_t>(index)].join();
        all = all && succeeded[index];
    }
    return all;
}

bool openings(uint64_t first, uint64_t count)
{
    for (uint64_t unit = first; unit < first + count; ++unit) {
        uint64_t session = 0;
        const std::string name = chassisName(static_cast<uint32_t>(unit % openedNames));
        if (!expectZero(ChassisRoute_OpenChassis(name.c_str(), &session),
                        "ChassisRoute_OpenChassis"))
            return false;
        // Units divisible by 16 also set a route, so that some sessions close with a route still
        // set; the others skip the call through the short circuit.
        const bool routed =
            unit % 16 != 0 ||
            expectZero(ChassisRoute_SetRoute(session, 2, 3, 3, 3, 0), "ChassisRoute_SetRoute");
        // Closes before the result is judged, so a failed route does not leave the session open.
        ChassisRoute_CloseChassis(session);
        if (!routed)
            return false;
    }
    return true;
}

// The first unit is ignored because all cycles do the same work on the same chassis. main
// finalizes before this phase, so its own Initialize does not span the cycles.
bool cycles(uint64_t, uint64_t count)
{
    const std::string name = chassisName(0);
    for (uint64_t unit = 0; unit < count; ++unit) {
        uint64_t session = 0;
        if (!expectZero(ChassisRoute_Initialize(), "ChassisRoute_Initialize"))
            return false;
        // The outcome is kept rather than returned at once, so that the Finalize below still
        // answers this cycle's Initialize.
        const bool used =
            expectZero(ChassisRoute_OpenChassis(name.c_str(), &session),
                       "ChassisRoute_OpenChassis") &&
            expectZero(ChassisRoute_SetRoute(session, 1, 2, 2, 2, 1), "ChassisRoute_SetRoute");
        ChassisRoute_CloseChassis(session);
        ChassisRoute_Finalize();
        if (!used)
            return false;
    }
    return true;
}

// ---- running and judging a phase

const char* grewBeyond(const tSample& baseline, const tSample& sample)
{
    // Growth of exactly the bound still passes: from a baseline of 100 KiB, 116 KiB is accepted
    // and one byte more is not. When several values have grown, only the first in this order is
    // named.
    if (sample.heapBytes > baseline.heapBytes + heapBoundBytes)
        return "the heap in use";
    if (sample.residentBytes > baseline.residentBytes + residentBoundBytes)
        return "resident memory";
    // Descriptors and threads have no allowance: one more than at the baseline is growth.
    if (sample.descriptors > baseline.descriptors)
        return "open descriptors";
    if (sample.threads > baseline.threads)
        return "threads";
    return nullptr;
}

double kib(int64_t bytes) { return static_cast<double>(bytes) / 1024.0; }

// Alternates batches and samples, fixes the baseline after the warm-up, and judges the later
// samples against it. It returns false for a failed call, for growth or for running over time;
// only a phase that gets through its batches prints the summary line.
bool runPhase(const tPhase& phase)
{
    const auto start = std::chrono::steady_clock::now();
    // The division drops a remainder, and the summary counts what really ran: 2,000,050 units make
    // batches of 100,002, so 2,000,040 are done.
    const uint64_t batch = phase.units / samplesPerPhase;
    tSample baseline;
    tSample highest;
    const char* grown = nullptr;
    for (int sample = 0; sample < samplesPerPhase; ++sample) {
        if (!phase.batch(batch * static_cast<uint64_t>(sample), batch)) {
            std::printf("%s: a call failed\n", phase.name);
            return false;
        }
        const tSample now = takeSample();
        if (sample + 1 == warmUpSamples) {
            baseline = now;
            highest = now;
        } else if (sample + 1 > warmUpSamples) {
            // Each maximum is kept on its own, so the printed highs may come from different
            // samples.
            highest.heapBytes = std::max(highest.heapBytes, now.heapBytes);
            highest.residentBytes = std::max(highest.residentBytes, now.residentBytes);
            highest.descriptors = std::max(highest.descriptors, now.descriptors);
            highest.threads = std::max(highest.threads, now.threads);
            // Keeps the first value that grew, while the phase runs on so that the maxima cover
            // all of it. Growth that later recedes still fails the phase.
            if (grown == nullptr)
                grown = grewBeyond(baseline, now);
        }
        // This also holds after the last batch, so a phase that finishes late fails as well.
        if (std::chrono::steady_clock::now() - start > phaseTimeLimit) {
            std::printf("%s: stopped after %d of %d batches, over its time limit\n", phase.name,
                        sample + 1, samplesPerPhase);
            return false;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t done = batch * samplesPerPhase;
    std::printf("%-10s %10" PRIu64 " in %6.2f s (%9.0f/s)  heap in use %8.1f KiB, max %+7.1f  "
                "resident %8.0f KiB, max %+6.0f  descriptors %" PRId64 ", max %+" PRId64
                "  threads %" PRId64 ", max %+" PRId64 "  %s\n",
                phase.name, done, seconds, static_cast<double>(done) / seconds,
                kib(baseline.heapBytes), kib(highest.heapBytes - baseline.heapBytes),
                kib(baseline.residentBytes), kib(highest.residentBytes - baseline.residentBytes),
                baseline.descriptors, highest.descriptors - baseline.descriptors, baseline.threads,
                highest.threads - baseline.threads, grown == nullptr ? "flat" : "GREW");
    if (grown != nullptr)
        std::printf("%s: %s grew beyond its bound after the warm-up\n", phase.name, grown);
    return grown == nullptr;
}

// Accepts a whole decimal number and writes count only on success. Trailing text such as "100x"
// and values out of range are refused, as is anything below samplesPerPhase, which would divide
// into batches of zero units.
bool parseCount(const char* text, uint64_t* count)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value < samplesPerPhase)
        return false;
    *count = value;
    return true;
}

} // namespace

int main(int argumentCount, char** arguments)
{
    uint64_t requestCount = 10000000;
    uint64_t openingCount = 2000000;
    uint64_t cycleCount = 200000;
    for (int index = 1; index < argumentCount; ++index) {
        const std::string argument = arguments[index];
        const char* value = index + 1 < argumentCount ? arguments[index + 1] : "";
        bool valid = true;
        // Divides the counts as they stand at this point, so order matters: "--requests 100000
        // --short" asks for 10,000 requests, while "--short --requests 100000" keeps 100,000. It
        // takes no value, hence the continue past the extra step over one.
        if (argument == "--short") {
            requestCount /= 10;
            openingCount /= 10;
            cycleCount /= 10;
            continue;
        }
        if (argument == "--requests")
            valid = parseCount(value, &requestCount);
        else if (argument == "--openings")
            valid = parseCount(value, &openingCount);
        else if (argument == "--cycles")
            valid = parseCount(value, &cycleCount);
        else
            valid = false;
        ++index; // the count
        if (!valid) {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    // Whole rounds of 64 requests per thread in every batch.
    const uint64_t requestQuantum = samplesPerPhase * requestThreads * 64;
    // Rounds up to a multiple of 20 * 4 * 64 = 5,120. The default 10,000,000 becomes 10,004,480,
    // which gives each thread 125,056 requests per batch, or 1,954 rounds.
    requestCount = (requestCount + requestQuantum - 1) / requestQuantum * requestQuantum;

    // The benchmarks' registry tree, naming the zero-time library instead of their stand-in.
    cBenchRegistry registry;
    std::string error;
    if (!registry.create(QV7730TR_SOAK_SYSMOD_PATH, &error)) {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    // Comes after the options are read, because the usage text needs standard error; results go to
    // standard output.
    if (!silenceStandardError()) {
        std::printf("cannot point standard error at /dev/null\n");
        return 1;
    }
    // Line buffering shows each phase's result as it ends, even through a pipe. It has to be set
    // before the first output on the stream; the messages above it are on paths that return.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("soak of libqv7730tr.so over a zero-time bus; bounds after the warm-up: heap in "
                "use +%.0f KiB, resident +%.0f KiB, descriptors and threads +0\n",
                kib(heapBoundBytes), kib(residentBoundBytes));

    if (!expectZero(ChassisRoute_Initialize(), "ChassisRoute_Initialize"))
        return 1;
    // These sessions stay open for the whole requests phase, so opening and closing are not part
    // of what it measures.
    for (uint32_t index = 0; index < requestThreads; ++index) {
        if (!expectZero(ChassisRoute_OpenChassis(chassisName(index).c_str(), &sessions[index]),
                        "ChassisRoute_OpenChassis"))
            return 1;
    }
    bool flat = runPhase({"requests", requestCount, requests});
    // The openings phase uses the names of these chassis again, so their sessions are closed
    // before it starts.
    for (uint64_t session : sessions)
        ChassisRoute_CloseChassis(session);
    // runPhase stands on the left of && so that the phase runs even when an earlier one has
    // failed.
    flat = runPhase({"openings", openingCount, openings}) && flat;
    ChassisRoute_Finalize();
    flat = runPhase({"cycles", cycleCount, cycles}) && flat;
    std::printf("%s\n", flat ? "soak: flat" : "soak: FAILED");
    return flat ? 0 : 1;
}
