// Allocator.cpp - the path buffer's growth from the standard non-throwing allocation.
#include "qvhtl/err/Allocator.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace nQV7730TriggerRouter_14_1 {

namespace {

constexpr char thisFile[] = "qvhtl/err/Allocator"; // forward slashes, as the record shows it
constexpr int32_t lineBufferExhausted = 33;
constexpr tErrorLocation bufferExhausted = {thisFile, lineBufferExhausted, componentName,
                                            "qvvornerr_memoryFull"};

constexpr uint64_t maximumUnits = 0x7FFFFFFFFFFFFFFFull; // 2^63 - 1
constexpr uint64_t minimumCapacity = 127;
constexpr char16_t emptyUnits[] = u"";

} // namespace

cPathBuffer::~cPathBuffer() { ::operator delete[](storage); }

const char16_t* cPathBuffer::units() const
{
    if (storage == nullptr)
        return emptyUnits;
    return storage;
}

void cPathBuffer::reserve(uint64_t count, tJsonStatus* status)
{
    if (status->code < 0)
        return;
    if (count <= unitCapacity && unitCapacity != 0)
        return;
    uint64_t newCapacity = count < minimumCapacity ? minimumCapacity : count;
    // unitCapacity never exceeds 2^63 - 1, so this cannot wrap.
    const uint64_t grown = unitCapacity + unitCapacity / 2;
    if (grown > newCapacity)
        newCapacity = grown;
    // The storage holds the terminator too.
    const bool representable = count <= maximumUnits && newCapacity < maximumUnits &&
                               newCapacity + 1 <= SIZE_MAX / sizeof(char16_t);
    char16_t* newStorage = nullptr;
    // The operator itself, not a new-expression: it yields null for any size, never throws.
    if (representable)
        newStorage = static_cast<char16_t*>(::operator new[](
            static_cast<size_t>(newCapacity + 1) * sizeof(char16_t), std::nothrow));
    if (newStorage == nullptr) {
        setErrorWithDetails(status, QV7730TR_ERROR_MEMORY_FULL, bufferExhausted);
        return;
    }
    if (storage != nullptr)
        std::memcpy(newStorage, storage, static_cast<size_t>(unitCount + 1) * sizeof(char16_t));
    else
        newStorage[0] = 0;
    ::operator delete[](storage);
    storage = newStorage;
    unitCapacity = newCapacity;
}

void cPathBuffer::appendGrowing(char16_t unit, tJsonStatus* status)
{
    reserve(unitCount + 1, status);
    // Once an error is recorded nothing is allocated, so every later unit is dropped too.
    if (status->code < 0)
        return;
    storage[unitCount] = unit;
    storage[unitCount + 1] = 0;
    ++unitCount;
}

} // namespace nQV7730TriggerRouter_14_1
