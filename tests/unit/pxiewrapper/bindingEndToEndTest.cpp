// bindingEndToEndTest.cpp - the eight exports over the production binding: the scripted fake
// library registered for a chassis, and the bus calls that reach it from opening to Finalize.
#include "qv7730tr.h"

#include "support/busWords.h"
#include "support/fakeSysModLibrary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace nQV7730TriggerRouter_14_1;

namespace {

// One Write Word as the library saw it: command and data word.
struct tWordWrite {
    uint32_t command;
    uint16_t word;
    // EXPECT_EQ on two vectors compares element by element through this operator, so both the
    // order and the number of writes count.
    bool operator==(const tWordWrite& other) const
    {
        return command == other.command && word == other.word;
    }
};

// Lets a failed vector comparison print readable hex pairs, for example {0x68, 0x2b}. The stream
// goes back to decimal at the end so that later numbers in the same message are not shown in hex.
std::ostream& operator<<(std::ostream& out, const tWordWrite& write)
{
    return out << "{0x" << std::hex << write.command << ", 0x" << write.word << std::dec << "}";
}

// The reset of both bridges, from the reference model.
const std::vector<tWordWrite> resetWords = [] {
    std::vector<tWordWrite> words;
    // Only the command and data word are kept. The device address, identifiers and error-checking
    // flag are checked in writes() instead.
    for (const tBusWrite& write : resetWrites())
        words.push_back({write.command, write.data});
    return words;
}();

// Takes the first list by value, so passing resetWords appends to a copy and leaves the shared
// constant as it was for the next test.
std::vector<tWordWrite> joined(std::vector<tWordWrite> first, const std::vector<tWordWrite>& more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

class BindingEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.loaded());
        fake.reset();
        // A model name of its own keeps this test's registration apart from those of other tests.
        model = cRegistryTree::uniqueName(u"7730");
        tree.setLibraryValue(systemModuleKey(u"Maker", model), fake.path());
        name = "Maker##" + narrow(model) + "##id1##id2";
        ASSERT_EQ(ChassisRoute_Initialize(), 0);
    }

    // gtest runs this even when SetUp stopped at a failed assertion or the test body has already
    // finalized, so an extra Finalize must be harmless.
    void TearDown() override { ChassisRoute_Finalize(); }

    // The Write Word transactions since the last reset, each checked for the bridge device,
    // the module identifiers and no packet error checking.
    std::vector<tWordWrite> writes()
    {
        std::vector<tWordWrite> found;
        for (const tFakeSysModCall& call : fake.calls()) {
            // Operation 5 is Write Word. Skipping the rest drops the library count and the
            // ownership requests 10 and 11, which smBusOperations() shows instead.
            if (call.function != fakeSysModSmBusOperation || call.operation != 5)
                continue;
            EXPECT_STREQ(call.moduleId1, "id1");
            EXPECT_STREQ(call.moduleId2, "id2");
            EXPECT_EQ(call.address, 0x5Au);
            EXPECT_EQ(call.pec, 0u);
            EXPECT_EQ(call.writeCount, 2u);
            // The low byte comes first on the bus: bytes 0x2B, 0x00 give the word 0x002B.
            found.push_back(
                {call.command, static_cast<uint16_t>(call.writeData[0] | call.writeData[1] << 8)});
        }
        return found;
    }

    cFakeSysModLibrary fake;
    cRegistryTree tree;
    std::u16string model;
    std::string name;
};

TEST_F(BindingEndToEnd, SessionDrivesTheLibraryFromOpeningToFinalize)
{
    // 99 is a value that opening does not give out here, so the 0 below proves that the handle was
    // written.
    uint64_t handle = 99;
    ASSERT_EQ(ChassisRoute_OpenChassis(name.c_str(), &handle), 0);
    EXPECT_EQ(handle, 0u);
    const auto opening = fake.calls();
    ASSERT_GE(opening.size(), 2u);
    // The order matters: the library is asked for its module count first, then the bus is acquired
    // (operation 10), and only then do the four reset writes follow.
    EXPECT_EQ(opening[0].function, fakeSysModGetCount);
    EXPECT_STREQ(opening[0].manufacturer, "Maker");
    EXPECT_EQ(opening[0].model, narrow(model));
    EXPECT_EQ(opening[1].operation, 10);
    EXPECT_STREQ(opening[1].moduleId1, "id1");
    EXPECT_STREQ(opening[1].moduleId2, "id2");
    EXPECT_EQ(fake.smBusOperations(), (std::vector<int32_t>{10, 5, 5, 5, 5}));
    EXPECT_EQ(writes(), resetWords);

    // Empties the log, so the next check sees the route writes without those of opening.
    fake.reset();
    EXPECT_EQ(ChassisRoute_SetRoute(handle, 1, 5, 2, 5, 0), 0);
    EXPECT_EQ(ChassisRoute_SetRoute(handle, 3, 2, 2, 2, 1), 0);
    // Each route takes three writes, in the order the calls were made: the first route goes to
    // command 0x68, the second to 0x78.
    EXPECT_EQ(writes(), (std::vector<tWordWrite>{{0x68, 0x002B},
                                                 {0x68, 0x002E},
                                                 {0x68, 0x0029},
                                                 {0x78, 0x0012},
                                                 {0x78, 0x0017},
                                                 {0x78, 0x0011}}));

    fake.reset();
    EXPECT_EQ(ChassisRoute_ClearRoute(handle, 3, 2, 2, 2), 0);
    // Clearing takes a single write, and the other route on 0x68 is left alone.
    EXPECT_EQ(writes(), (std::vector<tWordWrite>{{0x78, 0x0010}}));

    // Resume: both bridges reset, then the route still remembered.
    fake.reset();
    EXPECT_EQ(ChassisRoute_NotifyPowerResumeEvent(handle), 0);
    // The cleared route on 0x78 does not come back; the remaining one is replayed with the same
    // three words in the same order as when it was set.
    EXPECT_EQ(writes(), joined(resetWords, {{0x68, 0x002B}, {0x68, 0x002E}, {0x68, 0x0029}}));

    fake.reset();
    EXPECT_EQ(ChassisRoute_ClearAllRoutes(handle), 0);
    EXPECT_EQ(ChassisRoute_NotifyPowerResumeEvent(handle), 0);
    EXPECT_EQ(writes(), joined(resetWords, resetWords)); // nothing left to restore

    // Closing keeps the router and its bus; Finalize gives the bus back once.
    fake.reset();
    ChassisRoute_CloseChassis(handle);
    EXPECT_EQ(fake.calls().size(), 0u);
    ChassisRoute_Finalize();
    EXPECT_EQ(fake.smBusOperations(), (std::vector<int32_t>{11}));
    ChassisRoute_Finalize();
    // Still the one release from the first Finalize: the second one finds no bus to give back.
    EXPECT_EQ(fake.calls().size(), 1u);
}

TEST_F(BindingEndToEnd, BusFailureDuringOpeningReachesTheHostUnchanged)
{
    // The arguments are the operation, the zero-based occurrence and the code to return, so index
    // 1 hits the second Write Word.
    fake.scriptSmBusResult(5, 1, -52020); // the second reset write
    uint64_t handle = 99;
    EXPECT_EQ(ChassisRoute_OpenChassis(name.c_str(), &handle), -52020);
    EXPECT_EQ(handle, 99u);
    // Opening stops at the failing write, so the remaining two reset writes are never sent, and
    // the handle keeps its 99.
    EXPECT_EQ(fake.smBusOperations(), (std::vector<int32_t>{10, 5, 5}));
}

TEST_F(BindingEndToEnd, GetCountWarningOpensASessionWithTheWarning)
{
    fake.scriptGetCount(52011, 2);
    uint64_t handle = 99;
    // A positive code is a warning: it is returned to the host, yet the session is opened, the
    // handle is set and the bridges are reset.
    EXPECT_EQ(ChassisRoute_OpenChassis(name.c_str(), &handle), 52011);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(writes(), resetWords);
    // The warning from opening must not stick to the session, so a later call reports plain
    // success.
    EXPECT_EQ(ChassisRoute_SetRoute(handle, 2, 0, 1, 0, 0), 0);
}

TEST_F(BindingEndToEnd, UnregisteredChassisFailsToOpen)
{
    uint64_t handle = 99;
    // The name is well formed with its four fields, so the failure comes from the missing
    // registration and not from splitting the name.
    const std::string unknown = "Maker##" + narrow(cRegistryTree::uniqueName(u"none")) + "##a##b";
    EXPECT_EQ(ChassisRoute_OpenChassis(unknown.c_str(), &handle), -52006);
    EXPECT_EQ(handle, 99u);
    EXPECT_EQ(fake.calls().size(), 0u);
}

} // namespace
