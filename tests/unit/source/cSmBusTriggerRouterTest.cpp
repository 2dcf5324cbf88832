// cSmBusTriggerRouterTest.cpp - the router against the recording fake: exact bus words,
// validation, the bus-failure remap, remembered routes, clear and restore.
#include "source/cSmBusTriggerRouter.h"

#include "support/busWords.h"
#include "support/cRecordingSysModWrapper.h"
#include "support/debugOutputCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace nQV7730TriggerRouter_14_1;

namespace {

// Builds the writes expected for one command. The first field is 0x5A and the last 0 throughout;
// the data words keep their order.
std::vector<tBusWrite> words(uint8_t command, std::vector<uint16_t> data)
{
    std::vector<tBusWrite> result;
    for (const uint16_t word : data)
        result.push_back({0x5A, command, word, 0});
    return result;
}

// Joins expected sequences, so that a test can spell out a reset followed by routes. The left side
// is taken by value and extended as a copy.
std::vector<tBusWrite> operator+(std::vector<tBusWrite> left, const std::vector<tBusWrite>& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// A remembered route in short form. One line number is enough because a route whose two lines
// differ is rejected.
struct tKey {
    int32_t from, line, to, mode;
};

// Gives each test a router on a recording bus with no writes in it yet, and short calls that
// return the status code.
class RouterTest : public testing::Test {
protected:
    void SetUp() override
    {
        tStatusRecord status = makeStatusRecord();
        router = std::make_unique<cSmBusTriggerRouter>("chassis", &status);
        ASSERT_EQ(status.code, 0);
        // The wrapper is fetched after the router is built, because the router's constructor is
        // what has the factory make it. The constructor's reset writes are then dropped, so the
        // tests see just their own.
        bus = factory.wrapperFor("chassis");
        ASSERT_TRUE(bus);
        bus->clearWrites();
    }

    // Each call starts with a fresh record, since an error left from an earlier call would turn
    // the next one into a no-op.
    int32_t set(int32_t from, int32_t line, int32_t to, int32_t mode)
    {
        tStatusRecord status = makeStatusRecord();
        router->setRoute(from, line, to, line, mode, &status);
        return status.code;
    }

    int32_t clear(int32_t from, int32_t line, int32_t to)
    {
        tStatusRecord status = makeStatusRecord();
        router->clearRoute(from, line, to, line, &status);
        return status.code;
    }

    // Keeps the order of rememberedRoutes, which the restore tests depend on.
    std::vector<tKey> remembered()
    {
        std::vector<tKey> keys;
        for (const tRoute& route : router->rememberedRoutes())
            keys.push_back(
                {route.sourceSegment, route.sourceLine, route.destinationSegment, route.mode});
        return keys;
    }

    // Members are destroyed in reverse order, so the factory outlives the router that got its
    // wrapper from it.
    cRecordingWrapperFactory factory;
    std::unique_ptr<cSmBusTriggerRouter> router;
    boost::shared_ptr<cRecordingSysModWrapper> bus;
};

// Lets EXPECT_EQ compare whole lists of keys. The mode counts here although the router does not
// use it to tell routes apart.
bool operator==(const tKey& a, const tKey& b)
{
    return a.from == b.from && a.line == b.line && a.to == b.to && a.mode == b.mode;
}

} // namespace

TEST(RouterConstruction, ResetsBothBridges)
{
    cRecordingWrapperFactory factory;
    tStatusRecord status = makeStatusRecord();
    cSmBusTriggerRouter router("chassis", &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(factory.wrapperFor("chassis")->writes(), resetWrites());
}

TEST(RouterConstruction, BusFailureKeepsItsOwnCodeAndSkipsTheLaterWrites)
{
    cRecordingWrapperFactory factory;
    // The second write of the constructor fails. The failed write is recorded too, hence two
    // writes, and the code stays -52020: construction does not apply the remap to -8 that the
    // route operations do.
    factory.failNextTransaction("chassis", 2, -52020);
    tStatusRecord status = makeStatusRecord();
    cSmBusTriggerRouter router("chassis", &status);
    EXPECT_EQ(status.code, -52020);
    EXPECT_EQ(factory.wrapperFor("chassis")->writes().size(), 2u);
}

TEST(RouterConstruction, OutOfMemoryForTheWrapperRecordsLine42AndWritesNothing)
{
    cRecordingWrapperFactory factory;
    // The allocation failure becomes a status code with the router's own file and line; no
    // exception leaves the constructor.
    factory.throwNextAllocation();
    tStatusRecord status = makeStatusRecord();
    cSmBusTriggerRouter router("chassis", &status);
    EXPECT_EQ(status.code, -52000);
    EXPECT_STREQ(status.file, "source\\cSmBusTriggerRouter");
    EXPECT_EQ(status.line, 42u);
    EXPECT_EQ(factory.madeFor("chassis"), 0);

    // Without a wrapper every later request refuses, calling nothing.
    tStatusRecord request = makeStatusRecord();
    // The route itself is valid, so the refusal comes from the absent wrapper.
    router.setRoute(1, 0, 2, 0, 0, &request);
    EXPECT_EQ(request.code, -313071);
    EXPECT_TRUE(router.rememberedRoutes().empty());
}

TEST(RouterConstruction, RecordHoldingAnErrorMakesNothing)
{
    cRecordingWrapperFactory factory;
    tStatusRecord status = makeStatusRecord();
    setStatus(&status, -1, "qv7730tr", "x", 1);
    cSmBusTriggerRouter router("chassis", &status);
    // The constructor looks at the record before it asks the factory for anything, so no wrapper
    // is made.
    EXPECT_EQ(factory.madeFor("chassis"), 0);
    EXPECT_EQ(status.code, -1);
}

// One valid route with the command and the data words that setting it must send.
struct tWordsCase {
    const char* name;
    int32_t from, line, to, mode;
    uint8_t command;
    std::vector<uint16_t> data;
};

class RouterWords : public RouterTest, public testing::WithParamInterface<tWordsCase> {};

TEST_P(RouterWords, SetRouteWritesDirectionModeEnable)
{
    const tWordsCase& c = GetParam();
    EXPECT_EQ(set(c.from, c.line, c.to, c.mode), 0);
    EXPECT_EQ(bus->writes(), words(c.command, c.data));
    EXPECT_EQ(remembered(), (std::vector<tKey>{{c.from, c.line, c.to, c.mode}}));
}

const tWordsCase wordsCases[] = {
    {"OneToTwoLine0Mode0", 1, 0, 2, 0, 0x68, {0x0003, 0x0006, 0x0001}},
    {"ThreeToTwoLine2Mode1", 3, 2, 2, 1, 0x78, {0x0012, 0x0017, 0x0011}},
    {"TwoToThreeLine7Mode0", 2, 7, 3, 0, 0x78, {0x003B, 0x003E, 0x0039}},
    {"TwoToOneLine5Mode0", 2, 5, 1, 0, 0x68, {0x002A, 0x002E, 0x0029}},
    {"OneToTwoLine3Mode1", 1, 3, 2, 1, 0x68, {0x001B, 0x001F, 0x0019}},
};
INSTANTIATE_TEST_SUITE_P(Cases, RouterWords, testing::ValuesIn(wordsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One bad route with the code and source line it must record. alsoForClear tells whether
// clearRoute rejects it as well.
struct tRejectCase {
    const char* name;
    int32_t from, fromLine, to, toLine, mode;
    int32_t code;
    uint32_t line;
    bool alsoForClear;
};

class RouterRejects : public RouterTest, public testing::WithParamInterface<tRejectCase> {};

TEST_P(RouterRejects, BadRouteRecordsItsCodeAndTouchesNothing)
{
    const tRejectCase& c = GetParam();
    // A good route is set first, so the check for an untouched memory has something that could be
    // lost.
    ASSERT_EQ(set(1, 6, 2, 0), 0);
    bus->clearWrites();

    tStatusRecord status = makeStatusRecord();
    router->setRoute(c.from, c.fromLine, c.to, c.toLine, c.mode, &status);
    EXPECT_EQ(status.code, c.code);
    EXPECT_STREQ(status.component, "qv7730tr");
    EXPECT_STREQ(status.file, "source\\cSmBusTriggerRouter");
    EXPECT_EQ(status.line, c.line);

    tStatusRecord clearStatus = makeStatusRecord();
    router->clearRoute(c.from, c.fromLine, c.to, c.toLine, &clearStatus);
    // clearRoute takes no mode, so the rows that are wrong in their mode alone are valid for it
    // and give 0. It then writes to the bus, which is why the checks below apply just to the
    // rejected rows.
    EXPECT_EQ(clearStatus.code, c.alsoForClear ? c.code : 0);
    if (c.alsoForClear) {
        EXPECT_TRUE(bus->writes().empty());
        EXPECT_EQ(remembered(), (std::vector<tKey>{{1, 6, 2, 0}}));
    }
}

const tRejectCase rejectCases[] = {
    {"LineAbove7", 1, 8, 2, 8, 0, -313062, 337, true},
    {"NegativeLineComparedUnsigned", 1, -1, 2, -1, 0, -313062, 337, true},
    {"LineTestsComeBeforeMode", 1, 9, 2, 9, 5, -313062, 337, true},
    {"DestinationLineAbove7", 1, 0, 2, 8, 0, -313062, 337, true},
    {"LinesDiffer", 1, 1, 2, 2, 0, -313063, 347, true},
    {"SegmentZero", 0, 1, 1, 1, 0, -313064, 357, true},
    {"SegmentFour", 3, 1, 4, 1, 0, -313064, 357, true},
    {"SegmentsNotNeighbours", 1, 0, 3, 0, 0, -313065, 367, true},
    {"SameSegment", 2, 0, 2, 0, 0, -313065, 367, true},
    {"ModeOneOnLine4", 1, 4, 2, 4, 1, -313069, 85, false},
    {"ModeTwo", 1, 0, 2, 0, 2, -313066, 95, false},
    {"NegativeModeOnLine4", 1, 4, 2, 4, -1, -313066, 95, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, RouterRejects, testing::ValuesIn(rejectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The mode is checked before the first bus word goes out, so a refused route leaves no direction
// word behind.
TEST_F(RouterTest, RejectedModeWritesNothingAndRemembersNothing)
{
    EXPECT_EQ(set(1, 4, 2, 1), -313069);
    EXPECT_EQ(set(1, 0, 2, 2), -313066);
    EXPECT_TRUE(bus->writes().empty());
    EXPECT_TRUE(remembered().empty());
}

// A code reported by the bus, the code the caller must see, and whether the route is remembered
// after it.
struct tRemapCase {
    const char* name;
    int32_t busCode;
    int32_t code;
    bool remembered;
};

class RouterRemap : public RouterTest, public testing::WithParamInterface<tRemapCase> {};

TEST_P(RouterRemap, FailedFirstWriteStopsTheRestAndIsRemappedWhenListed)
{
    const tRemapCase& c = GetParam();
    // Transactions are counted from this call on, so 1 is the next write.
    bus->failTransaction(1, c.busCode);
    tStatusRecord status = makeStatusRecord();
    router->setRoute(1, 0, 2, 0, 0, &status);
    EXPECT_EQ(status.code, c.code);
    // A remapped failure carries the router's own file and line instead of those of the bus.
    if (c.code == -8) {
        EXPECT_STREQ(status.file, "source\\cSmBusTriggerRouter");
        EXPECT_EQ(status.line, 392u);
    }
    // An error stops the later writes; a warning does not.
    EXPECT_EQ(bus->writes().size(), c.code < 0 ? 1u : 3u);
    // A route is remembered unless an error stands in the record, so the warning 52011 still
    // leaves it in the list.
    EXPECT_EQ(router->rememberedRoutes().size(), c.remembered ? 1u : 0u);
}

// The remap goes by a list and not by a range: -52007 lies between the listed -52006 and -52008
// and still comes through unchanged.
const tRemapCase remapCases[] = {
    {"Minus52022", -52022, -8, false}, {"Minus52020", -52020, -8, false},
    {"Minus52018", -52018, -8, false}, {"Minus52010", -52010, -8, false},
    {"Minus52009", -52009, -8, false}, {"Minus52008", -52008, -8, false},
    {"Minus52006", -52006, -8, false}, {"Minus52007Unlisted", -52007, -52007, false},
    {"Minus1Unlisted", -1, -1, false}, {"WarningKept", 52011, 52011, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, RouterRemap, testing::ValuesIn(remapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RouterTest, FailedSecondWriteKeepsTheFirstAndSkipsTheThird)
{
    bus->failTransaction(2, -52009);
    EXPECT_EQ(set(2, 1, 3, 0), -8);
    EXPECT_EQ(bus->writes(), words(0x78, {0x000B, 0x000E}));
    EXPECT_TRUE(remembered().empty());
}

TEST_F(RouterTest, ReSetWithAnotherModeProgramsAndRemembersTheLatestMode)
{
    // The second call differs in its mode alone. It sends all three words again and replaces the
    // entry, since the mode is not part of the key.
    ASSERT_EQ(set(1, 2, 2, 0), 0);
    ASSERT_EQ(set(1, 2, 2, 1), 0);
    EXPECT_EQ(bus->writes(), words(0x68, {0x13, 0x16, 0x11, 0x13, 0x17, 0x11}));
    EXPECT_EQ(remembered(), (std::vector<tKey>{{1, 2, 2, 1}}));

    // A failed re-set leaves the entry as it was.
    bus->failTransaction(1, -52020);
    EXPECT_EQ(set(1, 2, 2, 0), -8);
    EXPECT_EQ(remembered(), (std::vector<tKey>{{1, 2, 2, 1}}));

    bus->clearWrites();
    tStatusRecord status = makeStatusRecord();
    router->restoreRoutes(&status);
    EXPECT_EQ(status.code, 0);
    // The restore sends 0x17 and not 0x16: the remembered mode 1 counts, not the 0 of the failed
    // call.
    EXPECT_EQ(bus->writes(), resetWrites() + words(0x68, {0x13, 0x17, 0x11}));
}

TEST_F(RouterTest, RestoreProgramsEveryRouteInKeyOrderAndBothDirectionsOfALine)
{
    // The routes are set out of order on purpose. They come back sorted by source segment, then
    // source line, then destination segment, whatever the order of the calls.
    ASSERT_EQ(set(3, 2, 2, 1), 0);
    ASSERT_EQ(set(2, 6, 1, 0), 0);
    ASSERT_EQ(set(1, 6, 2, 0), 0);
    ASSERT_EQ(set(2, 0, 3, 0), 0);
    EXPECT_EQ(remembered(),
              (std::vector<tKey>{{1, 6, 2, 0}, {2, 0, 3, 0}, {2, 6, 1, 0}, {3, 2, 2, 1}}));
    bus->clearWrites();

    tStatusRecord status = makeStatusRecord();
    router->restoreRoutes(&status);
    EXPECT_EQ(status.code, 0);
    // 2->1 comes after 1->2 and so decides line 6's direction.
    EXPECT_EQ(bus->writes(), resetWrites() + words(0x68, {0x33, 0x36, 0x31}) +
                                 words(0x78, {0x03, 0x06, 0x01}) + words(0x68, {0x32, 0x36, 0x31}) +
                                 words(0x78, {0x12, 0x17, 0x11}));
    // Restoring reads the remembered routes without using them up, so it can be repeated.
    EXPECT_EQ(remembered().size(), 4u);
}

TEST_F(RouterTest, RestoreWithAFailedResetWritesNoRouteAndKeepsTheRoutes)
{
    ASSERT_EQ(set(1, 0, 2, 0), 0);
    ASSERT_EQ(set(1, 1, 2, 0), 0);
    bus->clearWrites();
    // The first reset write fails, which stops the rest of the reset and all routes. Unlike in the
    // constructor the code is remapped to -8. Both routes stay remembered, so a later restore can
    // still program them.
    bus->failTransaction(1, -52010);
    tStatusRecord status = makeStatusRecord();
    router->restoreRoutes(&status);
    EXPECT_EQ(status.code, -8);
    EXPECT_EQ(bus->writes().size(), 1u);
    EXPECT_EQ(remembered().size(), 2u);
}

TEST_F(RouterTest, RestoreWithoutRoutesOnlyResets)
{
    tStatusRecord status = makeStatusRecord();
    router->restoreRoutes(&status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(bus->writes(), resetWrites());
}

TEST_F(RouterTest, ClearSendsTheDisableWordAndForgetsOnlyItsKey)
{
    EXPECT_EQ(clear(1, 0, 2), 0); // never set: still written, still fine
    EXPECT_EQ(bus->writes(), words(0x68, {0x0000}));

    ASSERT_EQ(set(1, 6, 2, 0), 0);
    ASSERT_EQ(set(2, 6, 1, 0), 0);
    bus->clearWrites();
    EXPECT_EQ(clear(1, 6, 2), 0);
    EXPECT_EQ(bus->writes(), words(0x68, {0x0030}));
    // The opposite direction on the same line is a key of its own and stays remembered.
    EXPECT_EQ(remembered(), (std::vector<tKey>{{2, 6, 1, 0}}));
    EXPECT_EQ(clear(3, 5, 2), 0);
    EXPECT_EQ(bus->writes().back(), (tBusWrite{0x5A, 0x78, 0x0028, 0}));
}

TEST_F(RouterTest, FailedClearIsRemappedAndForgetsAllTheSame)
{
    ASSERT_EQ(set(1, 0, 2, 0), 0);
    bus->failTransaction(1, -52020);
    EXPECT_EQ(clear(1, 0, 2), -8);
    // The route is forgotten although its disable word failed, so a later restore does not bring
    // it back.
    EXPECT_TRUE(remembered().empty());
}

TEST_F(RouterTest, ClearAllResetsAndForgetsEvenWhenAWriteFails)
{
    ASSERT_EQ(set(1, 0, 2, 0), 0);
    ASSERT_EQ(set(3, 7, 2, 0), 0);
    bus->clearWrites();
    tStatusRecord status = makeStatusRecord();
    router->clearAllRoutes(&status);
    EXPECT_EQ(status.code, 0);
    // Clearing everything sends the reset sequence and no disable word for each route.
    EXPECT_EQ(bus->writes(), resetWrites());
    EXPECT_TRUE(remembered().empty());

    // The first half emptied the list, so a route is set again to show that a failing reset
    // forgets it too.
    ASSERT_EQ(set(1, 0, 2, 0), 0);
    bus->clearWrites();
    bus->failTransaction(3, -52006);
    tStatusRecord failing = makeStatusRecord();
    router->clearAllRoutes(&failing);
    EXPECT_EQ(failing.code, -8);
    // The failed third write is recorded and nothing follows it.
    EXPECT_EQ(bus->writes().size(), 3u);
    EXPECT_TRUE(remembered().empty());
}

TEST_F(RouterTest, RecordHoldingAnErrorMakesEveryOperationDoNothing)
{
    ASSERT_EQ(set(1, 0, 2, 0), 0);
    bus->clearWrites();
    tStatusRecord status = makeStatusRecord();
    setStatus(&status, -5, "qv7730tr", "elsewhere", 9);
    // The four calls share one record and their arguments are valid, so the error already in it is
    // what stops them. Even clearAllRoutes, which forgets its routes when a write fails, leaves
    // them alone here.
    router->setRoute(1, 1, 2, 1, 0, &status);
    router->clearRoute(1, 0, 2, 0, &status);
    router->clearAllRoutes(&status);
    router->restoreRoutes(&status);
    EXPECT_EQ(status.code, -5);
    EXPECT_STREQ(status.file, "elsewhere");
    EXPECT_TRUE(bus->writes().empty());
    EXPECT_EQ(remembered(), (std::vector<tKey>{{1, 0, 2, 0}}));
}

namespace {
// The line that restoring writes for a route. It names no segment or line, so the tests can count
// these lines but not tell them apart.
const std::string restoreLine =
    "[  qv7730tr|      source\\cSmBusTriggerRouter|0301] Restoring Route: \n";
}

TEST_F(RouterTest, RestoreWritesOneTraceLineBeforeEachRouteEvenAfterAFailure)
{
    ASSERT_EQ(set(1, 0, 2, 0), 0);
    ASSERT_EQ(set(2, 3, 3, 1), 0);
    ASSERT_EQ(set(3, 7, 2, 0), 0);
    {
        cDebugOutputCapture capture;
        tStatusRecord status = makeStatusRecord();
        router->restoreRoutes(&status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(capture.text(), restoreLine + restoreLine + restoreLine);
    }
    bus->clearWrites();
    // The second reset write fails, so no route word reaches the bus. The loop over the routes
    // still runs to its end and writes its trace line each time: three lines in the output against
    // two writes on the bus.
    bus->failTransaction(2, -52018);
    {
        cDebugOutputCapture capture;
        tStatusRecord status = makeStatusRecord();
        router->restoreRoutes(&status);
        EXPECT_EQ(status.code, -8);
        EXPECT_EQ(capture.text(), restoreLine + restoreLine + restoreLine);
        EXPECT_EQ(bus->writes().size(), 2u);
    }
    {
        cDebugOutputCapture capture;
        tStatusRecord status = makeStatusRecord();
        // With the list emptied first, restoring resets the bridges but has no route to announce.
        router->clearAllRoutes(&status);
        router->restoreRoutes(&status);
        EXPECT_EQ(capture.text(), "");
    }
}
