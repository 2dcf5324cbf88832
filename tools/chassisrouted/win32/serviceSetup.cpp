// serviceSetup.cpp (Windows) - --install, --uninstall and --purge-state: the service manager,
// the event source's registry key, and a removal of the state folder that never leaves it.
#include "serviceSetup.h"

#include "eventLog.h"
#include "output.h"

#include "wideText.h"
#include "windowsApi.h"

#include <vector>

namespace nChassisRouted {

namespace {

// Registers and removes the Windows service with its event source, and empties and deletes the
// state folder. Each command reports its steps and failures as text and returns an exit status.
// The install takes the service back when the event source cannot be registered. The purge works
// in phases that must keep their order: check that the folder is really itself and the service is
// not running, list the entries with collect, open them all for deletion, and only then delete
// through those handles, contents before their folder. A failure before the last phase leaves the
// folder as it was.
constexpr wchar_t serviceName[] = L"chassisrouted";
// The messages of uninstallService name these 30 s in words and have to be changed with it.
constexpr DWORD stopWaitMilliseconds = 30000;
constexpr int deepestFolder = 64; // far below any state folder; ends a loop of folders

using nWideText::wide;

std::string narrow(const std::wstring& text)
{
    // The API treats a length of 0 as an error, so empty text is answered here. The length passed
    // below leaves out the terminator, so neither the measuring call nor the converting one counts
    // it.
    if (text.empty())
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], size,
                        nullptr, nullptr);
    return result;
}

std::string windowsError(DWORD code) { return "Windows error " + std::to_string(code); }

int fail(const std::string& line)
{
    nChassisRoute::complain("chassisrouted: " + line);
    return 1;
}

/// Closes a service manager handle at the end of its scope.
struct tServiceHandle {
    SC_HANDLE handle;
    ~tServiceHandle()
    {
        if (handle != nullptr)
            CloseServiceHandle(handle);
    }
};

// Grows the buffer until the path fits: GetModuleFileNameW cuts a long path and then returns the
// whole buffer size, so only a smaller length means a complete path. With 260 characters a path of
// 259 fits; one of 300 is read on the second try, with 520. Empty on failure.
std::wstring ownPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

bool registerEventSource(const std::wstring& program, std::string* error)
{
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, eventSourceKey, 0, nullptr, 0,
                                     KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
        // The size is in bytes and includes the terminating null, which a registry string has to
        // bring along.
        status = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                                reinterpret_cast<const BYTE*>(program.c_str()),
                                static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
        if (status == ERROR_SUCCESS)
            status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&types), sizeof types);
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS)
        *error = "cannot register the event source (HKEY_LOCAL_MACHINE\\" + narrow(eventSourceKey) +
                 "): " + windowsError(static_cast<DWORD>(status));
    return status == ERROR_SUCCESS;
}

// Polls every 200 ms until the service has stopped or the 30 s are over. A query that fails ends
// the loop and gives false, since the state seen before it was not SERVICE_STOPPED; the initial 0
// is no service state either.
bool waitUntilStopped(SC_HANDLE service)
{
    const ULONGLONG deadline = GetTickCount64() + stopWaitMilliseconds;
    SERVICE_STATUS status{};
    while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(200);
    }
    return status.dwCurrentState == SERVICE_STOPPED;
}

/// True when the service chassisrouted is registered and not stopped.
bool serviceRuns()
{
    tServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (manager.handle == nullptr)
        return false;
    tServiceHandle service{OpenServiceW(manager.handle, serviceName, SERVICE_QUERY_STATUS)};
    SERVICE_STATUS status{};
    // A service that is starting or stopping counts as running, for it may still use the folder.
    return service.handle != nullptr && QueryServiceStatus(service.handle, &status) &&
           status.dwCurrentState != SERVICE_STOPPED;
}

/// The path a handle leads to, without the \\?\ prefix; empty when it cannot be told.
std::wstring finalPath(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, &path[0], static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // When the buffer is too small the call returns the size needed, with the terminator; on
    // success it returns the length without it.
    if (length >= path.size()) {
        path.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, &path[0], static_cast<DWORD>(path.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (length == 0 || length >= path.size())
        return std::wstring();
    path.resize(length);
    // \\?\UNC\server\share becomes \\server\share: the text from index 7 starts with one
    // backslash, and the other is put before it.
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        return L"\\" + path.substr(7);
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return path.substr(4);
    return path;
}

std::wstring finalPathOf(const std::wstring& folder)
{
    // The flags allow a folder to be opened, and a link as itself. A link higher up in the path is
    // still followed, which is how purgeState notices one.
    const HANDLE handle =
        CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::wstring();
    std::wstring path = finalPath(handle);
    CloseHandle(handle);
    return path;
}

bool samePath(const std::wstring& one, const std::wstring& other)
{
    return CompareStringOrdinal(one.c_str(), static_cast<int>(one.size()), other.c_str(),
                                static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
}

/// True when path is below root (both final paths).
bool isInside(const std::wstring& path, const std::wstring& root)
{
    // The backslash required after the root keeps out neighbours: for the root C:\Data\state, the
    // path C:\Data\state2\x has a 2 at index 13. The root itself is not inside, nor is the empty
    // path of a handle whose path cannot be told.
    return path.size() > root.size() + 1 && path[root.size()] == L'\\' &&
           samePath(path.substr(0, root.size()), root);
}

struct tEntry {
    std::wstring path;
    bool folder = false;
    HANDLE handle = nullptr; // opened for deletion, the entry itself and not what it leads to
};

/// The folder's entries below it, each folder after its contents. Links and junctions are not
/// entered.
bool collect(const std::wstring& folder, int depth, std::vector<tEntry>* entries,
             std::string* error)
{
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        *error = "cannot read the folder " + narrow(folder) + ": " + windowsError(GetLastError());
        return false;
    }
    bool fine = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        tEntry entry;
        entry.path = folder + L"\\" + name;
        entry.folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (entry.folder && !link) {
            // The root has depth 0, so folders down to 64 levels below it are entered and one at
            // the 65th is refused.
            if (depth >= deepestFolder) {
                *error = "the folders below " + narrow(folder) + " go deeper than " +
                         std::to_string(deepestFolder);
                fine = false;
                break;
            }
            fine = collect(entry.path, depth + 1, entries, error);
        }
        // Added after the recursion, which gives the order that deletion needs: for a\b\c.txt the
        // list is c.txt, b, a. A link to a folder is listed too, but without what it leads to.
        entries->push_back(entry);
    } while (fine && FindNextFileW(search, &found));
    FindClose(search);
    return fine;
}

/// Closes every handle it holds at the end of its scope.
struct tOpenEntries {
    std::vector<tEntry> entries;
    ~tOpenEntries()
    {
        for (const tEntry& entry : entries)
            if (entry.handle != nullptr)
                CloseHandle(entry.handle);
    }
};

/// Opens an entry for deletion: the link itself where it is one; a file alone, so that one
/// that another program holds open fails with ERROR_SHARING_VIOLATION.
HANDLE openForDeletion(const tEntry& entry)
{
    const DWORD share = entry.folder ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
    // DELETE is the right that SetFileInformationByHandle needs to mark the entry; the backup flag
    // lets CreateFileW open a folder.
    return CreateFileW(entry.path.c_str(), DELETE | FILE_READ_ATTRIBUTES, share, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr);
}

} // namespace

int installService()
{
    const std::wstring program = ownPath();
    if (program.empty())
        return fail("--install: cannot tell this program's own path: " +
                    windowsError(GetLastError()));
    // Quoted: a path with spaces (C:\Program Files\...) unquoted would let the service manager
    // try C:\Program.exe first.
    const std::wstring binaryPath = L"\"" + program + L"\" --windows-service";
    tServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE)};
    if (manager.handle == nullptr)
        return fail("--install: cannot open the service manager (an administrator's prompt is "
                    "needed): " +
                    windowsError(GetLastError()));
    // The rights asked for serve the steps below: SERVICE_CHANGE_CONFIG for the description,
    // DELETE to take the service back. With no account named, the service runs as LocalSystem.
    tServiceHandle service{
        CreateServiceW(manager.handle, serviceName, serviceName, SERVICE_CHANGE_CONFIG | DELETE,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                       binaryPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr)};
    if (service.handle == nullptr) {
        const DWORD code = GetLastError();
        if (code == ERROR_SERVICE_EXISTS)
            return fail("--install: the service chassisrouted is registered already "
                        "(chassisrouted --uninstall removes it)");
        return fail("--install: cannot register the service chassisrouted: " + windowsError(code));
    }
    // An array and not a pointer to a literal, because the structure takes a pointer to writable
    // text.
    wchar_t description[] = L"Owns the 7730 chassis it opens and sets their trigger routes for "
                            L"its clients, again after every start and power resume.";
    SERVICE_DESCRIPTIONW text{description};
    ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_DESCRIPTION, &text);
    std::string error;
    if (!registerEventSource(program, &error)) {
        DeleteService(service.handle);
        return fail("--install: " + error + "; the service is not registered");
    }
    nChassisRoute::say("registered the service chassisrouted (automatic start): " +
                       narrow(binaryPath));
    nChassisRoute::say("registered the event source chassisrouted of the Application log: "
                       "HKEY_LOCAL_MACHINE\\" +
                       narrow(eventSourceKey));
    nChassisRoute::say("sc start chassisrouted starts it now");
    return nChassisRoute::exitStatus(0);
}

int uninstallService()
{
    tServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (manager.handle == nullptr)
        return fail("--uninstall: cannot open the service manager (an administrator's prompt "
                    "is needed): " +
                    windowsError(GetLastError()));
    tServiceHandle service{
        OpenServiceW(manager.handle, serviceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE)};
    // A service that does not exist is no error, so a second --uninstall can still remove an event
    // source left behind.
    if (service.handle == nullptr && GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
        return fail("--uninstall: cannot open the service chassisrouted: " +
                    windowsError(GetLastError()));
    if (service.handle != nullptr) {
        SERVICE_STATUS status{};
        // ControlService fails for a service that is already stopped; then there is nothing to
        // wait for and the removal goes on.
        if (ControlService(service.handle, SERVICE_CONTROL_STOP, &status)) {
            if (!waitUntilStopped(service.handle))
                return fail("--uninstall: the service chassisrouted did not stop within 30 s; "
                            "it is still registered");
            nChassisRoute::say("stopped the service chassisrouted");
        }
        // DeleteService only marks the service; it goes once it has stopped and its last open
        // handle is closed. One that was marked before counts as removed.
        if (!DeleteService(service.handle) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
            return fail("--uninstall: cannot remove the service chassisrouted: " +
                        windowsError(GetLastError()));
        nChassisRoute::say("removed the service chassisrouted");
    } else {
        nChassisRoute::say("the service chassisrouted is not registered");
    }
    // Comes after the service's removal, so a service that did not stop in time keeps its event
    // source.
    const LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, eventSourceKey);
    if (status == ERROR_SUCCESS)
        nChassisRoute::say("removed the event source chassisrouted");
    else if (status != ERROR_FILE_NOT_FOUND)
        return fail("--uninstall: cannot remove the event source (HKEY_LOCAL_MACHINE\\" +
                    narrow(eventSourceKey) + "): " + windowsError(static_cast<DWORD>(status)));
    return nChassisRoute::exitStatus(0);
}

int purgeState(const std::string& stateFolder)
{
    std::wstring folder = wide(stateFolder);
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            nChassisRoute::say("nothing to remove: " + stateFolder + " does not exist");
            return nChassisRoute::exitStatus(0);
        }
        return fail("--purge-state: cannot read " + stateFolder + ": " + windowsError(code));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return fail("--purge-state: " + stateFolder + " is not a folder; nothing removed");
    // The folder must be itself, not a way to somewhere else.
    std::wstring full(MAX_PATH, L'\0');
    const DWORD length =
        GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    // A failure gives 0 and a path too long for the buffer gives the size needed; both leave full
    // empty, which matches no root, and the folder is refused.
    full.resize(length < full.size() ? length : 0);
    const std::wstring root = finalPathOf(folder);
    // The attribute finds a folder that is itself a link; the comparison finds a link higher up.
    // When C:\link leads to D:\data, the folder C:\link\state has the root D:\data\state.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || root.empty() || !samePath(root, full))
        return fail("--purge-state: " + stateFolder + " is a link or junction (to " + narrow(root) +
                    "); nothing removed");
    // A state folder is never a whole drive: --state-dir C:\ would empty it.
    wchar_t volume[MAX_PATH] = L"";
    if (!GetVolumePathNameW(root.c_str(), volume, MAX_PATH) ||
        samePath(std::wstring(volume), root + L"\\") || samePath(std::wstring(volume), root))
        return fail("--purge-state: " + stateFolder +
                    " is the root of a drive, not a state folder; nothing removed");
    if (serviceRuns())
        return fail("--purge-state: the service chassisrouted runs; stop it first (sc stop "
                    "chassisrouted); nothing removed");

    // Until an entry is marked for deletion, closing its handle leaves it in place, so an early
    // return from the phases of listing and opening removes nothing.
    tOpenEntries open;
    std::string error;
    if (!collect(root, 0, &open.entries, &error))
        return fail("--purge-state: " + error + "; nothing removed");
    // Everything opened before anything is removed: a file that another program holds (a
    // chassisrouted in a console, on this folder) stops the whole removal. What an entry's
    // handle leads to must be inside the folder: where a link cannot be opened as itself (Wine
    // follows its Unix links), removing it would remove what it leads to.
    std::vector<std::wstring> leftOut;
    for (tEntry& entry : open.entries) {
        entry.handle = openForDeletion(entry);
        if (entry.handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            // INVALID_HANDLE_VALUE is not null, and the destructor of open would try to close it.
            entry.handle = nullptr;
            if (code == ERROR_SHARING_VIOLATION)
                return fail("--purge-state: " + narrow(entry.path) +
                            " is open in another program (a chassisrouted on this folder?); "
                            "nothing removed");
            return fail("--purge-state: cannot open " + narrow(entry.path) + ": " +
                        windowsError(code) + "; nothing removed");
        }
        if (!isInside(finalPath(entry.handle), root)) {
            CloseHandle(entry.handle);
            entry.handle = nullptr;
            leftOut.push_back(entry.path);
        }
    }
    bool complete = leftOut.empty();
    for (tEntry& entry : open.entries) {
        if (entry.handle == nullptr)
            continue;
        // Each entry goes when its handle closes, before the folder that holds it is removed.
        FILE_DISPOSITION_INFO disposition{TRUE};
        const bool removed = SetFileInformationByHandle(entry.handle, FileDispositionInfo,
                                                        &disposition, sizeof disposition);
        // Read before CloseHandle, which may change it.
        const DWORD code = GetLastError();
        CloseHandle(entry.handle);
        entry.handle = nullptr;
        if (removed) {
            nChassisRoute::say((entry.folder ? "removed the folder " : "removed ") +
                               narrow(entry.path));
            continue;
        }
        // One entry that stays does not stop the loop: the others are still tried, but the state
        // folder itself is then kept.
        complete = false;
        // A folder that holds what was left is not empty; the lines below say why.
        if (code != ERROR_DIR_NOT_EMPTY || leftOut.empty())
            nChassisRoute::complain("chassisrouted: --purge-state: cannot remove " +
                                    narrow(entry.path) + ": " + windowsError(code));
    }
    for (const std::wstring& path : leftOut)
        nChassisRoute::complain("chassisrouted: --purge-state: left " + narrow(path) +
                                ": it leads out of " + stateFolder);
    if (!complete)
        return nChassisRoute::exitStatus(1);
    // Removes an empty folder only, so a file made there after the entries were listed makes this
    // fail and is kept.
    if (!RemoveDirectoryW(root.c_str()))
        return fail("--purge-state: cannot remove the folder " + narrow(root) + ": " +
                    windowsError(GetLastError()));
    nChassisRoute::say("removed the folder " + narrow(root));
    return nChassisRoute::exitStatus(0);
}

} // namespace nChassisRouted
