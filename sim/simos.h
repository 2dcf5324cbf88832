// simos.h - the operating-system services of the simulation: the state folder, whole-file
// reads, atomic replacement and writes in place, file locks, the process id. posix/ and win32/
// implement it.
#pragma once

#include <cstdint>
#include <string>
#ifndef _WIN32
#include <mutex>
#endif

namespace nQV7730Sim {

enum class tOsResult { ok, notFound, busy, failed };

/// An open file that serves as a lock; closing it (destruction) drops the lock. The unlock is
/// explicit, as a forked child that inherited the descriptor would otherwise keep the lock.
class cOsLockFile {
public:
    cOsLockFile() = default;
    ~cOsLockFile();
    cOsLockFile(cOsLockFile&& other) noexcept;
    cOsLockFile& operator=(cOsLockFile&& other) noexcept;
    cOsLockFile(const cOsLockFile&) = delete;
    cOsLockFile& operator=(const cOsLockFile&) = delete;
    bool isOpen() const { return handle != invalidHandle; }
    void close();
    /// Closes the descriptor and leaves the lock alone: for a copy inherited from the parent
    /// process, whose lock it is.
    void abandon();

    static constexpr intptr_t invalidHandle = -1;
    intptr_t handle = invalidHandle; // a file descriptor or a HANDLE
};

#ifdef _WIN32
/// A mutex that allocates nothing and needs nothing at unload (a slim reader/writer lock), so
/// that loading and unloading the simulation leaves nothing behind; usable with std::lock_guard.
class cOsMutex {
public:
    void lock();
    void unlock();

private:
    void* slimLock = nullptr; // an SRWLOCK, which SRWLOCK_INIT sets to null
};
#else
using cOsMutex = std::mutex;
#endif

/// The value of an environment variable as UTF-8; false when it is unset or empty.
bool osEnvironment(const char* name, std::string* value);

/// The folder used when QV7730SIM_DIR is unset: a per-user folder below the temporary folder.
std::string osDefaultStateFolder();

/// The folder of the simulation's own library file; empty when the system cannot tell.
std::string osLibraryFolder();

/// Creates folder (not its parents) when missing. A private folder must be a real directory
/// of the current user, accessible to nobody else; it is created that way.
tOsResult osPrepareFolder(const std::string& folder, bool isPrivate);

std::string osJoinPath(const std::string& folder, const char* name);

/// Opens (creating when missing) path and locks it exclusively against every other opener,
/// in this and other processes. With wait false a lock held elsewhere gives busy at once.
tOsResult osLockFile(const std::string& path, bool wait, cOsLockFile* lock);

/// The whole content of path; notFound when it does not exist.
tOsResult osReadFile(const std::string& path, std::string* content);

/// Writes content to path + ".new" and renames it over path, so that readers see the old or the
/// new content and a crash halfway leaves the old one.
tOsResult osReplaceFile(const std::string& path, const std::string& content);

/// A file open for reading and writing in place; closed on destruction. A writer that dies
/// halfway through writeAt leaves part of what it wrote.
class cOsFile {
public:
    cOsFile() = default;
    ~cOsFile();
    cOsFile(const cOsFile&) = delete;
    cOsFile& operator=(const cOsFile&) = delete;

    /// notFound when the file is missing and create is false.
    tOsResult open(const std::string& path, bool create);
    bool isOpen() const { return handle != -1; }
    /// The whole content, from the start.
    tOsResult readAll(std::string* content);
    tOsResult size(uint64_t* bytes);
    tOsResult writeAt(uint64_t offset, const std::string& content);
    /// The file ends at bytes.
    tOsResult truncate(uint64_t bytes);

private:
    intptr_t handle = -1; // a file descriptor or a HANDLE
};

tOsResult osRemoveFile(const std::string& path);

uint32_t osProcessId();

/// Has the three functions run around a fork of this process (POSIX pthread_atfork): before it,
/// then in the parent and in the child after it. Windows has no fork: nothing is registered.
void osAtFork(void (*prepare)(), void (*parent)(), void (*child)());

} // namespace nQV7730Sim
