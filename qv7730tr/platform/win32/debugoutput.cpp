// debugoutput.cpp (Windows) - hands each trace line to OutputDebugStringA.
#include "platform/qvplatform.h"

#include <windows.h>

namespace nQV7730TriggerRouter_14_1 {

void osOutputDebugString(const char* line) { OutputDebugStringA(line); }

} // namespace nQV7730TriggerRouter_14_1
