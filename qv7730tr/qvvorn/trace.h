// trace.h - one-line diagnostics to the debugger output: a 51-character prefix naming the
// component and the call site, a printf-style message and a line end; no heap, no lock.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace nQV7730TriggerRouter_14_1 {

/// A constant record per call site.
struct tTraceLocation {
    const char* file;
    uint32_t line;
    const char* lineEnd; // written after the message, always whole
};

constexpr int32_t traceThreshold = 0x1000; // lower levels are dropped

/// Writes one line when level is at least 0x1000; otherwise returns at once.
void trace(int32_t level, const tTraceLocation* location, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/// Builds the line for location in a 512-byte stack buffer and hands it to the debugger
/// output: prefix and message cut to 511 minus the line end's length, then the line end.
void writeTraceLine(const tTraceLocation* location, const char* format, va_list arguments);

/// Formats into a 512-byte buffer (cut, always terminated) and hands it to the debugger output.
void debugPrintf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

} // namespace nQV7730TriggerRouter_14_1
