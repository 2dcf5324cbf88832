// status.h - the status record through which every operation reports its outcome, and its
// two writers: the first error wins, an error replaces a warning.
#pragma once

#include "qv7730tr.h"

#include <cstdint>

namespace nQV7730TriggerRouter_14_1 {

constexpr uint32_t statusRecordSize = 208;
constexpr char componentName[] = "qv7730tr";
/// The line of a record of this library's own decisions, where no documented line exists.
constexpr uint32_t lineOwnDecision = 0;

struct tStatusRecord {
    uint32_t size;      // as the creator declares it; below 208 only code is written
    int32_t code;       // 0 success, negative error, positive warning
    char component[10]; // at most 9 characters
    char file[101];     // at most 100 characters
    uint32_t line;
    uint64_t reserved; // 0 whenever set or cleared
    uint8_t unused[72];
};
static_assert(sizeof(tStatusRecord) == statusRecordSize, "the record is 208 bytes");

/// A fresh record as every export makes it: size 208, everything else empty.
tStatusRecord makeStatusRecord();

inline bool holdsError(const tStatusRecord* status) { return status->code < 0; }

/// The precedence rule of every status, record or JSON: a status holding 0 takes any code but
/// 0, one holding a warning takes only an error, one holding an error takes nothing.
inline bool precedenceTakes(int32_t current, int32_t code)
{
    if (current != 0)
        return current > 0 && code < 0;
    return code != 0;
}

/// Records code with its origin, whatever the record holds. Texts are cut to 9 (component)
/// and 100 (file, shortened in the middle) characters. setStatus is its only caller.
void recordStatus(tStatusRecord* status, int32_t code, const char* component, const char* file,
                  uint32_t line);

/// Records code with its origin when precedenceTakes says so. Returns true when recorded.
/// Inline, so that the usual code 0 of a successful step costs no call.
inline bool setStatus(tStatusRecord* status, int32_t code, const char* component, const char* file,
                      uint32_t line)
{
    if (!precedenceTakes(status->code, code))
        return false;
    recordStatus(status, code, component, file, line);
    return true;
}

/// Empties the record (its size stays).
void clearStatus(tStatusRecord* status);

} // namespace nQV7730TriggerRouter_14_1
