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
constexpr uint32_t osErrorFileTooLarge = 223; // POSIX: a value file too large to be read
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

// Both locks have the one interface lock()/unlock(), so std::lock_guard takes either. Neither is
// ever taken twice by one thread.

/// The session manager's lock: a Win32 critical section, a plain mutex on POSIX. Its life has
/// the explicit steps the manager's lockInitialised flag guards: initialize() before the first
/// lock(), destroy() after the last unlock(). No code may rely on the critical section's
/// re-entry. Trivially constructible, so a constant-initialised object can hold one.
class cCriticalSection {
public:
    constexpr cCriticalSection() = default;
    cCriticalSection(const cCriticalSection&) = delete;
    cCriticalSection& operator=(const cCriticalSection&) = delete;
    void initialize(); // InitializeCriticalSection
    void destroy();    // DeleteCriticalSection
    void lock();       // EnterCriticalSection
    void unlock();     // LeaveCriticalSection

private:
    alignas(8) unsigned char storage[64] = {};
};

/// A non-recursive exclusive lock (a slim reader/writer lock on Windows, a mutex on POSIX),
/// ready from construction to destruction.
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

/// The largest value data the library reads, in bytes as the registry delivers them (for text,
/// UTF-16 units and their terminator): 64 KiB. A longer value names no library path any
/// platform could open, so it is refused before anything is allocated for it.
constexpr uint32_t osRegistryValueLimit = 64 * 1024;

using tRegistryKey = void*;

/// Opens subKey below HKEY_LOCAL_MACHINE for reading. Returns a Win32 error, 0 on success. On
/// POSIX a key whose components all name something is found when a value is read, so that a
/// key that does not exist fails there, with the same error.
uint32_t osRegOpenKey(const char16_t* subKey, tRegistryKey* key);

/// Reads the value valueName as RegQueryValueExW does: with data null it only stores the size
/// in bytes; otherwise *size is the room on entry and the bytes stored on return, and
/// ERROR_MORE_DATA means the room was too small. type may be null. Returns a Win32 error. On
/// POSIX the value file is read once per key and name, and a file too large to give at most
/// osRegistryValueLimit bytes is refused with ERROR_FILE_TOO_LARGE without being read.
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

/// Whether the platform's loader can take path (units UTF-16 units, terminator not counted):
/// at most 32,767 units on Windows; on POSIX, fewer than PATH_MAX bytes once in UTF-8 (a path
/// that is not valid UTF-16 fits: osLoadLibrary refuses it with its own message).
bool osLibraryPathFits(const char16_t* path, size_t units);

/// As LoadLibraryExW(path, null, 0) (dlopen with RTLD_NOW | RTLD_LOCAL on POSIX): the handle,
/// or null with the Win32 error in *error (on POSIX 126 stands for a load failure, 122 for a
/// path longer than PATH_MAX) and the system's text for it in *message when it has one.
tModuleHandle osLoadLibrary(const char16_t* path, uint32_t* error, cOsMessage* message);

/// As GetProcAddress (dlsym): the address, or null with the Win32 error (127 on POSIX) and
/// the system's text as osLoadLibrary gives them.
void* osGetProcAddress(tModuleHandle module, const char* name, uint32_t* error,
                       cOsMessage* message);

/// As FreeLibrary (dlclose).
void osFreeLibrary(tModuleHandle module);

// ---- Debugger output

/// Hands one finished line to the debugger output (OutputDebugStringA); on POSIX to standard
/// error, or where QV7730TR_DEBUG_OUTPUT says, whole or not at all: a line that a full pipe or
/// socket cannot take at once is dropped, one that a stream socket took in part gets at most
/// 100 ms for the rest and is cut after that, and the next line that goes out is preceded by
/// the count of those dropped and cut.
void osOutputDebugString(const char* line);

/// The debugger output for a burst of lines from one call (the restore's line before each
/// route), as osOutputDebugString writes them; on POSIX how standard error is written is
/// decided at the burst's first line, so that the burst looks at it once.
class cDebugOutputBurst {
public:
    void write(const char* line);

private:
    int channel = 0; // POSIX: how standard error is written; 0 until the first line
};

} // namespace nQV7730TriggerRouter_14_1
