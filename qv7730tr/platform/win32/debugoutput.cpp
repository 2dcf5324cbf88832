// debugoutput.cpp (Windows) - hands each trace line to OutputDebugStringA, which never blocks
// its caller: without a debugger attached the line is dropped.
#include "platform/qvplatform.h"

#include "platform/win32/winsupport.h"

namespace nQV7730TriggerRouter_14_1 {

void osOutputDebugString(const char* line) { OutputDebugStringA(line); }

void cDebugOutputBurst::write(const char* line)
{
    (void)channel;
    OutputDebugStringA(line);
}

} // namespace nQV7730TriggerRouter_14_1
