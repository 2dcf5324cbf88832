// Allocator.h - a growable UTF-16 buffer (the loader's decoded library path) whose exhaustion
// is recorded into a JSON status instead of throwing.
#pragma once

#include "qvhtl/err/jsonstatus.h"

#include <cstdint>

namespace nQV7730TriggerRouter_14_1 {

/// Code units with a NUL unit always after the last one; its storage is freed by the
/// destructor. Not copyable.
class cPathBuffer {
public:
    cPathBuffer() = default;
    ~cPathBuffer();
    cPathBuffer(const cPathBuffer&) = delete;
    cPathBuffer& operator=(const cPathBuffer&) = delete;

    /// The stored units, NUL-terminated; the empty string while nothing is stored.
    const char16_t* units() const;
    /// Units the storage holds, the terminator not counted; 0 without storage.
    uint64_t capacity() const { return unitCapacity; }
    uint64_t length() const { return unitCount; }

    /// Makes room for count units. Grows only when count exceeds the capacity or there is no
    /// storage, to count raised to at least 127 and to 1.5 times the old capacity. Does nothing
    /// when status holds an error. When count is above 2^63 - 1 or the storage cannot be had,
    /// records -52000 ("qvhtl/err/Allocator", line 33) and leaves the buffer as it was.
    void reserve(uint64_t count, tJsonStatus* status);

    /// Stores unit after the last one; drops it when status holds an error after making room.
    void append(char16_t unit, tJsonStatus* status)
    {
        // With room left, as for most units, nothing is looked at but the status.
        if (unitCount < unitCapacity && status->code >= 0) {
            storage[unitCount] = unit;
            storage[++unitCount] = 0;
            return;
        }
        appendGrowing(unit, status);
    }

private:
    void appendGrowing(char16_t unit, tJsonStatus* status);

    char16_t* storage = nullptr;
    uint64_t unitCapacity = 0;
    uint64_t unitCount = 0;
};

} // namespace nQV7730TriggerRouter_14_1
