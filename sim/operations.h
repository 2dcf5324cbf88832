// operations.h - what the exported functions do: the four system-module functions
// (sysModule.cpp) and the control interface (control.cpp). Codes as in qv7730sim.h.
#pragma once

#include "qv7730sim.h"

#include <cstdint>

namespace nQV7730Sim {

// Declares the operations behind the exported functions, one for each, with the same parameters
// and an int32_t code as result. They have C++ linkage inside the namespace, so their names stay
// apart from the exported C names. An operation may let std::bad_alloc out, since the wrapper in
// exports.cpp turns it into -52000; any other failure has to come back as a code.
int32_t smBusOperation(const char* moduleId1, const char* moduleId2, int32_t operation,
                       uint32_t address, uint32_t command, uint32_t pec, uint32_t writeCount,
                       const uint8_t* writeData, uint32_t* readCount, uint8_t* readData);
int32_t getCount(const char* manufacturer, const char* model, uint32_t* count);
int32_t getInformation(const char* moduleId1, const char* moduleId2, int32_t attribute,
                       void* value);
int32_t getChassisEeprom(const char* moduleId1, const char* moduleId2, uint8_t* buffer);

// A change to this parameter list also has to be made in qv7730sim.h and in the forwarding lambda
// of exports.cpp.
int32_t configureChassis(const tQV7730SimChassis* chassis, uint32_t count);
int32_t resetChassis(const char* moduleId1, const char* moduleId2);
int32_t armFault(const tQV7730SimFault* fault);
int32_t powerLoss(const char* moduleId1, const char* moduleId2);
int32_t getDeviceState(const char* moduleId1, const char* moduleId2, tQV7730SimDeviceState* state);
int32_t getView(const char* moduleId1, const char* moduleId2, tQV7730SimLineView* view,
                uint32_t count);
int32_t formatView(const char* moduleId1, const char* moduleId2, char* buffer, uint32_t size,
                   uint32_t* needed);
int32_t readLog(char* buffer, uint32_t size, uint32_t* needed);
int32_t clearLog();
int32_t getStateFolder(char* buffer, uint32_t size, uint32_t* needed);

} // namespace nQV7730Sim
