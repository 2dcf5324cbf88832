// cpxiesysmodwrapper.h - the system-module interface over a chassis's system-module library:
// splits the chassis name, finds the library in the registry, loads and binds it, and carries
// out every transaction through it.
#pragma once

#include "platform/qvplatform.h"
#include "pxiewrapper/iPxieSysModWrapper.h"
#include "pxiewrapper/sysmodapi.h"

namespace nQV7730TriggerRouter_14_1 {

class cPxieSysModWrapper final : public iPxieSysModWrapper {
public:
    cPxieSysModWrapper() = default;
    /// Releases a held bus (with a record of its own), frees the fields, unloads the library.
    ~cPxieSysModWrapper();
    cPxieSysModWrapper(const cPxieSysModWrapper&) = delete;
    cPxieSysModWrapper& operator=(const cPxieSysModWrapper&) = delete;

    /// Binds the wrapper to the system module named by chassisName
    /// ("manufacturer##model##moduleId1##moduleId2"). Leaves -52005 for a malformed name (lines
    /// 77, 150, 140, 129; line 0 for a field longer than 255 bytes), -52000 when memory runs
    /// out (86, 103, 114, 262), the registry and conversion codes, -313072 for a "Library" value
    /// that is not a string, -52005 from the loader, the library's GetCount code (207) or
    /// -52006 when it counts no module (214). Memory exhaustion while taking out a field's
    /// text leaves as std::bad_alloc. Does nothing when status holds an error.
    void initialize(const char* chassisName, tStatusRecord* status);

    void getManufacturer(const char** text, tStatusRecord* status) override;
    void getModel(const char** text, tStatusRecord* status) override;
    void getModuleId1(const char** text, tStatusRecord* status) override;
    void getModuleId2(const char** text, tStatusRecord* status) override;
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
    void processCall(uint8_t address, uint8_t command, uint16_t data, int32_t pec, uint16_t* result,
                     tStatusRecord* status) override;
    void blockWrite(uint8_t address, uint8_t command, uint8_t count, const uint8_t* data,
                    int32_t pec, tStatusRecord* status) override;
    void blockReadText(uint8_t address, uint8_t command, int32_t pec, std::string* text,
                       tStatusRecord* status) override;
    void blockRead(uint8_t address, uint8_t command, int32_t pec, uint32_t* count, uint8_t* data,
                   tStatusRecord* status) override;

private:
    void loadSystemModuleLibrary(const char* manufacturerText, const char* modelText,
                                 tStatusRecord* status);
    /// The common steps of a transaction: take the bus, call the library, record its code.
    void transact(int32_t operation, uint8_t address, uint8_t command, int32_t pec,
                  uint32_t writeCount, const uint8_t* writeData, uint32_t* readCount,
                  uint8_t* readData, uint32_t line, tStatusRecord* status);
    /// A transaction whose read bytes land in scratch storage of its own; true when the record
    /// holds no error afterwards, so the caller copies its result out.
    bool transactWithScratch(int32_t operation, uint8_t address, uint8_t command, int32_t pec,
                             uint32_t writeCount, const uint8_t* writeData, uint8_t* scratch,
                             uint32_t line, tStatusRecord* status);
    /// Records -313071: the library function was never bound.
    void refuseUnbound(tStatusRecord* status);

    tModuleHandle library = nullptr;
    tSysModSmBusOperation smBusOperation = nullptr;
    tSysModGetCount getCount = nullptr;
    tSysModGetInformation getInformation = nullptr;
    tSysModGetChassisEeprom getChassisEeprom = nullptr;
    char* manufacturer = nullptr; // 256-byte buffers, NUL-terminated texts of at most 255 bytes
    char* model = nullptr;
    char* moduleId1 = nullptr;
    char* moduleId2 = nullptr;
    bool acquireEnabled = true;
    bool busHeld = false;
};

} // namespace nQV7730TriggerRouter_14_1
