// busOwnership.h - this process's ownership of chassis buses: one operating-system lock file
// per bus, so that ownership spans processes and ends when its process dies. Counted: every
// acquire of the process needs its own release. Callers hold the state folder's lock, so a
// probe of busHeldElsewhere never meets another process's acquire.
#pragma once

#include <string>

namespace nQV7730Sim {

enum class tAcquireResult { acquired, busy, failed };

/// Takes the bus for this process, or counts one more acquire when it holds it already.
tAcquireResult acquireBus(const std::string& lockPath);

/// False when this process does not hold the bus. The last release drops the lock.
bool releaseBus(const std::string& lockPath);

/// Undoes one acquireBus that its caller could not complete.
void undoAcquire(const std::string& lockPath);

bool holdsBus(const std::string& lockPath);

/// The acquires of this process not yet released; 0 when it does not hold the bus.
unsigned busHolds(const std::string& lockPath);

/// Another process holds the bus.
bool busHeldElsewhere(const std::string& lockPath);

} // namespace nQV7730Sim
