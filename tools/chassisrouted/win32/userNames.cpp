// userNames.cpp (Windows) - no Unix socket, so no peer is ever named by a uid here.
#include "identity.h"

namespace nChassisRouted {

std::string osUserName(uint32_t uid) { return std::to_string(uid); }

bool osUserInGroup(uint32_t, uint32_t, const std::string&) { return false; }

} // namespace nChassisRouted
