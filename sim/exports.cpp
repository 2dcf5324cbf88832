// exports.cpp - the exported functions: the four of a system-module library and the control
// interface. Each runs one operation; memory exhaustion returns -52000, nothing else escapes.
#include "qv7730sim.h"

#include "operations.h"
#include "pxiewrapper/sysmodapi.h"

#include <new>
#include <type_traits>

using namespace nQV7730Sim;

extern "C" {
// Forms the C boundary of the simulation library. Each exported function packs its arguments into
// a lambda, and guarded runs that lambda, which calls the operation of operations.h and hands its
// int32_t code back unchanged. No argument is checked or converted on the way, so null pointers,
// wildcards and ranges are left to the operations. The PXISA functions are declared here because
// qv7730sim.h declares only the QV7730Sim_ ones. The static_asserts then compare these
// declarations with the function pointer types of sysmodapi.h, so a mismatch stops the build
// instead of corrupting a call made through a pointer bound by name.
QV7730SIM_API int32_t PXISA_SystemModule_GetCount(const char* manufacturer, const char* model,
                                                  uint32_t* count);
QV7730SIM_API int32_t PXISA_SystemModule_GetInformation(const char* moduleId1,
                                                        const char* moduleId2, int32_t attribute,
                                                        void* value);
QV7730SIM_API int32_t PXISA_SystemModule_GetChassisEEPROM(const char* moduleId1,
                                                          const char* moduleId2, uint8_t* buffer);
QV7730SIM_API int32_t PXISA_SystemModule_SMBusOperation(const char* moduleId1,
                                                        const char* moduleId2, int32_t operation,
                                                        uint32_t address, uint32_t command,
                                                        uint32_t pec, uint32_t writeCount,
                                                        const uint8_t* writeData,
                                                        uint32_t* readCount, uint8_t* readData);
}

// The library binds these by name to the types of sysmodapi.h: the signatures must stay equal.
static_assert(std::is_same<decltype(&PXISA_SystemModule_GetCount), tSysModGetCount>::value,
              "GetCount signature");
static_assert(
    std::is_same<decltype(&PXISA_SystemModule_GetInformation), tSysModGetInformation>::value,
    "GetInformation signature");
static_assert(
    std::is_same<decltype(&PXISA_SystemModule_GetChassisEEPROM), tSysModGetChassisEeprom>::value,
    "GetChassisEEPROM signature");
static_assert(
    std::is_same<decltype(&PXISA_SystemModule_SMBusOperation), tSysModSmBusOperation>::value,
    "SMBusOperation signature");

namespace {

// Callers may be written in C and have no way to catch a C++ exception, so std::bad_alloc is
// turned into a code before it reaches them. No other exception type is translated: an operation
// has to report its remaining failures through its return value. The lambdas may capture by
// reference because the call finishes before the exported function returns.
template <typename tCall>
int32_t guarded(tCall call)
{
    // The call has to run inside the try block; evaluating it earlier, for instance as an argument
    // of guarded, would let std::bad_alloc pass the handler.
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return qv7730simErrorMemory;
    }
}

} // namespace

extern "C" {

// The definition carries no QV7730SIM_API: it takes its linkage and visibility from the
// declaration above, so the two must keep the same parameter list.
int32_t PXISA_SystemModule_GetCount(const char* manufacturer, const char* model, uint32_t* count)
{
    return guarded([&] { return getCount(manufacturer, model, count); });
}

int32_t PXISA_SystemModule_GetInformation(const char* moduleId1, const char* moduleId2,
                                          int32_t attribute, void* value)
{
    return guarded([&] { return getInformation(moduleId1, moduleId2, attribute, value); });
}

int32_t PXISA_SystemModule_GetChassisEEPROM(const char* moduleId1, const char* moduleId2,
                                            uint8_t* buffer)
{
    return guarded([&] { return getChassisEeprom(moduleId1, moduleId2, buffer); });
}

int32_t PXISA_SystemModule_SMBusOperation(const char* moduleId1, const char* moduleId2,
                                          int32_t operation, uint32_t address, uint32_t command,
                                          uint32_t pec, uint32_t writeCount,
                                          const uint8_t* writeData, uint32_t* readCount,
                                          uint8_t* readData)
{
    // Address, command, pec and writeCount are neighbours of one type, uint32_t, so swapping two
    // of them here would still compile and pass the signature check.
    return guarded([&] {
        return smBusOperation(moduleId1, moduleId2, operation, address, command, pec, writeCount,
                              writeData, readCount, readData);
    });
}

int32_t QV7730Sim_ConfigureChassis(const tQV7730SimChassis* chassis, uint32_t count)
{
    return guarded([&] { return configureChassis(chassis, count); });
}

int32_t QV7730Sim_ResetChassis(const char* moduleId1, const char* moduleId2)
{
    return guarded([&] { return resetChassis(moduleId1, moduleId2); });
}

// The struct pointer is forwarded without being read, so a null fault reaches armFault as it is.
int32_t QV7730Sim_ArmFault(const tQV7730SimFault* fault)
{
    return guarded([&] { return armFault(fault); });
}

int32_t QV7730Sim_PowerLoss(const char* moduleId1, const char* moduleId2)
{
    return guarded([&] { return powerLoss(moduleId1, moduleId2); });
}

int32_t QV7730Sim_GetDeviceState(const char* moduleId1, const char* moduleId2,
                                 tQV7730SimDeviceState* state)
{
    return guarded([&] { return getDeviceState(moduleId1, moduleId2, state); });
}

// Here count is a number of view entries, not bytes: the interface asks for at least
// qv7730simViewEntries, 24.
int32_t QV7730Sim_GetView(const char* moduleId1, const char* moduleId2, tQV7730SimLineView* view,
                          uint32_t count)
{
    return guarded([&] { return getView(moduleId1, moduleId2, view, count); });
}

int32_t QV7730Sim_FormatView(const char* moduleId1, const char* moduleId2, char* buffer,
                             uint32_t size, uint32_t* needed)
{
    return guarded([&] { return formatView(moduleId1, moduleId2, buffer, size, needed); });
}

// A caller can size its buffer from *needed, but a transaction logged between the two calls can
// make the text longer, so the second call may again return -52019.
int32_t QV7730Sim_ReadLog(char* buffer, uint32_t size, uint32_t* needed)
{
    return guarded([&] { return readLog(buffer, size, needed); });
}

// Nothing is captured because there is nothing to pass on. The void list matters to C callers,
// where empty parentheses in a declaration need not mean that no arguments are taken.
int32_t QV7730Sim_ClearLog(void)
{
    return guarded([] { return clearLog(); });
}

int32_t QV7730Sim_GetStateFolder(char* buffer, uint32_t size, uint32_t* needed)
{
    return guarded([&] { return getStateFolder(buffer, size, needed); });
}

} // extern "C"
