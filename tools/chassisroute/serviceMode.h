// serviceMode.h - chassisroute with the service chassisrouted: which mode an invocation uses,
// and the route commands sent to the service (one by one, or a script as one change) under a
// lease made for the invocation (serviceCommands.h has the commands only the service knows).
#pragma once

#include "commandLine.h"
#include "serviceClient.h"

#include <memory>
#include <string>
#include <vector>

namespace nChassisRoute {

/// Exit statuses added by the service.
enum : int { exitRefused = 3, exitUnreachable = 4 };

/// The service's words of the command line, taken out before the host reads the rest.
struct tServiceOptions {
    std::string address;      // --service PATH|URL, else QV7730TR_SERVICE
    bool named = false;       // one of the two was given
    bool direct = false;      // --direct
    bool force = false;       // --force
    std::string client;       // --client NAME, default the login name of the real uid
    std::string leaseId;      // --lease-id ID: what this invocation takes is held under that lease
    int32_t leaseSeconds = 0; // --lease SECONDS: a lease made for this invocation; 0: none
};

/// Removes --service, --direct, --force, --client, --lease and --lease-id (before a "--")
/// from words. False with the reason for a usage error.
bool takeServiceOptions(std::vector<std::string>* words, tServiceOptions* options,
                        std::string* error);

/// Sends the library's commands of an invocation to the service.
class cServiceRoutes {
public:
    cServiceRoutes(std::unique_ptr<cServiceClient> client, std::string chassis,
                   tServiceOptions options);

    /// set, clear, clear-all, resume, reserve and release through the service: prints as the
    /// host does and returns the exit status (0, 1 for a library error, 3 refused, 4 not
    /// reachable).
    int execute(const tCommand& command);

    /// The commands of a script (set, clear, reserve and release only) as one change, done
    /// whole or not at all; run names the script. Prints each step done, or the refusal and
    /// the line that stopped it; the exit status as execute's.
    int executeAtomic(const std::vector<tCommand>& commands, const tCommand& run);

    /// --lease SECONDS: makes the lease the invocation's changes are held under. 0, or the exit
    /// status of a failure (printed).
    int beginLease();

    /// After the invocation under --lease: its id on standard error ("lease ID") when status
    /// is 0 or when what was done before a failure stays (a script without --atomic), else the
    /// lease ended, so that it holds nothing. Returns status.
    int finishLease(int status, bool wholeOrNothing = true);

    /// The lease the invocation's changes are held under; empty for none.
    const std::string& leaseId() const { return options.leaseId; }

private:
    std::unique_ptr<cServiceClient> client;
    std::string chassis;
    tServiceOptions options;
};

/// Decides the mode. Returns -1 to run in this process, 0 with *routes set to go through the
/// service (under the lease of --lease, made here), or an exit status to end with (the service
/// must answer but does not; --direct on a chassis the service owns without --force; a lease
/// option beside a command that takes nothing under a lease, or without the service).
int chooseMode(const tServiceOptions& options, const tInvocation& invocation,
               std::unique_ptr<cServiceRoutes>* routes);

} // namespace nChassisRoute
