// dllMain.cpp (Windows) - what the simulation gives back when it is unloaded: the emergency
// exception pool that the statically linked C++ runtime allocates when it loads (about 73 kB),
// which the runtime itself never frees.
#include "windowsApi.h"

#if defined(__GLIBCXX__)
namespace __gnu_cxx {
void __freeres(); // the C++ runtime's own release of that pool, meant for leak checkers
} // namespace __gnu_cxx
#endif

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    // Unloaded by FreeLibrary (reserved null), not at the end of the process, when other threads
    // may have stopped halfway through throwing.
#if defined(__GLIBCXX__)
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        __gnu_cxx::__freeres();
#else
    (void)reason;
    (void)reserved;
#endif
    return TRUE;
}
