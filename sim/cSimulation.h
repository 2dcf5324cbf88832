// cSimulation.h - one call's view of the state folder: takes the folder's lock, loads the
// chassis file and the state file, and writes the state back when the call changed it, its log
// entries appended to the log files.
#pragma once

#include "simState.h"
#include "simos.h"

#include <cstdint>
#include <string>

namespace nQV7730Sim {

/// What the armed faults make of one call.
struct tFaultOutcome {
    int32_t code = 0; // 0: none fired, or only a power loss
    bool fired = false;
    bool powerLoss = false;
};

class cSimulation {
public:
    /// Takes the lock and loads; returns 0, or -52008 when the folder, a file or the lock
    /// cannot be used. Nothing else works before it succeeds.
    int32_t open();

    /// Appends the call's log entries to the log files, then writes the state in place: first
    /// its copy, then the state file. -52008 on failure, in which case nothing of the call
    /// persists.
    int32_t save();

    /// Replaces the chassis file; state of chassis that stay is kept.
    int32_t saveChassis(const std::vector<tChassisConfig>& chassis);

    const tChassisConfig* findConfig(const char* moduleId1, const char* moduleId2) const;
    tChassisState* findState(const char* moduleId1, const char* moduleId2);

    /// Counts the call against every matching armed fault; faults that reach their call fire
    /// and are disarmed. The earliest armed one that fires gives the code.
    tFaultOutcome takeFaults(const char* moduleId1, const char* moduleId2, bool namesChassis,
                             int32_t operation, int64_t address, int64_t command);

    /// Drops the chassis's bridge state and logs the event.
    void powerLoss(tChassisState* chassis);

    /// Gives the entry its sequence number and process; save() keeps it.
    void log(tLogEntry entry);

    /// The latest logCapacity entries, oldest first, this call's included; -52008 when a log
    /// file does not hold what the state says it holds.
    int32_t readLog(std::vector<tLogEntry>* entries) const;

    /// Empties the log once save() succeeds; sequence numbers go on.
    void clearLog();

    /// The lock file of the chassis's bus, named by a hash of its module identifiers.
    std::string busLockPath(const tChassisState& chassis) const;

    const std::string& folder() const { return stateFolder; }

    std::vector<tChassisConfig> chassis;
    tSimState state;

private:
    int32_t loadState();
    int32_t saveLog();
    std::string logPath(int file) const;

    std::string stateFolder;
    cOsLockFile folderLock;
    cOsFile stateFile;              // open once read, unless missing
    uint64_t stateSize = 0;         // its bytes when read
    std::vector<tLogEntry> unsaved; // this call's entries, and those of a version 1 state file
    bool logCleared = false;
};

/// The folder named by QV7730SIM_DIR, or the default one.
std::string stateFolderPath();

} // namespace nQV7730Sim
