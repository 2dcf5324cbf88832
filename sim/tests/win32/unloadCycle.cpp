// unloadCycle.cpp (Windows) - qv7730sim_unload_cycle: loads the simulation, runs an acquire, a
// write and a release, unloads it, 200 times after 10 to settle, and fails when the C runtime's
// heap holds more afterwards than a few stray bytes. Its own process, as the test program keeps
// the simulation loaded for good.
#include "pxiewrapper/sysmodapi.h"
#include "testos.h"

#include "windowsApi.h"

#include <malloc.h>

#include <cstdio>
#include <string>

namespace {

constexpr int settlingCycles = 10;
constexpr int measuredCycles = 200;
constexpr size_t allowedBytes = 1024; // before the fix, about 75,000 a cycle

// Bytes in use on the C runtime's heap, which the simulation's allocations come from.
size_t heapInUse()
{
    _HEAPINFO entry = {};
    size_t used = 0;
    while (_heapwalk(&entry) == _HEAPOK)
        if (entry._useflag == _USEDENTRY)
            used += entry._size;
    return used;
}

bool cycle(const std::wstring& library)
{
    const HMODULE simulation = LoadLibraryW(library.c_str());
    if (simulation == nullptr)
        return false;
    const auto smBus = reinterpret_cast<tSysModSmBusOperation>(
        reinterpret_cast<void*>(GetProcAddress(simulation, "PXISA_SystemModule_SMBusOperation")));
    bool ok = smBus != nullptr;
    const uint8_t word[2] = {0x01, 0x00};
    uint32_t readCount = 0;
    uint8_t readData[32] = {};
    for (const int32_t operation : {sysModAcquireBus, sysModWriteWord, sysModReleaseBus})
        ok = ok && smBus("sim", "1", operation, 0x5A, 0x68, 0, operation == sysModWriteWord ? 2 : 0,
                         word, &readCount, readData) == 0;
    return FreeLibrary(simulation) && ok;
}

} // namespace

int main()
{
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return 2;
    std::wstring folder(path, length);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    const std::wstring library = folder + L"qv7730sim.dll";
    if (GetModuleHandleW(library.c_str()) != nullptr)
        return 2; // loaded for good: FreeLibrary would unload nothing
    const std::string stateFolder = nQV7730SimTest::makeTemporaryFolder();
    if (stateFolder.empty())
        return 2;
    nQV7730SimTest::setEnvironment("QV7730SIM_DIR", stateFolder);
    size_t before = 0;
    bool ok = true;
    for (int i = 0; ok && i < settlingCycles + measuredCycles; ++i) {
        ok = cycle(library);
        if (i + 1 == settlingCycles)
            before = heapInUse();
    }
    const size_t after = heapInUse();
    nQV7730SimTest::removeFolder(stateFolder);
    if (!ok) {
        std::printf("a cycle failed\n");
        return 1;
    }
    const size_t grown = after > before ? after - before : 0;
    std::printf("%d load and unload cycles: the heap grew by %zu bytes\n", measuredCycles, grown);
    return grown <= allowedBytes ? 0 : 1;
}
