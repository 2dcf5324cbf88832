// textOutput.h - the texts of the control interface: decoded log lines and the view diagram.
#pragma once

#include "simState.h"

#include <string>

namespace nQV7730Sim {

/// One decoded log line, with its line feed.
std::string formatLogEntry(const tLogEntry& entry);

/// The per-line view of one chassis as a diagram with its warnings (sim/README.md).
std::string formatView(const tChassisState& chassis);

} // namespace nQV7730Sim
