// jsonstatus.h - a status code with a JSON text that describes the error, edited in place:
// the buffer keeps zero bytes after the text and the end marker 'J' in its last byte, grows
// by doubling, and the first error wins.
#pragma once

#include "qvvorn/status.h"

#include <cstddef>
#include <cstdint>

namespace nQV7730TriggerRouter_14_1 {

struct tJsonStatus;

/// Resizes the text buffer to capacity bytes (0 frees it), keeping the buffer layout.
/// Returns false when it refuses.
using tJsonReallocate = bool (*)(tJsonStatus* status, uint32_t capacity);

struct tJsonStatus {
    int32_t code;              // as tStatusRecord::code
    uint32_t capacity;         // bytes of json; 0 when there is none
    tJsonReallocate reallocate;
    char* json;                // the text buffer, or null
};

/// Where an error is raised; constant data, one per raising place.
struct tErrorLocation {
    const char* file;
    int32_t line;
    const char* component;     // may be null
    const char* errorConstant; // such as "qvvornerr_memoryFull"
};

/// Makes room at a position and returns the same place in the (possibly moved) text, or null.
using tJsonGrow = char* (*)(char* position, void* context);

/// Where the next member goes; a null position makes every writer do nothing.
struct tJsonCursor {
    char* position;
    tJsonGrow grow;
    void* growContext;
};

bool defaultJsonReallocate(tJsonStatus* status, uint32_t capacity);

/// A new status: {0, 0, defaultJsonReallocate, null}.
tJsonStatus makeJsonStatus();

/// Frees the text (capacity 0, json null) when there is one.
void releaseJsonStatus(tJsonStatus* status);

/// Makes the text "{}" and returns its '}', or null when no buffer of 4 bytes can be had.
char* resetJsonText(tJsonStatus* status);

/// Records code as setStatus does and, when recorded, rewrites the text with the location's
/// members. Returns true when the code was recorded.
bool setErrorWithDetails(tJsonStatus* status, int32_t code, const tErrorLocation& location);

/// Opens count bytes (and a comma when needed) at position, a container's closing bracket or
/// the text's terminator. Returns where to write the count bytes, or null without change
/// when the free room is too small.
char* reserveJsonRoom(char* position, size_t count);

size_t escapedJsonLength(const char* text);
/// Writes text escaped; returns the position past the written bytes.
char* escapeJsonText(char* destination, const char* text);

/// Member writers; a null key writes the value bare, as an array element.
tJsonCursor& addJsonObject(tJsonCursor& cursor, const char* key);
tJsonCursor& addJsonString(tJsonCursor& cursor, const char* key, const char* value);
tJsonCursor& addJsonUnsigned(tJsonCursor& cursor, const char* key, uint32_t value);
tJsonCursor& closeJsonObject(tJsonCursor& cursor);

/// Doubles the buffer of status (a tJsonStatus*) and returns position in the new text.
char* growJsonWithStatus(char* position, void* status);

/// A cursor at the outermost closing bracket of the status's text, growing with
/// growJsonWithStatus; a status with less than 4 bytes of capacity first asks for 4 (on
/// refusal the position is null).
tJsonCursor makeJsonCursor(tJsonStatus* status);

/// Carries code, component (at most 9 bytes), file (at most 100, its tail) and line into the
/// record with setStatus. Does nothing when the code is 0 or the record holds an error.
void copyJsonStatusToStatus(const tJsonStatus* jsonStatus, tStatusRecord* status);

} // namespace nQV7730TriggerRouter_14_1
