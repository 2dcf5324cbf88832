// serviceos.cpp (Windows) - durable files with FlushFileBuffers and a write-through rename, the
// token file with an explicit access list (SYSTEM, Administrators, the service's account),
// BCryptGenRandom, %ProgramData%\qv7730tr.
#include "serviceos.h"

#include "wideText.h"

#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>

namespace nChassisRouted {

namespace {

// Paths are UTF-8.
using nWideText::narrow;
using nWideText::wide;

// The code is read before systemText runs, since a call made in there could replace the thread's
// last error.
std::string lastError()
{
    const DWORD code = GetLastError();
    const std::string message = nWideText::systemText(code);
    return "Windows error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

/// Reads file from where it stands to its end into *content, and closes it. False with the
/// reason in *error.
bool readToEnd(HANDLE file, std::string* content, std::string* error)
{
    char chunk[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            *error = lastError();
            CloseHandle(file);
            return false;
        }
        // A successful read of zero bytes marks the end of the file. A read that merely returns
        // less than 64 KiB does not, so the loop goes on until it sees zero.
        if (got == 0)
            break;
        // Bytes appended before a later read fails stay in *content, so callers must go by the
        // result and not by whether there is text.
        content->append(chunk, got);
    }
    CloseHandle(file);
    return true;
}

// Writes at the handle's current position until every byte is accepted; an empty string succeeds
// without a call. It does not flush, so a caller that needs the bytes on disk calls
// FlushFileBuffers afterwards.
bool writeAll(HANDLE file, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        // At most 1 MiB goes into one call, which also keeps the count within a DWORD: 2.5 MiB is
        // written as 1048576, 1048576 and 524288 bytes.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
        // A write that succeeds with zero bytes counts as a failure, because done would not
        // advance and the loop would never end.
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

/// "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;<the current account>)": no inherited entries.
bool secretDescriptor(PSECURITY_DESCRIPTOR* descriptor)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    // A SID takes at most 68 bytes, so this holds the TOKEN_USER structure and the SID it points
    // to, which lies in the same buffer.
    char buffer[256];
    DWORD size = 0;
    const bool got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    if (!got)
        return false;
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid))
        return false;
    const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    // The call allocates the descriptor. It passes to the caller, which releases it with
    // LocalFree.
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                descriptor, nullptr) != 0;
}

} // namespace

cAppendFile::~cAppendFile() { close(); }

// Creates the file if it is absent and keeps what it holds. Having only FILE_APPEND_DATA, the
// handle writes at the end wherever that is. Write sharing is not granted, so a second writer is
// refused while this one is open. A file already open here is closed first, and after a failure
// the object stays closed.
bool cAppendFile::open(const std::string& path, std::string* error)
{
    close();
    // Shared for deletion too, so that a compaction can rename a new file over it.
    HANDLE file =
        CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot open " + path + ": " + lastError();
        return false;
    }
    handle = file;
    return true;
}

// Returns true only after the flush, so a caller may then count on the record being on disk. After
// a failure part of bytes may already stand in the file.
bool cAppendFile::append(const std::string& bytes, std::string* error)
{
    if (!writeAll(handle, bytes) || !FlushFileBuffers(handle)) {
        *error = "cannot write the journal: " + lastError();
        return false;
    }
    return true;
}

// The same write without the flush: the bytes may still be in the system's cache on return, and a
// later append on this file flushes them too.
bool cAppendFile::write(const std::string& bytes, std::string* error)
{
    if (!writeAll(handle, bytes)) {
        *error = "cannot write: " + lastError();
        return false;
    }
    return true;
}

// Can be called repeatedly: the handle is reset to null, so neither open nor the destructor closes
// it a second time.
void cAppendFile::close()
{
    if (handle != nullptr)
        CloseHandle(handle);
    handle = nullptr;
}

bool cAppendFile::isOpen() const { return handle != nullptr; }

bool osReadFile(const std::string& path, std::string* content, bool* missing, std::string* error)
{
    *missing = false;
    content->clear();
    // Write sharing is needed to read a file that a cAppendFile holds open; without it the open
    // would end in a sharing violation.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A missing file or folder sets *missing as well as *error, so a caller can tell "not
        // there yet" from a file that exists but cannot be read.
        const DWORD code = GetLastError();
        *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        *error = lastError();
        return false;
    }
    return readToEnd(file, content, error);
}

bool osReadRegularFile(const std::string& path, std::string* content, bool* missing,
                       std::string* error)
{
    *missing = false;
    content->clear();
    // The reparse point itself is opened, not what it names, and only a disk file is read.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        *error = lastError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    // The checks are made on the open handle, so what is read is the object that was checked, even
    // if the name is given to another one meanwhile. They come before the first read, because
    // reading a pipe or a device could block.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        *error = "it is not a regular file";
        CloseHandle(file);
        return false;
    }
    return readToEnd(file, content, error);
}

// CREATE_NEW makes an existing file a failure and leaves it untouched. Sharing is zero, so nobody
// opens the file before it is complete and flushed.
bool osCreateFile(const std::string& path, const std::string& content, std::string* error)
{
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot create " + path + ": " + lastError();
        return false;
    }
    const bool written = writeAll(file, content) && FlushFileBuffers(file);
    // Taken before CloseHandle and DeleteFileW, either of which may change the last error.
    const std::string reason = lastError();
    CloseHandle(file);
    if (!written) {
        // The half-written file is removed, or the next CREATE_NEW would fail on it. This has to
        // follow CloseHandle, since the handle did not share deletion.
        DeleteFileW(wide(path).c_str());
        *error = "cannot write " + path + ": " + reason;
        return false;
    }
    return true;
}

// Writes the content to path.new, flushes it and only then renames it over path, so path names
// either the whole old file or the whole new one. Without the flush first, the new name could
// reach the disk ahead of its content. A failure before the rename leaves path as it was.
bool osReplaceFile(const std::string& path, const std::string& content, bool secret,
                   std::string* error)
{
    const std::string fresh = path + ".new";
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (secret && !secretDescriptor(&attributes.lpSecurityDescriptor)) {
        *error = "cannot make the access list of " + path + ": " + lastError();
        return false;
    }
    // A leftover is deleted (a link itself, never its target) and the file made anew.
    if (!DeleteFileW(wide(fresh).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        *error = "cannot remove the leftover " + fresh + ": " + lastError();
        if (attributes.lpSecurityDescriptor != nullptr)
            LocalFree(attributes.lpSecurityDescriptor);
        return false;
    }
    // The access list is given at creation, so a secret file is never readable under inherited
    // rights, not even briefly. The rename keeps it, as the list belongs to the file and not to
    // its name. Without secret the file inherits from its folder.
    HANDLE file =
        CreateFileW(wide(fresh).c_str(), GENERIC_WRITE, 0, secret ? &attributes : nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (attributes.lpSecurityDescriptor != nullptr)
        LocalFree(attributes.lpSecurityDescriptor);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot create " + fresh + ": " + lastError();
        return false;
    }
    const bool written = writeAll(file, content) && FlushFileBuffers(file);
    const std::string reason = lastError();
    CloseHandle(file);
    if (!written) {
        DeleteFileW(wide(fresh).c_str());
        *error = "cannot write " + fresh + ": " + reason;
        return false;
    }
    // If the rename fails, path.new stays behind and the next call deletes it as a leftover.
    if (!MoveFileExW(wide(fresh).c_str(), wide(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = "cannot rename " + fresh + " to " + path + ": " + lastError();
        return false;
    }
    return true;
}

bool osRenameFile(const std::string& from, const std::string& to, std::string* error)
{
    // Without MOVEFILE_REPLACE_EXISTING a name that exists is a refusal.
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        *error = "cannot rename " + from + " to " + to + ": " + lastError();
        return false;
    }
    return true;
}

bool osTruncateFile(const std::string& path, uint64_t size, std::string* error)
{
    // Sharing is zero, so this fails while a cAppendFile has the file open; it must be closed
    // first.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(size);
    // Each step runs only if the one before it succeeded: SetEndOfFile cuts at the position just
    // set, and the flush makes the new length durable.
    const bool done = file != INVALID_HANDLE_VALUE &&
                      SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && SetEndOfFile(file) &&
                      FlushFileBuffers(file);
    if (!done)
        *error = lastError();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return done;
}

bool osMakeFolders(const std::string& path, std::string* error)
{
    // The search starts at index 3 to pass over a drive root such as C:\. For
    // C:\ProgramData\qv7730tr the first separator found is at 14, so C:\ProgramData is made first;
    // the next search finds none, and substr with npos gives the whole path.
    for (size_t at = path.find_first_of("\\/", 3);; at = path.find_first_of("\\/", at + 1)) {
        const std::string part = path.substr(0, at);
        // A folder that exists is accepted as it is, with its own access list. New ones get the
        // list they inherit.
        if (!part.empty() && !CreateDirectoryW(wide(part).c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            *error = "cannot create the folder " + part + ": " + lastError();
            return false;
        }
        if (at == std::string::npos)
            return true;
    }
}

bool osListFiles(const std::string& folder, const std::string& suffix,
                 std::vector<std::string>* names, std::string* error)
{
    names->clear();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide(osJoinPath(folder, "*" + suffix)).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        // No match is an empty list and a success; a folder that does not exist gives another code
        // and is a failure.
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return true;
        *error = "cannot read the folder " + folder + ": " + lastError();
        return false;
    }
    do {
        const std::string name = narrow(found.cFileName);
        // The pattern alone is not enough, since Windows also matches short 8.3 names: *.abc can
        // find x.abcd. The ending is therefore compared again, case included, and a name that is
        // nothing but the suffix is left out.
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names->push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names->begin(), names->end());
    return true;
}

bool osRandomBytes(void* buffer, size_t size)
{
    // The null algorithm handle is allowed only together with this flag. A status of 0 is success;
    // on false the buffer must not be used.
    return BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

std::string osJoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/')
        return folder + name;
    return folder + "\\" + name;
}

std::string osDefaultStateFolder()
{
    wchar_t data[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"ProgramData", data, MAX_PATH);
    // The length is 0 when the variable is unset, and the size needed when the value does not fit,
    // in which case data is not usable; both fall back to the fixed path.
    const std::string base = length > 0 && length < MAX_PATH ? narrow(data) : "C:\\ProgramData";
    return osJoinPath(base, "qv7730tr");
}

std::string osDefaultConfigFile()
{
    return osJoinPath(osDefaultStateFolder(), "chassisrouted.json");
}

std::string osDefaultSocketPath() { return std::string(); }

std::string osUtcNow()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[40];
    // Every field has a fixed width, 24 characters in all, so comparing two such texts also
    // compares their times.
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

// Nothing to do here: under the service manager, windowsService.cpp reports the running and
// stopped states itself.
void osNotifyReady(const std::string&) {}

void osNotifyStopping() {}

} // namespace nChassisRouted
