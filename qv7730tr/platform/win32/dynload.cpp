// dynload.cpp (Windows) - library loading through LoadLibraryExW and GetProcAddress, with the
// error number from GetLastError and the system's message for it from FormatMessageA.
#include "platform/qvplatform.h"

#include "platform/win32/winsupport.h"

namespace nQV7730TriggerRouter_14_1 {

extern const char osLoaderApiName[] = "win32";

namespace {

constexpr DWORD messageFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
static_assert(messageFlags == 0x1300, "the message flags as documented");
constexpr DWORD userDefaultLanguage = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
static_assert(userDefaultLanguage == 0x400, "the user's default language as documented");
// No flag: the platform's standard search order.
constexpr DWORD standardSearchOrder = 0;
// The longest path the wide API takes (a "\\?\" path), in UTF-16 units without the terminator.
constexpr size_t longestPathUnits = 32767;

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

bool osLibraryPathFits(const char16_t* path, size_t units)
{
    (void)path;
    return units <= longestPathUnits;
}

tModuleHandle osLoadLibrary(const char16_t* path, uint32_t* error, cOsMessage* message)
{
    HMODULE module = LoadLibraryExW(asWideText(path), nullptr, standardSearchOrder);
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
