// memoryallocation.h - allocation that records exhaustion into the status record instead of
// throwing.
#pragma once

#include "qvvorn/status.h"

#include <cstdint>

namespace nQV7730TriggerRouter_14_1 {

/// A block of size bytes from the non-throwing array new, released with delete[]; null, with
/// -52000 recorded (memoryallocation, line 327), when it cannot be had. Allocates nothing and
/// returns null when status holds an error. The block is not initialised.
char* allocateWithStatus(uint64_t size, tStatusRecord* status);

} // namespace nQV7730TriggerRouter_14_1
