// windowsService.cpp (Windows) - chassisrouted under the service manager: a stop ends it as
// Ctrl-C does, SERVICE_CONTROL_POWEREVENT with PBT_APMRESUMEAUTOMATIC reports a power resume.
#include "daemon.h"

#include "windowsApi.h"

#include <cstdio>
#include <mutex>

namespace nChassisRouted {

namespace {

const tOptions* serviceOptions = nullptr;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
std::mutex controlLock; // guards the members below
std::function<void()> stopService;
std::function<void()> resumeService;
bool stopAsked = false;
int exitStatus = 0;

void report(DWORD state, DWORD exitCode = NO_ERROR)
{
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING
            ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT
            : 0;
    status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exitCode;
    status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 30000;
    SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI control(DWORD code, DWORD eventType, LPVOID, LPVOID)
{
    std::lock_guard<std::mutex> guard(controlLock);
    switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        report(SERVICE_STOP_PENDING);
        stopAsked = true;
        if (stopService)
            stopService();
        return NO_ERROR;
    case SERVICE_CONTROL_POWEREVENT:
        if (eventType == PBT_APMRESUMEAUTOMATIC && resumeService)
            resumeService();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, LPWSTR*)
{
    statusHandle = RegisterServiceCtrlHandlerExW(L"chassisrouted", &control, nullptr);
    if (statusHandle == nullptr)
        return;
    report(SERVICE_START_PENDING);
    tDaemonHooks hooks;
    hooks.watchPower = false; // the service manager reports power events
    hooks.ready = [](std::function<void()> stop, std::function<void()> resume) {
        std::lock_guard<std::mutex> guard(controlLock);
        stopService = std::move(stop);
        resumeService = std::move(resume);
        report(SERVICE_RUNNING);
        if (stopAsked)
            stopService();
    };
    exitStatus = runDaemon(*serviceOptions, hooks);
    {
        std::lock_guard<std::mutex> guard(controlLock);
        stopService = nullptr;
        resumeService = nullptr;
    }
    report(SERVICE_STOPPED, static_cast<DWORD>(exitStatus));
}

} // namespace

int runWindowsService(const tOptions& options)
{
    serviceOptions = &options;
    wchar_t name[] = L"chassisrouted";
    SERVICE_TABLE_ENTRYW table[] = {{name, &serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        std::fprintf(stderr,
                     "chassisrouted: --windows-service: not started by the service manager "
                     "(Windows error %lu); without the option it runs in this console\n",
                     GetLastError());
        return 1;
    }
    return exitStatus;
}

} // namespace nChassisRouted
