// output.cpp - checked writes of standard output. stdio keeps the error of a failed write in
// errno; a broken pipe is EPIPE once SIGPIPE is ignored (Windows says it otherwise, toolos.h).
#include "output.h"

#include "toolos.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace nChassisRoute {

namespace {

const char* program = "chassisroute";
bool failed = false;
bool brokenPipe = false;

} // namespace

void prepareOutput(const char* programName)
{
    program = programName;
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void say(const std::string& text)
{
    if (failed)
        return;
    const bool ended = !text.empty() && text.back() == '\n';
    errno = 0;
    if (std::fputs(ended ? text.c_str() : (text + '\n').c_str(), stdout) >= 0 &&
        std::fflush(stdout) == 0)
        return;
    const int error = errno;
    failed = true;
    brokenPipe = osBrokenPipe(error);
    if (!brokenPipe)
        complain(std::string(program) + ": cannot write the output: " +
                 (error != 0 ? std::strerror(error) : "the stream refused it"));
}

void complain(const std::string& line)
{
    if (!failed)
        std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

bool outputFailed() { return failed; }

bool readerLeft() { return brokenPipe; }

int exitStatus(int status)
{
    if (brokenPipe)
        return exitReaderLeft;
    return status == 0 && failed ? 1 : status;
}

} // namespace nChassisRoute
