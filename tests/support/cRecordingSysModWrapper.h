// cRecordingSysModWrapper.h - a system-module wrapper that records every bus call and can be
// told to fail the Nth one, for router and export tests.
#pragma once

#include "pxiewrapper/iPxieSysModWrapper.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace nQV7730TriggerRouter_14_1 {

/// One Write Word transaction as it reached the bus.
struct tBusWrite {
    uint8_t address;
    uint8_t command;
    uint16_t data;
    int32_t pec;
    bool operator==(const tBusWrite& other) const
    {
        return address == other.address && command == other.command && data == other.data &&
               pec == other.pec;
    }
};

class cRecordingSysModWrapper : public iPxieSysModWrapper {
public:
    cRecordingSysModWrapper() = default;
    // Tests derive from the fake; whoever holds it deletes the exact type it made.
    virtual ~cRecordingSysModWrapper() = default;
    cRecordingSysModWrapper(const cRecordingSysModWrapper&) = delete;
    cRecordingSysModWrapper& operator=(const cRecordingSysModWrapper&) = delete;

    /// The writes that reached the bus, failed ones included, in order.
    std::vector<tBusWrite> writes() const;
    void clearWrites();
    /// Bus transactions counted so far (writes and other operations), from 1.
    int transactionCount() const;

    /// Makes transaction number n (counted from the next one, 1 = the next) return code;
    /// once, or for every transaction from then on.
    void failTransaction(int n, int32_t code, bool fromThenOn = false);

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
    void processCall(uint8_t address, uint8_t command, uint16_t data, int32_t pec, uint16_t* result,
                     tStatusRecord* status) override;
    void blockWrite(uint8_t address, uint8_t command, uint8_t count, const uint8_t* data,
                    int32_t pec, tStatusRecord* status) override;
    void blockReadText(uint8_t address, uint8_t command, int32_t pec, std::string* text,
                       tStatusRecord* status) override;
    void blockRead(uint8_t address, uint8_t command, int32_t pec, uint32_t* count, uint8_t* data,
                   tStatusRecord* status) override;

private:
    // Counts one transaction and records the code it is told to return.
    void transact(tStatusRecord* status);
    void countTransaction(tStatusRecord* status);

    mutable std::mutex mutex; // the fake may be shared by threads of one chassis
    std::vector<tBusWrite> log;
    int transactions = 0;
    int failAt = 0;
    int32_t failCode = 0;
    bool failOn = false;
};

/// Installs a wrapper factory that makes a cRecordingSysModWrapper per chassis name and keeps
/// it reachable by name; restores the production factory when it goes.
class cRecordingWrapperFactory {
public:
    cRecordingWrapperFactory();
    ~cRecordingWrapperFactory();
    cRecordingWrapperFactory(const cRecordingWrapperFactory&) = delete;
    cRecordingWrapperFactory& operator=(const cRecordingWrapperFactory&) = delete;

    /// The wrapper made for chassisName, or null.
    boost::shared_ptr<cRecordingSysModWrapper> wrapperFor(const std::string& chassisName);
    /// The number of wrappers made for chassisName.
    int madeFor(const std::string& chassisName);
    /// The next wrapper made for chassisName records code from its initialisation (line 77
    /// of the binding's file), as a binding that cannot reach its library does.
    void failNextInitialisation(const std::string& chassisName, int32_t code);
    /// The next wrapper made for chassisName fails its Nth bus transaction with code.
    void failNextTransaction(const std::string& chassisName, int n, int32_t code);
    /// The next factory call throws std::bad_alloc.
    void throwNextAllocation();
};

} // namespace nQV7730TriggerRouter_14_1
