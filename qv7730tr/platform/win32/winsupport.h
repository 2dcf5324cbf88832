// winsupport.h (Windows) - the one include of <windows.h> for win32/, lean and without the
// min and max macros, and the one place where char16_t text becomes the API's wide text.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace nQV7730TriggerRouter_14_1 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 units are wchar_t on Windows");

inline LPCWSTR asWideText(const char16_t* text) { return reinterpret_cast<LPCWSTR>(text); }

inline LPWSTR asWideText(char16_t* text) { return reinterpret_cast<LPWSTR>(text); }

} // namespace nQV7730TriggerRouter_14_1
