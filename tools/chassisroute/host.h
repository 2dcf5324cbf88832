// host.h - carries out an invocation: one command, or a script of them in one session, with
// the library's codes and the simulation's views printed for a person.
#pragma once

#include "commandLine.h"
#include "routerSession.h"
#include "simulationControl.h"

#include <string>
#include <vector>

namespace nChassisRoute {

class cServiceRoutes;

/// Exit statuses of chassisroute.
enum : int { exitSuccess = 0, exitFailure = 1, exitUsage = 2 };

/// Prints a usage error and the hint to the help on standard error.
void reportUsageError(const std::string& message);

class cHost {
public:
    explicit cHost(const tInvocation& invocation);

    /// Carries out the invocation's command; returns the exit status.
    int run();

    /// Sends set, clear, clear-all and resume (also of a script) to the service instead.
    void useService(cServiceRoutes* routes) { service = routes; }

private:
    /// A usage error for a command this invocation cannot carry out (no chassis, no way to the
    /// simulation); empty when it can.
    std::string missingNeeds(const tCommand& command) const;
    /// Why the script's commands cannot be sent as one change (run --atomic); empty when
    /// they can.
    std::string notInOneChange(const tCommand& run, const std::vector<tCommand>& commands);
    bool reachSimulation();
    int runScript(const tCommand& command);
    int execute(const tCommand& command, bool inScript);
    int libraryResult(int32_t code, const std::string& doneText);
    int openSession();

    const tInvocation& invocation;
    std::string chassisFields[4];
    bool hasChassisFields = false;
    cRouterSession session;
    cSimulationControl simulation;
    cServiceRoutes* service = nullptr;
};

} // namespace nChassisRoute
