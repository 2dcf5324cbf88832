// powerEvents.cpp (Windows) - a hidden top-level window that receives WM_POWERBROADCAST
// (message-only windows get no broadcasts) and reports PBT_APMRESUMEAUTOMATIC.
#include "powerEvents.h"

#include "windowsApi.h"

#include <thread>

namespace nChassisRouted {

// Runs a thread of its own for the window, because Windows hands a window's messages to the thread
// that made it. The constructor starts the thread and waits on made until window is settled; run
// then pumps messages, and procedure calls onResume on that thread. The destructor posts WM_CLOSE,
// which leads through WM_DESTROY to the quit message that ends the loop, and joins.
struct cPowerEvents::tImpl {
    std::function<void()> onResume;
    std::thread thread;
    HWND window = nullptr;
    HANDLE made = nullptr;

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_POWERBROADCAST && wParam == PBT_APMRESUMEAUTOMATIC) {
            auto* self = reinterpret_cast<tImpl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self != nullptr)
                self->onResume();
            return TRUE;
        }
        if (message == WM_CLOSE) {
            // Only the thread that made a window may destroy it, hence a posted WM_CLOSE and no
            // direct call from the destructor.
            DestroyWindow(window);
            return 0;
        }
        if (message == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    void run()
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &tImpl::procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"chassisroutedPowerEvents";
        RegisterClassW(&windowClass);
        window = CreateWindowExW(0, windowClass.lpszClassName, L"chassisrouted", 0, 0, 0, 0, 0,
                                 nullptr, nullptr, windowClass.hInstance, nullptr);
        if (window != nullptr)
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // Signalled also when the window could not be made, or the constructor would wait forever.
        SetEvent(made);
        if (window == nullptr)
            return;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
};

cPowerEvents::cPowerEvents(std::function<void()> onResume) : impl(std::make_unique<tImpl>())
{
    impl->onResume = std::move(onResume);
    impl->made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    impl->thread = std::thread([this] { impl->run(); });
    WaitForSingleObject(impl->made, INFINITE);
}

cPowerEvents::~cPowerEvents()
{
    if (impl->window != nullptr)
        PostMessageW(impl->window, WM_CLOSE, 0, 0);
    // Joined before made is closed and impl is freed, since the thread uses both.
    impl->thread.join();
    CloseHandle(impl->made);
}

} // namespace nChassisRouted
