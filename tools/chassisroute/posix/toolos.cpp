// toolos.cpp (POSIX) - dlopen and dlsym, and the folder tree that stands in for the registry,
// walked the way the library's own POSIX layer walks it: one folder per key component, names
// matched exactly or else ignoring ASCII case, never through a symbolic link.
#include "toolos.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nChassisRoute {

namespace {

// An unset or empty variable selects defaultRoot. loadRegistered joins keyStem, manufacturer and
// model into one key, opens a folder for each component below that root and reads the file
// valueName in the last one.
constexpr char rootVariable[] = "QV7730TR_REGISTRY_ROOT";
constexpr char defaultRoot[] = "/etc/qv7730tr/registry";
constexpr char keyStem[] = "SOFTWARE\\PXISA\\Services\\System Modules\\";
constexpr char valueName[] = "Library";

// Owns one descriptor and closes it on destruction; -1 means none. Copying is deleted because two
// owners would close the same number twice.
class cDescriptor {
public:
    explicit cDescriptor(int descriptor = -1) : descriptor(descriptor) {}
    ~cDescriptor()
    {
        if (descriptor >= 0)
            close(descriptor);
    }
    cDescriptor(const cDescriptor&) = delete;
    cDescriptor& operator=(const cDescriptor&) = delete;
    int get() const { return descriptor; }
    // Hands the descriptor to the caller, who must close it; the -1 left behind keeps the
    // destructor from closing it too.
    int release()
    {
        const int held = descriptor;
        descriptor = -1;
        return held;
    }
    void reset(int replacement)
    {
        if (descriptor >= 0)
            close(descriptor);
        descriptor = replacement;
    }

private:
    int descriptor;
};

// Refuses components that would not lead exactly one folder down: an empty one, as from two
// backslashes in a row, would name nothing, and "..", or a slash, would leave the walk.
bool namesNothing(const std::string& name)
{
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos;
}

// Independent of the locale: bytes outside A to Z stay as they are, so the bytes of a non-ASCII
// letter must match exactly.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringAsciiCase(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    // Both must end together, or "Lib" would match "Library".
    return i == a.size() && b[i] == '\0';
}

int openExact(int parent, const char* name, bool directory)
{
    // O_NOFOLLOW makes a symbolic link fail to open. O_NONBLOCK keeps the open from hanging on a
    // FIFO without a writer, which the check for a regular file then refuses.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (directory ? O_DIRECTORY : O_NONBLOCK);
    const int opened = openat(parent, name, flags);
    if (opened < 0 || directory)
        return opened;
    struct stat info;
    if (fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(opened);
        return -1;
    }
    return opened;
}

// The exact name, else the first name in byte order that matches ignoring ASCII case.
int openEntry(int parent, const std::string& name, bool directory)
{
    const int exact = openExact(parent, name.c_str(), directory);
    if (exact >= 0)
        return exact;
    // A second descriptor of the same folder, since closedir closes the one it was given and the
    // caller still needs parent.
    const int listing = openat(parent, ".", O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (listing < 0)
        return -1;
    DIR* folder = fdopendir(listing);
    if (folder == nullptr) {
        // fdopendir takes ownership only when it succeeds, so a failure leaves the descriptor to
        // be closed here.
        close(listing);
        return -1;
    }
    cDescriptor best;
    std::string bestName;
    while (const dirent* entry = readdir(folder)) {
        if (!equalIgnoringAsciiCase(name, entry->d_name))
            continue;
        // readdir gives no fixed order, so the smallest name is kept: with "library" and "LIBRARY"
        // present, "LIBRARY" wins whichever comes first, as 'L' sorts before 'l'.
        if (best.get() >= 0 && bestName < entry->d_name)
            continue;
        const int candidate = openExact(parent, entry->d_name, directory);
        // An entry that cannot be opened, or is of the wrong kind, does not count as a match, so a
        // later name can still be chosen.
        if (candidate < 0)
            continue;
        best.reset(candidate);
        bestName = entry->d_name;
    }
    closedir(folder);
    return best.release();
}

// Appends to *content up to the end of the file. A read interrupted by a signal is repeated; after
// another error the bytes read so far stay in *content.
bool readAll(int file, std::string* content)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(file, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        content->append(buffer, static_cast<size_t>(got));
    }
}

} // namespace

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
    // RTLD_NOW reports an unresolved symbol here, with a message, rather than at a later call;
    // RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded afterwards.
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
    const char* rootSetting = std::getenv(rootVariable);
    const std::string root =
        rootSetting != nullptr && rootSetting[0] != '\0' ? rootSetting : defaultRoot;
    const std::string key = keyStem + manufacturer + '\\' + model;
    const std::string where = "the registry entry \"" + key + "\" below " + root;
    cDescriptor current(open(root.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (current.get() < 0) {
        *error = "cannot open the registry folder " + root + ": " + std::strerror(errno);
        return false;
    }
    // A backslash inside a field separates components, as it does for the library.
    for (size_t start = 0;;) {
        const size_t end = key.find('\\', start);
        // For the last component end is npos, and substr cuts the huge length to what remains.
        const std::string component = key.substr(start, end - start);
        const int child = namesNothing(component) ? -1 : openEntry(current.get(), component, true);
        if (child < 0) {
            *error = where + " does not exist";
            return false;
        }
        // Closes the parent folder, which is no longer needed once its child is open.
        current.reset(child);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    const cDescriptor file(openEntry(current.get(), valueName, false));
    std::string content;
    if (file.get() < 0 || !readAll(file.get(), &content)) {
        *error = where + " holds no readable value \"Library\"";
        return false;
    }
    // The value is the text before its first NUL, without one line end.
    content = content.substr(0, content.find('\0'));
    // "\n" or "\r\n" is removed once: "a.so\r\n" becomes "a.so", while a second line end before it
    // would stay part of the name.
    if (!content.empty() && content.back() == '\n') {
        content.pop_back();
        if (!content.empty() && content.back() == '\r')
            content.pop_back();
    }
    if (content.empty()) {
        *error = where + " names no library";
        return false;
    }
    // The value goes to dlopen unchanged, so a name without a slash is looked up on the loader's
    // search path, unlike in loadFile.
    handle = dlopen(content.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        *error = "cannot load " + content + " (from " + where +
                 "): " + (reason != nullptr ? reason : "dlopen failed");
        return false;
    }
    loadedPath = content;
    return true;
}

void* cLoadedLibrary::symbol(const char* name) const
{
    // The test matters because glibc takes a null handle as RTLD_DEFAULT and would search the
    // whole process instead of finding nothing.
    return handle != nullptr ? dlsym(handle, name) : nullptr;
}

bool osReadStandardInput(std::string* content)
{
    // Takes the raw characters, so spaces and line ends are kept, and replaces what *content held.
    content->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
}

} // namespace nChassisRoute
