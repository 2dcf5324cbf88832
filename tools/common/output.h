// output.h - the two streams of chassisroute and chassisrouted: results on standard output,
// failures and warnings on standard error, and what a failed write of the results makes of the
// exit status.
#pragma once

#include <string>

namespace nChassisRoute {

/// The exit status when the reader of standard output left early (`| head -1`): the number a
/// shell shows for a program that SIGPIPE ended.
enum : int { exitReaderLeft = 141 };

/// Names the program in the message of a failed write and ignores SIGPIPE where there is one,
/// so that a reader that leaves is a failed write like any other and the program still ends in
/// order (its session closed, the library finalised).
void prepareOutput(const char* programName);

/// Writes text to standard output, with a line end unless it ends with one, and flushes it, so
/// that the library's own trace lines on standard error keep their place in a terminal. The
/// first failed write is said on standard error, unless the reader left (a broken pipe), which
/// is quiet; after it nothing more is written to standard output.
void say(const std::string& text);

/// Writes one line to standard error, standard output flushed first.
void complain(const std::string& line);

/// True once a write to standard output failed.
bool outputFailed();

/// True when that failure was the reader leaving.
bool readerLeft();

/// The exit status to end with: exitReaderLeft when the reader left; otherwise status, or 1 in
/// place of 0 when a write to standard output failed.
int exitStatus(int status);

} // namespace nChassisRoute
