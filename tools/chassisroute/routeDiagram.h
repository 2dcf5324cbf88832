// routeDiagram.h - the simulated chassis as a terminal diagram: its three segments with what
// drives each line, the two bridges between them with what each carries, and the warnings.
#pragma once

#include "sim/qv7730sim.h"

#include <string>

namespace nChassisRoute {

/// The diagram of one chassis, titled with its name, from the simulation's line view and
/// device state; every line ends with a line feed.
std::string formatDiagram(const std::string& chassisName,
                          const tQV7730SimLineView (&view)[qv7730simViewEntries],
                          const tQV7730SimDeviceState& state);

/// The text printable: control characters and DEL as \xNN.
std::string printable(const std::string& text);

} // namespace nChassisRoute
