// fakesysmod.cpp - a system-module library for the binding tests: the four library functions,
// answering as scripted and logging every call. Built twice; QV7730TR_FAKESYSMOD_NO_GETCOUNT
// leaves out PXISA_SystemModule_GetCount, as a library that cannot be bound.
#include "support/fakesysmod/fakeSysMod.h"

#include "pxiewrapper/sysmodapi.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <type_traits>
#include <vector>

#if defined(_WIN32)
#define QV7730TR_FAKESYSMOD_API extern "C" __declspec(dllexport)
#else
#define QV7730TR_FAKESYSMOD_API extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Operation numbers run from 0 to 11 and index the table of result scripts, so scripting and
// answering both check a number against this bound first.
constexpr int32_t operationCount = 12;
constexpr uint32_t writeLogSize = fakeSysModWriteSize;
constexpr uint32_t readLimit = fakeSysModReadSize;
constexpr uint32_t informationLimit = fakeSysModInformationSize;

// The result script of one SMBus operation, which smBusResult uses up as calls arrive. With skip
// 2, code -5 and always false, four calls return 0, 0, -5 and 0; with always true the fourth and
// later calls return -5 too.
struct tResultScript {
    bool active = false;
    uint32_t skip = 0;
    int32_t code = 0;
    bool always = false;
};

// What a read writes. length is cut to the 32 bytes of the array when the script is stored, so the
// copy out needs no check of its own; blockCount is kept as given and may differ from length.
struct tReadScript {
    uint8_t bytes[fakeSysModReadSize] = {};
    uint32_t length = 0;
    uint32_t blockCount = 0;
};

// All scripts and the log in one value whose member defaults are the unscripted behaviour, so
// assigning a fresh object is a full reset. A new field needs a default here and nothing in the
// reset function.
struct tFakeState {
    tResultScript smBusResults[operationCount];
    std::map<int32_t, tReadScript> reads; // by command, fakeSysModAnyCommand for the rest
    int32_t getCountCode = 0;
    uint32_t getCountValue = 1;
    int32_t informationCode = 0;
    uint8_t information[fakeSysModInformationSize] = {};
    uint32_t informationLength = 0;
    int32_t eepromCode = 0;
    bool eepromWritten = false;
    uint8_t eeprom[fakeSysModEepromSize] = {};
    std::vector<tFakeSysModCall> log;
    tFakeSysModCallBack writeWordCallBack = nullptr;
    void* writeWordContext = nullptr;
};

// Built on first use and shared by the library functions and the control functions. Nothing here
// locks it, so calls from different threads must not overlap.
tFakeState& state()
{
    static tFakeState fake;
    return fake;
}

// Leaves destination untouched for a null text, so the caller must have zeroed it for the text to
// read as empty.
void copyText(char* destination, int32_t* isNull, const char* text)
{
    *isNull = text == nullptr ? 1 : 0;
    if (text == nullptr)
        return;
    // Stops at 255 characters to leave room for the terminator: a text of 300 characters is logged
    // as its first 255 and a NUL. Bytes after that limit are not read.
    size_t length = 0;
    while (length < fakeSysModTextSize - 1 && text[length] != '\0')
        ++length;
    std::memcpy(destination, text, length);
    destination[length] = '\0';
}

// Appends an entry with the fields that the functions share and returns it for the caller to fill
// in. The reference points into the vector, so it holds only until the next call is logged or the
// log is reset.
tFakeSysModCall& logCall(int32_t function, const char* moduleId1, const char* moduleId2)
{
    tFakeSysModCall call;
    // Fields that the called function does not use stay 0 in the log, and so do the texts that
    // copyText skips.
    std::memset(&call, 0, sizeof call);
    call.function = function;
    copyText(call.moduleId1, &call.moduleId1Null, moduleId1);
    copyText(call.moduleId2, &call.moduleId2Null, moduleId2);
    state().log.push_back(call);
    return state().log.back();
}

// Takes one step through the operation's script, so it must run exactly once per library call; a
// second call would use up a skip or a one-time code. Unknown operation numbers and operations
// without an active script succeed with 0.
int32_t smBusResult(int32_t operation)
{
    if (operation < 0 || operation >= operationCount)
        return 0;
    tResultScript& script = state().smBusResults[operation];
    if (!script.active)
        return 0;
    if (script.skip > 0) {
        --script.skip;
        return 0;
    }
    // A one-time script switches itself off as it delivers its code, and later calls return 0
    // until the operation is scripted again.
    if (!script.always)
        script.active = false;
    return script.code;
}

bool isRead(int32_t operation)
{
    return operation == sysModReceiveByte || operation == sysModReadByte ||
           operation == sysModReadWord || operation == sysModProcessCall ||
           operation == sysModBlockRead;
}

// Looks for the command's own script first and falls back to the one for any command; null means
// the read writes nothing. The pointer leads into the map and is used before any script can
// change.
const tReadScript* readScriptFor(uint32_t command)
{
    const auto& reads = state().reads;
    // The cast matches the signed keys of the map. Command 0xFFFFFFFF becomes -1 and so finds the
    // fallback script directly.
    auto found = reads.find(static_cast<int32_t>(command));
    if (found == reads.end())
        found = reads.find(fakeSysModAnyCommand);
    return found == reads.end() ? nullptr : &found->second;
}

} // namespace

QV7730TR_FAKESYSMOD_API int32_t PXISA_SystemModule_SMBusOperation(
    const char* moduleId1, const char* moduleId2, int32_t operation, uint32_t address,
    uint32_t command, uint32_t pec, uint32_t writeCount, const uint8_t* writeData,
    uint32_t* readCount, uint8_t* readData)
{
    // Before the call is logged: a call back that reaches this function again grows the log.
    if (operation == sysModWriteWord && state().writeWordCallBack != nullptr) {
        // Copied and disarmed before it runs, so a Write Word from inside the call back does not
        // start it again, and a call back that arms a new one does not have it cleared afterwards.
        // Calls made inside it are logged ahead of this one.
        const tFakeSysModCallBack callBack = state().writeWordCallBack;
        state().writeWordCallBack = nullptr;
        callBack(state().writeWordContext);
    }
    tFakeSysModCall& call = logCall(fakeSysModSmBusOperation, moduleId1, moduleId2);
    call.operation = operation;
    call.address = address;
    call.command = command;
    call.pec = pec;
    call.writeCount = writeCount;
    call.writeDataNull = writeData == nullptr ? 1 : 0;
    // Copies at most 256 bytes, while call.writeCount keeps the full number: a write of 300 bytes
    // is logged with count 300 and its first 256 bytes.
    if (writeData != nullptr)
        std::memcpy(call.writeData, writeData,
                    writeCount < writeLogSize ? writeCount : writeLogSize);
    call.readCountNull = readCount == nullptr ? 1 : 0;
    call.readCountIn = readCount != nullptr ? *readCount : 0;
    call.readDataNull = readData == nullptr ? 1 : 0;
    call.readCountAddress = reinterpret_cast<uintptr_t>(readCount);
    call.readDataAddress = reinterpret_cast<uintptr_t>(readData);
    // Reads 32 bytes whatever the operation and *readCount, so a caller that passes a buffer must
    // provide at least 32 initialised bytes. It has to come before the scripted data overwrites
    // them.
    if (readData != nullptr)
        std::memcpy(call.readDataIn, readData, fakeSysModReadSize);

    // The read data lands also on failure, so a caller that copies it out then is caught.
    const tReadScript* read = isRead(operation) ? readScriptFor(command) : nullptr;
    if (read != nullptr && readData != nullptr)
        std::memcpy(readData, read->bytes, read->length);
    // Only a block read changes *readCount; the other reads leave the caller's value alone.
    // call.readCountIn was taken earlier and still shows the value on entry.
    if (read != nullptr && readCount != nullptr && operation == sysModBlockRead)
        *readCount = read->blockCount;
    return smBusResult(operation);
}

#if !defined(QV7730TR_FAKESYSMOD_NO_GETCOUNT)
QV7730TR_FAKESYSMOD_API int32_t PXISA_SystemModule_GetCount(const char* manufacturer,
                                                            const char* model, uint32_t* count)
{
    // This function has no module ids, so both id texts are empty and both of their null flags are
    // 1 in its entries.
    tFakeSysModCall& call = logCall(fakeSysModGetCount, nullptr, nullptr);
    // The log has no null flag for these two texts, so a null manufacturer or model looks the same
    // as an empty one.
    int32_t ignored = 0;
    copyText(call.manufacturer, &ignored, manufacturer);
    copyText(call.model, &ignored, model);
    call.countNull = count == nullptr ? 1 : 0;
    call.countIn = count != nullptr ? *count : 0;
    if (count != nullptr)
        *count = state().getCountValue;
    return state().getCountCode;
}
#endif

QV7730TR_FAKESYSMOD_API int32_t PXISA_SystemModule_GetInformation(const char* moduleId1,
                                                                  const char* moduleId2,
                                                                  int32_t attribute, void* value)
{
    tFakeSysModCall& call = logCall(fakeSysModGetInformation, moduleId1, moduleId2);
    call.attribute = attribute;
    call.value = reinterpret_cast<uintptr_t>(value);
    // The attribute is logged but does not select the answer: each attribute gets the same
    // scripted bytes. value must have room for all of them, up to 256.
    if (value != nullptr)
        std::memcpy(value, state().information, state().informationLength);
    return state().informationCode;
}

QV7730TR_FAKESYSMOD_API int32_t PXISA_SystemModule_GetChassisEEPROM(const char* moduleId1,
                                                                    const char* moduleId2,
                                                                    uint8_t* buffer)
{
    tFakeSysModCall& call = logCall(fakeSysModGetChassisEeprom, moduleId1, moduleId2);
    call.value = reinterpret_cast<uintptr_t>(buffer);
    // Without a scripted image the buffer keeps what the caller had in it, even when the code is
    // 0.
    if (buffer != nullptr && state().eepromWritten)
        std::memcpy(buffer, state().eeprom, fakeSysModEepromSize);
    return state().eepromCode;
}

// Also disarms the call back, and frees the log; entries already fetched with fakeSysMod_getCall
// are copies and stay valid.
QV7730TR_FAKESYSMOD_API void fakeSysMod_reset(void) { state() = tFakeState(); }

QV7730TR_FAKESYSMOD_API void fakeSysMod_scriptSmBusResult(int32_t operation, uint32_t skip,
                                                          int32_t code, int32_t always)
{
    if (operation < 0 || operation >= operationCount)
        return;
    // Replaces the whole script, including skips not yet used and a code not yet delivered.
    state().smBusResults[operation] = {true, skip, code, always != 0};
}

QV7730TR_FAKESYSMOD_API void fakeSysMod_scriptRead(int32_t command, const uint8_t* bytes,
                                                   uint32_t length, uint32_t blockCount)
{
    // Starts from zeroed bytes, so nothing of an earlier script for the same command remains. Null
    // bytes give a script of length 0, which still sets blockCount on a block read and still hides
    // the fallback script.
    tReadScript script;
    script.length = length < readLimit ? length : readLimit;
    if (bytes != nullptr)
        std::memcpy(script.bytes, bytes, script.length);
    else
        script.length = 0;
    script.blockCount = blockCount;
    state().reads[command] = script;
}

QV7730TR_FAKESYSMOD_API void fakeSysMod_scriptGetCount(int32_t code, uint32_t count)
{
    state().getCountCode = code;
    state().getCountValue = count;
}

QV7730TR_FAKESYSMOD_API void fakeSysMod_scriptInformation(int32_t code, const uint8_t* bytes,
                                                          uint32_t length)
{
    tFakeState& fake = state();
    fake.informationCode = code;
    // Only informationLength decides how much is written out. Bytes of a longer earlier script may
    // remain behind it in the array, but they are not delivered.
    fake.informationLength = length < informationLimit ? length : informationLimit;
    if (bytes == nullptr)
        fake.informationLength = 0;
    else
        std::memcpy(fake.information, bytes, fake.informationLength);
}

QV7730TR_FAKESYSMOD_API void fakeSysMod_scriptEeprom(int32_t code, const uint8_t* image)
{
    tFakeState& fake = state();
    fake.eepromCode = code;
    // A null image turns the writing off and leaves the old bytes in place, unused until another
    // image is scripted.
    fake.eepromWritten = image != nullptr;
    if (image != nullptr)
        std::memcpy(fake.eeprom, image, fakeSysModEepromSize);
}

QV7730TR_FAKESYSMOD_API void fakeSysMod_scriptWriteWordCallBack(tFakeSysModCallBack callBack,
                                                                void* context)
{
    state().writeWordCallBack = callBack;
    state().writeWordContext = context;
}

QV7730TR_FAKESYSMOD_API uint32_t fakeSysMod_callCount(void)
{
    return static_cast<uint32_t>(state().log.size());
}

QV7730TR_FAKESYSMOD_API int32_t fakeSysMod_getCall(uint32_t index, tFakeSysModCall* call)
{
    // Valid indexes run from 0 to the call count minus 1. A null call is answered with -1 as well,
    // and on -1 nothing is written.
    if (call == nullptr || index >= state().log.size())
        return -1;
    *call = state().log[index];
    return 0;
}

// The exports match the types the tests and the binding call them through.
static_assert(
    std::is_same<decltype(&PXISA_SystemModule_SMBusOperation), tSysModSmBusOperation>::value,
    "SMBusOperation");
#if !defined(QV7730TR_FAKESYSMOD_NO_GETCOUNT)
// Under the same condition as the function, because the name is not defined in the build that
// leaves it out.
static_assert(std::is_same<decltype(&PXISA_SystemModule_GetCount), tSysModGetCount>::value,
              "GetCount");
#endif
static_assert(
    std::is_same<decltype(&PXISA_SystemModule_GetInformation), tSysModGetInformation>::value,
    "GetInformation");
static_assert(
    std::is_same<decltype(&PXISA_SystemModule_GetChassisEEPROM), tSysModGetChassisEeprom>::value,
    "GetChassisEEPROM");
// An extern "C" name carries no parameter types, so a lookup by name could not notice a changed
// signature; these checks stop the build instead.
static_assert(std::is_same<decltype(&fakeSysMod_reset), tFakeSysModReset>::value, "reset");
static_assert(
    std::is_same<decltype(&fakeSysMod_scriptSmBusResult), tFakeSysModScriptSmBusResult>::value,
    "scriptSmBusResult");
static_assert(std::is_same<decltype(&fakeSysMod_scriptRead), tFakeSysModScriptRead>::value,
              "scriptRead");
static_assert(std::is_same<decltype(&fakeSysMod_scriptGetCount), tFakeSysModScriptGetCount>::value,
              "scriptGetCount");
static_assert(
    std::is_same<decltype(&fakeSysMod_scriptInformation), tFakeSysModScriptInformation>::value,
    "scriptInformation");
static_assert(std::is_same<decltype(&fakeSysMod_scriptEeprom), tFakeSysModScriptEeprom>::value,
              "scriptEeprom");
static_assert(std::is_same<decltype(&fakeSysMod_scriptWriteWordCallBack),
                           tFakeSysModScriptWriteWordCallBack>::value,
              "scriptWriteWordCallBack");
static_assert(std::is_same<decltype(&fakeSysMod_callCount), tFakeSysModCallCount>::value,
              "callCount");
static_assert(std::is_same<decltype(&fakeSysMod_getCall), tFakeSysModGetCall>::value, "getCall");
