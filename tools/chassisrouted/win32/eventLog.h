// eventLog.h (Windows) - the service's lines in the Application log, under the event source
// chassisrouted, whose message table (eventMessages.mc) is compiled into chassisrouted.exe.
#pragma once

#include <string_view>

namespace nChassisRouted {

/// The event source's key below HKEY_LOCAL_MACHINE, made by --install and by the installer.
constexpr wchar_t eventSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\chassisrouted";

/// Writes line (UTF-8) to the Application log with the type of its syslog priority: 3 or
/// below an error, 4 a warning, anything else information. Does nothing when the event source
/// cannot be opened; a failed write is not reported. Safe from any thread.
void reportEvent(int priority, std::string_view line);

} // namespace nChassisRouted
