// main.cpp - chassisroute, the command-line host of the trigger-routing library.
#include "commandLine.h"
#include "host.h"

int main(int argc, char** argv)
{
    using namespace nChassisRoute;
    tInvocation invocation;
    std::string error;
    if (!parseArguments(argc, argv, &invocation, &error)) {
        reportUsageError(error);
        return exitUsage;
    }
    return cHost(invocation).run();
}
