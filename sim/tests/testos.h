// testos.h - what the simulation's tests need of the operating system: temporary folders,
// the environment, child processes, and loading the simulation as a host loads a library.
#pragma once

#include "pxiewrapper/sysmodapi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nQV7730SimTest {

/// A new empty folder below the temporary folder.
std::string makeTemporaryFolder();

/// Removes the files of folder, then folder; quietly leaves what it cannot remove.
void removeFolder(const std::string& folder);

std::string joinPath(const std::string& folder, const std::string& name);
bool fileExists(const std::string& path);
bool writeFile(const std::string& path, const std::string& content);
bool readFile(const std::string& path, std::string* content);

/// An empty value unsets the variable.
void setEnvironment(const char* name, const std::string& value);

uint32_t currentProcessId();
void sleepMilliseconds(int milliseconds);

/// The folder holding the running program (and, in the build folder, the simulation).
std::string executableFolder();

/// The helper program beside the running program.
std::string helperPath();

struct tProcess {
    intptr_t handle = 0; // a pid or a process HANDLE
    uint32_t id = 0;
};

bool startProcess(const std::string& program, const std::vector<std::string>& arguments,
                  tProcess* process);

/// The exit code; -1 when the process has not ended within timeoutMilliseconds.
int waitProcess(tProcess* process, int timeoutMilliseconds);

/// Ends the process at once, as a crash would: it runs no code of its own.
void killProcess(tProcess* process);

/// The four functions of the simulation, bound by name from the library beside the program.
struct tSysModFunctions {
    tSysModGetCount getCount = nullptr;
    tSysModGetInformation getInformation = nullptr;
    tSysModGetChassisEeprom getChassisEeprom = nullptr;
    tSysModSmBusOperation smBusOperation = nullptr;
};

bool loadSimulation(tSysModFunctions* functions);

} // namespace nQV7730SimTest
