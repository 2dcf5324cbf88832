// cSimulation.cpp - the state folder: its lock file "lock", the chassis file "chassis.cfg" and
// the state file "state.txt", each file replaced whole under the lock. The lock file is never
// renamed, so a rename never meets a handle that another process holds on it.
#include "cSimulation.h"

#include "cBridgeDevice.h"
#include "qv7730sim.h"

#include <cstdio>
#include <cstring>

namespace nQV7730Sim {

namespace {

constexpr char folderVariable[] = "QV7730SIM_DIR";
constexpr char lockName[] = "lock";
constexpr char chassisName[] = "chassis.cfg";
constexpr char stateName[] = "state.txt";
constexpr uint64_t fnvOffset = 0xCBF29CE484222325ull;
constexpr uint64_t fnvPrime = 0x100000001B3ull;

uint64_t hashIdentifiers(const std::string& moduleId1, const std::string& moduleId2)
{
    uint64_t hash = fnvOffset;
    const std::string key = moduleId1 + '\0' + moduleId2;
    for (const char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= fnvPrime;
    }
    return hash;
}

bool sameText(const char* text, const std::string& value)
{
    return text != nullptr && value == text;
}

// Chassis states in the order of the chassis list: those that stay keep theirs, new ones
// start at power-on.
std::vector<tChassisState> matchStates(const std::vector<tChassisConfig>& chassis,
                                       std::vector<tChassisState>& states)
{
    std::vector<tChassisState> matched;
    for (const tChassisConfig& config : chassis) {
        tChassisState state;
        state.moduleId1 = config.moduleId1;
        state.moduleId2 = config.moduleId2;
        for (tChassisState& known : states)
            if (known.moduleId1 == config.moduleId1 && known.moduleId2 == config.moduleId2)
                state = std::move(known);
        matched.push_back(std::move(state));
    }
    return matched;
}

bool matches(int32_t wanted, int64_t value) { return wanted < 0 || wanted == value; }

} // namespace

std::string stateFolderPath()
{
    std::string folder;
    if (osEnvironment(folderVariable, &folder))
        return folder;
    return osDefaultStateFolder();
}

int32_t cSimulation::open()
{
    std::string chosen;
    const bool isPrivate = !osEnvironment(folderVariable, &chosen);
    stateFolder = isPrivate ? osDefaultStateFolder() : chosen;
    if (osPrepareFolder(stateFolder, isPrivate) != tOsResult::ok ||
        osLockFile(osJoinPath(stateFolder, lockName), true, &folderLock) != tOsResult::ok)
        return qv7730simErrorStateFolder;

    std::string text;
    const tOsResult chassisRead = osReadFile(osJoinPath(stateFolder, chassisName), &text);
    if (chassisRead == tOsResult::notFound)
        chassis = defaultChassis();
    else if (chassisRead != tOsResult::ok || !parseChassisConfig(text, &chassis))
        return qv7730simErrorStateFolder;

    const tOsResult stateRead = osReadFile(osJoinPath(stateFolder, stateName), &text);
    if (stateRead == tOsResult::ok && !parseState(text, &state))
        return qv7730simErrorStateFolder;
    if (stateRead != tOsResult::ok && stateRead != tOsResult::notFound)
        return qv7730simErrorStateFolder;
    state.chassis = matchStates(chassis, state.chassis);
    return qv7730simSuccess;
}

int32_t cSimulation::save()
{
    return osReplaceFile(osJoinPath(stateFolder, stateName), formatState(state)) == tOsResult::ok
               ? qv7730simSuccess
               : qv7730simErrorStateFolder;
}

int32_t cSimulation::saveChassis(const std::vector<tChassisConfig>& newChassis)
{
    if (osReplaceFile(osJoinPath(stateFolder, chassisName), formatChassisConfig(newChassis)) !=
        tOsResult::ok)
        return qv7730simErrorStateFolder;
    chassis = newChassis;
    state.chassis = matchStates(chassis, state.chassis);
    return qv7730simSuccess;
}

const tChassisConfig* cSimulation::findConfig(const char* moduleId1, const char* moduleId2) const
{
    for (const tChassisConfig& config : chassis)
        if (sameText(moduleId1, config.moduleId1) && sameText(moduleId2, config.moduleId2))
            return &config;
    return nullptr;
}

tChassisState* cSimulation::findState(const char* moduleId1, const char* moduleId2)
{
    for (tChassisState& known : state.chassis)
        if (sameText(moduleId1, known.moduleId1) && sameText(moduleId2, known.moduleId2))
            return &known;
    return nullptr;
}

tFaultOutcome cSimulation::takeFaults(const char* moduleId1, const char* moduleId2,
                                      bool namesChassis, int32_t operation, int64_t address,
                                      int64_t command)
{
    tFaultOutcome outcome;
    std::vector<tFault> armed;
    for (tFault& fault : state.faults) {
        const bool chassisMatches =
            fault.anyChassis || (namesChassis && sameText(moduleId1, fault.moduleId1) &&
                                 sameText(moduleId2, fault.moduleId2));
        // Bit 0 of an address is the direction of a Quick Command, not part of the device.
        const bool addressMatches = fault.address < 0 || (fault.address & 0xFE) == (address & 0xFE);
        if (!chassisMatches || !matches(fault.operation, operation) || !addressMatches ||
            !matches(fault.command, command) || --fault.remaining > 0) {
            armed.push_back(std::move(fault));
            continue;
        }
        outcome.fired = true;
        outcome.powerLoss = outcome.powerLoss || fault.powerLoss;
        if (outcome.code == 0)
            outcome.code = fault.code;
    }
    state.faults = std::move(armed);
    return outcome;
}

void cSimulation::powerLoss(tChassisState* chassisState)
{
    cBridgeDevice(chassisState->bridge).powerOn();
    ++chassisState->powerLosses;
    tLogEntry entry;
    entry.key1 = chassisState->moduleId1;
    entry.key2 = chassisState->moduleId2;
    entry.operation = qv7730simOperationPowerLoss;
    entry.flags = flagPowerLoss;
    log(std::move(entry));
}

void cSimulation::log(tLogEntry entry)
{
    entry.sequence = state.nextSequence++;
    entry.process = osProcessId();
    state.log.push_back(std::move(entry));
    while (state.log.size() > logCapacity)
        state.log.pop_front();
}

std::string cSimulation::busLockPath(const tChassisState& chassisState) const
{
    char name[32];
    std::snprintf(name, sizeof name, "bus-%016llx.lock",
                  static_cast<unsigned long long>(
                      hashIdentifiers(chassisState.moduleId1, chassisState.moduleId2)));
    return osJoinPath(stateFolder, name);
}

} // namespace nQV7730Sim
