// iPxieSysModWrapper.h - the interface through which a router reaches its chassis's system
// module: the SMBus transactions one by one, bus ownership, the chassis EEPROM, identity and
// attributes. Every operation takes the status record last and does nothing when it holds an
// error; library codes are recorded unchanged; out-arguments change only on success.
#pragma once

#include "qvvorn/status.h"

#include <cstdint>
#include <string>

namespace nQV7730TriggerRouter_14_1 {

/// Device addresses are 8-bit: the 7-bit SMBus address in bits 7..1, read/write in bit 0.
/// Words travel low byte first. Implementations are held in a boost::shared_ptr made with
/// make_shared for the implementation class; never delete through this interface, which
/// declares no destructor.
class iPxieSysModWrapper {
public:
    /// Pointers to the object's own copies of the chassis name's fields, valid while it lives.
    virtual void getManufacturer(const char** manufacturer, tStatusRecord* status) = 0;
    virtual void getModel(const char** model, tStatusRecord* status) = 0;
    virtual void getModuleId1(const char** moduleId1, tStatusRecord* status) = 0;
    virtual void getModuleId2(const char** moduleId2, tStatusRecord* status) = 0;
    /// The EEPROM byte at offset 0x69 as a one-character string (also when it is 0).
    virtual void readChassisEepromCharacter(std::string* text, tStatusRecord* status) = 0;
    /// Text attributes 200 to 202; any other attribute records -52003.
    virtual void getTextInformation(int32_t attribute, std::string* text,
                                    tStatusRecord* status) = 0;
    /// Any attribute but 200 to 202 (those record -52003); the library writes *value.
    virtual void getNumericInformation(int32_t attribute, void* value, tStatusRecord* status) = 0;
    /// Fills all 256 bytes of buffer with the chassis EEPROM.
    virtual void readChassisEeprom(uint8_t* buffer, tStatusRecord* status) = 0;
    /// Best effort: a refusal is discarded and switches acquisition off for good.
    virtual void acquireBus(tStatusRecord* status) = 0;
    virtual void releaseBus(tStatusRecord* status) = 0;
    virtual void quickCommandWrite(uint8_t address, tStatusRecord* status) = 0;
    virtual void quickCommandRead(uint8_t address, tStatusRecord* status) = 0;
    virtual void sendByte(uint8_t address, uint8_t data, int32_t pec, tStatusRecord* status) = 0;
    virtual void receiveByte(uint8_t address, int32_t pec, uint8_t* data,
                             tStatusRecord* status) = 0;
    virtual void writeByte(uint8_t address, uint8_t command, uint8_t data, int32_t pec,
                           tStatusRecord* status) = 0;
    virtual void readByte(uint8_t address, uint8_t command, int32_t pec, uint8_t* data,
                          tStatusRecord* status) = 0;
    /// One Write Word transaction: command byte, then data low byte first. The router's
    /// operation; the first transaction of an object acquires the bus by itself.
    virtual void writeWord(uint8_t address, uint8_t command, uint16_t data, int32_t pec,
                           tStatusRecord* status) = 0;
    virtual void readWord(uint8_t address, uint8_t command, int32_t pec, uint16_t* data,
                          tStatusRecord* status) = 0;
    virtual void processCall(uint8_t address, uint8_t command, uint16_t data, int32_t pec,
                             uint16_t* result, tStatusRecord* status) = 0;
    /// Passes count and bytes unchanged, unchecked against the SMBus limit of 32.
    virtual void blockWrite(uint8_t address, uint8_t command, uint8_t count, const uint8_t* data,
                            int32_t pec, tStatusRecord* status) = 0;
    /// A block read as text, up to its first NUL, at most 32 bytes; -52000 when out of memory.
    virtual void blockReadText(uint8_t address, uint8_t command, int32_t pec, std::string* text,
                               tStatusRecord* status) = 0;
    /// The library writes the bytes into data and their number into *count.
    virtual void blockRead(uint8_t address, uint8_t command, int32_t pec, uint32_t* count,
                           uint8_t* data, tStatusRecord* status) = 0;

protected:
    iPxieSysModWrapper() = default;
    iPxieSysModWrapper(const iPxieSysModWrapper&) = default;
    iPxieSysModWrapper& operator=(const iPxieSysModWrapper&) = default;
};

} // namespace nQV7730TriggerRouter_14_1
