// simos.cpp (POSIX) - the state folder, files and locks of the simulation: flock on a file
// descriptor opened with O_CLOEXEC, rename for atomic replacement, pread and pwrite in place.
#include "simos.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nQV7730Sim {

namespace {

constexpr mode_t privateFolderMode = 0700;
constexpr mode_t fileMode = 0600;

// Repeats the call while a signal interrupts it. On failure it returns -1 and leaves errno for the
// caller to read at once. fileMode counts only when O_CREAT makes a new file.
int openRetrying(const char* path, int flags)
{
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, fileMode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Loops because write may accept only part of the bytes; done is where the next call goes on.
// Empty content succeeds without a write.
bool writeAll(int fd, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, as repeating a write without progress could loop forever.
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

} // namespace

cOsLockFile::~cOsLockFile() { close(); }

cOsLockFile::cOsLockFile(cOsLockFile&& other) noexcept : handle(other.handle)
{
    // Ownership moves with the descriptor: otherwise the destructor of other would unlock and
    // close it under its new owner.
    other.handle = invalidHandle;
}

cOsLockFile& cOsLockFile::operator=(cOsLockFile&& other) noexcept
{
    // Self-assignment must not reach close(), which would drop the lock being kept.
    if (this != &other) {
        close();
        handle = other.handle;
        other.handle = invalidHandle;
    }
    return *this;
}

void cOsLockFile::close()
{
    if (handle == invalidHandle)
        return;
    // The flock belongs to the open file description, which a forked child shares until it
    // closes its copy: only an explicit unlock ends it now.
    ::flock(static_cast<int>(handle), LOCK_UN);
    ::close(static_cast<int>(handle));
    // Makes a second close() or the destructor do nothing; the system may have given the same
    // number to another file by then.
    handle = invalidHandle;
}

// No LOCK_UN here: through the file description shared with the parent it would end the parent's
// lock as well.
void cOsLockFile::abandon()
{
    if (handle == invalidHandle)
        return;
    ::close(static_cast<int>(handle));
    handle = invalidHandle;
}

bool osEnvironment(const char* name, std::string* value)
{
    const char* text = std::getenv(name);
    if (text == nullptr || text[0] == '\0')
        return false;
    *value = text;
    return true;
}

std::string osDefaultStateFolder()
{
    std::string temporary;
    // A relative TMPDIR is passed over, as the folder would then depend on the working directory.
    if (!osEnvironment("TMPDIR", &temporary) || temporary[0] != '/')
        temporary = "/tmp";
    // "/var/tmp//" is cut to "/var/tmp", which gives "/var/tmp/qv7730sim-1000" for user id 1000.
    // The size test keeps a lone "/" from becoming empty.
    while (temporary.size() > 1 && temporary.back() == '/')
        temporary.pop_back();
    return osJoinPath(temporary, "qv7730sim-") + std::to_string(geteuid());
}

std::string osLibraryFolder()
{
    // It has to be static: dladdr looks for the loaded file that contains the address, and a stack
    // variable lies in none.
    static const char anchor = 0; // an address inside this library
    Dl_info info{};
    if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string(".");
    // "/opt/sim/lib.so" has its last slash at 8 and gives "/opt/sim". With the slash at 0, cutting
    // would leave the empty string, which callers take as unknown.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// EEXIST is not yet an error; the checks after it judge what is there. For a private folder lstat
// sees a link itself, not its target, so a link is refused. Mode 0755 is refused as 0755 & 077
// leaves 055, while 0700 leaves 0.
tOsResult osPrepareFolder(const std::string& folder, bool isPrivate)
{
    if (::mkdir(folder.c_str(), privateFolderMode) != 0 && errno != EEXIST)
        return tOsResult::failed;
    struct stat info {};
    if (!isPrivate) // the user's own choice: any directory, a link to one included
        return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? tOsResult::ok
                                                                           : tOsResult::failed;
    // Below a shared temporary folder someone else may have taken the name first, or made a link.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0)
        return tOsResult::failed;
    return tOsResult::ok;
}

std::string osJoinPath(const std::string& folder, const char* name) { return folder + "/" + name; }

// Each call opens the file anew because flock works between open file descriptions, so two calls
// within one process exclude each other too. *lock changes only on success, and any lock it held
// before is released then.
tOsResult osLockFile(const std::string& path, bool wait, cOsLockFile* lock)
{
    cOsLockFile file;
    file.handle = openRetrying(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW);
    if (!file.isOpen())
        return tOsResult::failed;
    int result;
    do {
        result = ::flock(static_cast<int>(file.handle), LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return errno == EWOULDBLOCK ? tOsResult::busy : tOsResult::failed;
    *lock = std::move(file);
    return tOsResult::ok;
}

tOsResult osReadFile(const std::string& path, std::string* content)
{
    const int fd = openRetrying(path.c_str(), O_RDONLY);
    if (fd < 0)
        return errno == ENOENT ? tOsResult::notFound : tOsResult::failed;
    std::string text;
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return tOsResult::failed;
        }
        if (got == 0)
            break;
        text.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    *content = std::move(text);
    return tOsResult::ok;
}

// The new file lies beside path, so rename stays within one folder. Its name is fixed, so callers
// must keep two writers of one path apart. O_TRUNC clears what an earlier writer may have left
// there.
tOsResult osReplaceFile(const std::string& path, const std::string& content)
{
    const std::string fresh = path + ".new";
    const int fd = openRetrying(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
    if (fd < 0)
        return tOsResult::failed;
    const bool written = writeAll(fd, content);
    // close stands first so that the descriptor is released even after a failed write. rename runs
    // only when both went well, so a partial text does not reach path.
    if (::close(fd) != 0 || !written || ::rename(fresh.c_str(), path.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return tOsResult::failed;
    }
    return tOsResult::ok;
}

cOsFile::~cOsFile()
{
    if (handle >= 0)
        ::close(static_cast<int>(handle));
}

tOsResult cOsFile::open(const std::string& path, bool create)
{
    handle = openRetrying(path.c_str(), O_RDWR | O_NOFOLLOW | (create ? O_CREAT : 0));
    if (handle >= 0)
        return tOsResult::ok;
    return errno == ENOENT ? tOsResult::notFound : tOsResult::failed;
}

// The offset is the number of bytes gathered so far, so each call starts at 0 again. With full
// chunks, a 20000-byte file is read at 0, 16384 and 20000, where a count of 0 ends the loop.
tOsResult cOsFile::readAll(std::string* content)
{
    std::string text;
    char chunk[16384];
    for (;;) {
        const ssize_t got =
            ::pread(static_cast<int>(handle), chunk, sizeof chunk, static_cast<off_t>(text.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return tOsResult::failed;
        if (got == 0)
            break;
        text.append(chunk, static_cast<size_t>(got));
    }
    *content = std::move(text);
    return tOsResult::ok;
}

tOsResult cOsFile::size(uint64_t* bytes)
{
    struct stat info {};
    if (::fstat(static_cast<int>(handle), &info) != 0)
        return tOsResult::failed;
    *bytes = static_cast<uint64_t>(info.st_size);
    return tOsResult::ok;
}

// Overwrites without shortening: after a shorter text the old tail stays until truncate() cuts it.
tOsResult cOsFile::writeAt(uint64_t offset, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t count = ::pwrite(static_cast<int>(handle), content.data() + done,
                                       content.size() - done, static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return tOsResult::failed;
        done += static_cast<size_t>(count);
    }
    return tOsResult::ok;
}

tOsResult cOsFile::truncate(uint64_t bytes)
{
    int result;
    do {
        result = ::ftruncate(static_cast<int>(handle), static_cast<off_t>(bytes));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? tOsResult::ok : tOsResult::failed;
}

tOsResult osRemoveFile(const std::string& path)
{
    if (::unlink(path.c_str()) == 0)
        return tOsResult::ok;
    return errno == ENOENT ? tOsResult::notFound : tOsResult::failed;
}

// Asked anew on each call, so a forked child gets its own number, not its parent's.
uint32_t osProcessId() { return static_cast<uint32_t>(::getpid()); }

void osAtFork(void (*prepare)(), void (*parent)(), void (*child)())
{
    // Registered for this library: unloading it removes the handlers again.
    pthread_atfork(prepare, parent, child);
}

} // namespace nQV7730Sim
