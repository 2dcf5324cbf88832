// trace.cpp - the trace line (prefix writers, message, line end) built on the caller's stack,
// and the static trace object with its console destination.
#include "qvvorn/trace.h"

#include "qvvorn/status.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

// Has the compiler prove that the static trace objects need no code at load.
#if defined(__clang__)
#define QV7730TR_CONSTINIT [[clang::require_constant_initialization]]
#else
#define QV7730TR_CONSTINIT __constinit
#endif

namespace nQV7730TriggerRouter_14_1 {

namespace {

constexpr size_t componentWidth = 10;
constexpr size_t fileWidth = 32;
constexpr size_t lineDigits = 4;

// Every piece of a line goes through this one rule, so the buffer always stays terminated.
char* writeBounded(char* position, size_t room, const char* piece, size_t count)
{
    if (room == 0) {
        position[-1] = '\0';
        return position - 1;
    }
    const size_t copied = std::min(count, room);
    std::memcpy(position, piece, copied);
    if (copied < room) {
        position[copied] = '\0';
        return position + copied;
    }
    // The characters took every byte: the last one gives way to the NUL.
    position[copied - 1] = '\0';
    return position + copied - 1;
}

// Pads on the left; a longer text keeps its last width characters.
template <size_t width>
char* writeRightAligned(char* position, size_t room, const char* text)
{
    char piece[width];
    const size_t length = std::strlen(text);
    const size_t shown = std::min(length, width);
    const size_t padding = width - shown;
    std::memset(piece, ' ', padding);
    std::memcpy(piece + padding, text + (length - shown), shown);
    return writeBounded(position, room, piece, width);
}

char* writeOpenBracket(char* position, size_t room, const tTraceLocation*)
{
    return writeBounded(position, room, "[", 1);
}

char* writeComponent(char* position, size_t room, const tTraceLocation*)
{
    return writeRightAligned<componentWidth>(position, room, componentName);
}

char* writeBar(char* position, size_t room, const tTraceLocation*)
{
    return writeBounded(position, room, "|", 1);
}

char* writeFile(char* position, size_t room, const tTraceLocation* location)
{
    return writeRightAligned<fileWidth>(position, room, location->file);
}

// Zero-padded; a longer number keeps its last four digits.
char* writeLineNumber(char* position, size_t room, const tTraceLocation* location)
{
    char piece[lineDigits];
    uint32_t rest = location->line;
    for (size_t digit = lineDigits; digit-- > 0; rest /= 10)
        piece[digit] = static_cast<char>('0' + rest % 10);
    return writeBounded(position, room, piece, lineDigits);
}

char* writeCloseBracket(char* position, size_t room, const tTraceLocation*)
{
    return writeBounded(position, room, "] ", 2);
}

// room is at least 1. A failed format leaves an empty message rather than stray bytes. A
// format without conversions is its own output, copied without the printf machinery.
void formatBounded(char* position, size_t room, const char* format, va_list arguments)
{
    if (std::strchr(format, '%') == nullptr) {
        const size_t length = std::min(std::strlen(format), room - 1);
        std::memcpy(position, format, length);
        position[length] = '\0';
        return;
    }
    if (std::vsnprintf(position, room, format, arguments) < 0)
        *position = '\0';
}

// Digits come least significant first, then are turned round in place.
char* writeUnsignedDecimal(char* position, uint32_t value)
{
    char* end = position;
    do {
        *end++ = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    *end = '\0';
    std::reverse(position, end);
    return end;
}

constexpr char consoleOptionText[] = " --destination vorn";

} // namespace

// One writer per prefix piece, in line order; the null entry ends the walk.
const tTracePrefixWriter tracePrefixWriters[8] = {
    writeOpenBracket, writeComponent,  writeBar,          writeFile,
    writeBar,         writeLineNumber, writeCloseBracket, nullptr,
};

void trace(int32_t level, const tTraceLocation* location, const char* format, ...)
{
    if (level < traceThreshold)
        return;
    va_list arguments;
    va_start(arguments, format);
    writeTraceLine(location, format, arguments);
    va_end(arguments);
}

namespace {

// Writes the prefix of location's lines at the start of buffer (traceBufferSize bytes) and
// returns the position of its terminating NUL.
char* writeTracePrefix(char* buffer, const tTraceLocation* location)
{
    char* const bufferEnd = buffer + traceBufferSize;
    char* position = buffer;
    for (const tTracePrefixWriter* writer = tracePrefixWriters; *writer != nullptr; ++writer)
        position = (*writer)(position, static_cast<size_t>(bufferEnd - position), location);
    return position;
}

// Finishes the line in buffer whose prefix ends at position (its NUL).
void finishTraceLine(char* buffer, char* position, const tTraceLocation* location,
                     const char* format, va_list arguments)
{
    char* const bufferEnd = buffer + traceBufferSize;
    const size_t lineEndLength = std::strlen(location->lineEnd);
    formatBounded(position, static_cast<size_t>(bufferEnd - position), format, arguments);

    // Leave room for the whole line end; one of 511 characters or more leaves none for the
    // rest and is cut by the bounded rule instead of reaching below the buffer.
    const size_t lastText = traceBufferSize - 1;
    buffer[lineEndLength < lastText ? lastText - lineEndLength : 0] = '\0';
    char* const textEnd = buffer + std::strlen(buffer);
    writeBounded(textEnd, static_cast<size_t>(bufferEnd - textEnd), location->lineEnd,
                 lineEndLength);
}

} // namespace

void writeTraceLine(const tTraceLocation* location, const char* format, va_list arguments)
{
    char buffer[traceBufferSize];
    finishTraceLine(buffer, writeTracePrefix(buffer, location), location, format, arguments);
    osOutputDebugString(buffer);
}

tTracePrefix::tTracePrefix(const tTraceLocation* location)
    : location(location), length(static_cast<size_t>(writeTracePrefix(text, location) - text))
{
}

void tTracePrefix::trace(int32_t level, const char* format, ...) const
{
    if (level < traceThreshold)
        return;
    if (format == keptFormat) {
        output.write(keptLine);
        return;
    }
    char buffer[traceBufferSize];
    std::memcpy(buffer, text, length + 1);
    va_list arguments;
    va_start(arguments, format);
    finishTraceLine(buffer, buffer + length, location, format, arguments);
    va_end(arguments);
    output.write(buffer);
    // Without a conversion the format is its own message: the line is kept for the next call.
    if (std::strchr(format, '%') == nullptr) {
        std::memcpy(keptLine, buffer, std::strlen(buffer) + 1);
        keptFormat = format;
    }
}

void debugPrintf(const char* format, ...)
{
    char buffer[traceBufferSize];
    va_list arguments;
    va_start(arguments, format);
    formatBounded(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    buffer[traceBufferSize - 1] = '\0';
    osOutputDebugString(buffer);
}

namespace nQVVORN000 {

void tConsoleTraceDestination::writeAtMost(const char* text, uint32_t count)
{
    // "%." + at most 10 digits + "s". printf reads the precision as an int, so a larger count
    // becomes the largest int: the same "at most count", without an overflowing precision.
    char format[16] = "%.";
    char* const digitsEnd =
        writeUnsignedDecimal(format + 2, std::min<uint32_t>(count, static_cast<uint32_t>(INT_MAX)));
    digitsEnd[0] = 's';
    digitsEnd[1] = '\0';
    debugPrintf(format, text);
}

void tConsoleTraceDestination::write(const char* text) { debugPrintf("%s", text); }

char* tConsoleTraceDestination::optionText(char* buffer, uint32_t bufferSize, uint32_t* neededSize)
{
    char* position = buffer;
    if (buffer != nullptr && bufferSize != 0) {
        char* const end = buffer + bufferSize;
        for (const char* source = consoleOptionText; position != end;) {
            const char copied = *source++;
            *position++ = copied;
            if (copied == '\0')
                break;
        }
        buffer[bufferSize - 1] = '\0';
    }
    if (neededSize != nullptr)
        *neededSize = sizeof consoleOptionText; // 19 characters and the NUL
    return position;
}

tTrace::~tTrace()
{
    if (lockInUse && lockInitialised)
        lock.destroy();
    lockInUse = false;
    lockInitialised = false;
}

namespace {

// Constant data: loading the library runs nothing to make them.
QV7730TR_CONSTINIT tConsoleTraceDestination consoleDestination;
QV7730TR_CONSTINIT tTrace libraryTrace(&consoleDestination);

} // namespace

tTrace& staticTrace() { return libraryTrace; }

tConsoleTraceDestination& staticConsoleDestination() { return consoleDestination; }

} // namespace nQVVORN000

} // namespace nQV7730TriggerRouter_14_1
