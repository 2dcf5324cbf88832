// dynload.cpp (Windows) - library loading through LoadLibraryExW and GetProcAddress, with the
// error number from GetLastError and the system's message for it from FormatMessageA.
#include "platform/qvplatform.h"

#include <windows.h>

namespace nQV7730TriggerRouter_14_1 {

static_assert(sizeof(wchar_t) == 2, "char16_t text passes as LPCWSTR");

extern const char osLoaderApiName[] = "win32";

namespace {

// FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM
constexpr DWORD messageFlags = 0x1300;
constexpr DWORD userDefaultLanguage = 0x400;

// The message as FormatMessageA allocates it (LocalAlloc), or null when it gives none.
char* systemMessage(DWORD error)
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(messageFlags, nullptr, error, userDefaultLanguage,
                                        reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (length == 0)
        return nullptr;
    return text;
}

} // namespace

cOsMessage::~cOsMessage()
{
    if (message != nullptr)
        LocalFree(message);
}

void cOsMessage::adopt(char* text)
{
    if (message != nullptr)
        LocalFree(message);
    message = text;
}

tModuleHandle osLoadLibrary(const char16_t* path, uint32_t* error, cOsMessage* message)
{
    HMODULE module = LoadLibraryExW(reinterpret_cast<LPCWSTR>(path), nullptr, 0);
    if (module != nullptr)
        return module;
    // Read the number before anything else can overwrite it.
    *error = GetLastError();
    message->adopt(systemMessage(*error));
    return nullptr;
}

void* osGetProcAddress(tModuleHandle module, const char* name, uint32_t* error, cOsMessage* message)
{
    FARPROC address = GetProcAddress(static_cast<HMODULE>(module), name);
    if (address != nullptr)
        return reinterpret_cast<void*>(address);
    *error = GetLastError();
    message->adopt(systemMessage(*error));
    return nullptr;
}

void osFreeLibrary(tModuleHandle module) { FreeLibrary(static_cast<HMODULE>(module)); }

} // namespace nQV7730TriggerRouter_14_1
