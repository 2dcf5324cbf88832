// helper.cpp - qv7730sim_helper, the second process of the simulation's tests. It uses the
// state folder named by QV7730SIM_DIR, which it inherits:
//   hold ID1 ID2 READYFILE        acquire the bus, create READYFILE, wait to be killed
//   acquire ID1 ID2               acquire the bus and end without releasing it
//   write ID1 ID2 COMMAND WORD N  N Write Words to 0x5A; exits with the number that failed
//   alternate ID1 ID2 COMMAND WORD1 WORD2 READYFILE
//                                 Write Words to 0x5A, WORD1 and WORD2 in turn, READYFILE
//                                 created after the first, until killed
// Exit codes: 0 success, 2 bad use, 3 acquire refused with -52031, 4 any other failure.
#include "testos.h"

#include <cstdlib>
#include <string>

using namespace nQV7730SimTest;

namespace {

constexpr int exitBadUse = 2;
constexpr int exitBusy = 3;
constexpr int exitFailed = 4;
constexpr int holdSeconds = 120; // the test kills the helper long before
constexpr int32_t busBusy = -52031;
constexpr long alternateLimit = 10000000;

int32_t acquire(const tSysModFunctions& sim, const char* moduleId1, const char* moduleId2)
{
    uint32_t count = 0;
    uint8_t data[32] = {};
    return sim.smBusOperation(moduleId1, moduleId2, sysModAcquireBus, 0, 0, 0, 0, nullptr, &count,
                              data);
}

int acquireExit(int32_t code)
{
    if (code == 0)
        return 0;
    return code == busBusy ? exitBusy : exitFailed;
}

} // namespace

int main(int argc, char** argv)
{
    tSysModFunctions sim;
    if (argc < 4 || !loadSimulation(&sim))
        return exitBadUse;
    const std::string command = argv[1];
    if (command == "acquire")
        return acquireExit(acquire(sim, argv[2], argv[3]));
    if (command == "hold" && argc == 5) {
        const int code = acquireExit(acquire(sim, argv[2], argv[3]));
        if (code != 0 || !writeFile(argv[4], "ready"))
            return code != 0 ? code : exitFailed;
        sleepMilliseconds(holdSeconds * 1000);
        return 0;
    }
    if (command == "write" && argc == 7) {
        const uint32_t registerCommand = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0));
        const auto word = static_cast<uint16_t>(std::strtoul(argv[5], nullptr, 0));
        const long count = std::strtol(argv[6], nullptr, 10);
        const uint8_t bytes[2] = {static_cast<uint8_t>(word & 0xFF),
                                  static_cast<uint8_t>(word >> 8)};
        int failed = 0;
        for (long i = 0; i < count; ++i) {
            uint32_t readCount = 0;
            uint8_t data[32] = {};
            if (sim.smBusOperation(argv[2], argv[3], sysModWriteWord, 0x5A, registerCommand, 0, 2,
                                   bytes, &readCount, data) != 0)
                ++failed;
        }
        return failed > 100 ? 100 : failed;
    }
    if (command == "alternate" && argc == 8) {
        const uint32_t registerCommand = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0));
        const uint16_t words[2] = {static_cast<uint16_t>(std::strtoul(argv[5], nullptr, 0)),
                                   static_cast<uint16_t>(std::strtoul(argv[6], nullptr, 0))};
        // Bounded all the same: the test kills the helper long before.
        for (long i = 0; i < alternateLimit; ++i) {
            const uint8_t bytes[2] = {static_cast<uint8_t>(words[i & 1] & 0xFF),
                                      static_cast<uint8_t>(words[i & 1] >> 8)};
            uint32_t readCount = 0;
            uint8_t data[32] = {};
            if (sim.smBusOperation(argv[2], argv[3], sysModWriteWord, 0x5A, registerCommand, 0, 2,
                                   bytes, &readCount, data) != 0)
                return exitFailed;
            if (i == 0 && !writeFile(argv[7], "ready"))
                return exitFailed;
        }
        return 0;
    }
    return exitBadUse;
}
