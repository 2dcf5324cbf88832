// serviceos.cpp (POSIX) - durable files with fdatasync and a flushed folder, the token file
// 0640, /dev/urandom, the Linux default places.
#include "serviceos.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace nChassisRouted {

namespace {

// Gives the service its files, folders, random bytes, clock and systemd notices on POSIX. Failures
// come back as false, mostly with the reason in *error, taken from errno through this helper, so
// it has to be called before another system call can change errno. Journal bytes pass through a
// cAppendFile, which keeps its descriptor open between calls; the other file functions open and
// close their own. Whole files are replaced by writing a second file and renaming it, with a flush
// of the file before the rename and of the folder after it.
std::string lastError() { return std::strerror(errno); }

// write may take fewer bytes than it was given, so the loop goes on from where it stopped, and a
// signal's EINTR is simply tried again. On false, part of the bytes may already be in the file.
bool writeAll(int descriptor, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

// Examples: "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".", the current folder.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename changes the folder, not the file, so flushing the file alone does not make the new name
// last through a power failure. O_DIRECTORY makes the open fail on anything but a folder.
bool syncFolder(const std::string& folder, std::string* error)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 || ::fsync(descriptor) != 0) {
        *error = "cannot flush the folder " + folder + ": " + lastError();
        if (descriptor >= 0)
            ::close(descriptor);
        return false;
    }
    ::close(descriptor);
    return true;
}

} // namespace

cAppendFile::~cAppendFile() { close(); }

// An object that is already open lets go of its old file first, so it can be reused for another
// path. O_APPEND puts each write at the current end of the file, also after the file was cut
// shorter, and O_NOFOLLOW refuses a symbolic link as the last part of the path.
bool cAppendFile::open(const std::string& path, std::string* error)
{
    close();
    descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (descriptor < 0) {
        *error = "cannot open " + path + ": " + lastError();
        return false;
    }
    return true;
}

// True means the bytes were flushed as well as written; fdatasync also covers the new file size,
// which is needed to read them back. After a failure the file may end in a part of the bytes.
bool cAppendFile::append(const std::string& bytes, std::string* error)
{
    if (!writeAll(descriptor, bytes) || ::fdatasync(descriptor) != 0) {
        *error = "cannot write the journal: " + lastError();
        return false;
    }
    return true;
}

// The same as append but without the flush, for bytes that may be lost in a power failure.
bool cAppendFile::write(const std::string& bytes, std::string* error)
{
    if (!writeAll(descriptor, bytes)) {
        *error = "cannot write: " + lastError();
        return false;
    }
    return true;
}

void cAppendFile::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
    // Setting -1 makes a second close harmless; otherwise the destructor could close a number that
    // the system has since given to another file.
    descriptor = -1;
}

bool cAppendFile::isOpen() const { return descriptor >= 0; }

// *missing tells a file that does not exist from one that cannot be read, and *error is set in
// both cases. Symbolic links are followed here, unlike in osReadRegularFile. If a read fails
// halfway, *content keeps what was read before.
bool osReadFile(const std::string& path, std::string* content, bool* missing, std::string* error)
{
    *missing = false;
    content->clear();
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        *missing = errno == ENOENT;
        *error = lastError();
        return false;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = lastError();
            ::close(descriptor);
            return false;
        }
        if (got == 0)
            break;
        content->append(chunk, static_cast<size_t>(got));
    }
    ::close(descriptor);
    return true;
}

bool osReadRegularFile(const std::string& path, std::string* content, bool* missing,
                       std::string* error)
{
    *missing = false;
    content->clear();
    // O_NONBLOCK matters only until the type is known: opening a FIFO for reading would otherwise
    // wait for a writer.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        *missing = errno == ENOENT;
        *error = errno == ELOOP ? "it is a symbolic link, not a regular file" : lastError();
        return false;
    }
    struct stat status {};
    // The type is taken from the open descriptor, not from the path, so it belongs to the very
    // file that is read next. A status still zero means fstat itself failed, and only then does
    // errno hold the reason.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = status.st_mode == 0        ? lastError()
                 : S_ISFIFO(status.st_mode) ? "it is a FIFO, not a regular file"
                 : S_ISDIR(status.st_mode)  ? "it is a folder, not a regular file"
                                            : "it is not a regular file";
        ::close(descriptor);
        return false;
    }
    // A regular file never blocks: the descriptor is read as it is.
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got < 0)
                *error = lastError();
            ::close(descriptor);
            return got == 0;
        }
        content->append(chunk, static_cast<size_t>(got));
    }
}

// O_EXCL makes an existing name an error, so this never overwrites a file. A file that could not
// be written whole is removed again.
bool osCreateFile(const std::string& path, const std::string& content, std::string* error)
{
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (descriptor < 0) {
        *error = "cannot create " + path + ": " + lastError();
        return false;
    }
    const bool written = writeAll(descriptor, content) && ::fsync(descriptor) == 0;
    // Kept at once, because close and unlink may set errno themselves.
    const std::string reason = lastError();
    ::close(descriptor);
    if (!written) {
        ::unlink(path.c_str());
        *error = "cannot write " + path + ": " + reason;
        return false;
    }
    return true;
}

// Readers of path see either the old content or the new, never a mix, since rename swaps the name
// in one step. The second file lies in the same folder because rename does not work across file
// systems. If only the last step, flushing the folder, fails, the result is false although path
// already has the new content.
bool osReplaceFile(const std::string& path, const std::string& content, bool secret,
                   std::string* error)
{
    const std::string fresh = path + ".new";
    // A leftover of a stopped run is removed, never written through: O_EXCL and O_NOFOLLOW make
    // a link planted at that name a refusal, not a write to its target.
    if (::unlink(fresh.c_str()) != 0 && errno != ENOENT) {
        *error = "cannot remove the leftover " + fresh + ": " + lastError();
        return false;
    }
    const int descriptor = ::open(
        fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, secret ? 0640 : 0644);
    if (descriptor < 0) {
        *error = "cannot create " + fresh + ": " + lastError();
        return false;
    }
    // The mode asked for at creation is narrowed by the umask; a secret is 0640 exactly.
    const bool written = (!secret || ::fchmod(descriptor, 0640) == 0) &&
                         writeAll(descriptor, content) && ::fsync(descriptor) == 0;
    const std::string reason = lastError();
    ::close(descriptor);
    if (!written) {
        ::unlink(fresh.c_str());
        *error = "cannot write " + fresh + ": " + reason;
        return false;
    }
    if (::rename(fresh.c_str(), path.c_str()) != 0) {
        *error = "cannot rename " + fresh + " to " + path + ": " + lastError();
        return false;
    }
    return syncFolder(folderOf(path), error);
}

// Plain rename would replace an existing target without a word. If the unlink fails after the link
// worked, the result is false and both names lead to the same file.
bool osRenameFile(const std::string& from, const std::string& to, std::string* error)
{
    // A hard link to the new name fails where the name exists; the old name is then removed.
    if (::link(from.c_str(), to.c_str()) != 0 || ::unlink(from.c_str()) != 0) {
        *error = "cannot rename " + from + " to " + to + ": " + lastError();
        return false;
    }
    return true;
}

// The file must exist, as there is no O_CREAT. A size above the present one would lengthen the
// file with zero bytes.
bool osTruncateFile(const std::string& path, uint64_t size, std::string* error)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0 || ::ftruncate(descriptor, static_cast<off_t>(size)) != 0 ||
        ::fsync(descriptor) != 0) {
        *error = lastError();
        if (descriptor >= 0)
            ::close(descriptor);
        return false;
    }
    ::close(descriptor);
    return true;
}

bool osMakeFolders(const std::string& path, std::string* error)
{
    // Makes each parent in turn: "/var/lib/x" is tried as "/var", "/var/lib" and "/var/lib/x". The
    // search starts at 1 to pass over the leading slash, and npos marks the last round, where
    // substr gives the whole path.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        // Only a folder made here gets its mode set. A name that exists is accepted without a look
        // at its type, owner or mode, so callers that care must check it, as
        // osPrepareTrustedFolder does.
        if (!part.empty() && ::mkdir(part.c_str(), 0750) == 0) {
            // 0750 whatever the umask: the group qv7730tr reads the token.
            if (::chmod(part.c_str(), 0750) != 0) {
                *error = "cannot set the mode of the folder " + part + ": " + lastError();
                return false;
            }
        } else if (!part.empty() && errno != EEXIST) {
            *error = "cannot create the folder " + part + ": " + lastError();
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}

bool osListFiles(const std::string& folder, const std::string& suffix,
                 std::vector<std::string>* names, std::string* error)
{
    names->clear();
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        *error = "cannot read the folder " + folder + ": " + lastError();
        return false;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        // The name must be longer than the suffix, so a file called just like the suffix is left
        // out.
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names->push_back(name);
    }
    ::closedir(directory);
    // readdir gives no fixed order; sorting makes the result the same from run to run.
    std::sort(names->begin(), names->end());
    return true;
}

// True only when the whole buffer was filled. On false it may be partly filled and must not be
// used.
bool osRandomBytes(void* buffer, size_t size)
{
    const int descriptor = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(descriptor, static_cast<char*>(buffer) + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    ::close(descriptor);
    return done == size;
}

// Examples: "/a" and "b" give "/a/b", "/" and "b" give "/b", and an empty folder gives "b" alone.
std::string osJoinPath(const std::string& folder, const std::string& name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string osDefaultStateFolder() { return "/var/lib/qv7730tr"; }
std::string osDefaultConfigFile() { return "/etc/qv7730tr/chassisrouted.json"; }
std::string osDefaultSocketPath() { return "/run/qv7730tr/chassisrouted.sock"; }

std::string osUtcNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Every change carries the time: the calendar date is worked out here rather than by
    // gmtime_r, which takes the C library's time-zone lock, shared by every thread.
    const int64_t seconds = now.tv_sec;
    int64_t days = seconds / 86400;
    int64_t second = seconds % 86400;
    // Division in C++ rounds toward zero, so a time before 1970 leaves a negative rest: -1 second
    // becomes second 86399 of day -1.
    if (second < 0) {
        second += 86400;
        --days;
    }
    // Days since 1970-01-01 to year, month, day (the proleptic Gregorian calendar in eras of
    // 400 years, March first).
    days += 719468;
    // 146097 is the number of days in 400 years. Taking off 146096 first makes a negative count
    // round down: day -1 falls in era -1 as its day 146096.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // The corrections remove the leap days so that 365 divides evenly. The last one serves the
    // era's final day: for 146096 the sum is 145999 and the year 399, where without it 146000
    // would give 400.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    // Years start in March here, so January and February belong to the next calendar year. Traced
    // for 1970-01-01: days 719468, era 4, day of era 135080, year of era 369, day of year 306,
    // month from March 10, hence day 1, month 1 and year 369 + 1600 + 1.
    const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    char text[] = "0000-00-00T00:00:00.000Z";
    // Writes the digits from right to left over the zeros of the pattern, so 7 in two digits
    // becomes "07".
    const auto put = [&text](size_t at, int64_t value, size_t digits) {
        for (size_t i = digits; i > 0; --i, value /= 10)
            text[at + i - 1] = static_cast<char>('0' + value % 10);
    };
    put(0, year, 4);
    put(5, month, 2);
    put(8, day, 2);
    put(11, second / 3600, 2);
    put(14, second / 60 % 60, 2);
    put(17, second % 60, 2);
    put(20, now.tv_nsec / 1000000, 3);
    return std::string(text, sizeof text - 1);
}

} // namespace nChassisRouted

#include <systemd/sd-daemon.h>

namespace nChassisRouted {

// The first argument 0 keeps NOTIFY_SOCKET in the environment, which osNotifyStopping needs later.
// Without that variable, outside systemd, the call does nothing.
void osNotifyReady(const std::string& status)
{
    sd_notifyf(0, "READY=1\nSTATUS=%s", status.c_str());
}

void osNotifyStopping() { sd_notify(0, "STOPPING=1"); }

} // namespace nChassisRouted
