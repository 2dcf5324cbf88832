// journalStream.cpp (Windows) - no journald: lines carry no priority prefix.
#include "logger.h"

namespace nChassisRouted {

bool osOutputIsJournal() { return false; }

const char* osPriorityPrefix(tLogPriority) { return ""; }

} // namespace nChassisRouted
