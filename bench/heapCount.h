// heapCount.h - heap blocks allocated by the calling thread, counted by a malloc seam in the
// benchmark program. glibc lets a program replace malloc, free, calloc and realloc; ours count
// and forward to glibc's own (__libc_malloc and friends), and, being the program's, they also
// serve libqv7730tr.so and libstdc++, whose operator new allocates through malloc. What
// glibc's aligned allocators hand out is not counted; nothing in the library uses them.
#pragma once

#include <cstdint>

namespace nQV7730TriggerRouter_14_1 {

/// Blocks this thread has obtained from malloc, calloc and realloc so far.
uint64_t heapBlocksOfThisThread();

/// True when the seam sees both a malloc and an operator new of this program; false means
/// the counts would read 0 whatever happens (the seam is not in effect).
bool heapCountingWorks();

} // namespace nQV7730TriggerRouter_14_1
