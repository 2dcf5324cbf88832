// quietsysmod.cpp - the system-module library of the allocation sweep: every function succeeds,
// GetCount counts one module, and the bus calls land in a fixed table. Nothing here allocates,
// so the sweep's Nth allocation is always one of the component's.
#include "faults/quietSysMod.h"

#include "pxiewrapper/sysmodapi.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#define QV7730TR_QUIET_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t tableSize = 4096;

tQuietSysModCall table[tableSize];
std::atomic<uint32_t> calls{0};

} // namespace

QV7730TR_QUIET_API int32_t PXISA_SystemModule_SMBusOperation(
    const char*, const char*, int32_t operation, uint32_t address, uint32_t command, uint32_t,
    uint32_t writeCount, const uint8_t* writeData, uint32_t*, uint8_t*)
{
    const uint32_t index = calls.fetch_add(1);
    if (index >= tableSize)
        return 0;
    uint32_t word = 0;
    if (writeData != nullptr && writeCount >= 2)
        word = static_cast<uint32_t>(writeData[0] | writeData[1] << 8);
    table[index] = {operation, address, command, word};
    return 0;
}

QV7730TR_QUIET_API int32_t PXISA_SystemModule_GetCount(const char*, const char*, uint32_t* count)
{
    *count = 1;
    return 0;
}

QV7730TR_QUIET_API int32_t PXISA_SystemModule_GetInformation(const char*, const char*, int32_t,
                                                             void*)
{
    return 0;
}

QV7730TR_QUIET_API int32_t PXISA_SystemModule_GetChassisEEPROM(const char*, const char*,
                                                               uint8_t* buffer)
{
    std::memset(buffer, 0, 256);
    return 0;
}

QV7730TR_QUIET_API void quietSysMod_reset(void) { calls.store(0); }

QV7730TR_QUIET_API uint32_t quietSysMod_callCount(void) { return calls.load(); }

QV7730TR_QUIET_API int32_t quietSysMod_call(uint32_t index, tQuietSysModCall* call)
{
    if (index >= calls.load() || index >= tableSize)
        return -1;
    *call = table[index];
    return 0;
}
