// busFailureSweepTest.cpp - a bus failure at every position of every operation, through the
// exports over the recording fake: the code returned, the writes made and skipped, the trace
// lines and the routes remembered afterwards (seen through a resume's writes).
#include "qv7730tr.h"
#include "support/busWords.h"
#include "support/cRecordingSysModWrapper.h"
#include "support/debugOutputCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace nQV7730TriggerRouter_14_1;

namespace {

constexpr char chassisName[] = "Sweep##7730##id1##id2";
constexpr uint64_t untouchedHandle = 0xDEADBEEF;

std::string describe(const std::vector<tBusWrite>& writes)
{
    std::string text;
    for (const tBusWrite& write : writes)
        text += " " + std::to_string(write.command) + ":" + std::to_string(write.data);
    return text;
}

int restoreLines(const std::string& text)
{
    int lines = 0;
    for (size_t at = text.find("Restoring Route: "); at != std::string::npos;
         at = text.find("Restoring Route: ", at + 1))
        ++lines;
    return lines;
}

// The remembered routes every sweep starts from.
const tRoutes preloaded = {{{1, 0, 2}, 0}, {{2, 5, 3}, 0}, {{3, 2, 2}, 1}};

// A route request, what it writes from the given remembered routes, and what stays remembered
// after it, with or without an error.
struct tOperation {
    const char* name;
    int32_t (*run)(uint64_t handle);
    std::vector<tBusWrite> (*writes)(const tRoutes& before);
    tRoutes (*after)(tRoutes before, bool failed);
};

void PrintTo(const tOperation& operation, std::ostream* out) { *out << operation.name; }

const tOperation operations[] = {
    {"SetNewRoute", [](uint64_t h) { return ChassisRoute_SetRoute(h, 2, 1, 1, 1, 1); },
     [](const tRoutes&) { return routeWrites(2, 1, 1, 1); },
     [](tRoutes r, bool failed) {
         if (!failed)
             r[{2, 1, 1}] = 1;
         return r;
     }},
    {"SetRememberedKeyWithAnotherMode",
     [](uint64_t h) { return ChassisRoute_SetRoute(h, 1, 0, 2, 0, 1); },
     [](const tRoutes&) { return routeWrites(1, 0, 2, 1); },
     [](tRoutes r, bool failed) {
         if (!failed)
             r[{1, 0, 2}] = 1; // the latest mode, only when the set succeeds
         return r;
     }},
    {"ClearRoute", [](uint64_t h) { return ChassisRoute_ClearRoute(h, 2, 5, 3, 5); },
     [](const tRoutes&) {
         return std::vector<tBusWrite>{{0x5A, 0x78, 0x0028, 0}};
     },
     [](tRoutes r, bool) {
         r.erase({2, 5, 3}); // forgotten whatever happens
         return r;
     }},
    {"ClearAllRoutes", [](uint64_t h) { return ChassisRoute_ClearAllRoutes(h); },
     [](const tRoutes&) { return resetWrites(); }, [](tRoutes, bool) { return tRoutes(); }},
    {"Restore", [](uint64_t h) { return ChassisRoute_NotifyPowerResumeEvent(h); },
     [](const tRoutes& before) { return restoreWrites(before); },
     [](tRoutes r, bool) { return r; }},
};

// A code the bus library returns, and what the host gets back for it from a route request.
struct tBusCode {
    const char* name;
    int32_t code;
    int32_t returned;
};

void PrintTo(const tBusCode& bus, std::ostream* out) { *out << bus.name; }

const tBusCode busCodes[] = {
    {"Minus52022", -52022, -8},     {"Minus52020", -52020, -8},     {"Minus52018", -52018, -8},
    {"Minus52010", -52010, -8},     {"Minus52009", -52009, -8},     {"Minus52008", -52008, -8},
    {"Minus52006", -52006, -8},     {"Minus52007", -52007, -52007}, {"Minus1", -1, -1},
    {"Warning52011", 52011, 52011},
};

// One initialised library with the recording fake and an open session, per swept position.
class cSweepSession {
public:
    cSweepSession()
    {
        EXPECT_EQ(ChassisRoute_Initialize(), 0);
        EXPECT_EQ(ChassisRoute_OpenChassis(chassisName, &handle), 0);
        fake = factory.wrapperFor(chassisName);
    }
    ~cSweepSession() { ChassisRoute_Finalize(); }
    cSweepSession(const cSweepSession&) = delete;
    cSweepSession& operator=(const cSweepSession&) = delete;

    // The routes remembered now, as a resume programs them again.
    void expectRemembered(const tRoutes& routes)
    {
        fake->clearWrites();
        EXPECT_EQ(ChassisRoute_NotifyPowerResumeEvent(handle), 0);
        EXPECT_EQ(fake->writes(), restoreWrites(routes)) << describe(fake->writes());
    }

    cRecordingWrapperFactory factory;
    uint64_t handle = untouchedHandle;
    boost::shared_ptr<cRecordingSysModWrapper> fake;
};

class BusFailureSweep : public testing::TestWithParam<std::tuple<tOperation, tBusCode>> {};

// Transaction n of the request fails with the code: an error stops the sequence there, a
// warning lets it run on; the routes remembered follow the router's state table.
TEST_P(BusFailureSweep, EveryPositionEndsAsTheStateTableSays)
{
    const tOperation& operation = std::get<0>(GetParam());
    const tBusCode& bus = std::get<1>(GetParam());
    const std::vector<tBusWrite> all = operation.writes(preloaded);
    for (size_t n = 1; n <= all.size(); ++n) {
        SCOPED_TRACE("transaction " + std::to_string(n) + " of " + std::to_string(all.size()));
        cSweepSession session;
        ASSERT_NE(session.fake, nullptr);
        for (const auto& route : preloaded)
            ASSERT_EQ(ChassisRoute_SetRoute(session.handle, std::get<0>(route.first),
                                            std::get<1>(route.first), std::get<2>(route.first),
                                            std::get<1>(route.first), route.second),
                      0);
        session.fake->clearWrites();
        session.fake->failTransaction(static_cast<int>(n), bus.code);

        int32_t code = 0;
        std::string traced;
        {
            cDebugOutputCapture capture;
            code = operation.run(session.handle);
            traced = capture.text();
        }
        const bool failed = bus.code < 0;
        EXPECT_EQ(code, bus.returned);
        const std::vector<tBusWrite> made(all.begin(), all.begin() + (failed ? n : all.size()));
        EXPECT_EQ(session.fake->writes(), made) << describe(session.fake->writes());
        // A restore traces every remembered route, also those it no longer programs.
        const bool restoring = std::string(operation.name) == "Restore";
        EXPECT_EQ(restoreLines(traced), restoring ? static_cast<int>(preloaded.size()) : 0);
        session.expectRemembered(operation.after(preloaded, failed));
    }
}

INSTANTIATE_TEST_SUITE_P(
    , BusFailureSweep, testing::Combine(testing::ValuesIn(operations), testing::ValuesIn(busCodes)),
    [](const testing::TestParamInfo<std::tuple<tOperation, tBusCode>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

class ConstructionBusFailureSweep : public testing::TestWithParam<tBusCode> {};

// A reset write of the router's construction fails: the host gets the bus library's code
// unchanged (never -8). An error makes no session and skips the later writes, but the router
// stays and the next opening uses it; a warning opens the session with the warning.
TEST_P(ConstructionBusFailureSweep, EveryResetWriteReturnsTheCodeUnchanged)
{
    const tBusCode& bus = GetParam();
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE("reset write " + std::to_string(n));
        cRecordingWrapperFactory factory;
        ASSERT_EQ(ChassisRoute_Initialize(), 0);
        factory.failNextTransaction(chassisName, n, bus.code);
        uint64_t handle = untouchedHandle;
        EXPECT_EQ(ChassisRoute_OpenChassis(chassisName, &handle), bus.code);
        const auto fake = factory.wrapperFor(chassisName);
        ASSERT_NE(fake, nullptr);
        const std::vector<tBusWrite> reset = resetWrites();
        const bool failed = bus.code < 0;
        EXPECT_EQ(fake->writes(),
                  std::vector<tBusWrite>(reset.begin(), reset.begin() + (failed ? n : 4)));
        fake->clearWrites();
        if (failed) {
            EXPECT_EQ(handle, untouchedHandle);
            EXPECT_EQ(ChassisRoute_OpenChassis(chassisName, &handle), 0);
        } else {
            EXPECT_EQ(handle, 0u);
            uint64_t second = untouchedHandle;
            EXPECT_EQ(ChassisRoute_OpenChassis(chassisName, &second), -313060);
            EXPECT_EQ(second, untouchedHandle);
        }
        EXPECT_EQ(handle, 0u);
        EXPECT_EQ(factory.madeFor(chassisName), 1); // one router, made once
        EXPECT_TRUE(fake->writes().empty());
        // The router works on: it routes, and a resume programs what it remembers.
        EXPECT_EQ(ChassisRoute_SetRoute(handle, 3, 2, 2, 2, 1), 0);
        fake->clearWrites();
        EXPECT_EQ(ChassisRoute_NotifyPowerResumeEvent(handle), 0);
        EXPECT_EQ(fake->writes(), restoreWrites({{{3, 2, 2}, 1}})) << describe(fake->writes());
        ChassisRoute_Finalize();
    }
}

INSTANTIATE_TEST_SUITE_P(, ConstructionBusFailureSweep, testing::ValuesIn(busCodes),
                         [](const testing::TestParamInfo<tBusCode>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
