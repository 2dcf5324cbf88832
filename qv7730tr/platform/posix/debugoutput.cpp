// debugoutput.cpp (POSIX) - the debugger output is standard error: one write per line, so
// lines from several threads never interleave.
#include "platform/qvplatform.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace nQV7730TriggerRouter_14_1 {

void osOutputDebugString(const char* line)
{
    const char* rest = line;
    size_t left = std::strlen(line);
    // A normal line leaves in the first call; only a signal or a full pipe splits it.
    while (left != 0) {
        const ssize_t written = ::write(STDERR_FILENO, rest, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // nowhere to report: the line is lost, as with no debugger attached
        rest += written;
        left -= static_cast<size_t>(written);
    }
}

} // namespace nQV7730TriggerRouter_14_1
