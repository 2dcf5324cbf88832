// stateFolder.cpp (Windows) - the state folder made with a protected access list and checked
// at every start, files opened without following reparse points, the lock with LockFileEx.
#include "stateFolder.h"

#include "serviceos.h"

#include "wideText.h"
#include "windowsApi.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <vector>

namespace nChassisRouted {

namespace {

static_assert(sizeof(wchar_t) == 2, "UTF-16 paths");

using nWideText::wide;

// Takes the code as an argument because some calls, GetSecurityInfo among them, return it instead
// of setting the last error, and others need it saved before a cleanup call. A code without a
// system text leaves the buffer empty, and the number alone is given.
std::string errorText(DWORD code)
{
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    // System messages end in a line break, which would split the one-line errors built from this.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return "Windows error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

std::string lastError() { return errorText(GetLastError()); }

// Used only to word a refusal, so a SID that cannot be converted gives a placeholder and the
// refusal still stands.
std::string sidText(PSID sid)
{
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text))
        return "an unreadable account";
    std::string result = text;
    LocalFree(text);
    return result;
}

// The accounts that may own or write to the state folder. With a null service, when the process
// token could not be read, only SYSTEM and Administrators remain, so the check gets stricter and
// not looser.
bool trustedSid(PSID sid, PSID service)
{
    return (service != nullptr && EqualSid(sid, service)) ||
           IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// What lets an account put a file, a folder or a link in the state folder, or change who may.
constexpr ACCESS_MASK writeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                    FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                                    WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

/// The service's own account, from its process token.
class cServiceAccount {
public:
    cServiceAccount()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        DWORD size = 0;
        // This first call is expected to fail; it only reports the size the second one needs. On
        // any failure the buffer ends up empty, which sid() shows as null.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        buffer.resize(size);
        if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
            buffer.clear();
        CloseHandle(token);
    }
    // The SID lies inside buffer, so the pointer is valid only as long as this object lives.
    PSID sid() const
    {
        return buffer.empty() ? nullptr
                              : reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    }

private:
    std::vector<char> buffer;
};

/// Checks a file or folder (by handle) with osFolderDescriptorTrusted.
bool trustedObject(HANDLE object, const std::string& what, std::string* error)
{
    const cServiceAccount account;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = GetSecurityInfo(object, SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (code != ERROR_SUCCESS) {
        *error = "cannot read the access list of " + what + ": " + errorText(code);
        return false;
    }
    std::string why;
    const bool trusted = osFolderDescriptorTrusted(descriptor, account.sid(), &why);
    LocalFree(descriptor);
    if (!trusted)
        *error = what + ": " + why;
    return trusted;
}

/// Opens a file or folder itself, a reparse point (a link) included, for reading its metadata.
HANDLE openItself(const std::string& path, bool folder, bool followLink)
{
    // Windows opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. Without
    // FILE_FLAG_OPEN_REPARSE_POINT the handle would be that of the link's target, and isLink could
    // not see the link.
    const DWORD flags =
        (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0) | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(wide(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// Tells a link only on a handle opened with FILE_FLAG_OPEN_REPARSE_POINT. The attribute covers
// every reparse point, so a junction counts too, although the callers' messages say symbolic link.
bool isLink(HANDLE object)
{
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(object, &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

/// Creates folder with an access list of SYSTEM, Administrators and the service's account
/// only, inherited by what is made in it and by nothing above it (protected).
bool makeProtectedFolder(const std::string& folder, std::string* error)
{
    const cServiceAccount account;
    if (account.sid() == nullptr) {
        *error = "cannot read the service's account: " + lastError();
        return false;
    }
    LPWSTR self = nullptr;
    if (!ConvertSidToStringSidW(account.sid(), &self)) {
        *error = "cannot read the service's account: " + lastError();
        return false;
    }
    // P keeps out entries from the parent folder; OICI hands each entry on to the files and
    // folders made inside, so files created there without a list of their own get these three
    // accounts.
    const std::wstring sddl =
        L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + std::wstring(self) + L")";
    LocalFree(self);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl.c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr)) {
        *error = "cannot make the access list of " + folder + ": " + lastError();
        return false;
    }
    // A folder that appeared since the caller looked counts as made, but CreateDirectoryW does not
    // apply the list to it. osPrepareTrustedFolder therefore checks the folder in either case.
    const bool made = CreateDirectoryW(wide(folder).c_str(), &attributes) ||
                      GetLastError() == ERROR_ALREADY_EXISTS;
    // Saved before LocalFree, which may change the last error.
    const std::string reason = lastError();
    LocalFree(attributes.lpSecurityDescriptor);
    if (!made)
        *error = "cannot create the folder " + folder + ": " + reason;
    return made;
}

std::string parentOf(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    // Empty when there is no folder to make above path: for C:\state the last separator is at 2,
    // which leaves only the drive. C:\a\b has it at 4 and gives C:\a.
    return slash == std::string::npos || slash < 3 ? std::string() : path.substr(0, slash);
}

} // namespace

// Decides from the descriptor alone, without touching a file: first the owner, then that a list
// exists, then each entry that allows something. The first entry that gives a write right to an
// account outside trustedSid ends it, and *why names that account. A list with no entries passes,
// since it grants nothing.
bool osFolderDescriptorTrusted(const void* descriptorBytes, const void* serviceSid,
                               std::string* why)
{
    auto descriptor = const_cast<PSECURITY_DESCRIPTOR>(descriptorBytes);
    auto service = const_cast<PSID>(serviceSid);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr) {
        *why = "its owner cannot be read";
        return false;
    }
    // The owner is checked apart from the list because Windows lets an owner rewrite the access
    // list, whatever the entries say.
    if (!trustedSid(owner, service)) {
        *why = "it belongs to " + sidText(owner) +
               ", neither to the service's account nor to SYSTEM or Administrators";
        return false;
    }
    BOOL present = FALSE;
    PACL list = nullptr;
    // An absent or null list means full access for everyone, the opposite of an empty one, so it
    // has to be refused before the entries are counted.
    if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) || !present ||
        list == nullptr) {
        *why = "it has no access list, so everyone may write to it";
        return false;
    }
    ACL_SIZE_INFORMATION size{};
    if (!GetAclInformation(list, &size, sizeof size, AclSizeInformation)) {
        *why = "its access list cannot be read";
        return false;
    }
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(list, i, &entry)) {
            *why = "its access list cannot be read";
            return false;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue; // a denial grants nothing
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = &allowed->SidStart;
        // One bit in common with writeRights is enough. Read and execute, 0x001200A9, shares none
        // and passes for any account; modify, 0x001301BF, shares 0x00010116 and is refused unless
        // the account is trusted. A denial elsewhere in the list is not set against it.
        if ((allowed->Mask & writeRights) == 0 || trustedSid(sid, service))
            continue;
        // CREATOR OWNER, inherited only: whoever made a file in the folder, already trusted.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 && IsWellKnownSid(sid, WinCreatorOwnerSid))
            continue;
        char mask[16];
        std::snprintf(mask, sizeof mask, "0x%08lX", static_cast<unsigned long>(allowed->Mask));
        *why = sidText(sid) + " may write to it (access mask " + mask + ")";
        return false;
    }
    return true;
}

// Makes the folder if it is absent, then opens and checks it, whether new or old. Parents are made
// by osMakeFolders with inherited lists; only the last folder gets the protected one. With
// followLink the target of a link is opened and checked; without it a link is refused.
bool osPrepareTrustedFolder(const std::string& folder, bool followLink, std::string* error)
{
    if (GetFileAttributesW(wide(folder).c_str()) == INVALID_FILE_ATTRIBUTES) {
        const std::string parent = parentOf(folder);
        if ((!parent.empty() && !osMakeFolders(parent, error)) ||
            !makeProtectedFolder(folder, error))
            return false;
    }
    HANDLE object = openItself(folder, true, followLink);
    if (object == INVALID_HANDLE_VALUE) {
        *error = "cannot read the folder " + folder + ": " + lastError();
        return false;
    }
    bool trusted = true;
    if (!followLink && isLink(object)) {
        *error = "the folder " + folder + " is a symbolic link";
        trusted = false;
    }
    // The short circuit keeps the link message in *error, and spares a check of the link's own
    // access list.
    trusted = trusted && trustedObject(object, "the folder " + folder, error);
    CloseHandle(object);
    return trusted;
}

// Opens the file once and does everything on that handle: refuses a link, anything that is not a
// disk file, and a file others may write to, and only then reads. Checking by path and opening
// again would let the file be swapped in between. READ_CONTROL is asked for so that trustedObject
// can read the access list.
bool osReadTrustedFile(const std::string& path, std::string* content, bool* missing,
                       std::string* error)
{
    *missing = false;
    content->clear();
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ | READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        *error = "cannot read " + path + ": " + errorText(code);
        return false;
    }
    bool trusted = true;
    if (isLink(file)) {
        *error = path + " is a symbolic link";
        trusted = false;
    } else if (GetFileType(file) != FILE_TYPE_DISK) {
        *error = path + " is not a regular file";
        trusted = false;
    }
    trusted = trusted && trustedObject(file, path, error);
    char chunk[4096];
    // Not entered when a check failed, so *content then stays empty. If a read fails midway it
    // holds a part, and the result is false.
    while (trusted) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            *error = "cannot read " + path + ": " + lastError();
            trusted = false;
        } else if (got == 0) {
            break;
        } else {
            content->append(chunk, got);
        }
    }
    CloseHandle(file);
    return trusted;
}

cStateLock::~cStateLock()
{
    if (handle != nullptr)
        CloseHandle(handle); // releases the lock
}

// The holder keeps the file open for as long as the object lives; that, and not the file's
// existence, is the lock, so a file left by an ended process does not block a start. A second
// call, even in the same process, is refused like one from another service.
bool cStateLock::lock(const std::string& folder, std::string* error)
{
    const std::string path = osJoinPath(folder, "lock");
    // Shared for reading only, so that a second service can read the pid, and no other opener
    // may write. The byte locked lies beyond the pid, which stays readable.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool held = false;
    if (file == INVALID_HANDLE_VALUE) {
        // A sharing violation means someone has the file open in a way that conflicts with this
        // one, which is how a running holder shows. Other errors say nothing about a holder and
        // are reported as they are.
        if (GetLastError() != ERROR_SHARING_VIOLATION) {
            *error = "cannot open " + path + ": " + lastError();
            return false;
        }
        held = true;
    } else {
        OVERLAPPED place{};
        // OffsetHigh counts units of 4 GiB, so the one byte locked is at offset 4294967296.
        // Windows allows a lock past the end of the file, and a lock over the pid would make
        // ReadFile fail for others.
        place.OffsetHigh = 1;
        if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                        &place)) {
            const DWORD code = GetLastError();
            CloseHandle(file);
            if (code != ERROR_LOCK_VIOLATION) {
                *error = "cannot lock " + path + ": " + errorText(code);
                return false;
            }
            held = true;
        }
    }
    if (held) {
        std::string pid;
        // Write sharing must be granted here, because the holder has the file open for writing;
        // otherwise this open would fail too and the pid would be lost.
        HANDLE reader = CreateFileW(wide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (reader != INVALID_HANDLE_VALUE) {
            char text[32] = {};
            DWORD got = 0;
            if (ReadFile(reader, text, sizeof text - 1, &got, nullptr))
                pid.assign(text, got);
            CloseHandle(reader);
        }
        // Removes the line break written after the pid. The text may be empty when the holder has
        // cut the file but not yet written, and the message then says unknown.
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r'))
            pid.pop_back();
        *error = "another service (pid " + (pid.empty() ? std::string("unknown") : pid) +
                 ") holds the state folder " + folder + " (" + path + ")";
        return false;
    }
    // Stored before the remaining checks, so that the destructor closes the file on their failure
    // returns as well.
    handle = file;
    if (isLink(file)) {
        *error = path + " is a symbolic link";
        return false;
    }
    const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
    DWORD written = 0;
    // The position is still 0, so this empties the file first. Without it, writing 77 over an old
    // 12345 would leave the old 45 on a second line.
    if (!SetEndOfFile(file) ||
        !WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr) ||
        written != pid.size()) {
        *error = "cannot write " + path + ": " + lastError();
        return false;
    }
    return true;
}

} // namespace nChassisRouted
