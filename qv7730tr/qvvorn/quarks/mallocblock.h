// mallocblock.h - the one owner of a malloc block: freed when its owner goes, handed on to a
// receiver (who frees it) with release().
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace nQV7730TriggerRouter_14_1 {

struct tFreeBlock {
    void operator()(void* block) const { std::free(block); }
};

/// A malloc block of T; null when empty.
template <typename T>
using tMallocBlock = std::unique_ptr<T[], tFreeBlock>;

/// count elements from malloc, or an empty owner when they cannot be had (or count * sizeof(T)
/// overflows). Not initialised.
template <typename T>
tMallocBlock<T> mallocBlock(size_t count)
{
    if (count > SIZE_MAX / sizeof(T))
        return tMallocBlock<T>();
    return tMallocBlock<T>(static_cast<T*>(std::malloc(count * sizeof(T))));
}

} // namespace nQV7730TriggerRouter_14_1
