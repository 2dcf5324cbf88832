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
    int32_t code;      // as tStatusRecord::code
    uint32_t capacity; // bytes of json; 0 when there is none
    tJsonReallocate reallocate;
    char* json; // the text buffer, or null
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

/// malloc-based reallocate: 0 frees; a capacity not above the current one changes nothing;
/// otherwise 512 bytes or the next power of two, holding the old text ("{}" when there was
/// none). Returns false above 0x7FFFFFFF or when malloc fails, changing nothing.
bool defaultJsonReallocate(tJsonStatus* status, uint32_t capacity);

/// A new status: {0, 0, defaultJsonReallocate, null}.
tJsonStatus makeJsonStatus();

/// Frees the text (capacity 0, json null) when there is one.
void releaseJsonStatus(tJsonStatus* status);

/// Makes the text "{}" and returns its '}', or null when no buffer of 4 bytes can be had.
char* resetJsonText(tJsonStatus* status);

/// Records code as setStatus does and, when recorded, rewrites the text as an object with the
/// members "error_constant", "file", "line" and (when not null) "component". Returns true when
/// the code was recorded, also when the text could not be made or grown: the members that
/// did not fit are left out.
bool setErrorWithDetails(tJsonStatus* status, int32_t code, const tErrorLocation& location);

/// Opens count bytes (and a comma when needed) at position, a container's closing bracket or
/// the text's terminator. Returns where to write the count bytes, or null without change
/// when the free room is too small.
char* reserveJsonRoom(char* position, size_t count);

/// The length of text once escaped by escapeJsonText: 2 for \b \t \n \f \r \" \\, 6 for
/// other bytes below 0x20 and for 0x7F ("\u%04x"), 1 for every other byte.
size_t escapedJsonLength(const char* text);
/// Writes text escaped, without a terminator; returns the position past the written bytes.
char* escapeJsonText(char* destination, const char* text);

/// Member writers: each inserts its member (with a leading comma unless it is the first of
/// its container) at the cursor, growing through cursor.grow as often as needed, and moves
/// the cursor after it; addJsonObject leaves the cursor inside the new object, and
/// closeJsonObject steps over its '}'. A null key writes the value bare, as an array element.
/// When grow is null or refuses, the position becomes null; a null position writes nothing.
tJsonCursor& addJsonObject(tJsonCursor& cursor, const char* key);
tJsonCursor& addJsonString(tJsonCursor& cursor, const char* key, const char* value);
tJsonCursor& addJsonUnsigned(tJsonCursor& cursor, const char* key, uint32_t value);
tJsonCursor& closeJsonObject(tJsonCursor& cursor);

/// Doubles the buffer of context (a tJsonStatus*: reallocate to 2 * capacity - 2) and returns
/// position in the new text. Null when the capacity is below 2 or above 0x40000000, when
/// reallocate refuses or gives less, or when the text is not a well-formed container.
char* growJsonWithStatus(char* position, void* context);

/// A cursor at the outermost closing bracket of the status's text, growing with
/// growJsonWithStatus; a status with less than 4 bytes of capacity first asks for 4 (on
/// refusal the position is null).
tJsonCursor makeJsonCursor(tJsonStatus* status);

/// Carries code, component (at most 9 bytes), file (at most 100, its tail) and line into the
/// record with setStatus. Does nothing when the code is 0 or the record holds an error.
void copyJsonStatusToStatus(const tJsonStatus* jsonStatus, tStatusRecord* status);

} // namespace nQV7730TriggerRouter_14_1
