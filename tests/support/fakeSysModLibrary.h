// fakeSysModLibrary.h - the binding tests' handle on the scripted system-module library: its
// path beside the test binary, its control functions, and registering it for a chassis.
#pragma once

#include "platform/qvplatform.h"
#include "support/fakesysmod/fakeSysMod.h"
#include "support/registryTree.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nQV7730TriggerRouter_14_1 {

/// The running test binary's folder, UTF-8, with a trailing separator.
std::string testBinaryFolder();

/// The full path of the complete fake library, or of the build without GetCount.
std::string fakeSysModPath(bool withGetCount = true);

/// The registry key of a manufacturer and model, as the binding composes it.
std::u16string systemModuleKey(const std::u16string& manufacturer, const std::u16string& model);

/// ASCII text (registry names of the tests) as bytes.
std::string narrow(const std::u16string& text);

/// Loads one build of the fake and keeps it loaded while it lives, so its script and log
/// outlast every load and unload by the binding. A failure to load fails the running test.
class cFakeSysModLibrary {
public:
    explicit cFakeSysModLibrary(bool withGetCount = true);
    ~cFakeSysModLibrary();
    cFakeSysModLibrary(const cFakeSysModLibrary&) = delete;
    cFakeSysModLibrary& operator=(const cFakeSysModLibrary&) = delete;

    bool loaded() const { return getCallFunction != nullptr; }
    const std::string& path() const { return libraryPath; }

    void reset() { resetFunction(); }
    void scriptSmBusResult(int32_t operation, uint32_t skip, int32_t code, bool always = false)
    {
        smBusResultFunction(operation, skip, code, always ? 1 : 0);
    }
    void scriptRead(int32_t command, const std::vector<uint8_t>& bytes, uint32_t blockCount = 0)
    {
        readFunction(command, bytes.data(), static_cast<uint32_t>(bytes.size()), blockCount);
    }
    void scriptGetCount(int32_t code, uint32_t count) { getCountFunction(code, count); }
    void scriptInformation(int32_t code, const std::vector<uint8_t>& bytes)
    {
        informationFunction(code, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    void scriptEeprom(int32_t code, const uint8_t* image) { eepromFunction(code, image); }
    void scriptWriteWordCallBack(tFakeSysModCallBack callBack, void* context)
    {
        writeWordCallBackFunction(callBack, context);
    }

    /// Every call logged since the last reset, in order.
    std::vector<tFakeSysModCall> calls() const;
    /// The operation numbers of the logged SMBus calls, in order.
    std::vector<int32_t> smBusOperations() const;

private:
    std::string libraryPath;
    tModuleHandle module = nullptr;
    tFakeSysModReset resetFunction = nullptr;
    tFakeSysModScriptSmBusResult smBusResultFunction = nullptr;
    tFakeSysModScriptRead readFunction = nullptr;
    tFakeSysModScriptGetCount getCountFunction = nullptr;
    tFakeSysModScriptInformation informationFunction = nullptr;
    tFakeSysModScriptEeprom eepromFunction = nullptr;
    tFakeSysModScriptWriteWordCallBack writeWordCallBackFunction = nullptr;
    tFakeSysModCallCount callCountFunction = nullptr;
    tFakeSysModGetCall getCallFunction = nullptr;
};

} // namespace nQV7730TriggerRouter_14_1
