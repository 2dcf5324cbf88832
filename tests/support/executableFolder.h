// executableFolder.h - the folder of the running test program, where every build output
// lands, ending in its separator. Header-only, so any test program can use it.
#pragma once

#include <string>
#include <vector>

#if defined(_WIN32)
#include "wideText.h"
#else
#include <climits>
#include <unistd.h>
#endif

namespace nQV7730TriggerRouter_14_1 {

inline std::string executableFolder()
{
#if defined(_WIN32)
    std::vector<wchar_t> wide(32768);
    const DWORD units = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    const std::string path = nWideText::narrow(std::wstring_view(wide.data(), units));
    return path.substr(0, path.find_last_of('\\') + 1);
#else
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t bytes = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    const std::string path(buffer.data(), bytes > 0 ? static_cast<size_t>(bytes) : 0);
    return path.substr(0, path.find_last_of('/') + 1);
#endif
}

} // namespace nQV7730TriggerRouter_14_1
