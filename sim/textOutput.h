// textOutput.h - the texts of the control interface: decoded log lines and the view diagram.
#pragma once

#include "simState.h"

#include <string>

namespace nQV7730Sim {

/// One decoded log line, with its line feed.
std::string formatLogEntry(const tLogEntry& entry);

/// The route diagram of one chassis, titled with its name: what drives each line of each segment,
/// what each bridge carries, the legend, then the warnings (sim/README.md). Every line ends with a
/// line feed.
std::string formatView(const tChassisConfig& config, const tChassisState& chassis);

} // namespace nQV7730Sim
