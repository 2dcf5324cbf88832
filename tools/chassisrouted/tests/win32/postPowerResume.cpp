// postPowerResume.cpp (Windows) - for the tests: posts WM_POWERBROADCAST with
// PBT_APMRESUMEAUTOMATIC to every hidden power window of chassisrouted, as Windows does after a
// sleep. Waits up to 30 s for one; exit status 0 when it posted, 1 when there was none.
#include "windowsApi.h"

#include <cstdio>

namespace {

BOOL CALLBACK post(HWND window, LPARAM posted)
{
    wchar_t name[64] = L"";
    if (GetClassNameW(window, name, 64) > 0 && lstrcmpW(name, L"chassisroutedPowerEvents") == 0 &&
        PostMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0))
        ++*reinterpret_cast<int*>(posted);
    return TRUE;
}

} // namespace

int main()
{
    for (int attempt = 0; attempt < 300; ++attempt) {
        int posted = 0;
        EnumWindows(&post, reinterpret_cast<LPARAM>(&posted));
        if (posted > 0) {
            std::printf("posted PBT_APMRESUMEAUTOMATIC to %d window(s)\n", posted);
            return 0;
        }
        Sleep(100);
    }
    std::fprintf(stderr, "postPowerResume: no window of chassisrouted found\n");
    return 1;
}
