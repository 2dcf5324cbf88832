// serviceControl.h (Windows) - the service manager's controls for chassisrouted in service
// mode: stop and shutdown end it as Ctrl-C does, a power event with PBT_APMRESUMEAUTOMATIC
// reports a power resume. Apart from the dispatcher, so that tests can call it directly.
#pragma once

#include "windowsApi.h"

#include <functional>

namespace nChassisRouted {

/// The actions of the running service: a stop, a power resume. Empty ones (before the service
/// serves, after it stopped) do nothing; a stop asked before them is run when they are set.
void setServiceActions(std::function<void()> stop, std::function<void()> resume);

/// The handler given to RegisterServiceCtrlHandlerExW. Reports SERVICE_STOP_PENDING on a stop;
/// ERROR_CALL_NOT_IMPLEMENTED for controls the service does not accept.
DWORD WINAPI serviceControl(DWORD code, DWORD eventType, LPVOID eventData, LPVOID context);

/// Tells the service manager the service's state (nothing before the handler is registered).
void reportServiceState(DWORD state, DWORD exitCode = NO_ERROR);

/// Where reportServiceState reports to.
void setServiceStatusHandle(SERVICE_STATUS_HANDLE handle);

} // namespace nChassisRouted
