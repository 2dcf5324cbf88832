// main.cpp - chassisrouted, the service that owns every 7730 chassis it opens.
#include "daemon.h"
#include "options.h"
#include "output.h"

#include "qv7730tr.h"

#if defined(_WIN32)
#include "win32/serviceSetup.h"
#endif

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
    // A failed write of --help or --version fails them; the running service's own lines are
    // a log, and a failure to write them does not end it.
    nChassisRoute::prepareOutput("chassisrouted");
    if (options.help) {
        nChassisRoute::say(helpText());
        return nChassisRoute::exitStatus(0);
    }
    if (options.version) {
        nChassisRoute::say("chassisrouted " QV7730TR_VERSION);
        return nChassisRoute::exitStatus(0);
    }
#if defined(_WIN32)
    if (options.setup == tOptions::tSetup::install)
        return installService();
    if (options.setup == tOptions::tSetup::uninstall)
        return uninstallService();
    if (options.setup == tOptions::tSetup::purgeState)
        return purgeState(options.stateFolder);
#endif
    if (options.windowsService)
        return runWindowsService(options);
    return runDaemon(options, tDaemonHooks{});
}
