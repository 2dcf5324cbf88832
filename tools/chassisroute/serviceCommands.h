// serviceCommands.h - the commands only the service chassisrouted knows: routes, reserve,
// release, watch, reload, web, allocate, free and lease.
#pragma once

#include "serviceMode.h"

#include <string>
#include <vector>

namespace nChassisRoute {

/// The commands only the service knows, and their help. True when words names one; *status is
/// then its exit status.
bool runServiceCommand(const std::vector<std::string>& words, const tServiceOptions& options,
                       int* status);

} // namespace nChassisRoute
