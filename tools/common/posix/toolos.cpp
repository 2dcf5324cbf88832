// toolos.cpp (POSIX) - dlopen and dlsym, the library's own reader of the folder tree that
// stands in for the registry (linked from the library's platform layer, so its rules on links
// and the root exist once), and reading a script file or standard input.
#include "toolos.h"

#include "platform/posix/registryRoot.h"
#include "platform/qvplatform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace nChassisRoute {

namespace {

namespace platform = nQV7730TriggerRouter_14_1;

constexpr char keyStem[] = "SOFTWARE\\PXISA\\Services\\System Modules\\";
constexpr char folderStem[] = "SOFTWARE/PXISA/Services/System Modules/";
constexpr char rootVariable[] = "QV7730TR_REGISTRY_ROOT";
constexpr char16_t valueName[] = u"Library";

class cDescriptor {
public:
    explicit cDescriptor(int descriptor) : descriptor(descriptor) {}
    ~cDescriptor()
    {
        if (descriptor > STDERR_FILENO)
            close(descriptor);
    }
    cDescriptor(const cDescriptor&) = delete;
    cDescriptor& operator=(const cDescriptor&) = delete;
    int get() const { return descriptor; }

private:
    int descriptor;
};

class cRegistryKey {
public:
    ~cRegistryKey() { platform::osRegCloseKey(key); }
    platform::tRegistryKey key = nullptr;
};

// Text as the library converts a chassis name's field: UTF-8 stands for the ANSI code page.
bool toUtf16(const std::string& text, std::u16string* converted)
{
    uint32_t error = 0;
    const int32_t units = platform::osAnsiToUtf16(text.c_str(), nullptr, 0, &error);
    if (units <= 0)
        return false;
    std::vector<char16_t> buffer(static_cast<size_t>(units));
    if (platform::osAnsiToUtf16(text.c_str(), buffer.data(), units, &error) != units)
        return false;
    converted->assign(buffer.data());
    return true;
}

bool toUtf8(const char16_t* text, std::string* converted)
{
    uint32_t error = 0;
    const int32_t bytes = platform::osUtf16ToUtf8(text, nullptr, 0, &error);
    if (bytes <= 0)
        return false;
    std::vector<char> buffer(static_cast<size_t>(bytes));
    if (platform::osUtf16ToUtf8(text, buffer.data(), bytes, &error) != bytes)
        return false;
    converted->assign(buffer.data());
    return true;
}

// What a Win32 number of the registry layer means, in the words of this host.
std::string registryFailure(uint32_t error)
{
    switch (error) {
    case platform::osErrorFileNotFound: return "does not exist";
    case platform::osErrorAccessDenied: return "cannot be read: access denied";
    case platform::osErrorNotEnoughMemory: return "cannot be read: memory exhausted";
    default: return "cannot be read (system error " + std::to_string(error) + ")";
    }
}

// The value "Library" of the open key as UTF-8, up to its first NUL. False with the Win32
// number in *error.
bool readLibraryValue(platform::tRegistryKey key, std::string* path, uint32_t* error)
{
    uint32_t type = 0;
    uint32_t size = 0;
    std::vector<char16_t> data;
    // The value may grow between the two calls; ask again then.
    do {
        *error = platform::osRegQueryValue(key, valueName, &type, nullptr, &size);
        if (*error != 0)
            return false;
        data.assign(size / sizeof(char16_t) + 1, u'\0');
        *error = platform::osRegQueryValue(key, valueName, &type,
                                           reinterpret_cast<uint8_t*>(data.data()), &size);
    } while (*error == platform::osErrorMoreData);
    if (*error != 0)
        return false;
    data.back() = u'\0';
    if (!toUtf8(data.data(), path)) {
        *error = platform::osErrorNoUnicodeTranslation;
        return false;
    }
    return true;
}

} // namespace

tRegisteredLibrary osFindRegisteredLibrary(const std::string& manufacturer,
                                           const std::string& model)
{
    const std::string key = keyStem + manufacturer + '\\' + model;
    const char* rootSetting = std::getenv(rootVariable);
    const bool rootSet = rootSetting != nullptr && rootSetting[0] != '\0';
    tRegisteredLibrary found;
    found.where = "the registry key HKEY_LOCAL_MACHINE\\" + key + " (the folder " +
                  platform::osRegistryRoot() + '/' + folderStem + manufacturer + '/' + model +
                  " of the registry stand-in" +
                  (rootSet ? std::string(" below ") + rootVariable
                           : std::string("; ") + rootVariable + " is not set") +
                  ")";
    std::u16string wideKey;
    if (!toUtf16(key, &wideKey)) {
        found.failure = "cannot exist: the name is not UTF-8";
        return found;
    }
    cRegistryKey opened;
    uint32_t failure = platform::osRegOpenKey(wideKey.c_str(), &opened.key);
    if (failure != 0) {
        found.failure = registryFailure(failure);
        return found;
    }
    std::string content;
    if (!readLibraryValue(opened.key, &content, &failure)) {
        // The key's folder is found when its value is read: say which of the two is missing.
        const uint32_t keyFailure = platform::osRegFindKey(opened.key);
        if (keyFailure != 0)
            found.failure = registryFailure(keyFailure);
        else if (failure == platform::osErrorFileNotFound)
            found.failure = "has no value \"Library\"";
        else
            found.failure = "has a value \"Library\" that " + registryFailure(failure);
        return found;
    }
    if (content.empty()) {
        found.failure = "names no library: its value \"Library\" is empty";
        return found;
    }
    found.path = content;
    return found;
}

cLoadedLibrary::~cLoadedLibrary()
{
    if (handle != nullptr)
        dlclose(handle);
}

bool cLoadedLibrary::loadFile(const std::string& path, std::string* error)
{
    if (path.empty()) {
        *error = "the library path is empty";
        return false;
    }
    // dlopen searches the library path for a name without a slash; a path with one is a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        *error = reason != nullptr ? reason : "cannot load " + file;
        return false;
    }
    loadedPath = path;
    return true;
}

bool cLoadedLibrary::loadRegistered(const std::string& manufacturer, const std::string& model,
                                    std::string* error)
{
    const tRegisteredLibrary found = osFindRegisteredLibrary(manufacturer, model);
    if (!found.failure.empty()) {
        *error = found.where + ' ' + found.failure;
        return false;
    }
    // As the library loads it: a bare name goes through the system's search.
    handle = dlopen(found.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        *error = "cannot load " + found.path + ", named by " + found.where + ": " +
                 (reason != nullptr ? reason : "dlopen failed");
        return false;
    }
    loadedPath = found.path;
    return true;
}

void* cLoadedLibrary::symbol(const char* name) const
{
    return handle != nullptr ? dlsym(handle, name) : nullptr;
}

bool osBrokenPipe(int error) { return error == EPIPE; }

bool osReadFile(const std::string& path, std::string* content, std::string* error)
{
    const cDescriptor file(path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        *error = std::strerror(errno);
        return false;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // A folder opens, and fails only here, with EISDIR.
            *error = std::strerror(errno);
            return false;
        }
        if (got == 0)
            return true;
        content->append(buffer, static_cast<size_t>(got));
    }
}

std::string osLoginName()
{
    const uid_t uid = ::getuid();
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
    for (int attempt = 0; attempt < 8; ++attempt) {
        passwd entry{};
        passwd* found = nullptr;
        const int code = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (code == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (code == 0 && found != nullptr && entry.pw_name != nullptr && entry.pw_name[0] != '\0')
            return entry.pw_name;
        break;
    }
    return std::to_string(uid);
}

} // namespace nChassisRoute
