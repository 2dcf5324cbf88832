// debugOutputCapture.cpp - the debugger output capture: a vectored exception handler for
// DBG_PRINTEXCEPTION_C on Windows, standard error moved to a temporary file on Linux.
#include "support/debugOutputCapture.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include "windowsApi.h"

#include <mutex>
#else
#include <sys/types.h>
#include <unistd.h>
#endif

namespace nQV7730TriggerRouter_14_1 {

#if defined(_WIN32)

namespace {

constexpr DWORD printException = 0x40010006;     // DBG_PRINTEXCEPTION_C: length, text
constexpr DWORD widePrintException = 0x4001000A; // DBG_PRINTEXCEPTION_WIDE_C: wide, then ANSI

std::mutex capturedLock;
std::string captured; // guarded by capturedLock

// Continuing execution tells OutputDebugStringA a debugger took the text, so it ends there.
LONG CALLBACK catchDebugOutput(EXCEPTION_POINTERS* exception)
{
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    size_t first; // where the ANSI length sits; the text's address follows it
    if (record->ExceptionCode == printException && record->NumberParameters >= 2)
        first = 0;
    else if (record->ExceptionCode == widePrintException && record->NumberParameters >= 4)
        first = 2;
    else
        return EXCEPTION_CONTINUE_SEARCH;
    const size_t length = static_cast<size_t>(record->ExceptionInformation[first]);
    const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[first + 1]);
    if (text != nullptr && length != 0) {
        std::lock_guard<std::mutex> guard(capturedLock);
        captured.append(text, length - 1); // the length counts the NUL
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

} // namespace

cDebugOutputCapture::cDebugOutputCapture()
{
    {
        std::lock_guard<std::mutex> guard(capturedLock);
        captured.clear();
    }
    handler = AddVectoredExceptionHandler(1, catchDebugOutput);
}

cDebugOutputCapture::~cDebugOutputCapture()
{
    if (handler != nullptr)
        RemoveVectoredExceptionHandler(handler);
}

std::string cDebugOutputCapture::text() const
{
    std::lock_guard<std::mutex> guard(capturedLock);
    return captured;
}

#else

cDebugOutputCapture::cDebugOutputCapture()
{
    std::fflush(stderr);
    char path[] = "/tmp/qv7730tr-debug-output-XXXXXX";
    captureFile = mkstemp(path);
    if (captureFile < 0)
        return;
    unlink(path); // gone with the last descriptor
    savedError = dup(STDERR_FILENO);
    if (savedError >= 0)
        dup2(captureFile, STDERR_FILENO);
}

cDebugOutputCapture::~cDebugOutputCapture()
{
    std::fflush(stderr);
    if (savedError >= 0) {
        dup2(savedError, STDERR_FILENO);
        close(savedError);
    }
    if (captureFile >= 0)
        close(captureFile);
}

std::string cDebugOutputCapture::text() const
{
    std::string result;
    if (captureFile < 0)
        return result;
    char chunk[4096];
    // pread leaves the shared offset alone, so later writes still append.
    for (off_t offset = 0;;) {
        const ssize_t got = pread(captureFile, chunk, sizeof chunk, offset);
        if (got <= 0)
            return result;
        result.append(chunk, static_cast<size_t>(got));
        offset += got;
    }
}

#endif

} // namespace nQV7730TriggerRouter_14_1
