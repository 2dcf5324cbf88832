// qvplatform.h - every OS service the library uses, with Win32 meaning on every system:
// keys below HKEY_LOCAL_MACHINE, Win32 error numbers, the ANSI code page. win32/ forwards to
// the Windows API, posix/ is our own; the build compiles exactly one of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nQV7730TriggerRouter_14_1 {

// Win32 error numbers that the portable code names.
constexpr uint32_t osErrorFileNotFound = 2;
constexpr uint32_t osErrorAccessDenied = 5;
constexpr uint32_t osErrorNotEnoughMemory = 8;
constexpr uint32_t osErrorInvalidParameter = 87;
constexpr uint32_t osErrorInsufficientBuffer = 122;
constexpr uint32_t osErrorModNotFound = 126;
constexpr uint32_t osErrorProcNotFound = 127;
constexpr uint32_t osErrorMoreData = 234;
constexpr uint32_t osErrorNoUnicodeTranslation = 1113;

// Registry value types (REG_*).
constexpr uint32_t osRegNone = 0;
constexpr uint32_t osRegSz = 1;
constexpr uint32_t osRegExpandSz = 2;
constexpr uint32_t osRegBinary = 3;
constexpr uint32_t osRegDword = 4;
constexpr uint32_t osRegMultiSz = 7;

// ---- Locks

/// The session manager's lock: a Win32 critical section, a plain mutex on POSIX. No code may
/// rely on the critical section's re-entry: nothing takes it twice.
struct tCriticalSection {
    alignas(8) unsigned char storage[64];
};
void osInitializeCriticalSection(tCriticalSection* section);
void osEnterCriticalSection(tCriticalSection* section);
void osLeaveCriticalSection(tCriticalSection* section);
void osDeleteCriticalSection(tCriticalSection* section);

/// A non-recursive exclusive lock (a slim reader/writer lock on Windows, a mutex on POSIX),
/// usable with std::lock_guard.
class cExclusiveLock {
public:
    cExclusiveLock();
    ~cExclusiveLock();
    cExclusiveLock(const cExclusiveLock&) = delete;
    cExclusiveLock& operator=(const cExclusiveLock&) = delete;
    void lock();
    void unlock();

private:
    alignas(8) unsigned char storage[64];
};

// ---- Registry (HKEY_LOCAL_MACHINE, opened with KEY_READ in the process's own view)

using tRegistryKey = void*;

/// Opens subKey below HKEY_LOCAL_MACHINE for reading. Returns a Win32 error, 0 on success.
uint32_t osRegOpenKey(const char16_t* subKey, tRegistryKey* key);

/// Reads the value valueName as RegQueryValueExW does: with data null it only stores the size
/// in bytes; otherwise *size is the room on entry and the bytes stored on return, and
/// ERROR_MORE_DATA means the room was too small. type may be null. Returns a Win32 error.
uint32_t osRegQueryValue(tRegistryKey key, const char16_t* valueName, uint32_t* type, uint8_t* data,
                         uint32_t* size);

void osRegCloseKey(tRegistryKey key);

// ---- Text conversion

/// As MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, source, -1, destination,
/// destinationUnits): the units written, terminator included, or 0 with the Win32 error in
/// *error (1113 for text the code page cannot map, 122 when the room is too small).
int32_t osAnsiToUtf16(const char* source, char16_t* destination, int32_t destinationUnits,
                      uint32_t* error);

/// As WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, source, -1, destination,
/// destinationBytes, null, null): the bytes written, terminator included, or 0 with the Win32
/// error in *error (1113 for an unpaired surrogate, 122 when the room is too small).
int32_t osUtf16ToUtf8(const char16_t* source, char* destination, int32_t destinationBytes,
                      uint32_t* error);

// ---- Dynamic loading

using tModuleHandle = void*;

/// The system's text for a load or lookup failure; released by its destructor (LocalFree on
/// Windows, free on POSIX). Empty (null text) when the system gave none.
class cOsMessage {
public:
    cOsMessage() = default;
    ~cOsMessage();
    cOsMessage(const cOsMessage&) = delete;
    cOsMessage& operator=(const cOsMessage&) = delete;
    const char* text() const { return message; }
    /// Takes ownership of a text allocated the platform's way (see above).
    void adopt(char* text);

private:
    char* message = nullptr;
};

/// "win32" or "dlfcn": the interface whose error numbers osLoadLibrary reports.
extern const char osLoaderApiName[];

/// As LoadLibraryExW(path, null, 0) (dlopen with RTLD_NOW | RTLD_LOCAL on POSIX): the handle,
/// or null with the Win32 error in *error (on POSIX 126 stands for a load failure, 8 for memory
/// exhaustion) and the system's text for it in *message when it has one.
tModuleHandle osLoadLibrary(const char16_t* path, uint32_t* error, cOsMessage* message);

/// As GetProcAddress (dlsym): the address, or null with the Win32 error (127 on POSIX) and
/// the system's text as osLoadLibrary gives them.
void* osGetProcAddress(tModuleHandle module, const char* name, uint32_t* error,
                       cOsMessage* message);

/// As FreeLibrary (dlclose).
void osFreeLibrary(tModuleHandle module);

// ---- Debugger output

/// Hands one finished line to the debugger output (OutputDebugStringA); on POSIX to standard
/// error in a single write.
void osOutputDebugString(const char* line);

} // namespace nQV7730TriggerRouter_14_1
