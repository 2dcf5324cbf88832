// exportsTest.cpp - the eight exports end to end with the recording fake behind the wrapper
// seam: handles, names, routers kept across sessions, failures of a first opening.
#include "qv7730tr.h"

#include "support/cRecordingSysModWrapper.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

using namespace nQV7730TriggerRouter_14_1;

namespace {

// Drives the library through its exported functions and checks return codes, handles and the bus
// words that the recording factory collects. The fixture wraps a test in Initialize and Finalize,
// and its factory member, built before SetUp and destroyed after TearDown, is there for both.
// Tests ask the factory how many wrappers a name was given, which shows whether a router was
// reused, and make it fail on demand. Output handles start at values such as 77, so a refused call
// that writes to them is noticed.
class ExportsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ChassisRoute_Initialize(), 0); }
    void TearDown() override { ChassisRoute_Finalize(); }

    // Opens a chassis that is expected to succeed. A failure is reported with the name but does
    // not stop the test, and the caller then gets 999 unless the call wrote a handle.
    uint64_t open(const char* name)
    {
        uint64_t handle = 999;
        EXPECT_EQ(ChassisRoute_OpenChassis(name, &handle), 0) << name;
        return handle;
    }

    cRecordingWrapperFactory factory;
};

} // namespace

TEST_F(ExportsTest, HandlesAreTheLowestFreeValues)
{
    EXPECT_EQ(open("a"), 0u);
    EXPECT_EQ(open("b"), 1u);
    EXPECT_EQ(open("c"), 2u);
    ChassisRoute_CloseChassis(0);
    // Handles 1 and 2 are still open, so the gap at 0 is filled before 3 is given out.
    EXPECT_EQ(open("d"), 0u);
    ChassisRoute_CloseChassis(1);
    EXPECT_EQ(open("b"), 1u);
    EXPECT_EQ(open("e"), 3u);
}

// Opens and closes in a seeded random order against a model: every opening gets the lowest
// handle no open session holds, whatever was closed before (handles below, at and above the
// highest open one), an open name is refused, and a closed handle names no session.
TEST_F(ExportsTest, HandlesStayTheLowestFreeThroughAnyOrderOfOpensAndCloses)
{
    constexpr int names = 60;
    std::map<int, uint64_t> open;  // name -> handle
    std::set<uint64_t> held;       // the model's open handles
    std::set<uint64_t> closedOnce; // handles that were open and are no longer
    std::mt19937 random(7730);
    for (int step = 0; step < 4000; ++step) {
        const int name = static_cast<int>(random() % names);
        const std::string text = "chassis " + std::to_string(name);
        const auto found = open.find(name);
        // An open name is closed two times out of three. The third time falls through to an
        // opening that must be refused as a duplicate.
        if (found != open.end() && random() % 3 != 0) {
            ChassisRoute_CloseChassis(found->second);
            held.erase(found->second);
            closedOnce.insert(found->second);
            // Comes last because erasing invalidates found, which the lines above still read.
            open.erase(found);
            continue;
        }
        uint64_t handle = 999999;
        const int32_t code = ChassisRoute_OpenChassis(text.c_str(), &handle);
        if (found != open.end()) {
            ASSERT_EQ(code, -313060) << "step " << step;
            continue;
        }
        uint64_t lowest = 0;
        // Finds the expected handle by counting up from 0: with 0, 1 and 3 held the answer is 2.
        while (held.count(lowest) != 0)
            ++lowest;
        ASSERT_EQ(code, 0) << "step " << step;
        ASSERT_EQ(handle, lowest) << "step " << step;
        open[name] = handle;
        held.insert(handle);
        // The handle names a session again, so the final check must not expect it to be refused.
        closedOnce.erase(handle);
    }
    for (const uint64_t closed : closedOnce)
        EXPECT_EQ(ChassisRoute_ClearAllRoutes(closed), -313067) << closed;
    for (const auto& session : open)
        EXPECT_EQ(ChassisRoute_ClearAllRoutes(session.second), 0) << session.second;
}

TEST_F(ExportsTest, DuplicateNameIsRefusedAndTheFirstSessionKeepsWorking)
{
    const uint64_t first = open("chassis");
    uint64_t handle = 77;
    EXPECT_EQ(ChassisRoute_OpenChassis("chassis", &handle), -313060);
    EXPECT_EQ(handle, 77u);
    EXPECT_EQ(ChassisRoute_SetRoute(first, 1, 0, 2, 0, 0), 0);
}

TEST_F(ExportsTest, EmptyAndNullNamesAreRefused)
{
    uint64_t handle = 77;
    EXPECT_EQ(ChassisRoute_OpenChassis("", &handle), -313061);
    EXPECT_EQ(ChassisRoute_OpenChassis(nullptr, &handle), -313061);
    EXPECT_EQ(handle, 77u);
    EXPECT_EQ(ChassisRoute_OpenChassis("x", nullptr), -313068);
}

// Uses no fixture, since the first round has to run before any Initialize. The second round
// repeats the same calls after a Finalize and expects the same codes.
TEST(ExportsUninitialised, CallsBeforeInitializeAndAfterFinalizeTouchNothing)
{
    uint64_t handle = 77;
    for (int round = 0; round < 2; ++round) {
        // The missing output pointer is reported ahead of the missing initialisation, which the
        // next call gets with a valid pointer.
        EXPECT_EQ(ChassisRoute_OpenChassis("x", nullptr), -313068);
        EXPECT_EQ(ChassisRoute_OpenChassis("x", &handle), -313070);
        EXPECT_EQ(ChassisRoute_SetRoute(0, 1, 0, 2, 0, 0), -313067);
        EXPECT_EQ(ChassisRoute_ClearRoute(0, 1, 0, 2, 0), -313067);
        EXPECT_EQ(ChassisRoute_ClearAllRoutes(0), -313067);
        EXPECT_EQ(ChassisRoute_NotifyPowerResumeEvent(0), -313067);
        ChassisRoute_CloseChassis(0);
        // A Finalize with nothing initialised must be harmless, in both rounds.
        ChassisRoute_Finalize();
        EXPECT_EQ(handle, 77u);
        // Initialize twice, one Finalize ends it.
        ASSERT_EQ(ChassisRoute_Initialize(), 0);
        ASSERT_EQ(ChassisRoute_Initialize(), 0);
        ChassisRoute_Finalize();
    }
}

TEST_F(ExportsTest, ReopenKeepsTheRouterAndItsRoutesForTheResume)
{
    const uint64_t first = open("chassis");
    ASSERT_EQ(ChassisRoute_SetRoute(first, 1, 5, 2, 5, 0), 0);
    ChassisRoute_CloseChassis(first);
    // The router outlives the session, but the old handle no longer leads to it.
    EXPECT_EQ(ChassisRoute_SetRoute(first, 1, 5, 2, 5, 0), -313067);

    const uint64_t second = open("chassis");
    // One wrapper for two openings shows that the second session got the first one's router.
    EXPECT_EQ(factory.madeFor("chassis"), 1);
    auto bus = factory.wrapperFor("chassis");
    bus->clearWrites();
    EXPECT_EQ(ChassisRoute_NotifyPowerResumeEvent(second), 0);
    // Four words come first, then the three of the remembered route 1:5>2:5. Without the kept
    // route the last three would be absent.
    const std::vector<tBusWrite> expected = {{0x5A, 0x66, 0x0400, 0}, {0x5A, 0x76, 0x0400, 0},
                                             {0x5A, 0x66, 0x0004, 0}, {0x5A, 0x76, 0x0004, 0},
                                             {0x5A, 0x68, 0x002B, 0}, {0x5A, 0x68, 0x002E, 0},
                                             {0x5A, 0x68, 0x0029, 0}};
    EXPECT_EQ(bus->writes(), expected);
}

TEST_F(ExportsTest, RequestsReachOnlyTheSessionsRouterWithValuesUnchanged)
{
    const uint64_t a = open("a");
    const uint64_t b = open("b");
    EXPECT_EQ(ChassisRoute_SetRoute(b, 3, 2, 2, 2, 1), 0);
    EXPECT_EQ(ChassisRoute_ClearRoute(b, 2, 4, 3, 4), 0);
    EXPECT_EQ(ChassisRoute_SetRoute(b, 1, 3, 2, 4, 0), -313063);
    EXPECT_EQ(ChassisRoute_ClearAllRoutes(a), 0);
    // Opening writes four words and the clear-all another four.
    EXPECT_EQ(factory.wrapperFor("a")->writes().size(), 8u);
    const std::vector<tBusWrite> bWrites = factory.wrapperFor("b")->writes();
    // Four words from the opening, three from the set and one from the clear make eight. Index 4
    // is therefore the first word of the set and index 7 the clear.
    ASSERT_EQ(bWrites.size(), 8u);
    EXPECT_EQ(bWrites[4], (tBusWrite{0x5A, 0x78, 0x0012, 0}));
    EXPECT_EQ(bWrites[7], (tBusWrite{0x5A, 0x78, 0x0020, 0}));
    EXPECT_EQ(ChassisRoute_NotifyPowerResumeEvent(a), 0);
    EXPECT_EQ(factory.wrapperFor("b")->writes().size(), 8u);
}

TEST_F(ExportsTest, FailedFirstOpeningLeavesARouterThatTheNextOpenUses)
{
    factory.failNextInitialisation("chassis", -52005);
    uint64_t handle = 77;
    EXPECT_EQ(ChassisRoute_OpenChassis("chassis", &handle), -52005);
    EXPECT_EQ(handle, 77u);
    EXPECT_EQ(ChassisRoute_SetRoute(0, 1, 0, 2, 0, 0), -313067); // no session was made

    EXPECT_EQ(ChassisRoute_OpenChassis("chassis", &handle), 0);
    // The failed opening used up no handle, so the first session still gets 0.
    EXPECT_EQ(handle, 0u);
    // The second opening took the router left by the failed one instead of making a new wrapper.
    EXPECT_EQ(factory.madeFor("chassis"), 1);
}

TEST_F(ExportsTest, WarningFromTheFirstOpeningStillGivesASession)
{
    factory.failNextInitialisation("chassis", 52011);
    uint64_t handle = 77;
    // A positive code is a warning: it is returned to the caller, yet the session exists and the
    // handle is written, unlike with the negative code in the test before.
    EXPECT_EQ(ChassisRoute_OpenChassis("chassis", &handle), 52011);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(ChassisRoute_SetRoute(handle, 1, 0, 2, 0, 0), 0);
}

TEST_F(ExportsTest, BusFailureWhileOpeningReachesTheHostUnremapped)
{
    factory.failNextTransaction("chassis", 1, -52020);
    uint64_t handle = 77;
    EXPECT_EQ(ChassisRoute_OpenChassis("chassis", &handle), -52020);
    EXPECT_EQ(handle, 77u);
}

TEST_F(ExportsTest, RouterWithoutAWrapperRefusesRequests)
{
    // The factory throws while the router is being made, so the router stays without a wrapper.
    // The first opening reports -52000; the second finds the same router and succeeds, and the
    // lack shows up in the requests.
    factory.throwNextAllocation();
    uint64_t handle = 77;
    EXPECT_EQ(ChassisRoute_OpenChassis("chassis", &handle), -52000);
    ASSERT_EQ(ChassisRoute_OpenChassis("chassis", &handle), 0);
    EXPECT_EQ(ChassisRoute_SetRoute(handle, 1, 0, 2, 0, 0), -313071);
    EXPECT_EQ(ChassisRoute_NotifyPowerResumeEvent(handle), -313071);
    EXPECT_EQ(ChassisRoute_SetRoute(handle, 1, 9, 2, 9, 0), -313062);
}

TEST_F(ExportsTest, NamesDifferingInCaseAreDifferentChassis)
{
    const uint64_t lower = open("maker##7730##a##b");
    const uint64_t upper = open("Maker##7730##a##b");
    EXPECT_NE(lower, upper);
    EXPECT_EQ(factory.madeFor("maker##7730##a##b"), 1);
    EXPECT_EQ(factory.madeFor("Maker##7730##a##b"), 1);
}

TEST_F(ExportsTest, ClosingAnUnknownHandleChangesNothing)
{
    const uint64_t handle = open("chassis");
    // The sole open handle is 0, so 5 names no session. Closing it must leave the open one usable.
    ChassisRoute_CloseChassis(handle + 5);
    EXPECT_EQ(ChassisRoute_SetRoute(handle, 1, 0, 2, 0, 0), 0);
    EXPECT_EQ(ChassisRoute_ClearAllRoutes(handle + 5), -313067);
}

TEST_F(ExportsTest, FinalizeForgetsRoutersWithoutWritingToTheBridges)
{
    const uint64_t handle = open("chassis");
    ASSERT_EQ(ChassisRoute_SetRoute(handle, 1, 0, 2, 0, 0), 0);
    auto bus = factory.wrapperFor("chassis");
    const size_t writes = bus->writes().size();
    ChassisRoute_Finalize();
    EXPECT_EQ(bus->writes().size(), writes);
    // Initialised again so that the name can be reopened, and so that TearDown has something to
    // finalize.
    ASSERT_EQ(ChassisRoute_Initialize(), 0);
    open("chassis");
    // A second wrapper for the same name shows that Finalize dropped the router, whereas closing a
    // session keeps it.
    EXPECT_EQ(factory.madeFor("chassis"), 2);
}
