// allocationSweepTest.cpp - memory exhaustion at every allocation of initialise, open, set,
// the other requests and finalize, with the real binding over a registered library that
// allocates nothing: every failure ends in a documented code and line, nothing leaks, and the
// component stays usable.
#include "faults/quietSysMod.h"
#include "faults/testAllocator.h"
#include "pxidrivertools/registry/user/cregistryhelper.h"
#include "qv7730tr.h"
#include "source/cSmBusTriggerRouter.h"
#include "support/busWords.h"
#include "support/debugOutputCapture.h"
#include "support/registryTree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace nQV7730TriggerRouter_14_1;

namespace {

// Every field longer than the strings' inline room, so that each string step allocates.
constexpr char chassisName[] =
    "QuietSweepManufacturer##QuietSweepModel7730##ModuleIdentifierOne##ModuleIdentifierTwo";
constexpr char16_t libraryKey[] =
    u"SOFTWARE\\PXISA\\Services\\System Modules\\QuietSweepManufacturer\\QuietSweepModel7730";
constexpr uint64_t untouchedHandle = 0xDEADBEEF;
constexpr uint64_t sweepLimit = 10000; // far beyond any operation's allocations

struct tBusCall {
    int32_t operation;
    uint32_t address;
    uint32_t command;
    uint32_t word;
    bool operator==(const tBusCall& other) const
    {
        return operation == other.operation && address == other.address &&
               command == other.command && word == other.word;
    }
};

std::ostream& operator<<(std::ostream& out, const tBusCall& call)
{
    return out << "{op " << call.operation << ", dev " << call.address << ", cmd " << call.command
               << ", word " << call.word << "}";
}

// The bus calls of the quiet library, held without the heap so that taking them inside a
// leak measurement costs nothing.
struct tCallLog {
    static constexpr uint32_t capacity = 64;
    uint32_t count = 0;
    tBusCall calls[capacity];
};

// Takes the calls logged since the last reset, and resets the log.
tCallLog takeBusCalls()
{
    tCallLog log;
    for (; log.count < quietSysMod_callCount() && log.count < tCallLog::capacity; ++log.count) {
        tQuietSysModCall call;
        quietSysMod_call(log.count, &call);
        log.calls[log.count] = {call.operation, call.address, call.command, call.word};
    }
    quietSysMod_reset();
    return log;
}

std::vector<tBusCall> asVector(const tCallLog& log)
{
    return std::vector<tBusCall>(log.calls, log.calls + log.count);
}

const tBusCall acquire = {10, 0, 0, 0};
const tBusCall release = {11, 0, 0, 0};

std::vector<tBusCall> operator+(std::vector<tBusCall> left, const std::vector<tBusCall>& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// The model's writes as the quiet library logs them: SMBus operation 5, Write Word.
std::vector<tBusCall> asCalls(const std::vector<tBusWrite>& writes)
{
    std::vector<tBusCall> calls;
    for (const tBusWrite& write : writes)
        calls.push_back({5, write.address, write.command, write.data});
    return calls;
}

std::vector<tBusCall> resetCalls() { return asCalls(resetWrites()); }

std::vector<tBusCall> routeCalls(int from, int line, int to, int mode)
{
    return asCalls(routeWrites(from, line, to, mode));
}

// The routes that every router of the sweep remembers before the swept request, in key order.
void setPreloadedRoutes(cSmBusTriggerRouter& router, tStatusRecord* status)
{
    router.setRoute(1, 0, 2, 0, 0, status);
    router.setRoute(2, 5, 3, 5, 0, status);
    router.setRoute(3, 2, 2, 2, 1, status);
}

std::vector<tBusCall> preloadedRouteCalls()
{
    return routeCalls(1, 0, 2, 0) + routeCalls(2, 5, 3, 0) + routeCalls(3, 2, 2, 1);
}

int restoreLines(const std::string& text)
{
    int lines = 0;
    for (size_t at = text.find("Restoring Route: "); at != std::string::npos;
         at = text.find("Restoring Route: ", at + 1))
        ++lines;
    return lines;
}

using tOutcome = std::tuple<int32_t, std::string, uint32_t>; // code, file, line

// The library registered for the chassis's manufacturer and model; one tree per process.
class AllocationSweep : public testing::Test {
protected:
    void SetUp() override
    {
        tree.setLibraryValue(libraryKey, QV7730TR_QUIET_SYSMOD_PATH);
        quietSysMod_reset();
    }

    cRegistryTree tree;
};

TEST_F(AllocationSweep, InitializeFailsWholeWhereverMemoryRunsOut)
{
    // The manager and the room for its first sessions: each allocation fails in turn.
    const int64_t before = liveBlocks();
    uint64_t allocations = 0;
    for (uint64_t n = 1; n <= 16; ++n) {
        armAllocationFailure(n, tExhaustion::once);
        const int32_t code = ChassisRoute_Initialize();
        const bool fired = disarmAllocationFailure();
        if (!fired) {
            EXPECT_EQ(code, 0);
            allocations = allocationsSinceArming();
            ChassisRoute_Finalize();
            EXPECT_EQ(liveBlocks(), before);
            break;
        }
        EXPECT_EQ(code, -52000) << n;
        uint64_t handle = untouchedHandle;
        EXPECT_EQ(ChassisRoute_OpenChassis(chassisName, &handle), -313070) << n; // uninitialised
        EXPECT_EQ(handle, untouchedHandle);
        EXPECT_EQ(liveBlocks(), before) << n;
    }
    EXPECT_GE(allocations, 1u);
    EXPECT_LE(allocations, 8u); // the manager and a few tables
}

// One first opening with allocation n failing, and a retry without exhaustion after a
// failure, from Initialize to Finalize. Everything it keeps is plain data, so that the block
// count taken around it sees the component's blocks only.
struct tOpenAttempt {
    bool failed = false;
    uint64_t allocations = 0;
    int32_t code = 0;
    uint64_t handle = untouchedHandle;
    tCallLog opening;
    int32_t retryCode = 0;
    uint64_t retryHandle = untouchedHandle;
    int32_t routed = 0;
    tCallLog retry;
    bool finalizeFailed = false;
    int64_t leaked = 0;
};

tOpenAttempt attemptOpen(uint64_t n, tExhaustion mode)
{
    tOpenAttempt attempt;
    const int64_t before = liveBlocks();
    if (ChassisRoute_Initialize() != 0)
        return attempt;
    quietSysMod_reset();
    armAllocationFailure(n, mode);
    attempt.code = ChassisRoute_OpenChassis(chassisName, &attempt.handle);
    attempt.failed = disarmAllocationFailure();
    attempt.allocations = allocationsSinceArming();
    attempt.opening = takeBusCalls();
    if (attempt.failed) {
        attempt.retryCode = ChassisRoute_OpenChassis(chassisName, &attempt.retryHandle);
        attempt.routed = ChassisRoute_SetRoute(attempt.retryHandle, 1, 0, 2, 0, 0);
        attempt.retry = takeBusCalls();
    }
    // Finalize needs no memory, whatever the opening left behind.
    armAllocationFailure(1, tExhaustion::fromThenOn);
    ChassisRoute_Finalize();
    attempt.finalizeFailed = disarmAllocationFailure();
    attempt.leaked = liveBlocks() - before;
    return attempt;
}

class AllocationSweepOpen : public AllocationSweep,
                            public testing::WithParamInterface<tExhaustion> {};

// Every allocation of a first opening, through the exports: the code is -52000, no handle is
// stored,
// the bus saw either nothing or the whole reset, nothing leaks, and a retry opens a session on
// a router that routes, or on the kept router whose binding never bound (-313071).
TEST_P(AllocationSweepOpen, EveryAllocationEndsInADocumentedCodeWithoutLeaks)
{
    const std::vector<tBusCall> reset = std::vector<tBusCall>{acquire} + resetCalls();
    const std::vector<tBusCall> resetAndRelease = reset + std::vector<tBusCall>{release};
    int failedOpenings = 0;
    int healthyRetries = 0;
    int unboundRetries = 0;
    for (uint64_t n = 1; n <= sweepLimit; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const tOpenAttempt attempt = attemptOpen(n, GetParam());
        EXPECT_EQ(attempt.leaked, 0) << "blocks leaked";
        EXPECT_FALSE(attempt.finalizeFailed);
        const std::vector<tBusCall> opening = asVector(attempt.opening);
        if (!attempt.failed) {
            // Past the last allocation: the opening works, and the sweep is complete.
            EXPECT_EQ(attempt.code, 0);
            EXPECT_EQ(attempt.handle, 0u);
            EXPECT_EQ(attempt.allocations, n - 1);
            EXPECT_EQ(opening, reset);
            break;
        }
        ++failedOpenings;
        EXPECT_EQ(attempt.code, -52000);
        EXPECT_EQ(attempt.handle, untouchedHandle);
        // Nothing (the router was not made or could not bind), the reset (the session entry
        // failed), or the reset and the release of a router dropped with its map entry.
        EXPECT_TRUE(opening.empty() || opening == reset || opening == resetAndRelease)
            << testing::PrintToString(opening);
        EXPECT_EQ(attempt.retryCode, 0);
        EXPECT_EQ(attempt.retryHandle, 0u);
        const std::vector<tBusCall> retry = asVector(attempt.retry);
        if (attempt.routed == 0) {
            ++healthyRetries;
            // The kept router holds the bus already; a new one acquires it and resets first.
            EXPECT_EQ(retry,
                      opening == reset ? routeCalls(1, 0, 2, 0) : reset + routeCalls(1, 0, 2, 0));
        } else {
            ++unboundRetries;
            EXPECT_EQ(attempt.routed, -313071);
            EXPECT_TRUE(opening.empty());
            EXPECT_TRUE(retry.empty());
        }
    }
    std::printf("[ sweep    ] %d failed openings: %d retries route, %d find the unbound router\n",
                failedOpenings, healthyRetries, unboundRetries);
    EXPECT_GT(failedOpenings, 20);
    EXPECT_GT(healthyRetries, 0);
    // A single failure inside the construction leaves the router entry behind; with the heap
    // staying full the entry cannot be made either, and the retry builds a new router.
    if (GetParam() == tExhaustion::once)
        EXPECT_GT(unboundRetries, 0);
    else
        EXPECT_EQ(unboundRetries, 0);
}

INSTANTIATE_TEST_SUITE_P(, AllocationSweepOpen,
                         testing::Values(tExhaustion::once, tExhaustion::fromThenOn),
                         [](const testing::TestParamInfo<tExhaustion>& info) {
                             return info.param == tExhaustion::once ? "Once" : "FromThenOn";
                         });

// The places that record an exhaustion during the router's construction over the binding:
// the string steps of the binding end in the router's line 42, the POSIX registry's exhaustion
// is mapped at line 1119. The loader's platform step converts the path on the stack: it has no
// allocation to fail.
const std::set<tOutcome> constructionOutcomes = {
    {-52000, "source\\cSmBusTriggerRouter", 42},
    {-52000, "pxiewrapper\\cpxiesysmodwrapper", 86},
    {-52000, "pxiewrapper\\cpxiesysmodwrapper", 103},
    {-52000, "pxiewrapper\\cpxiesysmodwrapper", 114},
    {-52000, "pxiewrapper\\cpxiesysmodwrapper", 262},
    {-52000, "qvvorn\\protons\\cppnewdelete\\memoryallocation", 327},
    {-52000, "qvvorn/quarks/memory", 395},
    {-52000, "pxidrivertools\\stringutil", 90},
    {-52000, "pxidrivertools\\stringutil", 176},
    {-52000, "pxidrivertools\\registry\\user\\cregistryhelper", 1119},
    {-52000, "qvhtl/err/Allocator", 33},
};

class AllocationSweepConstruction : public AllocationSweep,
                                    public testing::WithParamInterface<tExhaustion> {};

// The router's construction, failing from allocation n: the record shows where. One failure
// at a time reaches every place; with the heap staying full, the loader's path buffer failing
// also finds no room for its error text, which then carries the code without component, file
// or line.
TEST_P(AllocationSweepConstruction, RecordsEveryDocumentedLine)
{
    std::set<tOutcome> expected = constructionOutcomes;
    if (GetParam() == tExhaustion::fromThenOn) {
        expected.erase({-52000, "qvhtl/err/Allocator", 33});
        expected.insert({-52000, "", 0});
    }
    const std::string name(chassisName); // made before arming: the sweep counts only the router's
    std::set<tOutcome> seen;
    uint64_t n = 1;
    for (; n <= sweepLimit; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const int64_t before = liveBlocks();
        tStatusRecord status = makeStatusRecord();
        bool failed = false;
        quietSysMod_reset();
        {
            armAllocationFailure(n, GetParam());
            cSmBusTriggerRouter router(name, &status);
            failed = disarmAllocationFailure();
        }
        const tCallLog calls = takeBusCalls();
        EXPECT_EQ(liveBlocks(), before) << "blocks leaked";
        if (!failed) {
            EXPECT_EQ(status.code, 0);
            break;
        }
        const tOutcome outcome{status.code, status.file, status.line};
        EXPECT_EQ(expected.count(outcome), 1u)
            << status.code << " " << status.file << " " << status.line;
        EXPECT_STREQ(status.component, status.file[0] != '\0' ? "qv7730tr" : "");
        // A failed construction never reaches the bridges.
        for (uint32_t call = 0; call < calls.count; ++call)
            EXPECT_NE(calls.calls[call].operation, 5);
        seen.insert(outcome);
    }
    std::printf("[ sweep    ] %llu allocations of the router's construction swept, %zu places\n",
                static_cast<unsigned long long>(n - 1), seen.size());
    EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(, AllocationSweepConstruction,
                         testing::Values(tExhaustion::once, tExhaustion::fromThenOn),
                         [](const testing::TestParamInfo<tExhaustion>& info) {
                             return info.param == tExhaustion::once ? "Once" : "FromThenOn";
                         });

// A route set while allocations fail. Where the insertion allocates, a failure is -52000 at
// line 189 with the bridge programmed and the route not remembered; a router that remembers
// without allocating sets and remembers it as usual. Either way nothing leaks.
TEST_F(AllocationSweep, SetFailsOnlyAtLine189AndLeavesTheBridgeProgrammed)
{
    struct tSetCase {
        const char* name;
        int from, line, to, mode;
        std::vector<tBusCall> remembered; // as a restore programs them after a success
    };
    const tSetCase cases[] = {
        {"new route", 2, 1, 1, 1,
         routeCalls(1, 0, 2, 0) + routeCalls(2, 1, 1, 1) + routeCalls(2, 5, 3, 0) +
             routeCalls(3, 2, 2, 1)},
        {"remembered key, other mode", 1, 0, 2, 1,
         routeCalls(1, 0, 2, 1) + routeCalls(2, 5, 3, 0) + routeCalls(3, 2, 2, 1)},
    };
    const std::string name(chassisName);
    cDebugOutputCapture capture; // the restores' trace lines
    for (const tSetCase& route : cases) {
        for (uint64_t n = 1; n <= sweepLimit; ++n) {
            SCOPED_TRACE(std::string(route.name) + ", allocation " + std::to_string(n));
            const int64_t before = liveBlocks();
            tStatusRecord status = makeStatusRecord();
            tStatusRecord restore = makeStatusRecord();
            bool failed = false;
            tCallLog set;
            tCallLog restored;
            {
                cSmBusTriggerRouter router(name, &status);
                setPreloadedRoutes(router, &status);
                takeBusCalls();
                armAllocationFailure(n, tExhaustion::once);
                router.setRoute(route.from, route.line, route.to, route.line, route.mode, &status);
                failed = disarmAllocationFailure();
                set = takeBusCalls();
                router.restoreRoutes(&restore);
                restored = takeBusCalls();
            }
            EXPECT_EQ(liveBlocks(), before) << "blocks leaked";
            EXPECT_EQ(asVector(set), routeCalls(route.from, route.line, route.to, route.mode));
            EXPECT_EQ(restore.code, 0);
            if (!failed) {
                EXPECT_EQ(status.code, 0);
                EXPECT_EQ(asVector(restored), resetCalls() + route.remembered);
                break;
            }
            EXPECT_EQ(status.code, -52000);
            EXPECT_STREQ(status.file, "source\\cSmBusTriggerRouter");
            EXPECT_EQ(status.line, 189u);
            EXPECT_EQ(asVector(restored), resetCalls() + preloadedRouteCalls());
        }
    }
}

// With the heap full from the first allocation on, the requests that need no memory still do
// everything: set, clear, clear-all and restore (with its trace lines), closing, and finalize,
// which releases the bus and frees every block.
TEST_F(AllocationSweep, RouteRequestsCloseAndFinalizeNeedNoMemory)
{
    cDebugOutputCapture capture;
    const int64_t before = liveBlocks();
    ASSERT_EQ(ChassisRoute_Initialize(), 0);
    uint64_t handle = untouchedHandle;
    ASSERT_EQ(ChassisRoute_OpenChassis(chassisName, &handle), 0);
    ASSERT_EQ(ChassisRoute_SetRoute(handle, 1, 0, 2, 0, 0), 0);
    ASSERT_EQ(ChassisRoute_SetRoute(handle, 2, 5, 3, 5, 0), 0);
    takeBusCalls();

    armAllocationFailure(1, tExhaustion::fromThenOn);
    const int32_t set = ChassisRoute_SetRoute(handle, 3, 2, 2, 2, 1);
    const int32_t restored = ChassisRoute_NotifyPowerResumeEvent(handle);
    const int32_t cleared = ChassisRoute_ClearRoute(handle, 2, 5, 3, 5);
    const int32_t resumed = ChassisRoute_NotifyPowerResumeEvent(handle);
    const int32_t allCleared = ChassisRoute_ClearAllRoutes(handle);
    const int32_t resumedEmpty = ChassisRoute_NotifyPowerResumeEvent(handle);
    ChassisRoute_CloseChassis(handle);
    const int32_t afterClose = ChassisRoute_ClearAllRoutes(handle);
    ChassisRoute_Finalize();
    const bool failed = disarmAllocationFailure();
    const uint64_t allocations = allocationsSinceArming();
    const tCallLog calls = takeBusCalls();
    const int64_t leaked = liveBlocks() - before;

    EXPECT_EQ(leaked, 0) << "blocks leaked";
    // A router whose set allocates may fail it (line 189); the rest must not need memory.
    const bool setFailed = set == -52000;
    EXPECT_TRUE(set == 0 || setFailed) << set;
    EXPECT_EQ(failed, setFailed) << allocations << " allocations";
    EXPECT_EQ(restored, 0);
    EXPECT_EQ(cleared, 0);
    EXPECT_EQ(resumed, 0);
    EXPECT_EQ(allCleared, 0);
    EXPECT_EQ(resumedEmpty, 0);
    EXPECT_EQ(afterClose, -313067);
    const std::vector<tBusCall> first =
        setFailed ? routeCalls(1, 0, 2, 0) + routeCalls(2, 5, 3, 0)
                  : routeCalls(1, 0, 2, 0) + routeCalls(2, 5, 3, 0) + routeCalls(3, 2, 2, 1);
    const std::vector<tBusCall> second =
        setFailed ? routeCalls(1, 0, 2, 0) : routeCalls(1, 0, 2, 0) + routeCalls(3, 2, 2, 1);
    EXPECT_EQ(restoreLines(capture.text()), setFailed ? 2 + 1 : 3 + 2);
    const std::vector<tBusCall> expected = routeCalls(3, 2, 2, 1) + resetCalls() + first +
                                           std::vector<tBusCall>{{5, 0x5A, 0x78, 0x0028}} +
                                           resetCalls() + second + resetCalls() + resetCalls() +
                                           std::vector<tBusCall>{release};
    EXPECT_EQ(asVector(calls), expected);
}

// Every allocation of a registry read: a failure gives -52000 with its documented place, no
// block, size 0 and no leak; the type stays 0 while nothing was read, since every allocation
// of the stand-in comes before its value is read or in the size query.
TEST_F(AllocationSweep, RegistryReadFailsCleanlyAtEveryAllocation)
{
    int failures = 0;
    for (uint64_t n = 1; n <= sweepLimit; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const int64_t before = liveBlocks();
        tStatusRecord status = makeStatusRecord();
        uint32_t type = 77;
        uint64_t size = 99;
        armAllocationFailure(n, tExhaustion::once);
        uint8_t* data = readRegistryValue(libraryKey, &type, &size, &status);
        const bool failed = disarmAllocationFailure();
        const bool gotData = data != nullptr;
        std::free(data);
        EXPECT_EQ(liveBlocks() - before, 0) << "blocks leaked";
        if (!failed) {
            EXPECT_EQ(status.code, 0);
            EXPECT_EQ(type, 1u);
            break;
        }
        ++failures;
        EXPECT_FALSE(gotData);
        EXPECT_EQ(status.code, -52000);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(type, 0u);
        const std::string file = status.file;
        EXPECT_TRUE(file == "qvvorn/quarks/memory" ||
                    file == "pxidrivertools\\registry\\user\\cregistryhelper")
            << file;
    }
    EXPECT_GT(failures, 2);
}

} // namespace
