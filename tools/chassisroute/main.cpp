// main.cpp - chassisroute, the command-line host of the trigger-routing library, in this
// process or through the service chassisrouted.
#include "commandLine.h"
#include "host.h"
#include "serviceMode.h"

#include <memory>

int main(int argc, char** argv)
{
    using namespace nChassisRoute;
    std::vector<std::string> words(argv, argv + argc);
    tServiceOptions serviceOptions;
    std::string error;
    if (!takeServiceOptions(&words, &serviceOptions, &error)) {
        reportUsageError(error);
        return exitUsage;
    }
    int status = 0;
    if (runServiceCommand(words, serviceOptions, &status))
        return status;
    std::vector<const char*> arguments;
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
    return host.run();
}
