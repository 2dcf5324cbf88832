// helpText.h - the texts of chassisroute help and COMMAND --help.
#pragma once

#include "commandLine.h"

namespace nChassisRoute {

/// The overview of every command.
const char* overviewHelp();

/// The text of one command.
const char* commandHelp(tCommandKind kind);

} // namespace nChassisRoute
