// text.cpp (Windows) - text conversion through MultiByteToWideChar and WideCharToMultiByte,
// strict in both directions, with the Win32 error of a failure.
#include "platform/qvplatform.h"

#include "platform/win32/winsupport.h"

namespace nQV7730TriggerRouter_14_1 {

int32_t osAnsiToUtf16(const char* source, char16_t* destination, int32_t destinationUnits,
                      uint32_t* error)
{
    const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, source, -1,
                                          asWideText(destination), destinationUnits);
    if (units == 0)
        *error = GetLastError();
    return units;
}

int32_t osUtf16ToUtf8(const char16_t* source, char* destination, int32_t destinationBytes,
                      uint32_t* error)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, asWideText(source), -1,
                                          destination, destinationBytes, nullptr, nullptr);
    if (bytes == 0)
        *error = GetLastError();
    return bytes;
}

} // namespace nQV7730TriggerRouter_14_1
