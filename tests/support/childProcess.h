// childProcess.h - runs a program as a child with its output in a file and a bounded wait, for
// tests whose case must run in a process of its own: one that hangs, or one as another user.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace nQV7730TriggerRouter_14_1 {

/// How a child ended, and what it wrote to standard output and error.
struct tChildRun {
    bool started = false; // false when the program could not be started
    bool ended = false;   // by itself; false when it was killed
    int exitCode = -1;    // when it ended by itself
    std::string output;   // lines ended by LF, also on Windows
};

/// Runs arguments (the first is the program, searched on PATH) with this process's environment.
/// Waits at most 60 s for marker to appear in the output (an empty marker is there at once),
/// then at most afterMarker for the child to end, and kills it when it has not.
tChildRun runChild(const std::vector<std::string>& arguments, const std::string& marker,
                   std::chrono::milliseconds afterMarker);

/// The running test program's own path.
std::string testProgramPath();

/// Sets name to value in this process's environment, which every child inherits.
void setChildEnvironment(const char* name, const std::string& value);

} // namespace nQV7730TriggerRouter_14_1
