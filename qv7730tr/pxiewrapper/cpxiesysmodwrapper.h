// cpxiesysmodwrapper.h - the system-module interface over a chassis's system-module library.
// For now a placeholder that binds nothing: initialize records -52005 and every operation
// refuses with -313071.
#pragma once

#include "pxiewrapper/iPxieSysModWrapper.h"

namespace nQV7730TriggerRouter_14_1 {

class cPxieSysModWrapper : public iPxieSysModWrapper {
public:
    cPxieSysModWrapper() = default;
    cPxieSysModWrapper(const cPxieSysModWrapper&) = delete;
    cPxieSysModWrapper& operator=(const cPxieSysModWrapper&) = delete;

    void initialize(const char* chassisName, tStatusRecord* status);

    void getManufacturer(const char** manufacturer, tStatusRecord* status) override;
    void getModel(const char** model, tStatusRecord* status) override;
    void getModuleId1(const char** moduleId1, tStatusRecord* status) override;
    void getModuleId2(const char** moduleId2, tStatusRecord* status) override;
    void readChassisEepromCharacter(std::string* text, tStatusRecord* status) override;
    void getTextInformation(int32_t attribute, std::string* text, tStatusRecord* status) override;
    void getNumericInformation(int32_t attribute, void* value, tStatusRecord* status) override;
    void readChassisEeprom(uint8_t* buffer, tStatusRecord* status) override;
    void acquireBus(tStatusRecord* status) override;
    void releaseBus(tStatusRecord* status) override;
    void quickCommandWrite(uint8_t address, tStatusRecord* status) override;
    void quickCommandRead(uint8_t address, tStatusRecord* status) override;
    void sendByte(uint8_t address, uint8_t data, int32_t pec, tStatusRecord* status) override;
    void receiveByte(uint8_t address, int32_t pec, uint8_t* data, tStatusRecord* status) override;
    void writeByte(uint8_t address, uint8_t command, uint8_t data, int32_t pec,
                   tStatusRecord* status) override;
    void readByte(uint8_t address, uint8_t command, int32_t pec, uint8_t* data,
                  tStatusRecord* status) override;
    void writeWord(uint8_t address, uint8_t command, uint16_t data, int32_t pec,
                   tStatusRecord* status) override;
    void readWord(uint8_t address, uint8_t command, int32_t pec, uint16_t* data,
                  tStatusRecord* status) override;
    void processCall(uint8_t address, uint8_t command, uint16_t data, int32_t pec,
                     uint16_t* result, tStatusRecord* status) override;
    void blockWrite(uint8_t address, uint8_t command, uint8_t count, const uint8_t* data,
                    int32_t pec, tStatusRecord* status) override;
    void blockReadText(uint8_t address, uint8_t command, int32_t pec, std::string* text,
                       tStatusRecord* status) override;
    void blockRead(uint8_t address, uint8_t command, int32_t pec, uint32_t* count, uint8_t* data,
                   tStatusRecord* status) override;

private:
    void refuse(tStatusRecord* status);
};

} // namespace nQV7730TriggerRouter_14_1
