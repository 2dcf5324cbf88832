// main.cpp - chassisrouted, the service that owns every 7730 chassis it opens.
#include "daemon.h"
#include "options.h"

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace nChassisRouted;
    tOptions options;
    std::string error;
    if (!parseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "chassisrouted: %s\n(chassisrouted --help tells the options)\n",
                     error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(helpText(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("chassisrouted " CHASSISROUTED_VERSION);
        return 0;
    }
    if (options.windowsService)
        return runWindowsService(options);
    return runDaemon(options, tDaemonHooks{});
}
