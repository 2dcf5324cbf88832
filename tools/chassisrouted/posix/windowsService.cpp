// windowsService.cpp (POSIX) - there is no Windows service manager here.
#include "daemon.h"

#include <cstdio>

namespace nChassisRouted {

int runWindowsService(const tOptions&)
{
    std::fprintf(stderr, "chassisrouted: --windows-service works on Windows only; under systemd "
                         "the unit chassisrouted.service runs the service\n");
    return 2;
}

} // namespace nChassisRouted
