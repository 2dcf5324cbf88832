// jsonstatus.cpp - the error-detail JSON status: the text buffer with its zero tail and end
// marker, the in-place member writers, growth by doubling, and the copy into a status record.
#include "qvhtl/err/jsonstatus.h"

#include "qvhtl/err/jsonreader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nQV7730TriggerRouter_14_1 {

namespace {

// Keeps an error's details as JSON text in a status's buffer and edits that text in place. A
// cursor marks where the next member goes, normally the closing bracket; each writer measures its
// member, has the tail shifted right and fills the gap. Free space is recorded nowhere but in the
// zero bytes between the terminator and the end marker, so whatever replaces the buffer must lay
// that tail again. When the zeros run short, the cursor's grow callback enlarges the buffer and
// relocates the cursor. At the end, component, file and line are parsed back out of the text for a
// status record.
constexpr char endMarker = 'J';
constexpr uint32_t smallestBuffer = 512;
constexpr uint32_t largestRequest = 0x7FFFFFFF;
constexpr uint32_t resetCapacity = 4;              // "{}", its terminator and the end marker
constexpr uint32_t largestGrowthSize = 0x7FFFFFFD; // compared with 2 * capacity - 4
constexpr size_t numberBufferSize = 64;
// This limit and the next count bytes as written, escapes included, so the decoded text may be
// shorter.
constexpr uint64_t componentRawLimit = 9;
constexpr uint64_t fileRawLimit = 100;

// Zero bytes from index from up to capacity - 2, the end marker at capacity - 1.
void layTail(char* buffer, size_t from, uint32_t capacity)
{
    // The test also keeps the subtraction from wrapping. With capacity 4 and from 3 there is
    // nothing to zero, and only the marker is written.
    if (from < capacity - 1)
        std::memset(buffer + from, 0, capacity - 1 - from);
    buffer[capacity - 1] = endMarker;
}

// The text length, never looking at the end marker's byte.
size_t boundedTextLength(const char* text, uint32_t capacity)
{
    size_t length = 0;
    // Stops at capacity - 1 even when no terminator is found; adding 1 to length, not subtracting
    // from capacity, keeps capacity 0 from wrapping.
    while (length + 1 < capacity && text[length] != '\0')
        ++length;
    return length;
}

// Doubles from 512 until the request fits: 512 stays 512, 513 and 1022 both give 1024.
uint32_t bufferSizeFor(uint32_t request)
{
    if (request <= smallestBuffer)
        return smallestBuffer;
    uint32_t size = smallestBuffer;
    while (size < request)
        size *= 2; // request is at most 0x7FFFFFFF, so size stops at 0x80000000
    return size;
}

// Tells whether the bracket at position closes an empty container, so that its first member gets
// no comma. It reads backwards, so position must not be the first byte of the text.
bool emptyContainerAt(const char* position)
{
    const char close = *position;
    if (close != '}' && close != ']')
        return false;
    const char open = close == '}' ? '{' : '[';
    const char* before = position - 1;
    while (isJsonWhitespace(*before))
        --before;
    return *before == open;
}

// Reserves room at the cursor, growing through the cursor as often as needed. Returns where
// to write, or null with the cursor's position made null.
char* reserveAtCursor(tJsonCursor& cursor, size_t count)
{
    // Growth can move the buffer, so the position is taken afresh from the callback on each round.
    // A null position makes every later writer on this cursor do nothing, which lets callers chain
    // calls without checking.
    while (cursor.position != nullptr) {
        if (char* place = reserveJsonRoom(cursor.position, count))
            return place;
        cursor.position =
            cursor.grow != nullptr ? cursor.grow(cursor.position, cursor.growContext) : nullptr;
    }
    return nullptr;
}

char* putQuoted(char* out, const char* text)
{
    *out++ = '"';
    out = escapeJsonText(out, text);
    *out++ = '"';
    return out;
}

// The key part of a member ("key":), or nothing for a bare array element.
size_t keyRoom(const char* key) { return key != nullptr ? escapedJsonLength(key) + 3 : 0; }

char* putKey(char* out, const char* key)
{
    // A null key makes a bare array element; keyRoom counts 0 bytes for it, so nothing may be
    // written here.
    if (key == nullptr)
        return out;
    out = putQuoted(out, key);
    *out++ = ':';
    return out;
}

// A member whose value is the already formatted number text digits.
tJsonCursor& addNumberText(tJsonCursor& cursor, const char* key, const char* digits)
{
    if (cursor.position == nullptr)
        return cursor;
    const size_t digitCount = std::strlen(digits);
    char* out = reserveAtCursor(cursor, keyRoom(key) + digitCount);
    if (out == nullptr)
        return cursor;
    out = putKey(out, key);
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): into the text, which ends further on
    std::memcpy(out, digits, digitCount);
    // The cursor ends on the byte that followed the insertion point, normally the closing bracket,
    // ready for the next member.
    cursor.position = out + digitCount;
    return cursor;
}

tJsonCursor& addJsonSigned(tJsonCursor& cursor, const char* key, int32_t value)
{
    char digits[numberBufferSize];
    std::snprintf(digits, sizeof digits, "%i", static_cast<int>(value));
    return addNumberText(cursor, key, digits);
}

} // namespace

// Capacity 0 frees the buffer; any other value is a minimum, and the buffer never shrinks. On
// failure the old buffer, its text and its capacity stay as they were.
bool defaultJsonReallocate(tJsonStatus* status, uint32_t capacity)
{
    if (capacity == 0) {
        if (status->json != nullptr)
            std::free(status->json);
        status->json = nullptr;
        status->capacity = 0;
        return true;
    }
    if (status->json != nullptr && capacity <= status->capacity)
        return true;
    if (capacity > largestRequest)
        return false;
    const uint32_t size = bufferSizeFor(capacity);
    char* buffer = static_cast<char*>(std::malloc(size));
    if (buffer == nullptr)
        return false;
    size_t length = 2;
    if (status->json != nullptr) {
        // The text and its terminator fit, because the new size is larger than the old capacity
        // whenever a buffer exists.
        length = boundedTextLength(status->json, status->capacity);
        std::memcpy(buffer, status->json, length);
    } else {
        std::memcpy(buffer, "{}", length);
    }
    buffer[length] = '\0';
    layTail(buffer, length + 1, size);
    // Freed only after the copy; from here on, pointers into the old buffer are invalid.
    std::free(status->json);
    status->json = buffer;
    status->capacity = size;
    return true;
}

// Allocates nothing; the first resetJsonText or makeJsonCursor asks the callback for a buffer.
tJsonStatus makeJsonStatus() { return tJsonStatus{0, 0, defaultJsonReallocate, nullptr}; }

void releaseJsonStatus(tJsonStatus* status)
{
    if (status->json != nullptr && status->reallocate != nullptr)
        status->reallocate(status, 0);
}

char* resetJsonText(tJsonStatus* status)
{
    if (status->capacity < resetCapacity || status->json == nullptr) {
        if (status->reallocate == nullptr || !status->reallocate(status, resetCapacity))
            return nullptr;
        // The callback is replaceable, so its result is checked as well as its return value.
        if (status->capacity < resetCapacity || status->json == nullptr)
            return nullptr;
    }
    std::memcpy(status->json, "{}", 3);
    // Zeroes what is left of a longer earlier text, which would otherwise be taken for occupied
    // room.
    layTail(status->json, 3, status->capacity);
    return status->json + 1;
}

// Opens a gap of count bytes at position, plus a comma if a member precedes it. For count 5 at the
// '}' of {"a":1}, room is 6: the bracket moves from index 6 to 12, the comma goes to 6 and 7 is
// returned.
char* reserveJsonRoom(char* position, size_t count)
{
    const bool atTerminator = *position == '\0';
    const bool comma = !atTerminator && !emptyContainerAt(position);
    const size_t room = count + (comma ? 1 : 0);
    char* terminator = position + std::strlen(position);
    // Only as many zero bytes as needed are looked at; the end marker stops the count.
    size_t freeRoom = 0;
    while (freeRoom < room && terminator[1 + freeRoom] == '\0')
        ++freeRoom;
    // Nothing has been changed yet, so the caller can grow the buffer and try again.
    if (freeRoom < room)
        return nullptr;
    // The ranges may overlap, hence memmove; the extra byte carries the terminator along.
    std::memmove(position + room, position, static_cast<size_t>(terminator - position) + 1);
    if (!comma)
        return position;
    *position = ',';
    return position + 1;
}

// Must agree byte for byte with escapeJsonText, since the gap is sized from this count. A letter,
// a line feed and a byte 0x01 give 1 + 2 + 6 = 9.
size_t escapedJsonLength(const char* text)
{
    size_t length = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '\b':
        case '\t':
        case '\n':
        case '\f':
        case '\r':
        case '"':
        case '\\': length += 2; break;
        default: length += (c < 0x20 || c == 0x7F) ? 6 : 1;
        }
    }
    return length;
}

// Writes no terminator, as the output lands in the middle of the text, and returns the byte after
// it.
char* escapeJsonText(char* destination, const char* text)
{
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        char shortForm = 0;
        switch (c) {
        case '\b': shortForm = 'b'; break;
        case '\t': shortForm = 't'; break;
        case '\n': shortForm = 'n'; break;
        case '\f': shortForm = 'f'; break;
        case '\r': shortForm = 'r'; break;
        case '"': shortForm = '"'; break;
        case '\\': shortForm = '\\'; break;
        default: break;
        }
        if (shortForm != 0) {
            *destination++ = '\\';
            *destination++ = shortForm;
        } else if (c < 0x20 || c == 0x7F) {
            // Formatted aside because snprintf adds a NUL, which would overwrite the byte after
            // the escape.
            char unit[7];
            std::snprintf(unit, sizeof unit, "\\u%04x", static_cast<unsigned>(c));
            std::memcpy(destination, unit, 6);
            destination += 6;
        } else {
            *destination++ = *p;
        }
    }
    return destination;
}

tJsonCursor& addJsonObject(tJsonCursor& cursor, const char* key)
{
    if (cursor.position == nullptr)
        return cursor;
    char* out = reserveAtCursor(cursor, keyRoom(key) + 2);
    if (out == nullptr)
        return cursor;
    out = putKey(out, key);
    out[0] = '{';
    out[1] = '}';
    // Left on the new object's own '}', so the next members go inside it until closeJsonObject
    // steps past.
    cursor.position = out + 1;
    return cursor;
}

tJsonCursor& addJsonString(tJsonCursor& cursor, const char* key, const char* value)
{
    if (cursor.position == nullptr)
        return cursor;
    if (value == nullptr)
        value = "";
    // The 2 is for the value's quotes: key "file" with value "x" needs 7 + 3 = 10 bytes.
    char* out = reserveAtCursor(cursor, keyRoom(key) + escapedJsonLength(value) + 2);
    if (out == nullptr)
        return cursor;
    out = putKey(out, key);
    cursor.position = putQuoted(out, value);
    return cursor;
}

tJsonCursor& addJsonUnsigned(tJsonCursor& cursor, const char* key, uint32_t value)
{
    char digits[numberBufferSize];
    std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(value));
    return addNumberText(cursor, key, digits);
}

tJsonCursor& closeJsonObject(tJsonCursor& cursor)
{
    if (cursor.position != nullptr)
        ++cursor.position;
    return cursor;
}

char* growJsonWithStatus(char* position, void* context)
{
    tJsonStatus* status = static_cast<tJsonStatus*>(context);
    if (status->json == nullptr)
        return nullptr;
    // Taken before reallocating, because position points into a buffer that may be freed.
    const size_t offset = static_cast<size_t>(position - status->json);
    const uint32_t capacity = status->capacity;
    // In 32 bits on purpose: a capacity below 2 wraps and is refused with the large ones.
    if (2u * capacity - 4u > largestGrowthSize)
        return nullptr;
    // A capacity of 512 asks for 1022, which the default callback rounds up to 1024.
    const uint32_t wanted = 2u * capacity - 2u;
    if (capacity < wanted) {
        if (status->reallocate == nullptr || !status->reallocate(status, wanted))
            return nullptr;
        // A callback that reports success without the room would make the writers loop.
        if (status->json == nullptr || status->capacity < wanted)
            return nullptr;
    }
    // Text that is no longer a well-formed container is not extended.
    if (findJsonEnd(status->json) == nullptr)
        return nullptr;
    return status->json + offset;
}

// Returns whether the code was taken, not whether the details were written.
bool setErrorWithDetails(tJsonStatus* status, int32_t code, const tErrorLocation& location)
{
    if (!precedenceTakes(status->code, code))
        return false;
    // Set before the text is touched, so the code survives even when no buffer can be had.
    status->code = code;
    char* position = resetJsonText(status);
    if (position == nullptr)
        return true;
    tJsonCursor cursor{position, growJsonWithStatus, status};
    addJsonString(cursor, "error_constant", location.errorConstant);
    addJsonString(cursor, "file", location.file);
    addJsonSigned(cursor, "line", location.line);
    if (location.component != nullptr)
        addJsonString(cursor, "component", location.component);
    return true;
}

// Unlike resetJsonText, keeps the existing text and continues before its closing bracket. The
// position is null when there is no buffer or the text is malformed.
tJsonCursor makeJsonCursor(tJsonStatus* status)
{
    tJsonCursor cursor{nullptr, growJsonWithStatus, status};
    if (status->capacity < resetCapacity || status->json == nullptr) {
        if (status->reallocate == nullptr || !status->reallocate(status, resetCapacity))
            return cursor;
        if (status->capacity < resetCapacity || status->json == nullptr)
            return cursor;
    }
    // findJsonEnd only reads; the bracket it finds lies in the status's own buffer.
    cursor.position = const_cast<char*>(findJsonEnd(status->json));
    return cursor;
}

void copyJsonStatusToStatus(const tJsonStatus* jsonStatus, tStatusRecord* status)
{
    if (jsonStatus->code == 0 || holdsError(status))
        return;
    char component[componentRawLimit + 1] = "";
    char file[fileRawLimit + 1] = "";
    int32_t line = 0;
    if (jsonStatus->json != nullptr && jsonStatus->capacity != 0) {
        const char* text = jsonStatus->json;
        uint64_t length = 0;
        const char* raw = readJsonString(findJsonMember(text, "component"), &length);
        unescapeJsonText(raw, length < componentRawLimit ? length : componentRawLimit, component);

        raw = readJsonString(findJsonMember(text, "file"), &length);
        // Keeps the last 100 raw bytes: with a length of 130, the first 30 are skipped.
        if (length > fileRawLimit) {
            // The tail names the file; a cut escape leaves stray backslashes at its start.
            raw += length - fileRawLimit;
            length = fileRawLimit;
            while (length > 0 && *raw == '\\') {
                ++raw;
                --length;
            }
        }
        unescapeJsonText(raw, length, file);

        line = readJsonInteger(findJsonMember(text, "line"));
    }
    setStatus(status, jsonStatus->code, component, file, static_cast<uint32_t>(line));
}

} // namespace nQV7730TriggerRouter_14_1
