// statusText.h - the one-line texts of status codes: the library's codes of qv7730tr.h and the
// simulation's codes of qv7730sim.h, each with its constant name and meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nChassisRoute {

struct tCodeText {
    int32_t code;
    const char* name;
    const char* meaning;
};

/// Every code qv7730tr.h lists except success, in its order, with the header's own words.
std::vector<tCodeText> libraryCodes();

/// "error -313062 QV7730TR_ERROR_LINE_OUT_OF_RANGE: a trigger line number is above 7", or
/// "warning 52011 ..." for a warning; a code qv7730tr.h does not list is named as the
/// system-module library's own. Empty for 0.
std::string describeLibraryStatus(int32_t code);

/// The same for a code a control function of the simulation returned, named by qv7730sim.h.
std::string describeSimulationStatus(int32_t code);

} // namespace nChassisRoute
