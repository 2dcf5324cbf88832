// simFixture.cpp - the per-test state folder and the short forms of the transactions.
#include "simFixture.h"

namespace nQV7730SimTest {

namespace {

// Gives a test its own state folder and turns the simulation's calls into short forms. SetUp names
// the folder in QV7730SIM_DIR, which helper processes started later inherit, and then binds the
// library's functions. The word and bus forms pass through smBus, while deviceState and logText
// query the simulation directly and record a test failure if the query fails. TearDown undoes the
// setup in an order that keeps the folder reachable until the bus is released.
constexpr int helperTimeoutMilliseconds = 60000;

} // namespace

void SimFixture::SetUp()
{
    folder = makeTemporaryFolder();
    ASSERT_FALSE(folder.empty());
    setEnvironment("QV7730SIM_DIR", folder);
    ASSERT_TRUE(loadSimulation(&sim));
}

void SimFixture::TearDown()
{
    // Ownership is counted per process: give back whatever a test left held.
    for (int i = 0; i < 10 && releaseBus() == 0; ++i) {
    }
    // Comes after the releases, which still need the variable to find this test's folder, and
    // before the folder is deleted.
    setEnvironment("QV7730SIM_DIR", "");
    removeFolder(folder);
}

int32_t SimFixture::smBus(int32_t operation, uint32_t address, uint32_t command,
                          const std::vector<uint8_t>& written, uint8_t* readData,
                          const char* moduleId1, const char* moduleId2)
{
    uint32_t readCount = 0;
    // Takes the read data when the caller passes no buffer, so the call gets a valid 32-byte
    // target either way. An empty written vector is passed as null with a count of 0.
    uint8_t scratch[32] = {};
    return sim.smBusOperation(moduleId1, moduleId2, operation, address, command, 0,
                              static_cast<uint32_t>(written.size()),
                              written.empty() ? nullptr : written.data(), &readCount,
                              readData != nullptr ? readData : scratch);
}

int32_t SimFixture::writeWord(uint32_t command, uint16_t word, const char* moduleId1,
                              const char* moduleId2)
{
    // The low byte goes first: 0x0029 is sent as 0x29, 0x00. readWord joins the bytes in the same
    // order.
    return smBus(sysModWriteWord, 0x5A, command,
                 {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)}, nullptr,
                 moduleId1, moduleId2);
}

int32_t SimFixture::readWord(uint32_t command, uint16_t* word)
{
    uint8_t data[32] = {};
    const int32_t code = smBus(sysModReadWord, 0x5A, command, {}, data);
    *word = static_cast<uint16_t>(data[0] | data[1] << 8);
    return code;
}

int32_t SimFixture::acquireBus(const char* moduleId1, const char* moduleId2)
{
    return smBus(sysModAcquireBus, 0, 0, {}, nullptr, moduleId1, moduleId2);
}

int32_t SimFixture::releaseBus(const char* moduleId1, const char* moduleId2)
{
    return smBus(sysModReleaseBus, 0, 0, {}, nullptr, moduleId1, moduleId2);
}

tQV7730SimDeviceState SimFixture::deviceState(const char* moduleId1, const char* moduleId2)
{
    tQV7730SimDeviceState state = {};
    EXPECT_EQ(QV7730Sim_GetDeviceState(moduleId1, moduleId2, &state), 0);
    return state;
}

std::string SimFixture::logText()
{
    uint32_t needed = 0;
    // The first call has no buffer and is expected to be refused with -52019 while reporting the
    // size needed. That holds for an empty log too, because the size counts the terminating zero.
    EXPECT_EQ(QV7730Sim_ReadLog(nullptr, 0, &needed), -52019);
    std::string text(needed, '\0');
    EXPECT_EQ(QV7730Sim_ReadLog(&text[0], needed, &needed), 0);
    // Drops the terminating zero; the test for 0 keeps the unsigned subtraction from wrapping.
    text.resize(needed > 0 ? needed - 1 : 0);
    return text;
}

int SimFixture::runHelper(const std::vector<std::string>& arguments)
{
    tProcess helper;
    // -2 tells a helper that did not start from -1, one that ran out of time.
    if (!startProcess(helperPath(), arguments, &helper))
        return -2;
    const int code = waitProcess(&helper, helperTimeoutMilliseconds);
    // A late helper is killed and waited for, so it cannot go on writing to the state folder while
    // the test continues. The result stays -1.
    if (code == -1) {
        killProcess(&helper);
        waitProcess(&helper, helperTimeoutMilliseconds);
    }
    return code;
}

} // namespace nQV7730SimTest
