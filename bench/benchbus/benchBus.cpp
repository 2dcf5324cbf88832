// benchBus.cpp - the benchmarks' system-module library: the four PXISA functions over a bus
// stand-in whose transactions busy-wait a set time, with counts per chassis. No lock: requests
// on different chassis never wait for each other here, so any waiting the benchmarks see is
// the routing library's.
#include "benchbus/benchBus.h"

#include "pxiewrapper/sysmodapi.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>

#define QV7730TR_BENCHBUS_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr char benchManufacturer[] = "BenchMaker";
constexpr char benchModel[] = "7730";
constexpr uint32_t modulesCounted = benchBusChassisCount;
constexpr uint32_t otherChassis = benchBusChassisCount - 1;
constexpr uint64_t hashMultiplier = 0x100000001B3ull; // FNV-1a's prime, used as a plain LCG step

// One cache line per chassis, so threads on different chassis share nothing.
struct alignas(64) tChassis {
    std::atomic<uint64_t> writeWords{0};
    std::atomic<uint64_t> overlaps{0};
    std::atomic<uint64_t> sequenceHash{0};
    std::atomic<uint32_t> inFlight{0};
};

tChassis chassisTable[benchBusChassisCount];
std::atomic<uint64_t> transactionNanoseconds{0};

// "c<N>" with N below 64 is chassis N; everything else shares the last one.
uint32_t chassisIndex(const char* moduleId1)
{
    if (moduleId1 == nullptr || moduleId1[0] != 'c' || moduleId1[1] == '\0')
        return otherChassis;
    uint32_t index = 0;
    for (const char* digit = moduleId1 + 1; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9')
            return otherChassis;
        index = index * 10 + static_cast<uint32_t>(*digit - '0');
        if (index >= benchBusChassisCount)
            return otherChassis;
    }
    return index;
}

void busyWait(uint64_t nanoseconds)
{
    if (nanoseconds == 0)
        return;
    // A spin, not a sleep: a sleep's wake-up latency would dwarf a 40 µs transaction.
    const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(nanoseconds);
    while (std::chrono::steady_clock::now() < end) {
    }
}

} // namespace

QV7730TR_BENCHBUS_API int32_t PXISA_SystemModule_SMBusOperation(
    const char* moduleId1, const char* moduleId2, int32_t operation, uint32_t address,
    uint32_t command, uint32_t pec, uint32_t writeCount, const uint8_t* writeData,
    uint32_t* readCount, uint8_t* readData)
{
    (void)moduleId2;
    (void)pec;
    (void)readCount;
    (void)readData; // the caller's read buffers are zeroed already: every read yields zeros
    if (operation == sysModAcquireBus || operation == sysModReleaseBus)
        return 0; // ownership is bookkeeping, not bus time
    tChassis& chassis = chassisTable[chassisIndex(moduleId1)];
    if (chassis.inFlight.fetch_add(1, std::memory_order_acq_rel) != 0)
        chassis.overlaps.fetch_add(1, std::memory_order_relaxed);
    if (operation == sysModWriteWord && writeCount == 2 && writeData != nullptr) {
        chassis.writeWords.fetch_add(1, std::memory_order_relaxed);
        const uint64_t word = uint64_t{address} << 24 | uint64_t{command} << 16 |
                              uint64_t{writeData[0]} << 8 | writeData[1];
        const uint64_t hash = chassis.sequenceHash.load(std::memory_order_relaxed);
        chassis.sequenceHash.store(hash * hashMultiplier + word + 1, std::memory_order_relaxed);
    }
    busyWait(transactionNanoseconds.load(std::memory_order_relaxed));
    chassis.inFlight.fetch_sub(1, std::memory_order_release);
    return 0;
}

QV7730TR_BENCHBUS_API int32_t PXISA_SystemModule_GetCount(const char* manufacturer,
                                                          const char* model, uint32_t* count)
{
    const bool ours =
        std::strcmp(manufacturer, benchManufacturer) == 0 && std::strcmp(model, benchModel) == 0;
    *count = ours ? modulesCounted : 0;
    return 0;
}

QV7730TR_BENCHBUS_API int32_t PXISA_SystemModule_GetInformation(const char* moduleId1,
                                                                const char* moduleId2,
                                                                int32_t attribute, void* value)
{
    (void)moduleId1;
    (void)moduleId2;
    (void)attribute;
    (void)value; // text attributes arrive zeroed: an empty text; numeric ones stay as given
    return 0;
}

QV7730TR_BENCHBUS_API int32_t PXISA_SystemModule_GetChassisEEPROM(const char* moduleId1,
                                                                  const char* moduleId2,
                                                                  uint8_t* buffer)
{
    (void)moduleId1;
    (void)moduleId2;
    std::memset(buffer, 0, 256);
    return 0;
}

QV7730TR_BENCHBUS_API void qv7730trBenchBus_setTransactionTime(uint64_t nanoseconds)
{
    transactionNanoseconds.store(nanoseconds, std::memory_order_relaxed);
}

QV7730TR_BENCHBUS_API uint64_t qv7730trBenchBus_writeWords(uint32_t chassis)
{
    return chassisTable[chassis % benchBusChassisCount].writeWords.load();
}

QV7730TR_BENCHBUS_API uint64_t qv7730trBenchBus_overlaps(uint32_t chassis)
{
    return chassisTable[chassis % benchBusChassisCount].overlaps.load();
}

QV7730TR_BENCHBUS_API uint64_t qv7730trBenchBus_sequenceHash(uint32_t chassis)
{
    return chassisTable[chassis % benchBusChassisCount].sequenceHash.load();
}

QV7730TR_BENCHBUS_API void qv7730trBenchBus_resetSequenceHash(uint32_t chassis)
{
    chassisTable[chassis % benchBusChassisCount].sequenceHash.store(0);
}

// The signatures cannot drift from the types the binding and the benchmarks call through.
namespace {
[[maybe_unused]] constexpr tSysModSmBusOperation checkSmBus = &PXISA_SystemModule_SMBusOperation;
[[maybe_unused]] constexpr tSysModGetCount checkGetCount = &PXISA_SystemModule_GetCount;
[[maybe_unused]] constexpr tSysModGetInformation checkInformation =
    &PXISA_SystemModule_GetInformation;
[[maybe_unused]] constexpr tSysModGetChassisEeprom checkEeprom =
    &PXISA_SystemModule_GetChassisEEPROM;
[[maybe_unused]] constexpr tBenchBusSetTransactionTime checkSetTime =
    &qv7730trBenchBus_setTransactionTime;
[[maybe_unused]] constexpr tBenchBusWriteWords checkWriteWords = &qv7730trBenchBus_writeWords;
[[maybe_unused]] constexpr tBenchBusOverlaps checkOverlaps = &qv7730trBenchBus_overlaps;
[[maybe_unused]] constexpr tBenchBusSequenceHash checkHash = &qv7730trBenchBus_sequenceHash;
[[maybe_unused]] constexpr tBenchBusResetSequenceHash checkResetHash =
    &qv7730trBenchBus_resetSequenceHash;
} // namespace
