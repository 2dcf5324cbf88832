// fieldAllocator.h - the allocator of a request's header fields: a block a session keeps, taken
// in turn and given back all at once, so that reading a head allocates nothing.
#pragma once

#include <cstddef>
#include <new>

namespace nChassisRouted {

/// The memory of one request's header fields: taken in turn from a block the session keeps and
/// given back all at once when the next request starts. What does not fit comes from the heap.
class cFieldMemory {
public:
    void* take(size_t bytes, size_t alignment)
    {
        const size_t at = (used + alignment - 1) / alignment * alignment;
        if (at + bytes > sizeof block)
            return ::operator new(bytes);
        used = at + bytes;
        return block + at;
    }
    void give(void* memory)
    {
        const auto* bytes = static_cast<unsigned char*>(memory);
        if (bytes < block || bytes >= block + sizeof block)
            ::operator delete(memory);
    }
    /// Only when nothing taken is in use any more.
    void reset() { used = 0; }

private:
    alignas(std::max_align_t) unsigned char block[4096];
    size_t used = 0;
};

template <class tValue>
struct tFieldAllocator {
    using value_type = tValue;
    explicit tFieldAllocator(cFieldMemory* memory) : memory(memory) {}
    template <class tOther>
    tFieldAllocator(const tFieldAllocator<tOther>& other) : memory(other.memory)
    {
    }
    tValue* allocate(size_t count)
    {
        return static_cast<tValue*>(memory->take(count * sizeof(tValue), alignof(tValue)));
    }
    void deallocate(tValue* value, size_t) { memory->give(value); }
    template <class tOther>
    bool operator==(const tFieldAllocator<tOther>& other) const
    {
        return memory == other.memory;
    }
    template <class tOther>
    bool operator!=(const tFieldAllocator<tOther>& other) const
    {
        return memory != other.memory;
    }

    cFieldMemory* memory;
};

} // namespace nChassisRouted
