// libraryLookup.h - the four fields of a chassis name, and where the system-module library of a
// chassis is looked for: what a user needs to mend a registration when an opening fails.
#pragma once

#include <cstdint>
#include <string>

namespace nChassisRoute {

/// Splits "manufacturer##model##moduleId1##moduleId2" as the library does: the first three
/// fields end at the next "##", the fourth is the rest. False when there are fewer than three
/// separators.
bool splitChassisName(const std::string& name, std::string (&fields)[4]);

/// For an opening of chassisName that failed with code: where its system-module library is
/// looked for and what is found there ("looked for the system-module library in the registry
/// key ..., which does not exist"). Empty for a code that does not come from finding, loading or
/// binding that library. Loads the library, when found, to learn why the library could not.
/// *notFound, when given, tells whether the library could not be found, loaded or bound (else
/// the note names a library that loads and has the four functions).
std::string systemModuleLookupNote(const std::string& chassisName, int32_t code,
                                   bool* notFound = nullptr);

} // namespace nChassisRoute
