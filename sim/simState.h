// simState.h - what the simulation keeps between calls: the configured chassis, each chassis's
// bridge device, the armed faults and the transaction log. stateFile.cpp gives each its text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nQV7730Sim {

constexpr int segmentCount = 3;
constexpr int lineCount = 8;
constexpr int bridgeCount = 2;
constexpr size_t maximumTextLength = 255; // a chassis-name field of the library, without NUL
constexpr size_t logCapacity = 1000;      // the log keeps the latest entries
constexpr size_t smBusBlockLimit = 32;

/// One bridge of the trigger-bridge device; bit L of a mask stands for line L.
struct tBridge {
    bool resetArmed = false;
    uint8_t enabled = 0;
    uint8_t sourceHigher = 0;
    uint8_t modeOne = 0;
    uint8_t bothWays = 0;
};

struct tChassisConfig {
    std::string manufacturer;
    std::string model;
    std::string moduleId1;
    std::string moduleId2;
};

struct tChassisState {
    std::string moduleId1;
    std::string moduleId2;
    tBridge bridge[bridgeCount]; // [0] segments 1-2, [1] segments 2-3
    uint32_t powerLosses = 0;
    uint32_t ownerProcess = 0; // the process that last took the bus; only valid while it is held
};

struct tFault {
    bool anyChassis = true;
    std::string moduleId1;
    std::string moduleId2;
    int32_t operation = -1; // -1: any
    int32_t address = -1;
    int32_t command = -1;
    uint32_t remaining = 1; // matching calls until it fires, this one included
    int32_t code = 0;
    bool powerLoss = false;
};

/// Log flags: what was unusual about a call.
enum : uint32_t {
    flagUnknownWord = 0x01, // a word the bridge device does not know, refused
    flagUnsupported = 0x02, // a transaction the device does not offer
    flagNoDevice = 0x04,    // nothing answers at the address
    flagNoChassis = 0x08,   // the module identifiers name no chassis
    flagInvalid = 0x10,     // arguments out of range
    flagFault = 0x20,       // an armed fault fired
    flagPowerLoss = 0x40,   // the chassis lost its bridge state
    flagBusBusy = 0x80,     // another process holds the bus
};

struct tLogEntry {
    uint64_t sequence = 0;
    uint32_t process = 0;
    std::string key1; // the module identifiers; GetCount: manufacturer and model
    std::string key2;
    int32_t operation = 0;
    int64_t address = 0;
    int64_t command = 0;
    uint32_t pec = 0;
    std::string written; // bytes
    std::string read;    // bytes
    int32_t result = 0;
    uint32_t flags = 0;
};

/// Where the log stands in its two files: log-0.txt and log-1.txt. Appends go to the current
/// file; only the first bytes of each count, the rest is what a killed writer left unsaved.
struct tLogFiles {
    int current = 0;
    uint64_t bytes[2] = {0, 0};
    uint64_t entries[2] = {0, 0};
};

struct tSimState {
    uint64_t nextSequence = 1;
    tLogFiles logFiles;
    std::vector<tChassisState> chassis;
    std::vector<tFault> faults;
};

/// What a state text turned out to be.
enum class tStateText {
    complete, // this version, whole
    torn,     // this version's first line, but not the whole text: a writer died halfway
    legacy,   // version 1, which held the log itself
    foreign,  // not a state file of the simulation
};

/// The chassis used when the state folder holds no chassis file.
std::vector<tChassisConfig> defaultChassis();

/// A text fit for a chassis field: at most 255 bytes, no tab, CR or LF.
bool isChassisText(const char* text);

bool parseChassisConfig(const std::string& text, std::vector<tChassisConfig>* chassis);
std::string formatChassisConfig(const std::vector<tChassisConfig>& chassis);

/// Reads a state text. Only complete and legacy texts fill state (and, for a legacy text,
/// legacyLog with the entries it held); the others leave both unchanged.
tStateText parseState(const std::string& text, tSimState* state, std::vector<tLogEntry>* legacyLog);

/// The state as text, closed by its "end" line with the checksum of everything before it.
std::string formatState(const tSimState& state);

/// One "log" record with its line feed.
std::string formatLogRecord(const tLogEntry& entry);

/// Exactly count "log" records and nothing else, appended to entries; false otherwise.
bool parseLogRecords(const std::string& text, uint64_t count, std::vector<tLogEntry>* entries);

} // namespace nQV7730Sim
