// simFixture.h - the fixture of the simulation's tests: a state folder of its own per test,
// the four system-module functions bound from the built library, and short forms of the
// transactions the tests use. Chassis "sim"/"1" is the default chassis.
#pragma once

#include "qv7730sim.h"
#include "testos.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nQV7730SimTest {

class SimFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    int32_t smBus(int32_t operation, uint32_t address, uint32_t command,
                  const std::vector<uint8_t>& written = {}, uint8_t* readData = nullptr,
                  const char* moduleId1 = "sim", const char* moduleId2 = "1");
    int32_t writeWord(uint32_t command, uint16_t word, const char* moduleId1 = "sim",
                      const char* moduleId2 = "1");
    int32_t readWord(uint32_t command, uint16_t* word);
    int32_t acquireBus(const char* moduleId1 = "sim", const char* moduleId2 = "1");
    int32_t releaseBus(const char* moduleId1 = "sim", const char* moduleId2 = "1");

    tQV7730SimDeviceState deviceState(const char* moduleId1 = "sim", const char* moduleId2 = "1");
    std::string logText();

    /// Runs the helper program to its end; its exit code, -1 when it did not end in time.
    int runHelper(const std::vector<std::string>& arguments);

    std::string folder;
    tSysModFunctions sim;
};

} // namespace nQV7730SimTest
