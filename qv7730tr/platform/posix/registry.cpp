// registry.cpp (POSIX) - a directory tree stands in for HKEY_LOCAL_MACHINE: key A\B is the folder
// <root>/A/B, its value V the regular file <root>/A/B/V, whose UTF-8 text is delivered as REG_SZ.
// The root is $QV7730TR_REGISTRY_ROOT, else /etc/qv7730tr/registry; nothing outside it is opened.
#include "platform/posix/registryRoot.h"
#include "platform/qvplatform.h"

#include "qvvorn/quarks/mallocblock.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace nQV7730TriggerRouter_14_1 {

namespace {

constexpr char rootVariable[] = "QV7730TR_REGISTRY_ROOT";
constexpr char defaultRoot[] = "/etc/qv7730tr/registry";

// Win32 numbers only this layer reports. Text that is not UTF-8 could never be stored as a
// registry string; ERROR_INVALID_DATA is not in the status map, so it reads as -52003.
constexpr uint32_t errorTooManyOpenFiles = 4;
constexpr uint32_t errorInvalidHandle = 6;
constexpr uint32_t errorInvalidData = 13;
constexpr uint32_t errorGenFailure = 31;

// A UTF-16 unit takes at most three bytes of UTF-8 and the file may end in CR LF, so a longer
// file can never give osRegistryValueLimit bytes or fewer: it is refused unread.
constexpr off_t largestValueFile = off_t{osRegistryValueLimit} / 2 * 3;

// An open key. A key whose components all name something keeps its names and is found when a
// value is read: the value file is then opened in one call on its exact path, and the key's
// folder is walked to only when that call does not find it. The value last read is kept, so
// that the size query and the data query that follows read its file once.
struct tPosixKey {
    ~tPosixKey()
    {
        if (directory >= 0)
            close(directory);
    }
    // The usual names and value fit the key's own room, so that a key costs one heap block.
    static constexpr size_t smallRoom = 256;
    char* names = nullptr; // the root, then each component, each ended by a NUL
    char smallNames[smallRoom];
    tMallocBlock<char> largeNames;
    size_t rootLength = 0;
    size_t namesBytes = 0;
    size_t count = 0;              // of the components
    bool plain = false;            // every component names something
    int directory = -1;            // the key's folder, once walked to
    char valueName[smallRoom];     // the value last read, when content is kept
    const char* content = nullptr; // its text
    char smallContent[smallRoom];
    tMallocBlock<char> largeContent;
    size_t length = 0;
    uint64_t units = 0; // of its UTF-16 form, terminators included
};

uint32_t win32ErrorFor(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP: // a symbolic link, which the tree never follows
    case ENAMETOOLONG: return osErrorFileNotFound;
    case EACCES:
    case EPERM: return osErrorAccessDenied;
    case ENOMEM: return osErrorNotEnoughMemory;
    case EMFILE:
    case ENFILE: return errorTooManyOpenFiles;
    default: return errorGenFailure;
    }
}

class cDescriptor {
public:
    explicit cDescriptor(int descriptor = -1) : descriptor(descriptor) {}
    ~cDescriptor() { reset(); }
    cDescriptor(const cDescriptor&) = delete;
    cDescriptor& operator=(const cDescriptor&) = delete;
    int get() const { return descriptor; }
    int release()
    {
        const int held = descriptor;
        descriptor = -1;
        return held;
    }
    void reset(int replacement = -1)
    {
        if (descriptor >= 0)
            close(descriptor);
        descriptor = replacement;
    }

private:
    int descriptor;
};

/// A key component or value name that cannot name anything below the root.
bool namesNothing(const char* name)
{
    return name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
           std::strchr(name, '/') != nullptr;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringAsciiCase(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (asciiLower(*a) != asciiLower(*b))
            return false;
    }
    return *a == *b;
}

enum class tEntryKind { directory, regularFile };

// A folder of the walk is opened only to be searched, which asks for search permission on its
// parent and none on the folder itself, as the one-call open of the value file does; only a
// folder that must be listed is read.
#if defined(O_PATH)
constexpr int searchOnly = O_PATH;
#else
constexpr int searchOnly = O_RDONLY;
#endif

bool isNotThere(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

/// Opens exactly the entry name of parent as kind, never through a symbolic link. Returns the
/// descriptor, or -1 with errno set (ENOENT for an entry of the other kind). A regular file's
/// status lands in *fileInfo.
int openExact(int parent, const char* name, tEntryKind kind, struct stat* fileInfo)
{
    // O_NONBLOCK: a FIFO put in the tree must not hang the open; it is refused below. With
    // O_NOFOLLOW and O_DIRECTORY a link to a folder fails with ENOTDIR, also under O_PATH.
    const int flags =
        O_CLOEXEC | O_NOFOLLOW |
        (kind == tEntryKind::directory ? searchOnly | O_DIRECTORY : O_RDONLY | O_NONBLOCK);
    int opened;
    do {
        opened = openat(parent, name, flags);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0 || kind == tEntryKind::directory)
        return opened;
    struct stat& info = *fileInfo;
    if (fstat(opened, &info) != 0) {
        const int error = errno;
        close(opened);
        errno = error;
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        close(opened);
        errno = ENOENT;
        return -1;
    }
    return opened;
}

/// Opens the entry name of parent as kind: the exact name when it is there, otherwise the
/// entry whose name matches ignoring ASCII case (the first in byte order when several do), as
/// registry names match. Returns the descriptor, or -1 with the Win32 error in *error. A
/// regular file's status lands in *fileInfo (null for a directory).
int openEntry(int parent, const char* name, tEntryKind kind, uint32_t* error,
              struct stat* fileInfo = nullptr)
{
    const int exact = openExact(parent, name, kind, fileInfo);
    if (exact >= 0)
        return exact;
    if (!isNotThere(errno)) {
        *error = win32ErrorFor(errno);
        return -1;
    }
    // A descriptor of its own, opened for reading: the one place where the walk needs read
    // permission on a folder, so a name in another letter case, or none, under a folder that
    // may only be searched is refused (EACCES) rather than taken for missing.
    const int listing = openat(parent, ".", O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (listing < 0) {
        *error = win32ErrorFor(errno);
        return -1;
    }
    DIR* folder = fdopendir(listing);
    if (folder == nullptr) {
        *error = win32ErrorFor(errno);
        close(listing);
        return -1;
    }
    cDescriptor best;
    char bestName[sizeof(dirent::d_name)] = {};
    struct stat bestInfo {};
    while (const dirent* entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, name) == 0 || !equalIgnoringAsciiCase(entry->d_name, name))
            continue;
        if (best.get() >= 0 && std::strcmp(entry->d_name, bestName) > 0)
            continue;
        const int candidate = openExact(parent, entry->d_name, kind, fileInfo);
        if (candidate < 0)
            continue;
        best.reset(candidate);
        std::strcpy(bestName, entry->d_name);
        if (fileInfo != nullptr)
            bestInfo = *fileInfo;
    }
    closedir(folder);
    if (best.get() < 0)
        *error = osErrorFileNotFound;
    else if (fileInfo != nullptr)
        *fileInfo = bestInfo; // a later candidate that lost may have overwritten it
    return best.release();
}

/// Reads the value file's content (info: its status) into the key, without one trailing LF or
/// CR LF, NUL-terminated; its length (which may hold NUL bytes) in key->length. False with the
/// Win32 error in *error on failure, and then the key keeps no content.
bool readContent(int file, const struct stat& info, tPosixKey* key, uint32_t* error)
{
    key->content = nullptr;
    key->valueName[0] = '\0';
    if (info.st_size > largestValueFile) {
        *error = osErrorFileTooLarge;
        return false;
    }
    const size_t room = static_cast<size_t>(info.st_size);
    char* content = key->smallContent;
    if (room >= tPosixKey::smallRoom) {
        key->largeContent = mallocBlock<char>(room + 1);
        if (!key->largeContent) {
            *error = osErrorNotEnoughMemory;
            return false;
        }
        content = key->largeContent.get();
    }
    size_t filled = 0;
    while (filled < room) {
        const ssize_t got = read(file, content + filled, room - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = win32ErrorFor(errno);
            return false;
        }
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    if (filled > 0 && content[filled - 1] == '\n') {
        --filled;
        if (filled > 0 && content[filled - 1] == '\r')
            --filled;
    }
    content[filled] = '\0';
    key->content = content;
    key->length = filled;
    return true;
}

/// Converts content (length bytes, NUL-terminated, possibly holding NUL bytes) to UTF-16: each
/// NUL-free piece with its terminator, so an inner NUL byte stays one NUL unit and the last
/// piece's terminator ends the value. With destination null it only counts. Returns the
/// units, or 0 with the Win32 error in *error.
uint64_t toRegistryString(const char* content, size_t length, char16_t* destination,
                          uint64_t capacity, uint32_t* error)
{
    uint64_t units = 0;
    for (size_t at = 0; at <= length;) {
        uint32_t conversionError = 0;
        char16_t* out = destination != nullptr ? destination + units : nullptr;
        const uint64_t room = destination != nullptr ? capacity - units : 0;
        const int32_t converted = osAnsiToUtf16(
            content + at, out, room > INT32_MAX ? INT32_MAX : static_cast<int32_t>(room),
            &conversionError);
        if (converted == 0) {
            *error =
                conversionError == osErrorNoUnicodeTranslation ? errorInvalidData : conversionError;
            return 0;
        }
        units += static_cast<uint32_t>(converted);
        at += std::strlen(content + at) + 1;
    }
    return units;
}

/// Splits the UTF-8 form of subKey in place at each backslash. Returns the first component,
/// NUL-separated, with the count in *count; null with the Win32 error in *error.
tMallocBlock<char> splitKey(const char16_t* subKey, size_t* count, uint32_t* error)
{
    uint32_t conversionError = 0;
    const int32_t bytes = osUtf16ToUtf8(subKey, nullptr, 0, &conversionError);
    // A key name that is not valid UTF-16 names no folder of the tree.
    if (bytes == 0) {
        *error =
            conversionError == osErrorNoUnicodeTranslation ? osErrorFileNotFound : conversionError;
        return nullptr;
    }
    tMallocBlock<char> path = mallocBlock<char>(static_cast<size_t>(bytes));
    if (!path) {
        *error = osErrorNotEnoughMemory;
        return nullptr;
    }
    osUtf16ToUtf8(subKey, path.get(), bytes, &conversionError);
    *count = 1;
    for (char* at = path.get(); *at != '\0'; ++at) {
        if (*at == '\\') {
            *at = '\0';
            ++*count;
        }
    }
    return path;
}

/// The value file at path (the root, "/", the key's components and the value's name joined by
/// "/") opened in one call, for the usual case of a path without any link and with every name in
/// its exact letter case; -1 for anything else (no such call, a link, another letter case, no
/// such file), which the walk then decides.
int openValueAtOnce(const char* path)
{
#if defined(__linux__) && defined(SYS_openat2)
    open_how how{};
    // O_NONBLOCK: a FIFO put in the tree must not hang the open; it is refused by its status.
    how.flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long opened;
    do {
        opened = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    } while (opened < 0 && errno == EINTR);
    return opened < 0 ? -1 : static_cast<int>(opened);
#else
    (void)path;
    return -1;
#endif
}

/// Walks from the root to the key's folder: the root may be reached through links (it is the
/// administrator's choice); below it each component is opened from its parent's descriptor,
/// never through a link, the exact name preferred to one that differs in letter case. Every
/// folder is opened to be searched only. Returns the folder's descriptor, or -1 with the Win32
/// error in *error.
int walkToKey(const tPosixKey& key, uint32_t* error)
{
    cDescriptor current(open(key.names, searchOnly | O_CLOEXEC | O_DIRECTORY));
    if (current.get() < 0) {
        *error = win32ErrorFor(errno);
        return -1;
    }
    const char* component = key.names + key.rootLength + 1;
    for (size_t i = 0; i < key.count; ++i, component += std::strlen(component) + 1) {
        // Empty fields of a chassis name leave empty components: they name no key.
        if (namesNothing(component)) {
            *error = osErrorFileNotFound;
            return -1;
        }
        const int child = openEntry(current.get(), component, tEntryKind::directory, error);
        if (child < 0)
            return -1;
        current.reset(child);
    }
    return current.release();
}

/// Opens the value file name of key: in one call on its exact path when that finds a regular
/// file, else through the key's folder as the walk finds it. Returns the descriptor with the
/// file's status in *info, or -1 with the Win32 error in *error.
int openValue(tPosixKey* key, const char* name, struct stat* info, uint32_t* error)
{
    if (key->directory < 0) {
        const size_t nameBytes = std::strlen(name) + 1;
        char valuePath[PATH_MAX];
        if (key->plain && key->namesBytes + nameBytes <= sizeof valuePath) {
            // No name holds "/", so the NULs between them can become the path's separators.
            std::memcpy(valuePath, key->names, key->namesBytes);
            std::memcpy(valuePath + key->namesBytes, name, nameBytes);
            for (size_t i = 0; i < key->namesBytes; ++i)
                valuePath[i] = valuePath[i] == '\0' ? '/' : valuePath[i];
            cDescriptor file(openValueAtOnce(valuePath));
            if (file.get() >= 0 && fstat(file.get(), info) == 0 && S_ISREG(info->st_mode))
                return file.release();
        }
        key->directory = walkToKey(*key, error);
        if (key->directory < 0)
            return -1;
    }
    return openEntry(key->directory, name, tEntryKind::regularFile, error, info);
}

} // namespace

const char* osRegistryRoot()
{
    const char* rootSetting = std::getenv(rootVariable);
    return rootSetting != nullptr && rootSetting[0] != '\0' ? rootSetting : defaultRoot;
}

uint32_t osRegOpenKey(const char16_t* subKey, tRegistryKey* key)
{
    if (subKey == nullptr || key == nullptr)
        return osErrorInvalidParameter;
    const char* root = osRegistryRoot();
    std::unique_ptr<tPosixKey> opened(new (std::nothrow) tPosixKey);
    if (!opened)
        return osErrorNotEnoughMemory;
    // Room for the root, its NUL and the UTF-8 form of subKey, which takes at most three bytes
    // a unit: converted once, straight into place.
    size_t units = 0;
    while (subKey[units] != 0)
        ++units;
    const size_t rootLength = std::strlen(root);
    const size_t room = units * 3 + 1;
    if (units > (SIZE_MAX - rootLength - 2) / 3 || room > INT32_MAX)
        return osErrorNotEnoughMemory;
    opened->names = opened->smallNames;
    if (rootLength + 1 + room > tPosixKey::smallRoom) {
        opened->largeNames = mallocBlock<char>(rootLength + 1 + room);
        if (!opened->largeNames)
            return osErrorNotEnoughMemory;
        opened->names = opened->largeNames.get();
    }
    char* const names = opened->names;
    std::memcpy(names, root, rootLength + 1);
    char* const components = names + rootLength + 1;
    uint32_t error = 0;
    const int32_t bytes = osUtf16ToUtf8(subKey, components, static_cast<int32_t>(room), &error);
    // A key name that is not valid UTF-16 names no folder of the tree.
    if (bytes == 0)
        return error == osErrorNoUnicodeTranslation ? osErrorFileNotFound : error;
    opened->rootLength = rootLength;
    opened->namesBytes = rootLength + 1 + static_cast<size_t>(bytes);
    opened->count = 1;
    for (char* at = components; *at != '\0'; ++at) {
        if (*at == '\\') {
            *at = '\0';
            ++opened->count;
        }
    }
    opened->plain = true;
    const char* component = components;
    for (size_t i = 0; i < opened->count; ++i, component += std::strlen(component) + 1)
        opened->plain = opened->plain && !namesNothing(component);
    // A key that names nothing is refused now, as the walk decides it: from the root on.
    if (!opened->plain) {
        opened->directory = walkToKey(*opened, &error);
        if (opened->directory < 0)
            return error;
    }
    *key = opened.release();
    return 0;
}

uint32_t osRegQueryValue(tRegistryKey key, const char16_t* valueName, uint32_t* type, uint8_t* data,
                         uint32_t* size)
{
    if (key == nullptr)
        return errorInvalidHandle;
    if (data != nullptr && size == nullptr)
        return osErrorInvalidParameter;
    if (valueName == nullptr)
        return osErrorFileNotFound; // the unnamed default value has no file
    size_t count = 0;
    uint32_t error = 0;
    // The usual short name needs no heap: it is converted on the stack.
    char shortName[256];
    tMallocBlock<char> longName;
    const char* name = shortName;
    if (osUtf16ToUtf8(valueName, shortName, sizeof shortName, &error) == 0) {
        if (error != osErrorInsufficientBuffer)
            return error == osErrorNoUnicodeTranslation ? osErrorFileNotFound : error;
        longName = splitKey(valueName, &count, &error);
        if (!longName)
            return error;
        name = longName.get();
    }
    // A value name may hold a backslash in the registry, but no file name can.
    if ((longName && count != 1) || std::strchr(name, '\\') != nullptr || namesNothing(name))
        return osErrorFileNotFound;
    tPosixKey* const opened = static_cast<tPosixKey*>(key);
    // Only a name that fits is kept with its value; a longer one is read each time.
    const size_t nameBytes = std::strlen(name) + 1;
    if (opened->content == nullptr || nameBytes > sizeof opened->valueName ||
        std::strcmp(opened->valueName, name) != 0) {
        struct stat info {};
        const cDescriptor file(openValue(opened, name, &info, &error));
        if (file.get() < 0)
            return error;
        if (!readContent(file.get(), info, opened, &error))
            return error;
        // Counted once: the data query that follows converts without counting again.
        const uint64_t units =
            toRegistryString(opened->content, opened->length, nullptr, 0, &error);
        if (units == 0) {
            opened->content = nullptr;
            return error;
        }
        opened->units = units;
        if (nameBytes <= sizeof opened->valueName)
            std::memcpy(opened->valueName, name, nameBytes);
    }
    const char* const content = opened->content;
    const size_t length = opened->length;
    const uint64_t units = opened->units;
    if (units * 2 > UINT32_MAX)
        return errorInvalidData;
    const uint32_t needed = static_cast<uint32_t>(units * 2);
    if (type != nullptr)
        *type = osRegSz;
    if (data == nullptr) {
        if (size != nullptr)
            *size = needed;
        return 0;
    }
    if (*size < needed) {
        *size = needed;
        return osErrorMoreData;
    }
    // Data aligned for char16_t (any malloc block) takes the text directly; other data through
    // a block of its own.
    tMallocBlock<char16_t> text;
    char16_t* target = reinterpret_cast<char16_t*>(data);
    if (reinterpret_cast<uintptr_t>(data) % alignof(char16_t) != 0) {
        text = mallocBlock<char16_t>(static_cast<size_t>(units));
        if (!text)
            return osErrorNotEnoughMemory;
        target = text.get();
    }
    if (toRegistryString(content, length, target, units, &error) != units)
        return error;
    if (text)
        std::memcpy(data, text.get(), needed);
    *size = needed;
    return 0;
}

uint32_t osRegFindKey(tRegistryKey key)
{
    if (key == nullptr)
        return errorInvalidHandle;
    tPosixKey* const opened = static_cast<tPosixKey*>(key);
    uint32_t error = 0;
    if (opened->directory < 0)
        opened->directory = walkToKey(*opened, &error);
    return opened->directory < 0 ? error : 0;
}

void osRegCloseKey(tRegistryKey key)
{
    if (key == nullptr)
        return;
    delete static_cast<tPosixKey*>(key);
}

} // namespace nQV7730TriggerRouter_14_1
