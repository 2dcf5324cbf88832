// testAllocator.cpp - counting and failing operator new and the malloc seam. Everything
// forwards to __real_malloc and __real_free, so an address-sanitizer build keeps checking every
// block; the new and delete forms all end in the same pair, which keeps them matched.
#include "faults/testAllocator.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
void* __real_malloc(size_t size);
void __real_free(void* block);
void* __wrap_malloc(size_t size);
void __wrap_free(void* block);
}

namespace nQV7730TriggerRouter_14_1 {

namespace {

// Per thread and constant-initialised: reached without a call, so counting never allocates.
thread_local bool armed = false;
thread_local tExhaustion armedMode = tExhaustion::once;
thread_local uint64_t failAt = 0;
thread_local uint64_t counted = 0;
thread_local bool failed = false;

std::atomic<int64_t> live{0};

// Counts one allocation of this thread; true when it is to fail.
bool failThisAllocation()
{
    if (!armed)
        return false;
    ++counted;
    const bool fail =
        counted == failAt || (armedMode == tExhaustion::fromThenOn && counted > failAt);
    if (fail)
        failed = true;
    return fail;
}

void* allocate(size_t size)
{
    if (failThisAllocation())
        return nullptr;
    // malloc(0) may give null; a block of one byte is what new needs.
    void* block = __real_malloc(size != 0 ? size : 1);
    if (block != nullptr)
        live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void release(void* block)
{
    if (block == nullptr)
        return;
    live.fetch_sub(1, std::memory_order_relaxed);
    __real_free(block);
}

} // namespace

void armAllocationFailure(uint64_t n, tExhaustion mode)
{
    counted = 0;
    failed = false;
    failAt = n;
    armedMode = mode;
    armed = true;
}

bool disarmAllocationFailure()
{
    armed = false;
    return failed;
}

uint64_t allocationsSinceArming() { return counted; }

int64_t liveBlocks() { return live.load(std::memory_order_relaxed); }

} // namespace nQV7730TriggerRouter_14_1

using nQV7730TriggerRouter_14_1::allocate;
using nQV7730TriggerRouter_14_1::release;

extern "C" void* __wrap_malloc(size_t size) { return allocate(size); }

extern "C" void __wrap_free(void* block) { release(block); }

// The throwing forms throw as the standard's do: that is what the component's catches meet.
void* operator new(size_t size)
{
    void* block = allocate(size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void* operator new[](size_t size)
{
    void* block = allocate(size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

void operator delete(void* block) noexcept { release(block); }

void operator delete[](void* block) noexcept { release(block); }

void operator delete(void* block, size_t) noexcept { release(block); }

void operator delete[](void* block, size_t) noexcept { release(block); }

void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }

void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
