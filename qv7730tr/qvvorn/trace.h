// trace.h - one-line diagnostics to the debugger output: a 51-character prefix naming the
// component and the call site, a printf-style message and a line end; no heap, no lock.
// Beside it the trace object model: the trace object and its console destination.
#pragma once

#include "platform/qvplatform.h"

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
constexpr size_t traceBufferSize = 512;    // a line holds at most 511 characters

/// Writes one line when level is at least 0x1000; otherwise returns at once without looking
/// at the arguments.
void trace(int32_t level, const tTraceLocation* location, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/// Builds the line for location in a 512-byte stack buffer and hands it to the debugger
/// output: prefix and message cut to 511 minus the line end's length, then the line end.
/// A line end of 511 characters or more leaves no room for anything else and is itself cut.
void writeTraceLine(const tTraceLocation* location, const char* format, va_list arguments);

/// The prefix of one call site's lines, built once for a caller that writes several of them in
/// a row (the restore's line before each route); the lines are byte for byte those of trace(),
/// written as one burst of the debugger output. Used by one thread.
class tTracePrefix {
public:
    explicit tTracePrefix(const tTraceLocation* location);
    /// As trace() with the location given at construction.
    void trace(int32_t level, const char* format, ...) const
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;

private:
    const tTraceLocation* location;
    char text[traceBufferSize];
    size_t length;                    // of text, without its NUL
    mutable cDebugOutputBurst output; // the lines of one caller, written alike
    // The last line whose format has no conversion, kept whole: the same format again is the
    // same line.
    mutable const char* keptFormat = nullptr;
    mutable char keptLine[traceBufferSize];
};

/// Formats into a 512-byte buffer (cut, always terminated) and hands it to the debugger output.
void debugPrintf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/// Writes one piece of the line prefix at position, where room bytes are left up to the
/// buffer's end, and returns the position of the NUL that ends it. Every writer copies
/// characters while room is left; when they use it all, the last one becomes the NUL. With no
/// room on entry the byte before position becomes NUL and its position is returned, so
/// position must then lie past the buffer's first byte.
using tTracePrefixWriter = char* (*)(char* position, size_t room, const tTraceLocation* location);

/// The prefix writers in line order: "[", the component right-aligned in 10 columns, "|", the
/// file right-aligned in 32 columns, "|", the line's last four digits, "] "; then null.
extern const tTracePrefixWriter tracePrefixWriters[8];

namespace nQVVORN000 {

/// Where trace text goes. No data; operations in this order.
class iTraceDestination {
public:
    virtual ~iTraceDestination() = default;
    /// Writes at most count characters of text.
    virtual void writeAtMost(const char* text, uint32_t count) = 0;
    virtual void write(const char* text) = 0;
    virtual void flush() = 0;
    /// Copies the option text into buffer (bufferSize bytes; nothing with a null buffer or a
    /// size of 0), always terminated when anything was copied, stores the size the whole text
    /// needs, NUL included, in *neededSize when it is given, and returns the position just past
    /// the last byte copied.
    virtual char* optionText(char* buffer, uint32_t bufferSize, uint32_t* neededSize) = 0;
    virtual bool isAvailable() = 0;
    virtual void detach() = 0;
    virtual const char* name() = 0;

protected:
    constexpr iTraceDestination() = default;
};

/// The destination that writes through debugPrintf to the debugger output; its option text is
/// " --destination vorn", its name "qvsdbg_printf".
class tConsoleTraceDestination final : public iTraceDestination {
public:
    constexpr tConsoleTraceDestination() = default;
    void writeAtMost(const char* text, uint32_t count) override;
    void write(const char* text) override;
    void flush() override {}
    char* optionText(char* buffer, uint32_t bufferSize, uint32_t* neededSize) override;
    bool isAvailable() override { return true; }
    void detach() override {}
    const char* name() override { return "qvsdbg_printf"; }
};

/// The trace object: a destination and an optional lock that it deletes on destruction only
/// when it is both in use and initialised. Nothing in this library creates that lock.
class tTrace {
public:
    constexpr explicit tTrace(iTraceDestination* destination) : traceDestination(destination) {}
    virtual ~tTrace();
    tTrace(const tTrace&) = delete;
    tTrace& operator=(const tTrace&) = delete;

    iTraceDestination* destination() const { return traceDestination; }

private:
    iTraceDestination* traceDestination;
    cCriticalSection lock;
    bool lockInUse = false;
    bool lockInitialised = false;
};

/// The library's one trace object, bound to staticConsoleDestination(); both live as long as
/// the library and are constant-initialised.
tTrace& staticTrace();
tConsoleTraceDestination& staticConsoleDestination();

} // namespace nQVVORN000

} // namespace nQV7730TriggerRouter_14_1
