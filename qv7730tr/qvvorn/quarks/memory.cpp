// memory.cpp - malloc with status.
#include "qvvorn/quarks/memory.h"

#include <cstddef>
#include <cstdlib>

namespace nQV7730TriggerRouter_14_1 {

namespace {
constexpr char thisFile[] = "qvvorn/quarks/memory"; // forward slashes, as the record shows it
constexpr uint32_t lineExhausted = 395;
} // namespace

void* mallocWithStatus(uint64_t size, tStatusRecord* status)
{
    if (holdsError(status))
        return nullptr;
    void* block = nullptr;
    if (size <= SIZE_MAX)
        block = std::malloc(static_cast<size_t>(size));
    if (block == nullptr)
        setStatus(status, QV7730TR_ERROR_MEMORY_FULL, componentName, thisFile, lineExhausted);
    return block;
}

} // namespace nQV7730TriggerRouter_14_1
