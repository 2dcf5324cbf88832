// cSimulation.cpp - the state folder under its lock file "lock": the chassis file "chassis.cfg",
// replaced whole (without it, "qv7730sim.cfg" beside the library); the state file "state.txt" and
// its copy "state-copy.txt", written in place; the log files "log-0.txt" and "log-1.txt",
// appended to. No file is read or written unlocked.
#include "cSimulation.h"

#include "cBridgeDevice.h"
#include "qv7730sim.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace nQV7730Sim {

namespace {

constexpr char folderVariable[] = "QV7730SIM_DIR";
constexpr char lockName[] = "lock";
constexpr char chassisName[] = "chassis.cfg";
// The chassis list an installation puts beside the library, for state folders without their own.
constexpr char installedChassisName[] = "qv7730sim.cfg";
constexpr char stateName[] = "state.txt";
constexpr char copyName[] = "state-copy.txt";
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
// start at power-on. Each call matches them, so by a hash table rather than pair by pair: a
// list of 1,000 chassis costs no more than reading it.
std::vector<tChassisState> matchStates(const std::vector<tChassisConfig>& chassis,
                                       std::vector<tChassisState>& states)
{
    std::unordered_map<std::string, tChassisState*> known;
    known.reserve(states.size());
    for (tChassisState& state : states)
        known[state.moduleId1 + '\0' + state.moduleId2] = &state; // the last of equal ones
    std::vector<tChassisState> matched;
    matched.reserve(chassis.size());
    for (const tChassisConfig& config : chassis) {
        const auto found = known.find(config.moduleId1 + '\0' + config.moduleId2);
        if (found != known.end() && found->second != nullptr) {
            matched.push_back(std::move(*found->second));
            found->second = nullptr; // moved from: a repeated entry starts at power-on
            continue;
        }
        tChassisState state;
        state.moduleId1 = config.moduleId1;
        state.moduleId2 = config.moduleId2;
        matched.push_back(std::move(state));
    }
    return matched;
}

bool matches(int32_t wanted, int64_t value) { return wanted < 0 || wanted == value; }

// Replaces the content of a file of oldSize bytes in place. A shorter text is followed by line
// feeds up to the old size rather than a cut, which costs a call of its own; the text's "end"
// line tells where it ends. Far shorter texts are cut, so the file stays small.
constexpr uint64_t paddingLimit = 4096;

tOsResult writeWhole(cOsFile& file, const std::string& text, uint64_t oldSize)
{
    const bool pads = oldSize > text.size() && oldSize - text.size() <= paddingLimit;
    const std::string padded = pads ? text + std::string(oldSize - text.size(), '\n') : text;
    if (file.writeAt(0, padded) != tOsResult::ok)
        return tOsResult::failed;
    return oldSize > padded.size() ? file.truncate(padded.size()) : tOsResult::ok;
}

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
    tOsResult chassisRead = osReadFile(osJoinPath(stateFolder, chassisName), &text);
    const std::string libraryFolder =
        chassisRead == tOsResult::notFound ? osLibraryFolder() : std::string();
    if (!libraryFolder.empty())
        chassisRead = osReadFile(osJoinPath(libraryFolder, installedChassisName), &text);
    if (chassisRead == tOsResult::notFound)
        chassis = defaultChassis();
    else if (chassisRead != tOsResult::ok || !parseChassisConfig(text, &chassis))
        return qv7730simErrorStateFolder;

    const int32_t loaded = loadState();
    if (loaded != qv7730simSuccess)
        return loaded;
    state.chassis = matchStates(chassis, state.chassis);
    return qv7730simSuccess;
}

// A missing state file is a chassis fresh from power-on. A torn one (its writer died) gives way
// to the copy, which is written first and so is whole whenever the state file is not.
int32_t cSimulation::loadState()
{
    const tOsResult opened = stateFile.open(osJoinPath(stateFolder, stateName), false);
    if (opened == tOsResult::notFound)
        return qv7730simSuccess;
    std::string text;
    if (opened != tOsResult::ok || stateFile.readAll(&text) != tOsResult::ok)
        return qv7730simErrorStateFolder;
    stateSize = text.size();
    switch (parseState(text, &state, &unsaved)) {
    case tStateText::complete: return qv7730simSuccess;
    case tStateText::legacy:
        // Version 1 wrote every chassis of the list, so a missing one means a file cut short.
        for (const tChassisConfig& config : chassis)
            if (findState(config.moduleId1.c_str(), config.moduleId2.c_str()) == nullptr)
                return qv7730simErrorStateFolder;
        return qv7730simSuccess;
    case tStateText::torn: {
        std::vector<tLogEntry> none;
        if (osReadFile(osJoinPath(stateFolder, copyName), &text) != tOsResult::ok ||
            parseState(text, &state, &none) != tStateText::complete)
            return qv7730simErrorStateFolder;
        return qv7730simSuccess;
    }
    case tStateText::foreign: break;
    }
    return qv7730simErrorStateFolder;
}

int32_t cSimulation::save()
{
    if (saveLog() != qv7730simSuccess)
        return qv7730simErrorStateFolder;
    const std::string text = formatState(state);
    cOsFile copy;
    uint64_t copySize = 0;
    if (copy.open(osJoinPath(stateFolder, copyName), true) != tOsResult::ok ||
        copy.size(&copySize) != tOsResult::ok || writeWhole(copy, text, copySize) != tOsResult::ok)
        return qv7730simErrorStateFolder;
    if (!stateFile.isOpen() &&
        stateFile.open(osJoinPath(stateFolder, stateName), true) != tOsResult::ok)
        return qv7730simErrorStateFolder;
    if (writeWhole(stateFile, text, stateSize) != tOsResult::ok)
        return qv7730simErrorStateFolder;
    if (logCleared && unsaved.empty()) // the entries no longer count; their bytes go too
        for (int file = 0; file < 2; ++file) {
            cOsFile log;
            if (log.open(logPath(file), false) == tOsResult::ok)
                log.truncate(0);
        }
    return qv7730simSuccess;
}

// The entries go to the current log file, after the bytes that count. A full file hands over to
// the other one, which then holds nothing the kept entries need: a writer that dies while
// rewriting it leaves the saved state whole.
int32_t cSimulation::saveLog()
{
    tLogFiles& files = state.logFiles;
    if (logCleared)
        files = tLogFiles{files.current, {0, 0}, {0, 0}};
    if (unsaved.empty())
        return qv7730simSuccess;
    if (unsaved.size() > logCapacity)
        unsaved.erase(unsaved.begin(), unsaved.end() - logCapacity);
    if (files.entries[files.current] >= logCapacity) {
        files.current = 1 - files.current;
        files.bytes[files.current] = 0;
        files.entries[files.current] = 0;
    }
    std::string text;
    for (const tLogEntry& entry : unsaved)
        text += formatLogRecord(entry);
    const int file = files.current;
    cOsFile log;
    uint64_t size = 0;
    // Bytes past the ones that count, left by a writer that died, are written over; a file
    // started anew loses its old entries; a file cut short is someone else's doing, left alone.
    if (log.open(logPath(file), true) != tOsResult::ok || log.size(&size) != tOsResult::ok ||
        size < files.bytes[file] || log.writeAt(files.bytes[file], text) != tOsResult::ok ||
        (files.bytes[file] == 0 && log.truncate(text.size()) != tOsResult::ok))
        return qv7730simErrorStateFolder;
    files.bytes[file] += text.size();
    files.entries[file] += unsaved.size();
    return qv7730simSuccess;
}

int32_t cSimulation::readLog(std::vector<tLogEntry>* entries) const
{
    std::vector<tLogEntry> found;
    const tLogFiles& files = state.logFiles;
    const int current = files.current;
    // The other file is read only while the current one holds fewer than the kept entries.
    const int order[2] = {1 - current, current};
    for (const int file : order) {
        if (logCleared || files.entries[file] == 0 ||
            (file != current && files.entries[current] >= logCapacity))
            continue;
        std::string text;
        if (osReadFile(logPath(file), &text) != tOsResult::ok || text.size() < files.bytes[file] ||
            !parseLogRecords(text.substr(0, files.bytes[file]), files.entries[file], &found))
            return qv7730simErrorStateFolder;
    }
    found.insert(found.end(), unsaved.begin(), unsaved.end());
    if (found.size() > logCapacity)
        found.erase(found.begin(), found.end() - logCapacity);
    *entries = std::move(found);
    return qv7730simSuccess;
}

void cSimulation::clearLog()
{
    unsaved.clear();
    logCleared = true;
}

std::string cSimulation::logPath(int file) const
{
    return osJoinPath(stateFolder, file == 0 ? "log-0.txt" : "log-1.txt");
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
    unsaved.push_back(std::move(entry));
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
