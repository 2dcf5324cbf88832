// serviceControl.cpp (Windows) - the service manager's controls for chassisrouted in service
// mode, and the state it is told.
#include "serviceControl.h"

#include <mutex>

namespace nChassisRouted {

namespace {

std::mutex controlLock; // guards the members below
SERVICE_STATUS_HANDLE statusHandle = nullptr;
std::function<void()> stopService;
std::function<void()> resumeService;
bool stopAsked = false; // a stop that came before the service served

void reportLocked(DWORD state, DWORD exitCode)
{
    if (statusHandle == nullptr)
        return;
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

} // namespace

void setServiceStatusHandle(SERVICE_STATUS_HANDLE handle)
{
    std::lock_guard<std::mutex> guard(controlLock);
    statusHandle = handle;
}

void reportServiceState(DWORD state, DWORD exitCode)
{
    std::lock_guard<std::mutex> guard(controlLock);
    reportLocked(state, exitCode);
}

void setServiceActions(std::function<void()> stop, std::function<void()> resume)
{
    std::lock_guard<std::mutex> guard(controlLock);
    stopService = std::move(stop);
    resumeService = std::move(resume);
    if (stopService && stopAsked) {
        stopAsked = false;
        stopService();
    }
}

DWORD WINAPI serviceControl(DWORD code, DWORD eventType, LPVOID, LPVOID)
{
    std::lock_guard<std::mutex> guard(controlLock);
    switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        reportLocked(SERVICE_STOP_PENDING, NO_ERROR);
        if (stopService)
            stopService();
        else
            stopAsked = true; // while the service starts: run once it serves
        return NO_ERROR;
    case SERVICE_CONTROL_POWEREVENT:
        // Only the resume that is always sent, whether or not a user is present, so that one
        // wake-up sets the routes again once.
        if (eventType == PBT_APMRESUMEAUTOMATIC && resumeService)
            resumeService();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

} // namespace nChassisRouted
