// main.cpp - chassisroute, the command-line host of the trigger-routing library, in this
// process or through the service chassisrouted.
#include "commandLine.h"
#include "host.h"
#include "output.h"
#include "serviceCommands.h"
#include "serviceMode.h"

#include "qv7730tr.h"

#include <memory>

namespace {

using namespace nChassisRoute;

int runInvocation(std::vector<std::string> words)
{
    std::string error;
    switch (versionRequest(words, &error)) {
    case tVersionRequest::print: say("chassisroute " QV7730TR_VERSION); return exitSuccess;
    case tVersionRequest::usageError: reportUsageError(error); return exitUsage;
    case tVersionRequest::none: break;
    }
    tServiceOptions serviceOptions;
    if (!takeServiceOptions(&words, &serviceOptions, &error)) {
        reportUsageError(error);
        return exitUsage;
    }
    int status = 0;
    if (runServiceCommand(words, serviceOptions, &status))
        return status;
    std::vector<const char*> arguments;
    arguments.reserve(words.size());
    for (const std::string& word : words)
        arguments.push_back(word.c_str());
    tInvocation invocation;
    if (!parseArguments(static_cast<int>(arguments.size()), arguments.data(), &invocation,
                        &error)) {
        reportUsageError(error);
        return exitUsage;
    }
    std::unique_ptr<cServiceRoutes> routes;
    status = chooseMode(serviceOptions, invocation, &routes);
    if (status > 0)
        return status;
    cHost host(invocation);
    host.useService(routes.get());
    status = host.run();
    // A script's lines done before the one that failed stay, and so does their lease; a
    // usage error did nothing.
    const tCommand& command = invocation.command;
    const bool wholeOrNothing =
        command.kind != tCommandKind::run || command.atomic || status == exitUsage;
    return routes != nullptr ? routes->finishLease(status, wholeOrNothing) : status;
}

} // namespace

int main(int argc, char** argv)
{
    nChassisRoute::prepareOutput("chassisroute");
    // A failed write of the output fails the invocation, whatever it did.
    return nChassisRoute::exitStatus(runInvocation(std::vector<std::string>(argv, argv + argc)));
}
