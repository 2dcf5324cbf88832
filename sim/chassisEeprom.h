// chassisEeprom.h - the chassis EEPROM at 0xA4: a 256-byte image made from the chassis's
// configuration (layout in sim/README.md).
#pragma once

#include "simState.h"

#include <cstdint>
#include <string>

namespace nQV7730Sim {

constexpr uint8_t eepromDeviceAddress = 0xA4;
constexpr size_t eepromSize = 256;

/// "SIM-" moduleId1 "-" moduleId2, cut to 31 bytes: the EEPROM field and attribute 202.
std::string serialNumber(const tChassisConfig& chassis);

void buildEepromImage(const tChassisConfig& chassis, uint8_t (&image)[eepromSize]);

} // namespace nQV7730Sim
