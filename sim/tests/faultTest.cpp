// faultTest.cpp - armed faults (the nth matching call, once; wildcards; warnings; armed by
// another process) and power loss, armed or at once.
#include "simFixture.h"

#include <algorithm>

using namespace nQV7730SimTest;

namespace {

// Builds a fault for any chassis: the two null identifiers match whichever one is called. For
// operation, address and command -1 matches everything. The final 0 means no power loss.
tQV7730SimFault fault(int32_t operation, int32_t address, int32_t command, uint32_t nth,
                      int32_t code)
{
    return {nullptr, nullptr, operation, address, command, nth, code, 0};
}

class SimFault : public SimFixture {};

TEST_F(SimFault, NthMatchingCallFailsOnceWithoutEffect)
{
    const tQV7730SimFault third = fault(5, 0x5A, 0x68, 3, -52020);
    ASSERT_EQ(QV7730Sim_ArmFault(&third), 0);
    EXPECT_EQ(writeWord(0x78, 0x0001), 0) << "other register: not counted";
    EXPECT_EQ(writeWord(0x68, 0x0001), 0);
    EXPECT_EQ(writeWord(0x68, 0x0009), 0);
    EXPECT_EQ(writeWord(0x68, 0x0011), -52020);
    EXPECT_EQ(writeWord(0x68, 0x0019), 0) << "fired once, then disarmed";
    EXPECT_EQ(deviceState().bridge[0].enabled, 0x0B) << "line 2 was never enabled";
    EXPECT_NE(logText().find(" data 0x0011 -> -52020 [fault]\n"), std::string::npos);
}

struct tMatchCase {
    const char* name;
    tQV7730SimFault fault;
    bool fires;
};

void PrintTo(const tMatchCase& c, std::ostream* out) { *out << c.name; }

// Each case is tried against one Read Word, operation 6, of register 0x68. The 0x5B case fires as
// well, so bit 0 of the address is left out of the match.
const tMatchCase matchCases[] = {
    {"AnyOperation", fault(-1, 0x5A, 0x68, 1, -52010), true},
    {"AnyAddressAndCommand", fault(6, -1, -1, 1, -52010), true},
    {"QuickCommandAddressBit", fault(6, 0x5B, 0x68, 1, -52010), true},
    {"OtherCommand", fault(6, 0x5A, 0x78, 1, -52010), false},
    {"OtherOperation", fault(5, 0x5A, 0x68, 1, -52010), false},
    {"OtherChassis", {"sim", "2", 6, -1, -1, 1, -52010, 0}, false},
    {"ThisChassis", {"sim", "1", 6, -1, -1, 1, -52010, 0}, true},
};

class SimFaultMatch : public SimFixture, public testing::WithParamInterface<tMatchCase> {};

TEST_P(SimFaultMatch, ReadWordOfRouteRegister)
{
    // Chassis "2" has to exist, because arming a fault for an unknown chassis is itself refused
    // with -52006.
    const tQV7730SimChassis chassis[] = {{"Quorvane", "7730", "sim", "1"},
                                         {"Quorvane", "7730", "sim", "2"}};
    ASSERT_EQ(QV7730Sim_ConfigureChassis(chassis, 2), 0);
    ASSERT_EQ(QV7730Sim_ArmFault(&GetParam().fault), 0);
    uint16_t word = 0;
    EXPECT_EQ(readWord(0x68, &word), GetParam().fires ? -52010 : 0);
}

INSTANTIATE_TEST_SUITE_P(Matching, SimFaultMatch, testing::ValuesIn(matchCases),
                         [](const testing::TestParamInfo<tMatchCase>& info) {
                             return info.param.name;
                         });

TEST_F(SimFault, OtherFunctionsAndBusOwnershipCanFail)
{
    // Outside the bus transactions, 100 stands for GetCount, 101 for GetInformation, 102 for
    // GetChassisEEPROM and 10 for acquiring the bus. For 101 the command field holds the
    // attribute. The four are armed together and wait independently of each other.
    const tQV7730SimFault faults[] = {fault(100, -1, -1, 1, -52006), fault(101, -1, 202, 1, -52003),
                                      fault(102, -1, -1, 1, -52010), fault(10, -1, -1, 1, -52009)};
    for (const tQV7730SimFault& armed : faults)
        ASSERT_EQ(QV7730Sim_ArmFault(&armed), 0);
    uint32_t count = 77;
    EXPECT_EQ(sim.getCount("Quorvane", "7730", &count), -52006);
    // A call that fails through a fault leaves its output alone, so the preset 77 remains.
    EXPECT_EQ(count, 77u);
    char text[256] = {};
    EXPECT_EQ(sim.getInformation("sim", "1", 201, text), 0) << "attribute 201 is not 202";
    EXPECT_EQ(sim.getInformation("sim", "1", 202, text), -52003);
    uint8_t image[256] = {};
    EXPECT_EQ(sim.getChassisEeprom("sim", "1", image), -52010);
    EXPECT_EQ(acquireBus(), -52009);
    EXPECT_EQ(deviceState().busOwnerProcess, 0u) << "a failed acquire takes nothing";
    EXPECT_EQ(acquireBus(), 0);
}

TEST_F(SimFault, WarningLetsTheCallTakeEffect)
{
    const tQV7730SimFault warning = fault(5, -1, -1, 1, 52011);
    ASSERT_EQ(QV7730Sim_ArmFault(&warning), 0);
    EXPECT_EQ(writeWord(0x68, 0x0029), 52011);
    EXPECT_EQ(deviceState().bridge[0].enabled, 0x20);
}

TEST_F(SimFault, ArmedByAnotherProcess)
{
    const tQV7730SimFault second = fault(5, 0x5A, 0x68, 2, -52009);
    ASSERT_EQ(QV7730Sim_ArmFault(&second), 0);
    // The helper writes the word three times and the second write meets the fault, so a fault
    // armed in this process also counts calls made in another.
    EXPECT_EQ(runHelper({"write", "sim", "1", "0x68", "0x0029", "3"}), 1) << "one of three failed";
    // The fault fired in the helper and is spent, so it has to be armed again. The write to 0x78
    // does not count; the second one to 0x68 does the failing.
    ASSERT_EQ(QV7730Sim_ArmFault(&second), 0);
    EXPECT_EQ(writeWord(0x78, 0x0001), 0);
    EXPECT_EQ(writeWord(0x68, 0x0001), 0);
    EXPECT_EQ(writeWord(0x68, 0x0001), -52009) << "the fault armed here reaches this process";
}

TEST_F(SimFault, ArmedPowerLossDropsTheBridgesBeforeTheCall)
{
    for (const uint16_t word : {0x0003, 0x0007, 0x0001})
        ASSERT_EQ(writeWord(0x68, word), 0);
    ASSERT_EQ(writeWord(0x78, 0x0039), 0);
    tQV7730SimFault loss = fault(5, 0x5A, 0x78, 1, 0);
    // Makes the code 0 valid: a fault with neither an error code nor a power loss is refused.
    loss.powerLoss = 1;
    ASSERT_EQ(QV7730Sim_ArmFault(&loss), 0);

    EXPECT_EQ(writeWord(0x78, 0x0031), 0) << "power comes back; the write lands";
    const tQV7730SimDeviceState state = deviceState();
    EXPECT_EQ(state.bridge[0].enabled, 0x00);
    EXPECT_EQ(state.bridge[0].modeOne, 0x00);
    EXPECT_EQ(state.bridge[1].enabled, 0x40);
    EXPECT_EQ(state.powerLosses, 1u);
    const std::string log = logText();
    const size_t lossLine = log.find(" PowerLoss -> 0 [power-loss]\n");
    const size_t writeLine = log.find(" data 0x0031 -> 0 (bridge 2-3 line 6 enable) [fault]\n");
    ASSERT_NE(lossLine, std::string::npos) << log;
    ASSERT_NE(writeLine, std::string::npos) << log;
    // The order in the log must match the order of events.
    EXPECT_LT(lossLine, writeLine);
}

TEST_F(SimFault, PowerLossKeepsEepromAndBusOwnership)
{
    uint8_t before[256] = {};
    ASSERT_EQ(sim.getChassisEeprom("sim", "1", before), 0);
    ASSERT_EQ(acquireBus(), 0);
    for (const uint16_t word : {0x0022, 0x0027, 0x0021})
        ASSERT_EQ(writeWord(0x78, word), 0);
    ASSERT_EQ(writeWord(0x66, 0x0400), 0);

    ASSERT_EQ(QV7730Sim_PowerLoss("sim", "1"), 0);

    const tQV7730SimDeviceState state = deviceState();
    for (const tQV7730SimBridgeState& bridge : state.bridge) {
        EXPECT_EQ(bridge.enabled | bridge.sourceHigher | bridge.modeOne | bridge.resetArmed, 0);
        EXPECT_EQ(bridge.routeRegister | bridge.controlRegister, 0);
    }
    // Ownership belongs to the process, not to the device's power, so the release at the end must
    // still succeed.
    EXPECT_EQ(state.busOwnerProcess, currentProcessId());
    uint8_t after[256] = {};
    ASSERT_EQ(sim.getChassisEeprom("sim", "1", after), 0);
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(after)));
    EXPECT_EQ(releaseBus(), 0);
}

TEST_F(SimFault, ResetDisarmsAndZeroesPowerLosses)
{
    const tQV7730SimFault failing = fault(5, -1, -1, 1, -52020);
    ASSERT_EQ(QV7730Sim_ArmFault(&failing), 0);
    ASSERT_EQ(QV7730Sim_PowerLoss(nullptr, nullptr), 0);
    ASSERT_EQ(QV7730Sim_ResetChassis(nullptr, nullptr), 0);
    // If the fault were still armed, this write would be the first match and return -52020.
    EXPECT_EQ(writeWord(0x68, 0x0001), 0);
    EXPECT_EQ(deviceState().powerLosses, 0u);
}

struct tBadFaultCase {
    const char* name;
    tQV7730SimFault fault;
    int32_t code;
};

void PrintTo(const tBadFaultCase& c, std::ostream* out) { *out << c.name; }

// Each entry spoils one field of an otherwise valid fault. -2 is refused because only -1 is the
// wildcard; the two identifiers must be given together or both left null. The unknown chassis has
// its own code, -52006.
const tBadFaultCase badFaultCases[] = {
    {"NthZero", fault(5, -1, -1, 0, -52020), -52005},
    {"UnknownOperation", fault(12, -1, -1, 1, -52020), -52005},
    {"LogOnlyOperation", fault(103, -1, -1, 1, -52020), -52005},
    {"AddressAbove255", fault(5, 256, -1, 1, -52020), -52005},
    {"NegativeCommand", fault(5, -1, -2, 1, -52020), -52005},
    {"CodeZeroWithoutPowerLoss", fault(5, -1, -1, 1, 0), -52005},
    {"OneIdentifierOnly", {"sim", nullptr, 5, -1, -1, 1, -52020, 0}, -52005},
    {"PowerLossTwo", {nullptr, nullptr, 5, -1, -1, 1, -52020, 2}, -52005},
    {"UnknownChassis", {"sim", "7", 5, -1, -1, 1, -52020, 0}, -52006},
};

class SimBadFault : public SimFixture, public testing::WithParamInterface<tBadFaultCase> {};

TEST_P(SimBadFault, IsRefusedAndNothingIsArmed)
{
    EXPECT_EQ(QV7730Sim_ArmFault(&GetParam().fault), GetParam().code);
    // This write would trip a fault that was wrongly kept, such as the one in PowerLossTwo, which
    // matches the first Write Word to any address.
    EXPECT_EQ(writeWord(0x68, 0x0001), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, SimBadFault, testing::ValuesIn(badFaultCases),
                         [](const testing::TestParamInfo<tBadFaultCase>& info) {
                             return info.param.name;
                         });

} // namespace
