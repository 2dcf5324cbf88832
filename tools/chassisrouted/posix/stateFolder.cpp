// stateFolder.cpp (POSIX) - owner and mode checks with lstat and fstat, files opened with
// O_NOFOLLOW, the lock with flock.
#include "stateFolder.h"

#include "serviceos.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace nChassisRouted {

namespace {

// Decides whether the state folder and the files in it may be used, and keeps two services from
// sharing one folder. Folder and file go through the same test of owner and mode,
// trustedOwnerAndMode, which accepts only the service's own user or root and no write permission
// for group or others. Files are examined through the descriptor that is then read. cStateLock
// holds its lock for as long as its descriptor is open, so the object has to live as long as the
// folder is in use.
std::string lastError() { return std::strerror(errno); }

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky: a
// folder's 040750 prints as "0750".
std::string modeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A uid without an account entry, as in some containers, is shown by its number alone.
std::string userText(uid_t uid)
{
    const passwd* entry = ::getpwuid(uid);
    const std::string number = "uid " + std::to_string(uid);
    return entry != nullptr ? number + " (" + entry->pw_name + ")" : number;
}

/// Another user than the service's own, or root, or a mode that lets group or others write:
/// whoever they are could put a token, a journal or a link in the service's way.
bool trustedOwnerAndMode(const std::string& what, const struct stat& status, std::string* error)
{
    const uid_t self = ::geteuid();
    if (status.st_uid != self && status.st_uid != 0) {
        *error = what + " belongs to " + userText(status.st_uid) +
                 (self == 0 ? ", not to root, the service's user"
                            : ", neither to the service's " + userText(self) + " nor to root");
        return false;
    }
    // The sticky bit makes no exception: a folder with mode 1777 is refused too.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *error =
            what + " has mode " + modeText(status.st_mode) + ": group or others may write to it";
        return false;
    }
    return true;
}

} // namespace

// The folder is made first if need be, then judged, whether it is new or old. followLink decides
// how a symbolic link at the end of the path counts: stat judges the folder it leads to, lstat
// sees the link itself and so refuses it.
bool osPrepareTrustedFolder(const std::string& folder, bool followLink, std::string* error)
{
    if (!osMakeFolders(folder, error))
        return false;
    struct stat status {};
    const int got = followLink ? ::stat(folder.c_str(), &status) : ::lstat(folder.c_str(), &status);
    if (got != 0) {
        *error = "cannot read the folder " + folder + ": " + lastError();
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        *error = "the folder " + folder + " is " +
                 (S_ISLNK(status.st_mode) ? "a symbolic link" : "not a folder");
        return false;
    }
    return trustedOwnerAndMode("the folder " + folder, status, error);
}

// False with *missing set means there is no such file, which a caller can treat apart from a file
// that was refused. *content is to be used only on true, since a failed read can leave a part in
// it.
bool osReadTrustedFile(const std::string& path, std::string* content, bool* missing,
                       std::string* error)
{
    *missing = false;
    content->clear();
    // O_NONBLOCK: a FIFO planted there must not hang the start.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        *missing = errno == ENOENT;
        *error = errno == ELOOP ? path + " is a symbolic link"
                                : "cannot read " + path + ": " + lastError();
        return false;
    }
    struct stat status {};
    // Carries the verdict and the result: while it is false the read loop is skipped, yet the
    // descriptor is still closed on the one way out.
    bool trusted = false;
    if (::fstat(descriptor, &status) != 0)
        *error = "cannot read " + path + ": " + lastError();
    else if (!S_ISREG(status.st_mode))
        *error = path + " is not a regular file";
    else
        trusted = trustedOwnerAndMode(path, status, error);
    char chunk[4096];
    while (trusted) {
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = "cannot read " + path + ": " + lastError();
            trusted = false;
        }
        if (got <= 0)
            break;
        content->append(chunk, static_cast<size_t>(got));
    }
    ::close(descriptor);
    return trusted;
}

cStateLock::~cStateLock()
{
    if (descriptor >= 0)
        ::close(descriptor); // releases the lock
}

// Takes the lock without waiting and then writes the pid into the file, for the message another
// service will show. On failure the descriptor may stay open until the destructor closes it.
bool cStateLock::lock(const std::string& folder, std::string* error)
{
    const std::string path = osJoinPath(folder, "lock");
    // O_TRUNC is left out on purpose of the lock: a service that fails to get it would otherwise
    // wipe the holder's pid.
    descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640);
    if (descriptor < 0) {
        *error = errno == ELOOP ? path + " is a symbolic link"
                                : "cannot open " + path + ": " + lastError();
        return false;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = path + " is not a regular file";
        return false;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            *error = "cannot lock " + path + ": " + lastError();
            return false;
        }
        // The holder writes its pid just after it took the lock: a moment's wait covers that.
        std::string pid;
        // Fifty tries with a pause before all but the first, so about half a second at most; an
        // empty file after that is reported as "unknown".
        for (int attempt = 0; attempt < 50 && pid.empty(); ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            char text[32] = {};
            const ssize_t got = ::pread(descriptor, text, sizeof text - 1, 0);
            pid.assign(text, got > 0 ? static_cast<size_t>(got) : 0);
            while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r'))
                pid.pop_back();
        }
        *error = "another service (pid " + (pid.empty() ? std::string("unknown") : pid) +
                 ") holds the state folder " + folder + " (" + path + ")";
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first because an older pid may be longer: "99" and a newline written over "12345"
    // would leave "45" behind on a second line.
    if (::ftruncate(descriptor, 0) != 0 ||
        ::pwrite(descriptor, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        *error = "cannot write " + path + ": " + lastError();
        return false;
    }
    return true;
}

} // namespace nChassisRouted
