// cSimulation.h - one call's view of the state folder: takes the folder's lock, loads the
// chassis file and the state file, and writes the state back when the call changed it.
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

    /// Writes the state file; -52008 on failure, in which case nothing of the call persists.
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

    /// Gives the entry its sequence number and process and keeps the latest logCapacity.
    void log(tLogEntry entry);

    /// The lock file of the chassis's bus, named by a hash of its module identifiers.
    std::string busLockPath(const tChassisState& chassis) const;

    const std::string& folder() const { return stateFolder; }

    std::vector<tChassisConfig> chassis;
    tSimState state;

private:
    std::string stateFolder;
    cOsLockFile folderLock;
};

/// The folder named by QV7730SIM_DIR, or the default one.
std::string stateFolderPath();

} // namespace nQV7730Sim
