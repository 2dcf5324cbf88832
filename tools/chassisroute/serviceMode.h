// serviceMode.h - chassisroute with the service chassisrouted: which mode an invocation uses,
// the route commands sent to the service, and the commands only the service knows (routes,
// reserve, release, watch, reload, web).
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
    std::string address; // --service PATH|URL, else QV7730TR_SERVICE
    bool named = false;  // one of the two was given
    bool direct = false; // --direct
    bool force = false;  // --force
    std::string client;  // --client NAME, default the login name of the real uid
};

/// Removes --service, --direct, --force and --client (before a "--") from words. False with
/// the reason for a usage error.
bool takeServiceOptions(std::vector<std::string>* words, tServiceOptions* options,
                        std::string* error);

/// Sends the library's commands of an invocation to the service.
class cServiceRoutes {
public:
    cServiceRoutes(std::unique_ptr<cServiceClient> client, std::string chassis,
                   tServiceOptions options);

    /// set, clear, clear-all and resume through the service: prints as the host does and
    /// returns the exit status (0, 1 for a library error, 3 refused, 4 not reachable).
    int execute(const tCommand& command);

private:
    std::unique_ptr<cServiceClient> client;
    std::string chassis;
    tServiceOptions options;
};

/// Decides the mode. Returns -1 to run in this process, 0 with *routes set to go through the
/// service, or an exit status to end with (the service must answer but does not; --direct on
/// a chassis the service owns without --force).
int chooseMode(const tServiceOptions& options, const tInvocation& invocation,
               std::unique_ptr<cServiceRoutes>* routes);

/// The commands only the service knows. True when words names one; *status is then its exit
/// status.
bool runServiceCommand(const std::vector<std::string>& words, const tServiceOptions& options,
                       int* status);

} // namespace nChassisRoute
