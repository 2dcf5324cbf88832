// cpxiesysmodwrapper.cpp - the binding to a chassis's system-module library: the chassis
// name's fields, finding and loading the library, bus ownership and every transaction.
#include "pxiewrapper/cpxiesysmodwrapper.h"

#include "pxidrivertools/registry/user/cregistryhelper.h"
#include "pxidrivertools/stringutil.h"
#include "qvdynlib/dynload.h"
#include "qvhtl/err/jsonstatus.h"
#include "qvvorn/protons/cppnewdelete/memoryallocation.h"
#include "qvvorn/quarks/mallocblock.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

namespace nQV7730TriggerRouter_14_1 {

namespace {

// Splits a chassis name into manufacturer, model and two module ids, uses the first two to find a
// library path in the registry, and binds that library's entry points for later calls. initialize
// must run first, as it fills the fields and function pointers the other methods use. The SMBus
// methods go through transact, which tries to acquire the bus on first use and then keeps it until
// releaseBus or the destructor. Failures travel in the status record, and the methods make no
// library call when it already holds an error.
constexpr char thisFile[] = "pxiewrapper\\cpxiesysmodwrapper"; // as the record shows it

// Documented lines of this file's records.
constexpr uint32_t lineEmptyName = 77;
constexpr uint32_t lineNameMemory = 86;
constexpr uint32_t lineAfterFirstMemory = 103;
constexpr uint32_t lineAfterSecondMemory = 114;
constexpr uint32_t lineOnlyTwoSeparators = 129;
constexpr uint32_t lineOnlyOneSeparator = 140;
constexpr uint32_t lineNoSeparator = 150;
constexpr uint32_t lineGetCount = 207;
constexpr uint32_t lineNoModule = 214;
constexpr uint32_t lineKeyMemory = 262;
constexpr uint32_t lineEeprom = 427;
constexpr uint32_t lineNumericSelector = 547;
constexpr uint32_t lineNumericInformation = 561;
constexpr uint32_t lineTextSelector = 585;
constexpr uint32_t lineTextInformation = 600;
constexpr uint32_t lineAcquire = 633;
constexpr uint32_t lineRelease = 675;
constexpr uint32_t lineQuickCommandWrite = 726;
constexpr uint32_t lineQuickCommandRead = 763;
constexpr uint32_t lineSendByte = 797;
constexpr uint32_t lineReceiveByte = 831;
constexpr uint32_t lineWriteByte = 871;
constexpr uint32_t lineReadByte = 906;
constexpr uint32_t lineWriteWord = 946;
constexpr uint32_t lineReadWord = 981;
constexpr uint32_t lineProcessCall = 1022;
constexpr uint32_t lineBlockWrite = 1063;
constexpr uint32_t lineBlockRead = 1096;
constexpr uint32_t lineBlockTextMemory = 1126;

constexpr char separator[] = "##";
constexpr size_t separatorLength = 2;
constexpr size_t fieldBufferSize = 256;
constexpr size_t scratchSize = 32;
constexpr uint32_t blockLimit = 32;
constexpr size_t textBufferSize = 256;
constexpr uint8_t eepromDevice = 0xA4;
constexpr uint8_t eepromCharacterOffset = 0x69;
// The offsets 0 to 255 just fit the one-byte command that readByte takes.
constexpr size_t eepromSize = 256;
constexpr char eepromLibraryManufacturer[] = "Quorvane"; // reads the EEPROM in one call
constexpr char16_t systemModulesKey[] = u"SOFTWARE\\PXISA\\Services\\System Modules";

// Fixes the byte order independently of the machine's: 0x1234 becomes 0x34, 0x12.
void putWordLowByteFirst(uint16_t word, uint8_t* bytes)
{
    bytes[0] = static_cast<uint8_t>(word & 0xFF);
    bytes[1] = static_cast<uint8_t>(word >> 8);
}

uint16_t wordFromLowByteFirst(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// The library receives exactly 0 or 1: a pec of 5 or -1 becomes 1.
uint32_t pecFlag(int32_t pec) { return pec != 0 ? 1 : 0; }

// Both bounds belong to the range. The two information methods use this test in opposite senses,
// so an attribute is accepted by exactly one of them.
bool isTextAttribute(int32_t attribute)
{
    return attribute >= sysModFirstTextAttribute && attribute <= sysModLastTextAttribute;
}

// A field buffer, written empty at once so that a getter never shows unwritten memory.
char* allocateField(tStatusRecord* status)
{
    char* field = allocateWithStatus(fieldBufferSize, status);
    if (field != nullptr)
        field[0] = '\0';
    return field;
}

// Copies a field's text with its NUL; a text that does not fit rejects the name.
void copyField(char* field, const std::string& text, tStatusRecord* status)
{
    if (holdsError(status))
        return;
    // Equality is refused too, as the NUL needs the last byte: 255 characters fit, 256 do not.
    if (text.size() >= fieldBufferSize) {
        setStatus(status, QV7730TR_ERROR_INVALID_PARAMETER, componentName, thisFile,
                  lineOwnDecision);
        return;
    }
    std::memcpy(field, text.c_str(), text.size() + 1);
}

// One field step of the split: copies the text before the separator at *found into field,
// keeps the text after it in working and finds the next separator. Records -52000 at
// memoryLine when keeping the rest runs out of memory, -52005 at missingLine when there is no
// next separator; returns whether the split goes on. Taking out the field's text may throw:
// that exhaustion reaches the router's construction.
bool splitOffField(std::string* working, size_t* found, char* field, uint32_t memoryLine,
                   uint32_t missingLine, tStatusRecord* status)
{
    // A field that is too long does not stop the split here; its error stays in the status, and
    // the later copies and the library load then skip their work.
    copyField(field, working->substr(0, *found), status);
    try {
        *working = working->substr(*found + separatorLength);
    } catch (const std::bad_alloc&) {
        setStatus(status, QV7730TR_ERROR_MEMORY_FULL, componentName, thisFile, memoryLine);
        return false;
    }
    *found = working->find(separator);
    if (*found != std::string::npos)
        return true;
    setStatus(status, QV7730TR_ERROR_INVALID_PARAMETER, componentName, thisFile, missingLine);
    return false;
}

} // namespace

// The order matters: the release passes the module ids to a function inside the library, so it has
// to come before the ids are deleted and the library is unloaded.
cPxieSysModWrapper::~cPxieSysModWrapper()
{
    if (busHeld && acquireEnabled) {
        // Nothing of the release reaches any caller.
        tStatusRecord ownRecord = makeStatusRecord();
        releaseBus(&ownRecord);
    }
    delete[] manufacturer;
    delete[] model;
    delete[] moduleId1;
    delete[] moduleId2;
    unloadLibrary(library);
}

// Fills the object in stages: name fields, library, entry points, then a check that the library
// reports a module for this manufacturer and model. An early return leaves the later stages
// undone, so the other methods test the pointers before using them. Meant for one call per object,
// since it assigns the field pointers without releasing earlier ones.
void cPxieSysModWrapper::initialize(const char* chassisName, tStatusRecord* status)
{
    if (holdsError(status))
        return;
    if (chassisName == nullptr || chassisName[0] == '\0') {
        setStatus(status, QV7730TR_ERROR_INVALID_PARAMETER, componentName, thisFile, lineEmptyName);
        return;
    }
    std::string working;
    try {
        working = chassisName;
    } catch (const std::bad_alloc&) {
        setStatus(status, QV7730TR_ERROR_MEMORY_FULL, componentName, thisFile, lineNameMemory);
        return;
    }
    size_t found = working.find(separator);
    // Before the separator check, as documented: when memory is short, a name without
    // separator reports the exhausted allocation, not -52005.
    moduleId2 = allocateField(status);
    if (found == std::string::npos) {
        setStatus(status, QV7730TR_ERROR_INVALID_PARAMETER, componentName, thisFile,
                  lineNoSeparator);
        return;
    }
    manufacturer = allocateField(status);
    model = allocateField(status);
    moduleId1 = allocateField(status);
    if (holdsError(status))
        return;

    // For "M##C8##1##2##x" the first step stores "M" and leaves "C8##1##2##x"; the second stores
    // "C8" and leaves "1##2##x" with found at 1, so the ids become "1" and "2##x". "M##C8" fails
    // in the first step with lineOnlyOneSeparator, "M##C8##1" in the second with
    // lineOnlyTwoSeparators.
    if (!splitOffField(&working, &found, manufacturer, lineAfterFirstMemory, lineOnlyOneSeparator,
                       status) ||
        !splitOffField(&working, &found, model, lineAfterSecondMemory, lineOnlyTwoSeparators,
                       status))
        return;
    copyField(moduleId1, working.substr(0, found), status);
    copyField(moduleId2, working.substr(found + separatorLength), status); // keeps later "##"

    loadSystemModuleLibrary(manufacturer, model, status);
    if (holdsError(status))
        return;

    // One status for the four lookups: after the first failure the rest look nothing up.
    tJsonStatus lookups = makeJsonStatus();
    smBusOperation = reinterpret_cast<tSysModSmBusOperation>(
        getSymbol(library, "PXISA_SystemModule_SMBusOperation", &lookups));
    getCount = reinterpret_cast<tSysModGetCount>(
        getSymbol(library, "PXISA_SystemModule_GetCount", &lookups));
    getInformation = reinterpret_cast<tSysModGetInformation>(
        getSymbol(library, "PXISA_SystemModule_GetInformation", &lookups));
    getChassisEeprom = reinterpret_cast<tSysModGetChassisEeprom>(
        getSymbol(library, "PXISA_SystemModule_GetChassisEEPROM", &lookups));
    copyJsonStatusToStatus(&lookups, status);

    if (getCount != nullptr && !holdsError(status)) {
        // Starting at 0 makes a call that writes no count look like no module. If getCount itself
        // failed, its code stays, because a recorded error is not replaced by the one that
        // follows.
        uint32_t count = 0;
        setStatus(status, getCount(manufacturer, model, &count), componentName, thisFile,
                  lineGetCount);
        if (count == 0)
            setStatus(status, QV7730TR_ERROR_NOT_FOUND, componentName, thisFile, lineNoModule);
    }
    releaseJsonStatus(&lookups);
}

// Needs no check on entry: with an error in the status the conversions and the registry read do
// nothing, and the check before loadLibrary returns. The load reports into its own JSON status,
// which is copied to the caller's record and then released.
void cPxieSysModWrapper::loadSystemModuleLibrary(const char* manufacturerText,
                                                 const char* modelText, tStatusRecord* status)
{
    std::u16string wideManufacturer;
    std::u16string wideModel;
    toWideString(manufacturerText, &wideManufacturer, status);
    toWideString(modelText, &wideModel, status);
    std::u16string key;
    try {
        // One allocation for the whole key.
        key.reserve(std::size(systemModulesKey) + wideManufacturer.size() + wideModel.size() + 2);
        // For manufacturer "M" and model "C8" the key is SOFTWARE\PXISA\Services\System
        // Modules\M\C8.
        key = systemModulesKey;
        key += u'\\';
        key += wideManufacturer;
        key += u'\\';
        key += wideModel;
    } catch (const std::bad_alloc&) {
        setStatus(status, QV7730TR_ERROR_MEMORY_FULL, componentName, thisFile, lineKeyMemory);
        return;
    }
    uint32_t type = 0;
    uint64_t size = 0;
    const tMallocBlock<uint8_t> data(readRegistryValue(key.c_str(), &type, &size, status));
    // Only a string value is a terminated text; anything else is not a path.
    if (!holdsError(status) && !isStringType(type))
        setStatus(status, QV7730TR_ERROR_LIBRARY_VALUE_NOT_TEXT, componentName, thisFile,
                  lineOwnDecision);
    std::string path;
    // Reading up to a NUL relies on readRegistryValue having added missing terminators to string
    // data. Of a REG_MULTI_SZ value this takes the first string. After a failed read the data is
    // null, but the status then holds an error and the conversion returns without looking at it.
    toUtf8String(reinterpret_cast<const char16_t*>(data.get()), &path, status);
    if (holdsError(status))
        return;

    tJsonStatus load = makeJsonStatus();
    library = loadLibrary(path.c_str(), &load);
    copyJsonStatusToStatus(&load, status);
    releaseJsonStatus(&load);
}

// Answers for a null function pointer, as left when initialize did not get as far as a successful
// lookup, instead of calling through it.
void cPxieSysModWrapper::refuseUnbound(tStatusRecord* status)
{
    setStatus(status, QV7730TR_ERROR_NOT_BOUND, componentName, thisFile, lineOwnDecision);
}

// Common path of the SMBus operations: it makes one library call and records the result under
// line, which identifies the calling method in the status. readCount and readData are passed
// through, so the caller must provide room for what the operation returns.
void cPxieSysModWrapper::transact(int32_t operation, uint8_t address, uint8_t command, int32_t pec,
                                  uint32_t writeCount, const uint8_t* writeData,
                                  uint32_t* readCount, uint8_t* readData, uint32_t line,
                                  tStatusRecord* status)
{
    // acquireBus clears a failure of its own, so an error found after it was there on entry; a bus
    // that cannot be acquired does not stop the transaction.
    acquireBus(status);
    if (holdsError(status))
        return;
    if (smBusOperation == nullptr) {
        refuseUnbound(status);
        return;
    }
    setStatus(status,
              smBusOperation(moduleId1, moduleId2, operation, address, command, pecFlag(pec),
                             writeCount, writeData, readCount, readData),
              componentName, thisFile, line);
}

// For operations whose answer is at most one word: the library gets a zeroed scratch buffer, so
// bytes it leaves out read as 0, and the count it reports is dropped. Readers copy from scratch
// when this returns true, which leaves their output untouched after a failure. scratch must have
// scratchSize bytes.
bool cPxieSysModWrapper::transactWithScratch(int32_t operation, uint8_t address, uint8_t command,
                                             int32_t pec, uint32_t writeCount,
                                             const uint8_t* writeData, uint8_t* scratch,
                                             uint32_t line, tStatusRecord* status)
{
    if (holdsError(status))
        return false;
    uint32_t scratchCount = 0;
    std::memset(scratch, 0, scratchSize);
    transact(operation, address, command, pec, writeCount, writeData, &scratchCount, scratch, line,
             status);
    return !holdsError(status);
}

// The pointer belongs to this object and is valid until its destruction. A field not yet allocated
// gives an empty text, and an error in the status leaves *text unchanged; the three getters below
// work the same way.
void cPxieSysModWrapper::getManufacturer(const char** text, tStatusRecord* status)
{
    if (!holdsError(status))
        *text = manufacturer != nullptr ? manufacturer : "";
}

void cPxieSysModWrapper::getModel(const char** text, tStatusRecord* status)
{
    if (!holdsError(status))
        *text = model != nullptr ? model : "";
}

void cPxieSysModWrapper::getModuleId1(const char** text, tStatusRecord* status)
{
    if (!holdsError(status))
        *text = moduleId1 != nullptr ? moduleId1 : "";
}

void cPxieSysModWrapper::getModuleId2(const char** text, tStatusRecord* status)
{
    if (!holdsError(status))
        *text = moduleId2 != nullptr ? moduleId2 : "";
}

void cPxieSysModWrapper::readChassisEepromCharacter(std::string* text, tStatusRecord* status)
{
    uint8_t byte = 0;
    readByte(eepromDevice, eepromCharacterOffset, 0, &byte, status);
    if (!holdsError(status))
        text->assign(1, static_cast<char>(byte)); // one character, also a NUL; no allocation
}

void cPxieSysModWrapper::getTextInformation(int32_t attribute, std::string* text,
                                            tStatusRecord* status)
{
    if (holdsError(status))
        return;
    // getInformation writes through an untyped pointer, so the attribute decides what lands there;
    // a numeric one is refused before it can fill the text buffer.
    if (!isTextAttribute(attribute)) {
        setStatus(status, QV7730TR_ERROR_DEVICE, componentName, thisFile, lineTextSelector);
        return;
    }
    if (getInformation == nullptr) {
        refuseUnbound(status);
        return;
    }
    char buffer[textBufferSize] = {};
    setStatus(status, getInformation(moduleId1, moduleId2, attribute, buffer), componentName,
              thisFile, lineTextInformation);
    if (holdsError(status))
        return;
    // An unterminated text ends at the buffer's end.
    const size_t length = strnlen(buffer, textBufferSize);
    try {
        text->assign(buffer, length);
    } catch (const std::bad_alloc&) {
        setStatus(status, QV7730TR_ERROR_MEMORY_FULL, componentName, thisFile, lineOwnDecision);
    }
}

void cPxieSysModWrapper::getNumericInformation(int32_t attribute, void* value,
                                               tStatusRecord* status)
{
    if (holdsError(status))
        return;
    if (isTextAttribute(attribute)) {
        setStatus(status, QV7730TR_ERROR_DEVICE, componentName, thisFile, lineNumericSelector);
        return;
    }
    if (getInformation == nullptr) {
        refuseUnbound(status);
        return;
    }
    setStatus(status, getInformation(moduleId1, moduleId2, attribute, value), componentName,
              thisFile, lineNumericInformation);
}

void cPxieSysModWrapper::readChassisEeprom(uint8_t* buffer, tStatusRecord* status)
{
    if (holdsError(status))
        return;
    // The comparison is exact, including case. For this manufacturer one library call fills the
    // buffer; for others 256 single-byte reads do, and a failure at offset 10 leaves bytes 0 to 9
    // stored and the rest unchanged.
    if (manufacturer != nullptr && std::strcmp(manufacturer, eepromLibraryManufacturer) == 0) {
        if (getChassisEeprom == nullptr) {
            refuseUnbound(status);
            return;
        }
        setStatus(status, getChassisEeprom(moduleId1, moduleId2, buffer), componentName, thisFile,
                  lineEeprom);
        return;
    }
    // After the first failure the remaining reads do nothing.
    for (size_t offset = 0; offset < eepromSize; ++offset)
        readByte(eepromDevice, static_cast<uint8_t>(offset), 0, &buffer[offset], status);
}

// Remembers the outcome of its request: busHeld after success, acquireEnabled false after failure.
// Either makes later calls return at once, so a bus acquired for one transaction serves the
// following ones without a new request.
void cPxieSysModWrapper::acquireBus(tStatusRecord* status)
{
    if (holdsError(status) || busHeld || !acquireEnabled)
        return;
    if (smBusOperation == nullptr) {
        acquireEnabled = false; // as a refused acquisition
        return;
    }
    setStatus(status,
              smBusOperation(moduleId1, moduleId2, sysModAcquireBus, 0, 0, 0, 0, nullptr, nullptr,
                             nullptr),
              componentName, thisFile, lineAcquire);
    if (holdsError(status)) {
        // Best effort: the bus is then used without being held, and never asked for again.
        clearStatus(status);
        acquireEnabled = false;
        return;
    }
    busHeld = true;
}

// The transactions do not call this, so several can run under one acquisition. After a successful
// release busHeld is false and acquireEnabled still true, so the next transaction acquires the bus
// again.
void cPxieSysModWrapper::releaseBus(tStatusRecord* status)
{
    if (holdsError(status) || !busHeld || !acquireEnabled)
        return;
    if (smBusOperation == nullptr) {
        acquireEnabled = false;
        return;
    }
    setStatus(status,
              smBusOperation(moduleId1, moduleId2, sysModReleaseBus, 0, 0, 0, 0, nullptr, nullptr,
                             nullptr),
              componentName, thisFile, lineRelease);
    if (holdsError(status)) {
        clearStatus(status);
        // busHeld stays true here, and the cleared flag keeps acquireBus, this method and the
        // destructor from making further bus requests.
        acquireEnabled = false;
        return;
    }
    busHeld = false;
}

// Both quick commands share one operation code and carry no data, so bit 0 of the address tells
// them apart: 0xA5 is sent as 0xA4 here and as 0xA5 by quickCommandRead.
void cPxieSysModWrapper::quickCommandWrite(uint8_t address, tStatusRecord* status)
{
    uint8_t scratch[scratchSize];
    transactWithScratch(sysModQuickCommand, address & 0xFE, 0, 0, 0, nullptr, scratch,
                        lineQuickCommandWrite, status);
}

void cPxieSysModWrapper::quickCommandRead(uint8_t address, tStatusRecord* status)
{
    uint8_t scratch[scratchSize];
    transactWithScratch(sysModQuickCommand, address | 0x01, 0, 0, 0, nullptr, scratch,
                        lineQuickCommandRead, status);
}

void cPxieSysModWrapper::sendByte(uint8_t address, uint8_t data, int32_t pec, tStatusRecord* status)
{
    uint8_t scratch[scratchSize];
    transactWithScratch(sysModSendByte, address, 0, pec, 1, &data, scratch, lineSendByte, status);
}

void cPxieSysModWrapper::receiveByte(uint8_t address, int32_t pec, uint8_t* data,
                                     tStatusRecord* status)
{
    uint8_t scratch[scratchSize];
    if (transactWithScratch(sysModReceiveByte, address, 0, pec, 0, nullptr, scratch,
                            lineReceiveByte, status))
        *data = scratch[0];
}

void cPxieSysModWrapper::writeByte(uint8_t address, uint8_t command, uint8_t data, int32_t pec,
                                   tStatusRecord* status)
{
    uint8_t scratch[scratchSize];
    transactWithScratch(sysModWriteByte, address, command, pec, 1, &data, scratch, lineWriteByte,
                        status);
}

void cPxieSysModWrapper::readByte(uint8_t address, uint8_t command, int32_t pec, uint8_t* data,
                                  tStatusRecord* status)
{
    uint8_t scratch[scratchSize];
    if (transactWithScratch(sysModReadByte, address, command, pec, 0, nullptr, scratch,
                            lineReadByte, status))
        *data = scratch[0];
}

// The word travels as two bytes, low byte first as SMBus defines: 0x1234 is passed as 0x34, 0x12
// with a count of 2.
void cPxieSysModWrapper::writeWord(uint8_t address, uint8_t command, uint16_t data, int32_t pec,
                                   tStatusRecord* status)
{
    uint8_t bytes[2];
    putWordLowByteFirst(data, bytes);
    uint8_t scratch[scratchSize];
    transactWithScratch(sysModWriteWord, address, command, pec, 2, bytes, scratch, lineWriteWord,
                        status);
}

void cPxieSysModWrapper::readWord(uint8_t address, uint8_t command, int32_t pec, uint16_t* data,
                                  tStatusRecord* status)
{
    uint8_t scratch[scratchSize];
    if (transactWithScratch(sysModReadWord, address, command, pec, 0, nullptr, scratch,
                            lineReadWord, status))
        *data = wordFromLowByteFirst(scratch);
}

// Sends one word and reads one back in a single transaction, both low byte first, so a scratch
// buffer starting 0x78, 0x56 gives a result of 0x5678.
void cPxieSysModWrapper::processCall(uint8_t address, uint8_t command, uint16_t data, int32_t pec,
                                     uint16_t* result, tStatusRecord* status)
{
    uint8_t bytes[2];
    putWordLowByteFirst(data, bytes);
    uint8_t scratch[scratchSize];
    if (transactWithScratch(sysModProcessCall, address, command, pec, 2, bytes, scratch,
                            lineProcessCall, status))
        *result = wordFromLowByteFirst(scratch);
}

void cPxieSysModWrapper::blockWrite(uint8_t address, uint8_t command, uint8_t count,
                                    const uint8_t* data, int32_t pec, tStatusRecord* status)
{
    uint8_t scratch[scratchSize];
    transactWithScratch(sysModBlockWrite, address, command, pec, count, data, scratch,
                        lineBlockWrite, status);
}

// Treats a block as text: the assignment stops at the first NUL, so the bytes 'A', 'B', 0, 'C'
// give "AB". A failed read leaves *text unchanged.
void cPxieSysModWrapper::blockReadText(uint8_t address, uint8_t command, int32_t pec,
                                       std::string* text, tStatusRecord* status)
{
    if (holdsError(status))
        return;
    const std::unique_ptr<char[]> buffer(allocateWithStatus(blockLimit + 1, status));
    if (!buffer)
        return;
    uint32_t count = blockLimit;
    blockRead(address, command, pec, &count, reinterpret_cast<uint8_t*>(buffer.get()), status);
    if (holdsError(status))
        return;
    // A count above the block limit would put the NUL outside the buffer.
    buffer[count < blockLimit ? count : blockLimit] = '\0';
    try {
        text->assign(buffer.get());
    } catch (const std::bad_alloc&) {
        setStatus(status, QV7730TR_ERROR_MEMORY_FULL, componentName, thisFile, lineBlockTextMemory);
    }
}

// Hands the caller's count and data to the library in place of a scratch buffer, so the count
// comes back to the caller and data must have room for the block. blockReadText sets *count to
// blockLimit before calling.
void cPxieSysModWrapper::blockRead(uint8_t address, uint8_t command, int32_t pec, uint32_t* count,
                                   uint8_t* data, tStatusRecord* status)
{
    if (holdsError(status))
        return;
    transact(sysModBlockRead, address, command, pec, 0, nullptr, count, data, lineBlockRead,
             status);
}

} // namespace nQV7730TriggerRouter_14_1
