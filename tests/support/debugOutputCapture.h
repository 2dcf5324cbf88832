// debugOutputCapture.h - catches what the library hands to the debugger output, for tests:
// standard error on Linux, OutputDebugStringA's exception under Windows and Wine.
#pragma once

#include <string>

namespace nQV7730TriggerRouter_14_1 {

/// Captures the debugger output of the whole process from construction to destruction. One
/// capture at a time. On Linux file descriptor 2 points to a temporary file meanwhile, so
/// anything else written to standard error is captured too.
class cDebugOutputCapture {
public:
    cDebugOutputCapture();
    ~cDebugOutputCapture();
    cDebugOutputCapture(const cDebugOutputCapture&) = delete;
    cDebugOutputCapture& operator=(const cDebugOutputCapture&) = delete;

    /// Everything captured so far, byte for byte.
    std::string text() const;

private:
#if defined(_WIN32)
    void* handler = nullptr;
#else
    int savedError = -1;
    int captureFile = -1;
#endif
};

} // namespace nQV7730TriggerRouter_14_1
