// testAllocator.h - the allocation sweep's allocator: the program's operator new and delete
// (every form but the aligned ones) and the malloc seam (__wrap_malloc, __wrap_free) count
// every block, and fail allocation number N once armed. Blocks come from the system's malloc,
// so the address and leak sanitizers still see each of them.
#pragma once

#include <cstdint>

namespace nQV7730TriggerRouter_14_1 {

/// How an armed allocator fails.
enum class tExhaustion {
    once,      // only allocation number N fails; later ones succeed
    fromThenOn // allocation N and every later one fail, as a heap that stays full
};

/// Fails allocation number n (1 = the next one) of this thread, as mode says. Allocations
/// of other threads are neither counted nor failed.
void armAllocationFailure(uint64_t n, tExhaustion mode);

/// Stops failing and counting. Returns whether an allocation was failed since arming.
bool disarmAllocationFailure();

/// The allocations counted since the last arming (failed ones included).
uint64_t allocationsSinceArming();

/// Blocks handed out and not yet released, over the whole process, by operator new and by
/// the malloc of the objects linked with the seam.
int64_t liveBlocks();

} // namespace nQV7730TriggerRouter_14_1
