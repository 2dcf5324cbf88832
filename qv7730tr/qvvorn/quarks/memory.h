// memory.h - malloc that records exhaustion into the status record.
#pragma once

#include "qvvorn/quarks/mallocblock.h"
#include "qvvorn/status.h"

#include <cstdint>

namespace nQV7730TriggerRouter_14_1 {

/// A block of size bytes from malloc, released with free; null, with -52000 recorded
/// (qvvorn/quarks/memory, line 395), when it cannot be had. Allocates nothing and returns null
/// when status holds an error. The block is not initialised.
void* mallocWithStatus(uint64_t size, tStatusRecord* status);

} // namespace nQV7730TriggerRouter_14_1
