// fakeSysModLibrary.cpp - finding, loading and driving the scripted system-module library
// through the library's own loader.
#include "support/fakeSysModLibrary.h"

#include "qvdynlib/dynload.h"
#include "support/executableFolder.h"

#include <gtest/gtest.h>

#include <vector>

namespace nQV7730TriggerRouter_14_1 {

namespace {

#if defined(_WIN32)
// Drives the fake system-module library through function pointers looked up by name, so tests
// script and inspect the very module instance that the code under test loads. The constructor
// loads one of two builds and fills the pointers, the scripting calls go straight through them,
// and calls() copies the log back out. The pointers hold only while the module stays loaded, which
// lasts until the destructor.
constexpr char completeName[] = "qv7730tr_fakesysmod.dll";
constexpr char noGetCountName[] = "qv7730tr_fakesysmod_nocount.dll";
#else
constexpr char completeName[] = "libqv7730tr_fakesysmod.so";
constexpr char noGetCountName[] = "libqv7730tr_fakesysmod_nocount.so";
#endif

// The target type is deduced from the pointer being filled, so the cast checks nothing; the
// static_asserts at the end of fakesysmod.cpp tie the exports to these types.
template <typename tFunction>
void bind(tModuleHandle module, const char* name, tFunction* function, tJsonStatus* status)
{
    *function = reinterpret_cast<tFunction>(getSymbol(module, name, status));
}

} // namespace

std::string testBinaryFolder() { return executableFolder(); }

std::string fakeSysModPath(bool withGetCount)
{
    return testBinaryFolder() + (withGetCount ? completeName : noGetCountName);
}

std::u16string systemModuleKey(const std::u16string& manufacturer, const std::u16string& model)
{
    return u"SOFTWARE\\PXISA\\Services\\System Modules\\" + manufacturer + u"\\" + model;
}

std::string narrow(const std::u16string& text)
{
    std::string bytes;
    // Keeps the low byte of each unit, which is right for ASCII only: u'A' (0x0041) gives 0x41,
    // but 0x0141 would give 0x41 as well.
    for (const char16_t unit : text)
        bytes.push_back(static_cast<char>(unit));
    return bytes;
}

cFakeSysModLibrary::cFakeSysModLibrary(bool withGetCount)
    : libraryPath(fakeSysModPath(withGetCount))
{
    tJsonStatus status = makeJsonStatus();
    module = loadLibrary(libraryPath.c_str(), &status);
    bind(module, "fakeSysMod_reset", &resetFunction, &status);
    bind(module, "fakeSysMod_scriptSmBusResult", &smBusResultFunction, &status);
    bind(module, "fakeSysMod_scriptRead", &readFunction, &status);
    bind(module, "fakeSysMod_scriptGetCount", &getCountFunction, &status);
    bind(module, "fakeSysMod_scriptInformation", &informationFunction, &status);
    bind(module, "fakeSysMod_scriptEeprom", &eepromFunction, &status);
    bind(module, "fakeSysMod_scriptWriteWordCallBack", &writeWordCallBackFunction, &status);
    bind(module, "fakeSysMod_callCount", &callCountFunction, &status);
    bind(module, "fakeSysMod_getCall", &getCallFunction, &status);
    if (status.code != 0)
        ADD_FAILURE() << "cannot load " << libraryPath << ": "
                      << (status.json != nullptr ? status.json : "");
    releaseJsonStatus(&status);
}

cFakeSysModLibrary::~cFakeSysModLibrary() { unloadLibrary(module); }

std::vector<tFakeSysModCall> cFakeSysModLibrary::calls() const
{
    std::vector<tFakeSysModCall> log(callCountFunction());
    for (uint32_t index = 0; index < log.size(); ++index)
        getCallFunction(index, &log[index]);
    return log;
}

std::vector<int32_t> cFakeSysModLibrary::smBusOperations() const
{
    std::vector<int32_t> operations;
    for (const tFakeSysModCall& call : calls()) {
        if (call.function == fakeSysModSmBusOperation)
            operations.push_back(call.operation);
    }
    return operations;
}

} // namespace nQV7730TriggerRouter_14_1
