// jsonDocuments.h - what --json prints for scripts: one JSON document each for codes, show and
// log, in UTF-8 (bytes that are not UTF-8 replaced).
#pragma once

#include "sim/qv7730sim.h"

#include <string>

namespace nChassisRoute {

/// {"codes": [{"code", "name", "meaning", "kind"}]}: every code of qv7730tr.h in its order,
/// success included; kind is "success", "error" or "warning".
std::string codesDocument();

/// The simulated chassis: "chassis" (the name the diagram's first line gives it), "segments"
/// (each line with what drives it), "bridges" (each line with what it carries, as a route),
/// "powerLosses".
std::string viewDocument(const std::string& diagram,
                         const tQV7730SimLineView (&lines)[qv7730simViewEntries],
                         const tQV7730SimDeviceState& state);

/// {"entries": [...]}: each line of the simulation's decoded log with its fields ("sequence",
/// "process", "names", "operation", "details", "address", "command", "result", "meaning",
/// "flags") and the line itself as "text".
std::string logDocument(const std::string& log);

} // namespace nChassisRoute
