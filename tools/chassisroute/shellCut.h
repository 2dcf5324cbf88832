// shellCut.h - what an unquoted '>' in a route leaves behind: a shell runs the tool with the
// route's first half and sends its output into a new file named after the second half.
#pragma once

#include <string>

namespace nChassisRoute {

/// The name of the newest file of the working folder that is empty, was written in the last
/// minute and is named like the second half of a route ("2:5" or "2"); empty when there is none.
std::string newFileNamedLikeARouteEnd();

} // namespace nChassisRoute
