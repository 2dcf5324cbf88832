// stateFolder.h - the state folder trusted before anything in it is read: its owner and mode,
// the lock that keeps a second service out, files of secrets read only when nobody else could
// have written them. posix/stateFolder.cpp and win32/stateFolder.cpp implement it.
#pragma once

#include <string>

namespace nChassisRouted {

/// Makes folder when it is missing (0750 whatever the umask; Windows: an access list of
/// SYSTEM, Administrators and the service's account, not inherited), then refuses one whose
/// owner is neither the service's user nor root (Windows: SYSTEM or Administrators), or that
/// group or others may write to, naming the folder and its mode. A symbolic link is refused
/// unless followLink (the state folder itself may be one; nothing inside it may).
bool osPrepareTrustedFolder(const std::string& folder, bool followLink, std::string* error);

/// Reads a file of the state folder that holds a secret: never through a symbolic link, and
/// only a regular file that the service's user (or root) owns and nobody else may write.
/// *missing tells a file that does not exist apart from the refusals.
bool osReadTrustedFile(const std::string& path, std::string* content, bool* missing,
                       std::string* error);

/// DIR/lock, locked for the service's life with this process's id in it.
class cStateLock {
public:
    cStateLock() = default;
    ~cStateLock();
    cStateLock(const cStateLock&) = delete;
    cStateLock& operator=(const cStateLock&) = delete;

    /// Locks folder's lock file and writes the pid into it. False when another service holds
    /// it (the message names that service's pid) or the file cannot be used.
    bool lock(const std::string& folder, std::string* error);

private:
#if defined(_WIN32)
    void* handle = nullptr;
#else
    int descriptor = -1;
#endif
};

#if defined(_WIN32)
/// The Windows decision on a folder's security descriptor (a SECURITY_DESCRIPTOR): trusted when
/// its owner is serviceSid, SYSTEM or Administrators and its access list lets nobody else
/// write, add or delete. False with the reason in *why. Tested on descriptors built in the test.
bool osFolderDescriptorTrusted(const void* descriptor, const void* serviceSid, std::string* why);
#endif

} // namespace nChassisRouted
