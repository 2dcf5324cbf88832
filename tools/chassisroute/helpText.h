// helpText.h - the texts of chassisroute help and COMMAND --help.
#pragma once

#include "commandLine.h"

#include <string>

namespace nChassisRoute {

/// The overview of every command.
const char* overviewHelp();

/// The text of one command.
const char* commandHelp(tCommandKind kind);

/// The text of a command only the service knows (routes, reserve, release, watch, reload, web,
/// allocate, free, lease); null for another name.
const char* serviceCommandHelp(const std::string& name);

} // namespace nChassisRoute
