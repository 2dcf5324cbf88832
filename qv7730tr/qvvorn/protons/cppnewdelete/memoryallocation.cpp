// memoryallocation.cpp - the non-throwing array allocation with status.
#include "qvvorn/protons/cppnewdelete/memoryallocation.h"

#include <cstddef>
#include <new>

namespace nQV7730TriggerRouter_14_1 {

namespace {
constexpr char thisFile[] = "qvvorn\\protons\\cppnewdelete\\memoryallocation";
constexpr uint32_t lineExhausted = 327;
} // namespace

char* allocateWithStatus(uint64_t size, tStatusRecord* status)
{
    // Only a negative code stops here; a held warning still allocates.
    if (holdsError(status))
        return nullptr;
    char* block = nullptr;
    // Where size_t has 32 bits, the cast would turn 0x100000010 into 16 bytes; such a size leaves
    // block null instead.
    if (size <= SIZE_MAX)
        block = new (std::nothrow) char[static_cast<size_t>(size)];
    // Size 0 does not land here: new gives a non-null block for it.
    if (block == nullptr)
        setStatus(status, QV7730TR_ERROR_MEMORY_FULL, componentName, thisFile, lineExhausted);
    return block;
}

} // namespace nQV7730TriggerRouter_14_1
