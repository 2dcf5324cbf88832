// serviceos.h - what chassisrouted needs of the operating system: durable files (a journal
// appended and flushed, a file replaced atomically), the token file with its access rights,
// random bytes, default places. posix/serviceos.cpp and win32/serviceos.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nChassisRouted {

/// A file opened for appending; each append reaches the disk before it returns.
class cAppendFile {
public:
    cAppendFile() = default;
    ~cAppendFile();
    cAppendFile(const cAppendFile&) = delete;
    cAppendFile& operator=(const cAppendFile&) = delete;

    /// Opens path for appending (creating it); false with the reason in *error.
    bool open(const std::string& path, std::string* error);
    /// Writes bytes at the end and flushes the file's data (fdatasync, FlushFileBuffers).
    bool append(const std::string& bytes, std::string* error);
    /// Writes bytes at the end without flushing them: for what may be lost with the machine.
    bool write(const std::string& bytes, std::string* error);
    void close();
    bool isOpen() const;

private:
#if defined(_WIN32)
    void* handle = nullptr;
#else
    int descriptor = -1;
#endif
};

/// Reads a whole file. *missing tells a file that does not exist apart from other failures.
bool osReadFile(const std::string& path, std::string* content, bool* missing, std::string* error);

/// Replaces path with content durably: a new file beside it (PATH.new, a leftover of that name
/// removed first, created anew and never through a link), flushed, renamed over path, the
/// folder flushed. secret: readable by the owner and its group only (Windows: SYSTEM,
/// Administrators and the current account).
bool osReplaceFile(const std::string& path, const std::string& content, bool secret,
                   std::string* error);

/// Renames a file (a link itself, never its target) to a name that must not exist yet.
bool osRenameFile(const std::string& from, const std::string& to, std::string* error);

/// Cuts a file to size bytes and flushes it.
bool osTruncateFile(const std::string& path, uint64_t size, std::string* error);

/// Creates the folder and its missing parents, each 0750 whatever the umask.
bool osMakeFolders(const std::string& path, std::string* error);

/// The names of the files in folder that end in suffix, sorted.
bool osListFiles(const std::string& folder, const std::string& suffix,
                 std::vector<std::string>* names, std::string* error);

/// Fills buffer from the system's random source; false when it fails.
bool osRandomBytes(void* buffer, size_t size);

/// The folder separator and default places of this system.
std::string osJoinPath(const std::string& folder, const std::string& name);
std::string osDefaultStateFolder();
std::string osDefaultConfigFile();
std::string osDefaultSocketPath(); // empty where there is no Unix socket

/// The current time as "2026-01-31T12:34:56.789Z".
std::string osUtcNow();

/// Reads a whole file that is a regular file, opened without following a symbolic link and
/// without waiting (a FIFO is refused, not read), its type checked on the open descriptor.
/// *missing as for osReadFile.
bool osReadRegularFile(const std::string& path, std::string* content, bool* missing,
                       std::string* error);

/// Creates path, which must not exist yet (nor be a link), with content, and flushes it.
bool osCreateFile(const std::string& path, const std::string& content, std::string* error);

} // namespace nChassisRouted

namespace nChassisRouted {

/// Tells systemd (Type=notify) that the service is ready, or stopping; nothing without
/// NOTIFY_SOCKET or on Windows.
void osNotifyReady(const std::string& status);
void osNotifyStopping();

} // namespace nChassisRouted
