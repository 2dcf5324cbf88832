// chassisEeprom.cpp - the EEPROM image: signature, identity texts, the trigger topology, the
// backplane revision at 0x69 and a checksum in the last byte; unused bytes read 0xFF, as an
// erased EEPROM does.
#include "chassisEeprom.h"

#include <cstring>

namespace nQV7730Sim {

namespace {

constexpr size_t signatureOffset = 0x00;    // "QV"
constexpr size_t versionOffset = 0x02;      // layout version
constexpr size_t manufacturerOffset = 0x04; // 16 bytes, NUL-padded
constexpr size_t modelOffset = 0x14;        // 16 bytes
constexpr size_t serialOffset = 0x24;       // 32 bytes
constexpr size_t identityTextSize = 16;
constexpr size_t serialTextSize = 32;
constexpr size_t segmentsOffset = 0x60;
constexpr size_t linesOffset = 0x61;
constexpr size_t bridgesOffset = 0x62;
constexpr size_t bridgeDeviceOffset = 0x63;
constexpr size_t revisionOffset = 0x69; // backplane revision, one ASCII letter
constexpr size_t checksumOffset = 0xFF; // all 256 bytes add up to 0 modulo 256
constexpr uint8_t layoutVersion = 1;
constexpr uint8_t backplaneRevision = 'C';
constexpr uint8_t bridgeDevice = 0x5A;
constexpr uint8_t erased = 0xFF;

void putText(uint8_t (&image)[eepromSize], size_t offset, size_t size, const std::string& text)
{
    std::memset(image + offset, 0, size);
    std::memcpy(image + offset, text.data(), text.size() < size ? text.size() : size - 1);
}

} // namespace

std::string serialNumber(const tChassisConfig& chassis)
{
    return ("SIM-" + chassis.moduleId1 + "-" + chassis.moduleId2).substr(0, serialTextSize - 1);
}

void buildEepromImage(const tChassisConfig& chassis, uint8_t (&image)[eepromSize])
{
    std::memset(image, erased, eepromSize);
    image[signatureOffset] = 'Q';
    image[signatureOffset + 1] = 'V';
    image[versionOffset] = layoutVersion;
    image[versionOffset + 1] = 0;
    putText(image, manufacturerOffset, identityTextSize, chassis.manufacturer);
    putText(image, modelOffset, identityTextSize, chassis.model);
    putText(image, serialOffset, serialTextSize, serialNumber(chassis));
    image[segmentsOffset] = segmentCount;
    image[linesOffset] = lineCount;
    image[bridgesOffset] = bridgeCount;
    image[bridgeDeviceOffset] = bridgeDevice;
    image[revisionOffset] = backplaneRevision;
    uint8_t sum = 0;
    for (size_t i = 0; i < checksumOffset; ++i)
        sum = static_cast<uint8_t>(sum + image[i]);
    image[checksumOffset] = static_cast<uint8_t>(0x100 - sum);
}

} // namespace nQV7730Sim
