// testos.cpp (POSIX) - test services: mkdtemp, setenv, posix_spawn, SIGKILL, dlopen.
#include "testos.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <limits.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nQV7730SimTest {

// Gives the tests their temporary folders, file access, environment changes, child processes and a
// binding by name to the simulation's library. startProcess stores the child's pid in a tProcess,
// which waitProcess polls and killProcess signals. A child receives the environment as it stands
// at the spawn, so setEnvironment has to come before startProcess. The helper program and the
// library are looked up through executableFolder, so both must lie beside the running program.
std::string makeTemporaryFolder()
{
    // An unset, empty or relative TMPDIR gives way to /tmp, so the result is an absolute path that
    // holds in any working directory.
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/qv7730sim-test-XXXXXX";
    // mkdtemp writes the unique name over the six X in place, so pattern is the finished path
    // afterwards.
    if (mkdtemp(&pattern[0]) == nullptr)
        return std::string();
    return pattern;
}

// Goes one level deep: unlink fails on a subfolder, and rmdir then fails because the folder is not
// empty. Remove inner folders first.
void removeFolder(const std::string& folder)
{
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr)
        return;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            unlink(joinPath(folder, name).c_str());
    }
    closedir(directory);
    rmdir(folder.c_str());
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

bool fileExists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

bool writeFile(const std::string& path, const std::string& content)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    return static_cast<bool>(file);
}

// Leaves *content untouched when the file cannot be opened.
bool readFile(const std::string& path, std::string* content)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream text;
    text << file.rdbuf();
    *content = text.str();
    return true;
}

void setEnvironment(const char* name, const std::string& value)
{
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

void sleepMilliseconds(int milliseconds) { usleep(static_cast<useconds_t>(milliseconds) * 1000); }

std::string executableFolder()
{
    char path[PATH_MAX];
    // readlink adds no terminating null, so the text is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    std::string text(path, static_cast<size_t>(length));
    return text.substr(0, text.rfind('/'));
}

std::string helperPath() { return joinPath(executableFolder(), "qv7730sim_helper"); }

bool startProcess(const std::string& program, const std::vector<std::string>& arguments,
                  tProcess* process)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    process->handle = pid;
    process->id = static_cast<uint32_t>(pid);
    return true;
}

int waitProcess(tProcess* process, int timeoutMilliseconds)
{
    // The child is polled before the time is checked, so a timeout of 0 still looks once and 20
    // looks at 0, 10 and 20.
    for (int waited = 0;; waited += 10) {
        int status = 0;
        const pid_t result = waitpid(static_cast<pid_t>(process->handle), &status, WNOHANG);
        // This waitpid reaps the child, so its pid must not be used again. An exit with 3 gives 3,
        // an end by SIGKILL gives 128 + 9 = 137.
        if (result == static_cast<pid_t>(process->handle))
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (result < 0 && errno != EINTR)
            return -1;
        if (waited >= timeoutMilliseconds)
            return -1;
        sleepMilliseconds(10);
    }
}

// The child remains a zombie until waitProcess collects it.
void killProcess(tProcess* process) { kill(static_cast<pid_t>(process->handle), SIGKILL); }

// The library handle is never closed, which keeps the bound functions valid until the process
// ends.
bool loadSimulation(tSysModFunctions* functions)
{
    // Loaded as the library loads a system-module library: by path, symbols bound at once.
    void* library =
        dlopen(joinPath(executableFolder(), "libqv7730sim.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    functions->getCount =
        reinterpret_cast<tSysModGetCount>(dlsym(library, "PXISA_SystemModule_GetCount"));
    functions->getInformation = reinterpret_cast<tSysModGetInformation>(
        dlsym(library, "PXISA_SystemModule_GetInformation"));
    functions->getChassisEeprom = reinterpret_cast<tSysModGetChassisEeprom>(
        dlsym(library, "PXISA_SystemModule_GetChassisEEPROM"));
    functions->smBusOperation = reinterpret_cast<tSysModSmBusOperation>(
        dlsym(library, "PXISA_SystemModule_SMBusOperation"));
    return functions->getCount != nullptr && functions->getInformation != nullptr &&
           functions->getChassisEeprom != nullptr && functions->smBusOperation != nullptr;
}

} // namespace nQV7730SimTest
