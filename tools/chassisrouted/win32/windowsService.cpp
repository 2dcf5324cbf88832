// windowsService.cpp (Windows) - chassisrouted under the service manager: a stop ends it as
// Ctrl-C does, SERVICE_CONTROL_POWEREVENT with PBT_APMRESUMEAUTOMATIC reports a power resume
// (serviceControl.cpp), and the service's lines go to the Application log as well.
#include "daemon.h"

#include "eventLog.h"
#include "serviceControl.h"
#include "windowsApi.h"

#include <cstdio>
#include <string>

namespace nChassisRouted {

namespace {

const tOptions* serviceOptions = nullptr;
int exitStatus = 0;

void WINAPI serviceMain(DWORD, LPWSTR*)
{
    const SERVICE_STATUS_HANDLE handle =
        RegisterServiceCtrlHandlerExW(L"chassisrouted", &serviceControl, nullptr);
    if (handle == nullptr) {
        reportEvent(3, "chassisrouted: cannot register with the service manager (Windows error " +
                           std::to_string(GetLastError()) + ")");
        return;
    }
    setServiceStatusHandle(handle);
    reportServiceState(SERVICE_START_PENDING);
    tDaemonHooks hooks;
    hooks.watchPower = false; // the service manager reports power events
    hooks.log = [](int priority, const std::string& line) { reportEvent(priority, line); };
    hooks.ready = [](std::function<void()> stop, std::function<void()> resume) {
        reportServiceState(SERVICE_RUNNING);
        setServiceActions(std::move(stop), std::move(resume));
    };
    exitStatus = runDaemon(*serviceOptions, hooks);
    setServiceActions(nullptr, nullptr);
    reportServiceState(SERVICE_STOPPED, static_cast<DWORD>(exitStatus));
}

} // namespace

int runWindowsService(const tOptions& options)
{
    // The pointer stays valid because the dispatcher call below blocks until the service has
    // stopped.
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
