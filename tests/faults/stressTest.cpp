// stressTest.cpp - many threads opening, closing, routing, clearing and restoring on several
// chassis and on one chassis at once, with bus failures injected meanwhile. Afterwards each
// router's bus log is replayed through a sequential model of the router, the routes it
// remembers are checked through a resume, and handles are checked to be the lowest free.
#include "qv7730tr.h"
#include "source/sysModWrapperFactory.h"
#include "support/busWords.h"
#include "support/cRecordingSysModWrapper.h"
#include "support/debugOutputCapture.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace nQV7730TriggerRouter_14_1;

namespace {

constexpr int workerThreads = 12;
constexpr int operationsPerThread = 5000;
constexpr auto timeBudget = std::chrono::seconds(60); // sanitizer and Wine runs stop early
constexpr int openedFirst = 4;                        // chassis opened before the threads
constexpr int chassisCount = 6; // the last two are first opened by the threads
constexpr uint64_t bogusHandle = 1000000;

std::string nameOf(int chassis) { return "Stress##7730##id" + std::to_string(chassis) + "##b"; }

// ---- the recording fake, with the operation behind every write

// The operation the calling thread runs; the component calls its wrapper on the caller's
// thread, so this names the operation that made a write.
thread_local uint32_t currentOperation = 0;
constexpr uint32_t setupOperation = 0;

struct tTaggedWrite {
    tBusWrite write;
    uint32_t operation;
    int32_t result; // the code the write left, or 0 when it left the record as it was
};

class cTaggingWrapper : public cRecordingSysModWrapper {
public:
    void writeWord(uint8_t address, uint8_t command, uint16_t data, int32_t pec,
                   tStatusRecord* status) override
    {
        if (holdsError(status))
            return;
        const int32_t before = status->code;
        cRecordingSysModWrapper::writeWord(address, command, data, pec, status);
        std::lock_guard<std::mutex> guard(taggedMutex);
        tagged.push_back({{address, command, data, pec},
                          currentOperation,
                          status->code != before ? status->code : 0});
    }

    std::vector<tTaggedWrite> taggedWrites() const
    {
        std::lock_guard<std::mutex> guard(taggedMutex);
        return tagged;
    }

private:
    mutable std::mutex taggedMutex;
    std::vector<tTaggedWrite> tagged; // in bus order
};

std::mutex wrappersMutex;
std::map<std::string, boost::shared_ptr<cTaggingWrapper>> wrappers; // guarded by wrappersMutex

boost::shared_ptr<iPxieSysModWrapper> makeTaggingWrapper(const std::string& chassisName,
                                                         tStatusRecord*)
{
    auto wrapper = boost::make_shared<cTaggingWrapper>();
    std::lock_guard<std::mutex> guard(wrappersMutex);
    wrappers[chassisName] = wrapper;
    return wrapper;
}

boost::shared_ptr<cTaggingWrapper> wrapperOf(int chassis)
{
    std::lock_guard<std::mutex> guard(wrappersMutex);
    const auto found = wrappers.find(nameOf(chassis));
    return found == wrappers.end() ? nullptr : found->second;
}

class cTaggingFactory {
public:
    cTaggingFactory()
    {
        std::lock_guard<std::mutex> guard(wrappersMutex);
        wrappers.clear();
        setSysModWrapperFactory(&makeTaggingWrapper);
    }
    ~cTaggingFactory() { setSysModWrapperFactory(nullptr); }
    cTaggingFactory(const cTaggingFactory&) = delete;
    cTaggingFactory& operator=(const cTaggingFactory&) = delete;
};

// ---- the router's documented behaviour, one request at a time

int32_t remapped(int32_t code)
{
    constexpr int32_t busFailures[] = {-52022, -52020, -52018, -52010, -52009, -52008, -52006};
    return std::find(std::begin(busFailures), std::end(busFailures), code) != std::end(busFailures)
               ? -8
               : code;
}

// ---- what the threads did

enum class tKind { open, close, set, clear, clearAll, resume, fault, kinds };
constexpr const char* kindNames[] = {"open",     "close",  "set",  "clear",
                                     "clearAll", "resume", "fault"};

struct tOperation {
    tKind kind;
    int chassis = 0;     // the chassis the thread meant
    uint64_t handle = 0; // the handle it used
    int from = 0, line = 0, to = 0, toLine = 0, mode = 0;
    int32_t validation = 0;    // the code a bad route must give, 0 for a good one
    int32_t code = 0;          // what the export returned
    bool sessionMoved = false; // the chassis's session entry changed while the request ran
};

// A chassis's open session as the threads share it: handle + 1 in the low half (0: none), a
// generation in the high half, so that a reopened session with the same handle differs.
std::array<std::atomic<uint64_t>, chassisCount> sessionEntries{};
std::array<std::atomic<uint32_t>, chassisCount> generations{};

uint64_t entryHandle(uint64_t entry) { return (entry & 0xFFFFFFFFu) - 1; }
bool entryOpen(uint64_t entry) { return (entry & 0xFFFFFFFFu) != 0; }
uint64_t makeEntry(uint64_t handle, uint32_t generation)
{
    return static_cast<uint64_t>(generation) << 32 | (handle + 1);
}
uint64_t closedEntry(uint32_t generation) { return static_cast<uint64_t>(generation) << 32; }

uint32_t operationId(int thread, int index)
{
    return static_cast<uint32_t>(thread) * 100000u + static_cast<uint32_t>(index) + 1;
}

struct tThreadLog {
    std::vector<tOperation> operations;
    std::vector<std::string> violations;
    int faultsInjected = 0;
};

const int32_t faultCodes[] = {-52020, -52009, -52007, -1, 52011};
const std::array<std::pair<int, int>, 4> directions = {{{1, 2}, {2, 1}, {2, 3}, {3, 2}}};

// One request of a worker: a weighted choice of operation on a chassis that is, half of the
// time, chassis 0, which every thread shares.
void runOne(std::mt19937& random, tThreadLog& log)
{
    tOperation op{tKind::set};
    op.chassis = random() % 2 == 0 ? 0 : static_cast<int>(random() % chassisCount);
    const std::string name = nameOf(op.chassis);
    const unsigned pick = random() % 100;
    std::atomic<uint64_t>& entry = sessionEntries[op.chassis];

    if (pick < 7) {
        op.kind = tKind::open;
        uint64_t handle = 0;
        op.code = ChassisRoute_OpenChassis(name.c_str(), &handle);
        op.handle = handle;
        // A warning opens the session too (a first opening whose reset met an injected one).
        if (op.code >= 0) {
            const uint64_t opened = makeEntry(handle, ++generations[op.chassis]);
            uint64_t seen = entry.load();
            do {
                if (entryOpen(seen)) {
                    log.violations.push_back(name + " opened twice at once");
                    break;
                }
            } while (!entry.compare_exchange_weak(seen, opened));
            // Another chassis showing the same handle is a fault only while this session is
            // still open: a thread may close it (marking it closed first) and another chassis
            // may then rightly be given the handle. So the check counts only when this entry
            // is unchanged after the others were read, and then both were held at once.
            bool sharedHandle = false;
            for (int other = 0; other < chassisCount; ++other) {
                const uint64_t held = sessionEntries[other].load();
                sharedHandle = sharedHandle || (other != op.chassis && entryOpen(held) &&
                                                entryHandle(held) == handle);
            }
            if (sharedHandle && entry.load() == opened)
                log.violations.push_back("handle " + std::to_string(handle) + " given twice");
        }
    } else if (pick < 12) {
        op.kind = tKind::close;
        const uint64_t closing = entry.exchange(closedEntry(++generations[op.chassis]));
        if (entryOpen(closing))
            ChassisRoute_CloseChassis(entryHandle(closing));
    } else if (pick < 16) {
        op.kind = tKind::fault;
        const auto wrapper = wrapperOf(op.chassis);
        if (wrapper) {
            wrapper->failTransaction(1 + static_cast<int>(random() % 6),
                                     faultCodes[random() % std::size(faultCodes)]);
            ++log.faultsInjected;
        }
    } else {
        const uint64_t seen = entry.load();
        op.handle = pick < 18 ? bogusHandle : entryHandle(seen);
        if (!entryOpen(seen) && op.handle != bogusHandle)
            return; // no session to use: nothing to record
        const auto direction = directions[random() % 4];
        op.from = direction.first;
        op.to = direction.second;
        op.line = op.toLine = static_cast<int>(random() % 8);
        op.mode = op.line <= 3 ? static_cast<int>(random() % 2) : 0;
        op.kind = pick < 55   ? tKind::set
                  : pick < 80 ? tKind::clear
                  : pick < 86 ? tKind::clearAll
                              : tKind::resume;
        if ((op.kind == tKind::set || op.kind == tKind::clear) && random() % 12 == 0) {
            // A bad route, rejected before any write.
            switch (random() % 3) {
            case 0:
                op.line = op.toLine = 8;
                op.validation = -313062;
                break;
            case 1:
                op.to = op.from == 2 ? 2 : 4 - op.from; // equal, or 1 and 3
                op.validation = -313065;
                break;
            default: op.toLine = (op.line + 1) % 8; op.validation = -313063;
            }
        }
        switch (op.kind) {
        case tKind::set:
            op.code = ChassisRoute_SetRoute(op.handle, op.from, op.line, op.to, op.toLine, op.mode);
            break;
        case tKind::clear:
            op.code = ChassisRoute_ClearRoute(op.handle, op.from, op.line, op.to, op.toLine);
            break;
        case tKind::clearAll: op.code = ChassisRoute_ClearAllRoutes(op.handle); break;
        default: op.code = ChassisRoute_NotifyPowerResumeEvent(op.handle);
        }
        op.sessionMoved = op.handle == bogusHandle || entry.load() != seen;
    }
    log.operations.push_back(op);
}

// ---- the replay

struct tReplay {
    std::vector<std::string> violations;
    std::map<int, tRoutes> remembered; // by chassis
    std::map<uint32_t, int> landedOn;  // operation id -> chassis whose bus it reached
    int expectedTraceLines = 0;
    int faultsFired = 0;
};

const tOperation* findOperation(const std::vector<tThreadLog>& logs, uint32_t id)
{
    if (id == setupOperation)
        return nullptr;
    const size_t thread = id / 100000u;
    const size_t index = id % 100000u - 1;
    if (thread >= logs.size() || index >= logs[thread].operations.size())
        return nullptr;
    return &logs[thread].operations[index];
}

// Walks one router's bus log request by request, in the order the bus saw them, and checks
// each against the model: the writes, where an error cut them off, the code returned.
void replay(int chassis, const std::vector<tTaggedWrite>& log, const std::vector<tThreadLog>& logs,
            tReplay& result)
{
    tRoutes& routes = result.remembered[chassis];
    std::map<size_t, uint32_t> lastOfThread;
    const std::string where = nameOf(chassis) + ": ";
    for (size_t at = 0; at < log.size();) {
        const uint32_t id = log[at].operation;
        size_t end = at;
        while (end < log.size() && log[end].operation == id)
            ++end;
        std::vector<tTaggedWrite> chunk(log.begin() + at, log.begin() + end);
        at = end;
        const tOperation* op = findOperation(logs, id);
        if (op == nullptr) {
            std::vector<tBusWrite> writes;
            for (const tTaggedWrite& write : chunk)
                writes.push_back(write.write);
            // Only a construction before the threads writes without a request: the reset.
            if (id != setupOperation || writes != resetWrites() || !routes.empty())
                result.violations.push_back(where + "writes of no request");
            continue;
        }
        if (!result.landedOn.emplace(id, chassis).second)
            result.violations.push_back(where + "operation " + std::to_string(id) +
                                        " split on the bus");
        const size_t thread = id / 100000u;
        if (lastOfThread.count(thread) != 0 && lastOfThread[thread] > id)
            result.violations.push_back(where + "a thread's requests out of order");
        lastOfThread[thread] = id;

        std::vector<tBusWrite> expected;
        switch (op->kind) {
        case tKind::open: expected = resetWrites(); break;
        case tKind::set: expected = routeWrites(op->from, op->line, op->to, op->mode); break;
        case tKind::clear: expected = clearWrites(op->from, op->line, op->to); break;
        case tKind::clearAll: expected = resetWrites(); break;
        case tKind::resume:
            expected = restoreWrites(routes);
            result.expectedTraceLines += static_cast<int>(routes.size());
            break;
        default: result.violations.push_back(where + "writes of a request that writes nothing");
        }
        int32_t error = 0;
        int32_t warning = 0;
        size_t used = 0;
        for (; used < chunk.size() && used < expected.size() && error == 0; ++used) {
            if (!(chunk[used].write == expected[used]))
                result.violations.push_back(where + "write " + std::to_string(used) + " of " +
                                            kindNames[static_cast<int>(op->kind)] + " differs");
            const int32_t code = chunk[used].result;
            result.faultsFired += code != 0 ? 1 : 0;
            if (code < 0)
                error = code;
            else if (code > 0 && warning == 0)
                warning = code;
        }
        if (used != chunk.size() || (error == 0 && used != expected.size()))
            result.violations.push_back(where + kindNames[static_cast<int>(op->kind)] + " wrote " +
                                        std::to_string(chunk.size()) + " of " +
                                        std::to_string(expected.size()) + " words");
        // Construction reaches the host unremapped; the requests remap the bus failures.
        const int32_t code =
            error != 0 ? (op->kind == tKind::open ? error : remapped(error)) : warning;
        if (op->code != code)
            result.violations.push_back(where + kindNames[static_cast<int>(op->kind)] +
                                        " returned " + std::to_string(op->code) + ", not " +
                                        std::to_string(code));
        switch (op->kind) {
        case tKind::open: routes.clear(); break;
        case tKind::set:
            if (error == 0)
                routes[{op->from, op->line, op->to}] = op->mode;
            break;
        case tKind::clear: routes.erase({op->from, op->line, op->to}); break;
        case tKind::clearAll: routes.clear(); break;
        default: break;
        }
    }
}

// Requests that reached no bus: a bad route's code, or -313067 for a session that went away
// meanwhile. One that reached another chassis's bus used a handle given out again meanwhile.
void checkUnlanded(const std::vector<tThreadLog>& logs, tReplay& result)
{
    for (size_t thread = 0; thread < logs.size(); ++thread) {
        for (size_t index = 0; index < logs[thread].operations.size(); ++index) {
            const tOperation& op = logs[thread].operations[index];
            if (op.kind == tKind::close || op.kind == tKind::fault)
                continue;
            const auto landed = result.landedOn.find(
                operationId(static_cast<int>(thread), static_cast<int>(index)));
            const std::string what = std::string(kindNames[static_cast<int>(op.kind)]) + " on " +
                                     nameOf(op.chassis) + " returned " + std::to_string(op.code);
            // An opening reaches the bus only as a first one, which the replay checked.
            if (op.kind == tKind::open) {
                if (landed == result.landedOn.end() && op.code != 0 && op.code != -313060)
                    result.violations.push_back(what);
                continue;
            }
            if (landed != result.landedOn.end()) {
                if (landed->second != op.chassis && !op.sessionMoved)
                    result.violations.push_back(what + " but reached another chassis");
                continue;
            }
            const bool gone = op.code == -313067 && op.sessionMoved;
            if (!gone && (op.validation == 0 || op.code != op.validation))
                result.violations.push_back(what + " without reaching the bus");
        }
    }
}

int countOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

TEST(Stress, ThreadsOnSeveralChassisAgreeWithASequentialModel)
{
    cTaggingFactory factory;
    ASSERT_EQ(ChassisRoute_Initialize(), 0);
    for (int chassis = 0; chassis < chassisCount; ++chassis) {
        sessionEntries[chassis] = 0;
        generations[chassis] = 0;
    }
    for (int chassis = 0; chassis < openedFirst; ++chassis) {
        uint64_t handle = 0;
        ASSERT_EQ(ChassisRoute_OpenChassis(nameOf(chassis).c_str(), &handle), 0);
        sessionEntries[chassis] = makeEntry(handle, ++generations[chassis]);
    }

    std::vector<tThreadLog> logs(workerThreads);
    std::string traced;
    const auto start = std::chrono::steady_clock::now();
    {
        cDebugOutputCapture capture;
        std::vector<std::thread> threads;
        for (int thread = 0; thread < workerThreads; ++thread) {
            threads.emplace_back([thread, start, &logs] {
                std::mt19937 random(static_cast<unsigned>(thread) * 7919u + 17u);
                for (int index = 0; index < operationsPerThread; ++index) {
                    if (std::chrono::steady_clock::now() - start > timeBudget)
                        break;
                    // Requests that record nothing keep their id unused: ids follow the log.
                    currentOperation =
                        operationId(thread, static_cast<int>(logs[thread].operations.size()));
                    runOne(random, logs[thread]);
                }
                currentOperation = setupOperation;
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        traced = capture.text();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // No fault left armed for the checks below.
    for (int chassis = 0; chassis < chassisCount; ++chassis) {
        if (const auto wrapper = wrapperOf(chassis))
            wrapper->failTransaction(0, 0);
    }

    tReplay result;
    std::array<size_t, chassisCount> logged{};
    for (int chassis = 0; chassis < chassisCount; ++chassis) {
        const auto wrapper = wrapperOf(chassis);
        if (!wrapper)
            continue;
        const std::vector<tTaggedWrite> log = wrapper->taggedWrites();
        logged[chassis] = log.size();
        replay(chassis, log, logs, result);
    }
    checkUnlanded(logs, result);
    for (const tThreadLog& log : logs)
        result.violations.insert(result.violations.end(), log.violations.begin(),
                                 log.violations.end());
    for (size_t i = 0; i < result.violations.size() && i < 20; ++i)
        ADD_FAILURE() << result.violations[i];
    EXPECT_TRUE(result.violations.empty()) << result.violations.size() << " violations";
    EXPECT_EQ(countOf(traced, "Restoring Route: "), result.expectedTraceLines);

    // Quiescent: every session closed, so opening every name gives handles 0, 1, 2, ...
    for (int chassis = 0; chassis < chassisCount; ++chassis) {
        const uint64_t entry = sessionEntries[chassis].exchange(0);
        if (entryOpen(entry))
            ChassisRoute_CloseChassis(entryHandle(entry));
    }
    std::vector<uint64_t> handles(chassisCount, bogusHandle);
    for (int chassis = 0; chassis < chassisCount; ++chassis) {
        EXPECT_EQ(ChassisRoute_OpenChassis(nameOf(chassis).c_str(), &handles[chassis]), 0);
        EXPECT_EQ(handles[chassis], static_cast<uint64_t>(chassis));
    }
    // Each router remembers what the model says: a resume programs exactly that.
    for (int chassis = 0; chassis < chassisCount; ++chassis) {
        SCOPED_TRACE(nameOf(chassis));
        const auto wrapper = wrapperOf(chassis);
        ASSERT_NE(wrapper, nullptr);
        const size_t before = wrapper->taggedWrites().size();
        {
            cDebugOutputCapture quiet;
            EXPECT_EQ(ChassisRoute_NotifyPowerResumeEvent(handles[chassis]), 0);
        }
        const std::vector<tTaggedWrite> log = wrapper->taggedWrites();
        std::vector<tBusWrite> resumed;
        for (size_t at = before; at < log.size(); ++at)
            resumed.push_back(log[at].write);
        EXPECT_EQ(resumed, restoreWrites(result.remembered[chassis]));
    }
    ChassisRoute_Finalize();

    std::array<int, static_cast<int>(tKind::kinds)> perKind{};
    int faultsInjected = 0;
    int total = 0;
    for (const tThreadLog& log : logs) {
        faultsInjected += log.faultsInjected;
        for (const tOperation& op : log.operations) {
            ++perKind[static_cast<int>(op.kind)];
            ++total;
        }
    }
    size_t writes = 0;
    for (size_t count : logged)
        writes += count;
    std::printf("[ stress   ] %d threads, %d requests in %.1f s:", workerThreads, total, seconds);
    for (int kind = 0; kind < static_cast<int>(tKind::kinds); ++kind)
        std::printf(" %s %d", kindNames[kind], perKind[kind]);
    std::printf("\n[ stress   ] %zu bus writes, %d faults injected, %d fired, %d routes "
                "restored\n",
                writes, faultsInjected, result.faultsFired, result.expectedTraceLines);
    EXPECT_GT(total, workerThreads * 100);
    EXPECT_GT(result.faultsFired, 0);
}
