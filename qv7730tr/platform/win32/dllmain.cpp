// dllmain.cpp (Windows) - the DLL entry point: no thread notifications, no state.
#include "winsupport.h" // beside this file: the DLL target compiles it alone

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(module);
    return TRUE;
}
