// toolos.h - what the tools need of the operating system: a library loaded by path or through
// the registry entry of a system-module library, its functions, reading a script, and telling a
// reader that left from other failed writes.
// posix/toolos.cpp and win32/toolos.cpp implement it.
#pragma once

#include <string>

namespace nChassisRoute {

/// Where the system-module library of a manufacturer and model is registered, and what is
/// found there.
struct tRegisteredLibrary {
    /// "the registry key HKEY_LOCAL_MACHINE\SOFTWARE\PXISA\...\model", on Linux with the
    /// folder of the registry stand-in that holds it.
    std::string where;
    std::string path;    // the value "Library": the library's path, when found
    std::string failure; // why nothing was found ("does not exist", ...); empty when found
};

/// Looks the library of manufacturer and model up exactly as the trigger-routing library does:
/// the value "Library" of the key SOFTWARE\PXISA\Services\System Modules\manufacturer\model
/// below HKEY_LOCAL_MACHINE (on Linux the folder tree below QV7730TR_REGISTRY_ROOT, default
/// /etc/qv7730tr/registry, with no symbolic link followed). Loads nothing.
tRegisteredLibrary osFindRegisteredLibrary(const std::string& manufacturer,
                                           const std::string& model);

/// A loaded library, unloaded by the destructor.
class cLoadedLibrary {
public:
    cLoadedLibrary() = default;
    ~cLoadedLibrary();
    cLoadedLibrary(const cLoadedLibrary&) = delete;
    cLoadedLibrary& operator=(const cLoadedLibrary&) = delete;

    /// Loads the library file at path, a path as the command line gives it (UTF-8 on Linux,
    /// the ANSI code page on Windows). A relative path, a bare name included, is taken from
    /// the current folder, never found by the system's library search. False with the reason
    /// in *error.
    bool loadFile(const std::string& path, std::string* error);

    /// Loads the library registered for manufacturer and model (osFindRegisteredLibrary).
    /// False with the reason, naming where it was looked for, in *error.
    bool loadRegistered(const std::string& manufacturer, const std::string& model,
                        std::string* error);

    /// The path the library was loaded from, for messages.
    const std::string& path() const { return loadedPath; }

    /// The named function, or null.
    void* symbol(const char* name) const;

private:
    void* handle = nullptr;
    std::string loadedPath;
};

/// True when the write to standard output that just failed with the C library's error number
/// failed because its reader left: EPIPE, which Windows' C library reports as EINVAL with the
/// system's ERROR_NO_DATA. Call it before anything else that could change the system's error.
bool osBrokenPipe(int error);

/// Appends all of the file at path (as the command line gives it), or of standard input for
/// "-", to *content as bytes. False with the system's reason in *error when it cannot be read,
/// a folder included.
bool osReadFile(const std::string& path, std::string* content, std::string* error);

/// The login name of the process's real user, for the client name chassisroute gives the
/// service when --client is not: the user database's name of getuid() (its number when there
/// is none), Windows GetUserNameW. Never the environment's USER, which any caller sets.
std::string osLoginName();

} // namespace nChassisRoute
