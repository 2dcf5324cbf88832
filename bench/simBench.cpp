// simBench.cpp - qv7730sim_bench: Write Word transactions per second through the simulation's
// PXISA_SystemModule_SMBusOperation, in one process and with a second process writing to the same
// state folder beside it. Every transaction must succeed and the log must hold every one of them.
//   qv7730sim_bench [--repetitions N] [--seconds S]   the measurement (defaults 7 and 0.3)
//   qv7730sim_bench --writer READYFILE STOPFILE RESULTFILE   the second process
#include "qv7730sim.h"
#include "testos.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace nQV7730SimTest;

namespace {

constexpr double targetRate = 5000;
constexpr int childTimeoutMilliseconds = 120000;
constexpr int readyTimeoutMilliseconds = 60000;
constexpr uint32_t routeRegister = 0x68;

using tClock = std::chrono::steady_clock;

struct tRun {
    uint64_t transactions = 0;
    double seconds = 0;
    bool failed = false;
    double rate() const { return seconds > 0 ? static_cast<double>(transactions) / seconds : 0; }
};

// One Write Word to bridge 1-2: line 0 enabled and disabled in turn, so the state changes.
bool writeOnce(const tSysModFunctions& sim, uint64_t count)
{
    const uint8_t word[2] = {static_cast<uint8_t>(count & 1), 0};
    uint32_t readCount = 0;
    uint8_t readData[32] = {};
    return sim.smBusOperation("sim", "1", sysModWriteWord, 0x5A, routeRegister, 0, 2, word,
                              &readCount, readData) == 0;
}

// Writes until seconds have passed, or (seconds 0) until stopFile exists.
tRun writeFor(const tSysModFunctions& sim, double seconds, const std::string& stopFile)
{
    tRun run;
    const tClock::time_point start = tClock::now();
    for (;;) {
        for (int i = 0; i < 64; ++i)
            if (!writeOnce(sim, run.transactions++))
                run.failed = true;
        run.seconds = std::chrono::duration<double>(tClock::now() - start).count();
        if (seconds > 0 ? run.seconds >= seconds : fileExists(stopFile))
            return run;
        if (run.seconds > childTimeoutMilliseconds / 1000.0)
            return run;
    }
}

// The sequence number of the log's latest entry, from the decoded log.
uint64_t lastSequence()
{
    uint32_t needed = 0;
    if (QV7730Sim_ReadLog(nullptr, 0, &needed) != qv7730simErrorBufferTooSmall || needed == 0)
        return 0;
    std::string text(needed, '\0');
    if (QV7730Sim_ReadLog(&text[0], needed, &needed) != 0)
        return 0;
    text.resize(needed - 1);
    const size_t lastLine = text.rfind('\n', text.size() - 2);
    return std::strtoull(text.c_str() + (lastLine == std::string::npos ? 0 : lastLine + 1), nullptr,
                         10);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int writer(const char* readyFile, const char* stopFile, const char* resultFile)
{
    tSysModFunctions sim;
    if (!loadSimulation(&sim) || !writeOnce(sim, 1) || !writeFile(readyFile, "ready"))
        return 1;
    const tRun run = writeFor(sim, 0, stopFile);
    const std::string result = std::to_string(run.transactions + 1) + ' ' + // the first too

                               std::to_string(run.seconds) + (run.failed ? " failed" : "");
    return writeFile(resultFile, result) && !run.failed ? 0 : 1;
}

struct tPair {
    tRun mine;
    tRun other;
    bool lost = false;
};

// This process writes for seconds while a second one writes to the same folder.
bool runPair(const tSysModFunctions& sim, const std::string& folder, double seconds, tPair* pair)
{
    const std::string ready = joinPath(folder, "bench-ready");
    const std::string stop = joinPath(folder, "bench-stop");
    const std::string result = joinPath(folder, "bench-result");
    const uint64_t before = lastSequence();
    tProcess child;
    if (!startProcess(joinPath(executableFolder(), QV7730SIM_BENCH_FILE),
                      {"--writer", ready, stop, result}, &child))
        return false;
    for (int waited = 0; !fileExists(ready); waited += 5) {
        if (waited > readyTimeoutMilliseconds) {
            killProcess(&child);
            waitProcess(&child, childTimeoutMilliseconds);
            return false;
        }
        sleepMilliseconds(5);
    }
    pair->mine = writeFor(sim, seconds, std::string());
    writeFile(stop, "stop");
    if (waitProcess(&child, childTimeoutMilliseconds) != 0)
        return false;
    std::string text;
    if (!readFile(result, &text))
        return false;
    pair->other.transactions = std::strtoull(text.c_str(), nullptr, 10);
    pair->other.seconds = std::strtod(text.c_str() + text.find(' '), nullptr);
    // Every transaction of both processes is in the log, one sequence number each.
    pair->lost = lastSequence() - before != pair->mine.transactions + pair->other.transactions;
    return true;
}

std::string figure(double rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%10.0f", rate);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--writer") == 0)
        return writer(argv[2], argv[3], argv[4]);
    int repetitions = 7;
    double seconds = 0.3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--repetitions") == 0)
            repetitions = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(0.001, std::atof(argv[i + 1]));
    }

    tSysModFunctions sim;
    if (!loadSimulation(&sim)) {
        std::fprintf(stderr, "qv7730sim_bench: cannot load the simulation\n");
        return 1;
    }
    std::vector<double> single, mine, other, together;
    bool failed = false;
    for (int repetition = 0; repetition < repetitions && !failed; ++repetition) {
        // Each run in a fresh folder, so every one starts from the same state and log.
        const std::string folder = makeTemporaryFolder();
        setEnvironment("QV7730SIM_DIR", folder);
        const tRun alone = writeFor(sim, seconds, std::string());
        tPair pair;
        failed =
            alone.failed || !runPair(sim, folder, seconds, &pair) || pair.mine.failed || pair.lost;
        single.push_back(alone.rate());
        mine.push_back(pair.mine.rate());
        other.push_back(pair.other.rate());
        together.push_back(pair.mine.rate() + pair.other.rate());
        setEnvironment("QV7730SIM_DIR", "");
        removeFolder(folder);
    }
    if (failed) {
        std::fprintf(stderr, "qv7730sim_bench: a transaction failed, or the log lost one\n");
        return 1;
    }
    std::printf("\n== The simulation (qv7730sim): Write Word transactions per second through "
                "PXISA_SystemModule_SMBusOperation, median of %d runs of %g s\n",
                repetitions, seconds);
    std::printf("one process                  %s\n", figure(median(single)).c_str());
    std::printf("two processes: this one      %s\n", figure(median(mine)).c_str());
    std::printf("               the other     %s\n", figure(median(other)).c_str());
    std::printf("               together      %s\n", figure(median(together)).c_str());
    const double slowest = std::min(median(single), median(together));
    std::printf("target                       %s  (%s)\n", figure(targetRate).c_str(),
                slowest >= targetRate ? "met" : "missed");
    return 0;
}
