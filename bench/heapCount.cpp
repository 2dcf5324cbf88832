// heapCount.cpp - the malloc seam: the program's own malloc, calloc, realloc and free, which
// count per thread and forward to glibc's allocator. Exported with default visibility so that
// every shared library of the process binds to them.
#include "heapCount.h"

#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace {
// Constant-initialised thread-local storage of the program itself: reached without a call,
// so counting cannot recurse into malloc.
thread_local uint64_t blocksOfThread = 0;
} // namespace

#define QV7730TR_BENCH_SEAM extern "C" __attribute__((visibility("default")))

QV7730TR_BENCH_SEAM void* malloc(size_t size)
{
    ++blocksOfThread;
    return __libc_malloc(size);
}

QV7730TR_BENCH_SEAM void* calloc(size_t count, size_t size)
{
    ++blocksOfThread;
    return __libc_calloc(count, size);
}

QV7730TR_BENCH_SEAM void* realloc(void* block, size_t size)
{
    ++blocksOfThread;
    return __libc_realloc(block, size);
}

QV7730TR_BENCH_SEAM void free(void* block) { __libc_free(block); }

namespace nQV7730TriggerRouter_14_1 {

uint64_t heapBlocksOfThisThread() { return blocksOfThread; }

bool heapCountingWorks()
{
    // Called through volatile pointers, so the compiler cannot pair and drop the calls.
    void* (*volatile allocate)(size_t) = &std::malloc;
    void (*volatile release)(void*) = &std::free;
    void* (*volatile allocateNew)(size_t) = &::operator new;
    void (*volatile releaseNew)(void*) = &::operator delete;
    const uint64_t before = heapBlocksOfThisThread();
    release(allocate(24));
    const uint64_t afterMalloc = heapBlocksOfThisThread();
    releaseNew(allocateNew(24));
    const uint64_t afterNew = heapBlocksOfThisThread();
    return afterMalloc == before + 1 && afterNew == afterMalloc + 1;
}

} // namespace nQV7730TriggerRouter_14_1
