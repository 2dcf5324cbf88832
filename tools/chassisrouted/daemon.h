// daemon.h - the service's life: configuration, state folder and token, the start that sets
// every remembered route again, the listeners, power events, and the clean end.
#pragma once

#include "options.h"

#include <functional>
#include <string>

namespace nChassisRouted {

struct tDaemonHooks {
    /// Called when the service serves, with a way to stop it and one to report a power resume.
    std::function<void(std::function<void()> requestStop, std::function<void()> powerResume)> ready;
    /// False where another source reports power events (the Windows service manager).
    bool watchPower = true;
    /// Given the service's own lines as well (its first line, "chassisrouted stopped", the
    /// failures that end its start) with their syslog priority: 3 error, 6 information.
    std::function<void(int priority, const std::string& line)> log;
};

/// Runs the service until it is stopped; returns the exit status (0 after a clean end, 1 when
/// it could not start).
int runDaemon(const tOptions& options, const tDaemonHooks& hooks);

/// Runs the service under the Windows service manager (the option --windows-service); the
/// exit status. Elsewhere it says that it cannot.
int runWindowsService(const tOptions& options);

} // namespace nChassisRouted
