// wideText.h (Windows) - 8-bit text (UTF-8 or the ANSI code page) to and from the wide UTF-16
// text of the Windows API, an argument quoted for a command line, and the system's words for an
// error number, for the tools, the simulation and the tests' support. Header-only, so that a DLL, a
// program and a static library each take it without linking anything.
#pragma once

#include "windowsApi.h"

#include <string>
#include <string_view>

namespace nWideText {

static_assert(sizeof(wchar_t) == 2, "UTF-16 units are wchar_t");

/// text of codePage (CP_UTF8 or CP_ACP) as UTF-16 in *wide. False, with *wide empty, when text
/// holds a byte sequence that the code page does not have. Empty text is empty.
inline bool toWide(std::string_view text, std::wstring* wide, UINT codePage = CP_UTF8)
{
    wide->clear();
    if (text.empty())
        return true;
    const int size = static_cast<int>(text.size());
    const int units =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (units <= 0)
        return false;
    wide->resize(static_cast<size_t>(units));
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, wide->data(),
                            units) != units) {
        wide->clear();
        return false;
    }
    return true;
}

/// text of codePage as UTF-16, a sequence the code page does not have replaced as the system
/// replaces it (U+FFFD for UTF-8).
inline std::wstring wide(std::string_view text, UINT codePage = CP_UTF8)
{
    if (text.empty())
        return std::wstring();
    const int size = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    if (units <= 0)
        return std::wstring();
    std::wstring result(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), size, result.data(), units);
    return result;
}

/// UTF-16 text in codePage (CP_UTF8 by default); in the ANSI code page a character it does not
/// have becomes the system's default character. Empty when the conversion fails.
inline std::string narrow(std::wstring_view text, UINT codePage = CP_UTF8)
{
    if (text.empty())
        return std::string();
    const int units = static_cast<int>(text.size());
    const int bytes =
        WideCharToMultiByte(codePage, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return std::string();
    std::string result(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), units, result.data(), bytes, nullptr, nullptr);
    return result;
}

/// argument as one argument of a CreateProcessW command line: unchanged when it needs no quotes,
/// otherwise quoted so that the C runtime's splitting gives it back, backslashes included.
inline std::wstring quoted(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring result = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    result.append(backslashes * 2, L'\\');
    return result + L"\"";
}

/// The system's description of a Windows error number in the ANSI code page, without its line
/// end; empty when the system has none.
inline std::string systemText(DWORD error)
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string described = length > 0 && text != nullptr ? std::string(text, length) : "";
    if (text != nullptr)
        LocalFree(text);
    while (!described.empty() &&
           (described.back() == '\n' || described.back() == '\r' || described.back() == ' '))
        described.pop_back();
    return described;
}

} // namespace nWideText
