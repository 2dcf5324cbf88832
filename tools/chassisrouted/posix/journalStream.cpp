// journalStream.cpp (POSIX) - whether standard output goes to systemd's journal, and the
// priority prefixes journald reads at the start of a line.
#include "logger.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace nChassisRouted {

bool osOutputIsJournal()
{
    // "DEVICE:INODE" of the stream systemd connected; a program started by the service with
    // its output elsewhere inherits the variable, so the stream itself is compared.
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr)
        return false;
    char* end = nullptr;
    const unsigned long long device = std::strtoull(stream, &end, 10);
    if (end == stream || *end != ':')
        return false;
    const char* inodeText = end + 1;
    const unsigned long long inode = std::strtoull(inodeText, &end, 10);
    if (end == inodeText || *end != '\0')
        return false;
    struct stat output {};
    if (::fstat(STDOUT_FILENO, &output) != 0)
        return false;
    return static_cast<unsigned long long>(output.st_dev) == device &&
           static_cast<unsigned long long>(output.st_ino) == inode;
}

const char* osPriorityPrefix(tLogPriority priority)
{
    switch (priority) {
    case tLogPriority::info: return SD_INFO;
    case tLogPriority::warning: return SD_WARNING;
    case tLogPriority::error: return SD_ERR;
    }
    return SD_INFO;
}

} // namespace nChassisRouted
