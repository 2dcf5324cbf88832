// bridgeTest.cpp - the trigger-bridge device: route words decoded into its state, the reset
// sequence, unknown words refused and flagged, read-back, and transactions it does not offer.
#include "simFixture.h"

using namespace nQV7730SimTest;

namespace {

// One word sent to one register. A case holds several, because a route is built up one property at
// a time and a later word can undo an earlier one on the same line.
struct tWrite {
    uint32_t command;
    uint16_t word;
};

struct tRouteWordCase {
    const char* name;
    std::vector<tWrite> writes;
    int bridge; // 0: segments 1-2, 1: segments 2-3
    uint8_t enabled;
    uint8_t sourceHigher;
    uint8_t modeOne;
    uint16_t routeReadBack;
    uint16_t controlReadBack;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would be shown as raw bytes.
void PrintTo(const tRouteWordCase& c, std::ostream* out) { *out << c.name; }

const tRouteWordCase routeWordCases[] = {
    {"EnableLine5", {{0x68, 0x0029}}, 0, 0x20, 0x00, 0x00, 0x0020, 0x0000},
    {"SourceHigherLine2", {{0x78, 0x0012}}, 1, 0x00, 0x04, 0x00, 0x0400, 0x0000},
    {"Route12Line0Mode0",
     {{0x68, 0x0003}, {0x68, 0x0006}, {0x68, 0x0001}},
     0,
     0x01,
     0x00,
     0x00,
     0x0001,
     0x0000},
    {"Route32Line2Mode1",
     {{0x78, 0x0012}, {0x78, 0x0017}, {0x78, 0x0011}},
     1,
     0x04,
     0x04,
     0x04,
     0x0404,
     0x0004},
    {"Route23Line7Mode0",
     {{0x78, 0x003B}, {0x78, 0x003E}, {0x78, 0x0039}},
     1,
     0x80,
     0x00,
     0x00,
     0x0080,
     0x0000},
    {"DisableAfterEnable", {{0x68, 0x0029}, {0x68, 0x0028}}, 0, 0x00, 0x00, 0x00, 0x0000, 0x0000},
    {"ModeOneThenModeZero", {{0x68, 0x0007}, {0x68, 0x0006}}, 0, 0x00, 0x00, 0x00, 0x0000, 0x0000},
    {"SourceHigherThenLower",
     {{0x68, 0x000A}, {0x68, 0x000B}},
     0,
     0x00,
     0x00,
     0x00,
     0x0000,
     0x0000},
    {"ModeOneOnLine6", {{0x68, 0x0037}}, 0, 0x00, 0x00, 0x40, 0x0000, 0x0040},
    {"TwoLinesOneBridge",
     {{0x78, 0x0001}, {0x78, 0x0039}, {0x78, 0x003A}},
     1,
     0x81,
     0x80,
     0x00,
     0x8081,
     0x0000},
};

class SimRouteWords : public SimFixture, public testing::WithParamInterface<tRouteWordCase> {};

TEST_P(SimRouteWords, DecodeIntoTheDeviceStateAndReadBack)
{
    const tRouteWordCase& c = GetParam();
    // A refused word ends the test here, since the masks compared below need each write to have
    // landed.
    for (const tWrite& write : c.writes)
        ASSERT_EQ(writeWord(write.command, write.word), 0);

    const tQV7730SimDeviceState state = deviceState();
    const tQV7730SimBridgeState& bridge = state.bridge[c.bridge];
    // The index 1 - c.bridge picks the bridge the case did not write. Its masks must still be
    // zero, which catches a word decoded for the wrong register.
    const tQV7730SimBridgeState& other = state.bridge[1 - c.bridge];
    EXPECT_EQ(bridge.enabled, c.enabled);
    EXPECT_EQ(bridge.sourceHigher, c.sourceHigher);
    EXPECT_EQ(bridge.modeOne, c.modeOne);
    EXPECT_EQ(other.enabled | other.sourceHigher | other.modeOne, 0) << "the other bridge moved";

    // No case expects 0xFFFF, so a read that reports success but stores nothing fails the
    // comparison.
    uint16_t word = 0xFFFF;
    EXPECT_EQ(readWord(c.bridge == 0 ? 0x68 : 0x78, &word), 0);
    EXPECT_EQ(word, c.routeReadBack);
    EXPECT_EQ(readWord(c.bridge == 0 ? 0x66 : 0x76, &word), 0);
    EXPECT_EQ(word, c.controlReadBack);
}

INSTANTIATE_TEST_SUITE_P(Words, SimRouteWords, testing::ValuesIn(routeWordCases),
                         [](const testing::TestParamInfo<tRouteWordCase>& info) {
                             // GoogleTest appends this to the test name, so case names must be
                             // unique and hold only letters, digits and underscores.
                             return info.param.name;
                         });

class SimBridge : public SimFixture {
protected:
    // Line 1 from 1 to 2 in mode 1 and line 4 from 3 to 2.
    void setTwoRoutes()
    {
        for (const uint16_t word : {0x000B, 0x000F, 0x0009})
            ASSERT_EQ(writeWord(0x68, word), 0);
        for (const uint16_t word : {0x0022, 0x0026, 0x0021})
            ASSERT_EQ(writeWord(0x78, word), 0);
    }
};

// A reset takes two writes to a control register: 0x0400 arms it, then 0x0004 clears the bridge
// and the arming with it. Both bridges are armed before the first reset, so the test can show that
// resetting one leaves the routes and the arming of the other alone.
TEST_F(SimBridge, ResetSequenceDisablesEachBridgeThroughItsOwnControlRegister)
{
    setTwoRoutes();
    ASSERT_EQ(writeWord(0x66, 0x0400), 0);
    ASSERT_EQ(writeWord(0x76, 0x0400), 0);
    uint16_t word = 0;
    ASSERT_EQ(readWord(0x66, &word), 0);
    EXPECT_EQ(word, 0x0402) << "armed, mode 1 on line 1";
    EXPECT_EQ(deviceState().bridge[0].enabled, 0x02) << "arming alone changes no line";

    ASSERT_EQ(writeWord(0x66, 0x0004), 0);
    tQV7730SimDeviceState state = deviceState();
    EXPECT_EQ(state.bridge[0].enabled, 0x00);
    EXPECT_EQ(state.bridge[0].modeOne, 0x00);
    EXPECT_EQ(state.bridge[0].resetArmed, 0);
    EXPECT_EQ(state.bridge[1].enabled, 0x10) << "0x66 belongs to the bridge of segments 1-2";
    EXPECT_EQ(state.bridge[1].resetArmed, 1);

    ASSERT_EQ(writeWord(0x76, 0x0004), 0);
    state = deviceState();
    EXPECT_EQ(state.bridge[1].enabled, 0x00);
    EXPECT_EQ(state.bridge[1].sourceHigher, 0x00);
    EXPECT_EQ(state.bridge[1].resetArmed, 0);
    ASSERT_EQ(readWord(0x78, &word), 0);
    EXPECT_EQ(word, 0x0000);
}

struct tUnknownWordCase {
    const char* name;
    uint32_t command;
    uint16_t word;
};

void PrintTo(const tUnknownWordCase& c, std::ostream* out) { *out << c.name; }

const tUnknownWordCase unknownWordCases[] = {
    {"Bit6Set", 0x68, 0x0041},          {"Bit15Set", 0x78, 0x8001},
    {"SubCommand4", 0x68, 0x000C},      {"SubCommand5", 0x78, 0x003D},
    {"OtherControlWord", 0x66, 0x0001}, {"ResetWithoutArming", 0x76, 0x0004},
};

// Derives from SimBridge for setTwoRoutes: the refused word meets bridges that already have bits
// set, so a bit wrongly cleared shows up as well as one wrongly set.
class SimUnknownWords : public SimBridge, public testing::WithParamInterface<tUnknownWordCase> {};

TEST_P(SimUnknownWords, AreRefusedLoggedAndFlaggedWithoutEffect)
{
    const tUnknownWordCase& c = GetParam();
    setTwoRoutes();
    const tQV7730SimDeviceState before = deviceState();
    // Emptied after the routes are written, so the entries searched below can only come from the
    // refused write.
    ASSERT_EQ(QV7730Sim_ClearLog(), 0);

    EXPECT_EQ(writeWord(c.command, c.word), -52022);

    const tQV7730SimDeviceState after = deviceState();
    for (int bridge = 0; bridge < 2; ++bridge) {
        EXPECT_EQ(after.bridge[bridge].enabled, before.bridge[bridge].enabled);
        EXPECT_EQ(after.bridge[bridge].sourceHigher, before.bridge[bridge].sourceHigher);
        EXPECT_EQ(after.bridge[bridge].modeOne, before.bridge[bridge].modeOne);
        EXPECT_EQ(after.bridge[bridge].resetArmed, before.bridge[bridge].resetArmed);
    }
    const std::string log = logText();
    EXPECT_NE(log.find(" WriteWord addr 0x5A "), std::string::npos) << log;
    // The tag matters because refusals tagged [unsupported] return the same code, -52022.
    EXPECT_NE(log.find("-> -52022 [unknown-word]\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Words, SimUnknownWords, testing::ValuesIn(unknownWordCases),
                         [](const testing::TestParamInfo<tUnknownWordCase>& info) {
                             return info.param.name;
                         });

TEST_F(SimBridge, ReadWordWritesTwoBytesAndNothingBeyond)
{
    ASSERT_EQ(writeWord(0x78, 0x0039), 0);
    ASSERT_EQ(writeWord(0x78, 0x003A), 0);
    uint8_t data[32];
    // The filler differs from both masks, so bytes 2 and 31 reveal a read that stores more than
    // its word.
    std::fill(std::begin(data), std::end(data), 0xEE);
    ASSERT_EQ(smBus(sysModReadWord, 0x5A, 0x78, {}, data), 0);
    EXPECT_EQ(data[0], 0x80) << "low byte first: the enable mask";
    EXPECT_EQ(data[1], 0x80) << "then the source-higher mask";
    EXPECT_EQ(data[2], 0xEE);
    EXPECT_EQ(data[31], 0xEE);
}

struct tTransactionCase {
    const char* name;
    int32_t operation;
    uint32_t address;
    uint32_t command;
    std::vector<uint8_t> written;
    int32_t code;
    const char* logged; // the end of its log line
};

void PrintTo(const tTransactionCase& c, std::ostream* out) { *out << c.name; }

// The code tells what refused the call: -52018 means nothing answers at the address, -52022 that
// the device does not offer the transaction or register, -52005 that the arguments are malformed.
// 0x15A and 0x168 would turn into the valid 0x5A and 0x68 if cut to one byte. The 33-byte block
// write gets -52005 although the bridge offers no block write, so its length is judged before the
// device is.
const tTransactionCase transactionCases[] = {
    {"QuickCommandToBridge", 0, 0x5B, 0, {}, 0, "QuickCommand addr 0x5B -> 0\n"},
    {"QuickCommandToEeprom", 0, 0xA4, 0, {}, 0, "QuickCommand addr 0xA4 -> 0\n"},
    {"QuickCommandToNothing", 0, 0x30, 0, {}, -52018, "-> -52018 [no-device]\n"},
    {"WriteWordToNothing", 5, 0x50, 0x68, {0x01, 0x00}, -52018, "-> -52018 [no-device]\n"},
    {"BridgeOtherRegister", 5, 0x5A, 0x67, {0x01, 0x00}, -52022, "-> -52022 [unsupported]\n"},
    {"BridgeReadByte", 4, 0x5A, 0x68, {}, -52022, "-> -52022 [unsupported]\n"},
    {"BridgeProcessCall", 7, 0x5A, 0x68, {0x01, 0x00}, -52022, "-> -52022 [unsupported]\n"},
    {"BridgeBlockWrite", 8, 0x5A, 0x68, {0x01}, -52022, "-> -52022 [unsupported]\n"},
    {"EepromWriteByte", 3, 0xA4, 0x10, {0x55}, -52022, "-> -52022 [unsupported]\n"},
    {"EepromBlockRead", 9, 0xA4, 0x00, {}, -52022, "-> -52022 [unsupported]\n"},
    {"OperationTwelve", 12, 0x5A, 0x68, {}, -52005, "Operation12 -> -52005 [invalid]\n"},
    {"AddressAbove255", 5, 0x15A, 0x68, {0x01, 0x00}, -52005, "-> -52005 [invalid]\n"},
    {"CommandAbove255", 6, 0x5A, 0x168, {}, -52005, "-> -52005 [invalid]\n"},
    {"WriteWordOneByte", 5, 0x5A, 0x68, {0x01}, -52005, "-> -52005 [invalid]\n"},
    {"BlockWrite33Bytes", 8, 0x5A, 0x68, std::vector<uint8_t>(33, 1), -52005,
     "-> -52005 [invalid]\n"},
};

class SimTransactions : public SimFixture, public testing::WithParamInterface<tTransactionCase> {};

TEST_P(SimTransactions, FailLikeABusWithoutThatDeviceOrProtocol)
{
    const tTransactionCase& c = GetParam();
    EXPECT_EQ(smBus(c.operation, c.address, c.command, c.written), c.code);
    const std::string log = logText();
    const std::string end = c.logged;
    // With a shorter log the subtraction below would wrap around and substr would throw instead of
    // reporting a failure.
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
}

INSTANTIATE_TEST_SUITE_P(Transactions, SimTransactions, testing::ValuesIn(transactionCases),
                         [](const testing::TestParamInfo<tTransactionCase>& info) {
                             return info.param.name;
                         });

TEST_F(SimBridge, UnknownChassisAndNullArgumentsAreRefused)
{
    EXPECT_EQ(writeWord(0x68, 0x0001, "sim", "2"), -52006);
    uint32_t count = 0;
    EXPECT_EQ(sim.smBusOperation(nullptr, "1", sysModWriteWord, 0x5A, 0x68, 0, 2,
                                 reinterpret_cast<const uint8_t*>("\x01\x00"), &count, nullptr),
              -52005);
    EXPECT_EQ(
        sim.smBusOperation("sim", "1", sysModReadWord, 0x5A, 0x68, 0, 0, nullptr, &count, nullptr),
        -52005)
        << "a read without a buffer";
    EXPECT_EQ(sim.smBusOperation("sim", "1", sysModWriteWord, 0x5A, 0x68, 2, 2,
                                 reinterpret_cast<const uint8_t*>("\x01\x00"), &count, nullptr),
              -52005)
        << "pec 2";
    // Confirms that none of the refused writes above reached bridge 0.
    EXPECT_EQ(deviceState().bridge[0].enabled, 0);
}

} // namespace
