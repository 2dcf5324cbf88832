// benchEnvironment.h - what every benchmark program sets up as a host would: a registry tree
// naming the bus stand-in, the stand-in's controls, the chassis names, and the 32 routes with
// the bridge words they turn into, for the direct-call baselines.
#pragma once

#include "benchbus/benchBus.h"
#include "pxiewrapper/sysmodapi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nQV7730TriggerRouter_14_1 {

/// A temporary folder that stands in for HKEY_LOCAL_MACHINE, named by QV7730TR_REGISTRY_ROOT,
/// whose key of manufacturer "BenchMaker" and model "7730" holds the stand-in's path as its
/// "Library" value. Removed again, and the variable unset, by the destructor.
class cBenchRegistry {
public:
    cBenchRegistry() = default;
    ~cBenchRegistry();
    cBenchRegistry(const cBenchRegistry&) = delete;
    cBenchRegistry& operator=(const cBenchRegistry&) = delete;
    /// False, with the reason in *error, when the tree cannot be written.
    bool create(const std::string& libraryPath, std::string* error);
    /// The file that holds the "Library" value; empty before create().
    const std::string& valueFilePath() const { return valueFile; }

private:
    std::vector<std::string> madeFolders; // parents first
    std::string valueFile;
};

/// The stand-in's functions, looked up in the instance the routing library loaded.
struct tBenchBus {
    tSysModSmBusOperation smBusOperation = nullptr;
    tBenchBusSetTransactionTime setTransactionTime = nullptr;
    tBenchBusWriteWords writeWords = nullptr;
    tBenchBusOverlaps overlaps = nullptr;
    tBenchBusSequenceHash sequenceHash = nullptr;
    tBenchBusResetSequenceHash resetSequenceHash = nullptr;
};

/// libqv7730tr_benchbus.so in the folder of the running program.
std::string benchBusPath();

/// Opens the stand-in at path (the routing library's instance when it loaded it already) and
/// binds every function. False, with the reason in *error, when one is missing.
bool loadBenchBus(const std::string& path, tBenchBus* bus, std::string* error);

/// "BenchMaker##7730##c<index>##bench": moduleId1 "c<index>" is chassis index of the stand-in.
std::string chassisName(uint32_t index);
std::string moduleId1(uint32_t index);
constexpr char benchModuleId2[] = "bench";

/// A route with the register and the words a set (mode 0) and a clear write for it.
struct tBenchRoute {
    int32_t sourceSegment;
    int32_t line;
    int32_t destinationSegment;
    uint8_t command;
    uint16_t setWords[3]; // direction, mode 0, enable
    uint16_t clearWord;
};

/// All 32 routes the bridges can carry, in the router's key order (source segment, line,
/// destination segment), which is also the order of a restore.
const std::vector<tBenchRoute>& allRoutes();

/// A bridge control write of the reset, in its order.
struct tControlWrite {
    uint8_t command;
    uint16_t word;
};
extern const tControlWrite resetWrites[4];

/// The trace line a restore writes before each route, byte for byte.
const std::string& restoreTraceLine();

/// One Write Word to the bridge device through the stand-in, with the arguments the binding
/// passes: command byte, data word low byte first, no packet error checking.
inline int32_t directWriteWord(const tBenchBus& bus, const char* id1, uint8_t command,
                               uint16_t word)
{
    static uint8_t scratch[32];
    uint32_t scratchCount = 0;
    const uint8_t bytes[2] = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
    return bus.smBusOperation(id1, benchModuleId2, sysModWriteWord, 0x5A, command, 0, 2, bytes,
                              &scratchCount, scratch);
}

/// Points standard error at /dev/null, where the restore's trace lines go while benchmarking.
/// False, with standard error left as it was, when that fails.
bool silenceStandardError();

} // namespace nQV7730TriggerRouter_14_1
