// simos.cpp (Windows) - the state folder, files and locks of the simulation: LockFileEx on a
// handle that shares read, write and delete, MoveFileExW for atomic replacement, writes in place
// at a file position.
#include "simos.h"

#include "wideText.h"

#include <algorithm>
#include <vector>

namespace nQV7730Sim {

namespace {

// Gives the simulation its files, folders and locks through the Windows API, with results reduced
// to ok, busy, notFound or failed. A lock is an exclusive lock on the first byte of a file, owned
// by a cOsLockFile until it is closed, abandoned or destroyed. Whole files are read in chunks, or
// replaced by writing a neighbour file and renaming it over the target. A cOsFile instead keeps
// one handle for work in place, and needs a successful open before its other methods. Files are
// opened with this share mode, so that an open handle here does not stop others from reading,
// renaming or deleting.
constexpr DWORD shareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A reader outside the simulation (an editor, a virus scanner) may hold the state file open
// without sharing delete access for a moment; the rename is tried again for about a second.
constexpr int renameAttempts = 100;
constexpr DWORD renamePauseMilliseconds = 10;

// Paths and the environment are UTF-8.
using nWideText::narrow;
using nWideText::wide;

HANDLE handleOf(const cOsLockFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

// cOsMutex uses its slimLock member as an SRWLOCK through a cast, which relies on the lock being
// the size of one pointer.
static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer");

} // namespace

// A slim lock is not recursive: a thread that locks again while holding it waits for itself
// forever.
void cOsMutex::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&slimLock)); }

void cOsMutex::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&slimLock)); }

cOsLockFile::~cOsLockFile() { close(); }

cOsLockFile::cOsLockFile(cOsLockFile&& other) noexcept : handle(other.handle)
{
    // The source gives up the handle, so that only one object ever unlocks and closes it.
    other.handle = invalidHandle;
}

cOsLockFile& cOsLockFile::operator=(cOsLockFile&& other) noexcept
{
    // Without this test, a move onto itself would release the lock and then lose the handle.
    if (this != &other) {
        close();
        handle = other.handle;
        other.handle = invalidHandle;
    }
    return *this;
}

// May be called repeatedly: the handle is marked invalid at the end, and the next call returns at
// once.
void cOsLockFile::close()
{
    if (handle == invalidHandle)
        return;
    // The range must equal the one osLockFile locked, one byte at offset 0, or the unlock fails.
    OVERLAPPED start = {};
    // Closing the handle would free the lock too, but at a moment Windows chooses; the explicit
    // unlock frees it before this method returns.
    UnlockFileEx(handleOf(*this), 0, 1, 0, &start);
    CloseHandle(handleOf(*this));
    handle = invalidHandle;
}

// Closes the handle without unlocking first, which leaves the release of the lock to Windows.
void cOsLockFile::abandon()
{
    if (handle == invalidHandle)
        return;
    CloseHandle(handleOf(*this));
    handle = invalidHandle;
}

bool osEnvironment(const char* name, std::string* value)
{
    const std::wstring wideName = wide(name);
    const DWORD needed = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    // The size includes the terminator, so 0 means not set and 1 means set but empty; both count
    // as absent. For "abc" it is 4, and the second call returns 3.
    if (needed <= 1)
        return false;
    std::vector<wchar_t> buffer(needed);
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), buffer.data(), needed);
    // If another thread made the value longer between the two calls, the second returns the size
    // it needs instead of a length, and the buffer is not usable.
    if (length == 0 || length >= needed)
        return false;
    *value = narrow(std::wstring_view(buffer.data(), length));
    return !value->empty();
}

std::string osDefaultStateFolder()
{
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer); // per user: below the profile
    // A length above MAX_PATH means that the path did not fit and the buffer holds none, so the
    // root of C: is used instead.
    std::string temporary =
        length > 0 && length <= MAX_PATH ? narrow(std::wstring_view(buffer, length)) : "C:\\";
    if (temporary.back() != '\\')
        temporary += '\\';
    return temporary + "qv7730sim";
}

std::string osLibraryFolder()
{
    // Windows finds the module from any address inside it, so no file name of the DLL is needed
    // here. The reference count stays unchanged, so the handle must not be freed.
    static const char anchor = 0; // an address inside this DLL
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&anchor), &module))
        return std::string();
    // A path may be longer than MAX_PATH; a cut one fills the buffer exactly.
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD length = 0;
    for (;;) {
        length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::string();
        if (length < buffer.size())
            break;
        // The buffer doubles from 260 characters up to 33280, which is beyond the longest path
        // Windows allows; a path still cut at that size is given up.
        if (buffer.size() >= 32768)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
    const std::string path = narrow(std::wstring_view(buffer.data(), length));
    // Cuts off the file name with its separator: "C:\sim\a.dll" gives "C:\sim".
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

// Creates only the last level of the path; if its parent does not exist, the result is failed.
tOsResult osPrepareFolder(const std::string& folder, bool isPrivate)
{
    (void)isPrivate; // the temporary folder of a Windows user is the user's own already
    const std::wstring path = wide(folder);
    if (path.empty())
        return tOsResult::failed;
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return tOsResult::failed;
    // The error for an existing name also appears when that name is a file, so the attributes must
    // show a folder.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return tOsResult::failed;
    return tOsResult::ok;
}

std::string osJoinPath(const std::string& folder, const char* name)
{
    // Either kind of separator at the end is kept and not doubled: "C:\" and "log" give "C:\log".
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        return folder + name;
    return folder + "\\" + name;
}

// Creates the lock file if needed and leaves its content alone. A lock held through another handle
// blocks this one even within the same process. If the result is busy or failed, the caller's lock
// object stays as it was.
tOsResult osLockFile(const std::string& path, bool wait, cOsLockFile* lock)
{
    const HANDLE file =
        CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, shareEverything, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return tOsResult::failed;
    // Offset 0 and, below, a length of one byte. Windows allows a lock beyond the end of a file,
    // so an empty file works too.
    OVERLAPPED start = {};
    // Without the second flag the call blocks until the lock is free; with it, a held lock is
    // reported at once as busy.
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (!LockFileEx(file, flags, 0, 1, 0, &start)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? tOsResult::busy
                                                                          : tOsResult::failed;
    }
    // Whatever the object held before is released only now that the new lock is obtained.
    lock->close();
    lock->handle = reinterpret_cast<intptr_t>(file);
    return tOsResult::ok;
}

tOsResult osReadFile(const std::string& path, std::string* content)
{
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, shareEverything, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? tOsResult::notFound
                                                                              : tOsResult::failed;
    }
    // Collected apart, so that a read that fails halfway leaves the caller's string unchanged.
    std::string text;
    char chunk[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            CloseHandle(file);
            return tOsResult::failed;
        }
        // A successful read of zero bytes marks the end of the file.
        if (got == 0)
            break;
        text.append(chunk, got);
    }
    CloseHandle(file);
    *content = std::move(text);
    return tOsResult::ok;
}

// Readers find either the old content or the new, never a part, because the target is touched only
// by the rename.
tOsResult osReplaceFile(const std::string& path, const std::string& content)
{
    const std::wstring target = wide(path);
    // The neighbour lies in the same folder, and so on the same volume, as the rename needs. Its
    // name is fixed, so two callers must not replace the same path at once.
    const std::wstring fresh = wide(path + ".new");
    const HANDLE file = CreateFileW(fresh.c_str(), GENERIC_WRITE, shareEverything, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return tOsResult::failed;
    size_t done = 0;
    bool written = true;
    while (written && done < content.size()) {
        DWORD count = 0;
        // One call writes at most 1 MiB, which keeps the size within a DWORD: 2.5 MiB go out as 1,
        // 1 and 0.5.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 20));
        // A write that succeeds without progress counts as a failure; otherwise the loop would
        // never end.
        written = WriteFile(file, content.data() + done, chunk, &count, nullptr) && count > 0;
        done += count;
    }
    // CloseHandle stands first so that it also runs after a failed write. A failed close prevents
    // the rename.
    written = CloseHandle(file) && written;
    for (int attempt = 0; written && attempt < renameAttempts; ++attempt) {
        if (MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
            return tOsResult::ok;
        const DWORD error = GetLastError();
        // These two errors can pass when another program lets go of the file; any other ends the
        // attempts at once.
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
            break;
        Sleep(renamePauseMilliseconds);
    }
    // On failure the neighbour is removed and the target keeps its old content.
    DeleteFileW(fresh.c_str());
    return tOsResult::failed;
}

cOsFile::~cOsFile()
{
    if (handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
}

// Expects an object without an open file, since the handle is stored without closing an earlier
// one. Even with create set, the result can be notFound, when the folder is missing.
tOsResult cOsFile::open(const std::string& path, bool create)
{
    const HANDLE file =
        CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, shareEverything, nullptr,
                    create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? tOsResult::notFound
                                                                              : tOsResult::failed;
    }
    handle = reinterpret_cast<intptr_t>(file);
    return tOsResult::ok;
}

tOsResult cOsFile::readAll(std::string* content)
{
    const HANDLE file = reinterpret_cast<HANDLE>(handle);
    LARGE_INTEGER start = {};
    // The handle has one file position, which earlier reads and writes have moved, so reading
    // starts with a rewind.
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        return tOsResult::failed;
    std::string text;
    char chunk[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr))
            return tOsResult::failed;
        if (got == 0)
            break;
        text.append(chunk, got);
    }
    *content = std::move(text);
    return tOsResult::ok;
}

tOsResult cOsFile::size(uint64_t* bytes)
{
    LARGE_INTEGER found = {};
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle), &found))
        return tOsResult::failed;
    *bytes = static_cast<uint64_t>(found.QuadPart);
    return tOsResult::ok;
}

// Overwrites in place and lengthens the file where the content passes its end. After a failure the
// first part may already be written, unlike with osReplaceFile.
tOsResult cOsFile::writeAt(uint64_t offset, const std::string& content)
{
    const HANDLE file = reinterpret_cast<HANDLE>(handle);
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN))
        return tOsResult::failed;
    size_t done = 0;
    while (done < content.size()) {
        DWORD count = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 20));
        if (!WriteFile(file, content.data() + done, chunk, &count, nullptr) || count == 0)
            return tOsResult::failed;
        done += count;
    }
    return tOsResult::ok;
}

// SetEndOfFile cuts at the current position, so the position must be set first. A size beyond the
// end lengthens the file.
tOsResult cOsFile::truncate(uint64_t bytes)
{
    const HANDLE file = reinterpret_cast<HANDLE>(handle);
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(bytes);
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && SetEndOfFile(file)
               ? tOsResult::ok
               : tOsResult::failed;
}

// A missing file has its own result, so a caller can tell "already gone" from a refused deletion.
tOsResult osRemoveFile(const std::string& path)
{
    if (DeleteFileW(wide(path).c_str()))
        return tOsResult::ok;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? tOsResult::notFound
                                                                          : tOsResult::failed;
}

uint32_t osProcessId() { return GetCurrentProcessId(); }

// Windows has no fork, so the handlers are dropped and never called.
void osAtFork(void (*)(), void (*)(), void (*)()) {}

} // namespace nQV7730Sim
