// control.cpp - the control interface: chassis configuration, reset, faults, power loss and
// the read-only views of the state (device state, per-line view, decoded log).
#include "operations.h"

#include "busOwnership.h"
#include "cBridgeDevice.h"
#include "cSimulation.h"
#include "textOutput.h"

#include <cstring>

namespace nQV7730Sim {

namespace {

// Carries out the control calls, each as one complete pass over the state folder: check the
// arguments, open a cSimulation, which locks the folder and loads the state, act on it, and save
// if the call changes something. No cSimulation outlasts its call, so each call starts from what
// was last saved, by whichever process. forChassis holds this sequence for the calls that work on
// existing chassis; the others spell it out. Views are built in local variables and reach the
// caller only once the state was read successfully, and texts leave through copyText, which also
// reports the size they need.
constexpr int32_t highestSmBusOperation = 11;
constexpr int32_t highestAddress = 255;

// Takes no null text; configureChassis compares identifiers only after isChassisText has accepted
// them.
bool sameText(const char* text, const std::string& value) { return value == text; }

// Both identifiers null (every chassis) or both given.
bool pairIsValid(const char* moduleId1, const char* moduleId2)
{
    return (moduleId1 == nullptr) == (moduleId2 == nullptr);
}

// Supports asking for the size first: a null buffer with size 0 gives "buffer too small" and sets
// *needed. The count includes the closing NUL, so "abc" needs 4; with size 3 the buffer becomes an
// empty string and no partial text is handed out.
int32_t copyText(const std::string& text, char* buffer, uint32_t size, uint32_t* needed)
{
    const size_t required = text.size() + 1;
    // Set before the checks below, so the caller learns the size from a refused call too.
    if (needed != nullptr)
        *needed = required > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(required);
    if (buffer == nullptr && size > 0)
        return qv7730simErrorInvalidArgument;
    // required is at least 1, so size 0 ends here and a null buffer never reaches the memcpy.
    if (required > size) {
        if (size > 0)
            buffer[0] = '\0';
        return qv7730simErrorBufferTooSmall;
    }
    std::memcpy(buffer, text.c_str(), required);
    return qv7730simSuccess;
}

// Opens the state and runs action on the one chassis named, or on each when both names are
// null; saves when asked to.
template <typename tAction>
int32_t forChassis(const char* moduleId1, const char* moduleId2, bool save, tAction action)
{
    // One null name alone is refused, as it would name neither one chassis nor all of them.
    if (!pairIsValid(moduleId1, moduleId2))
        return qv7730simErrorInvalidArgument;
    // Lives through action and save, so both run under the folder lock that open() takes.
    cSimulation simulation;
    int32_t result = simulation.open();
    if (result != qv7730simSuccess)
        return result;
    if (moduleId1 == nullptr) {
        // action gets a reference into this vector, so it must not add or remove chassis. With an
        // empty list it never runs and the call still succeeds if saving does.
        for (tChassisState& chassis : simulation.state.chassis)
            action(simulation, chassis);
    } else {
        tChassisState* chassis = simulation.findState(moduleId1, moduleId2);
        if (chassis == nullptr)
            return qv7730simErrorNoChassis;
        action(simulation, *chassis);
    }
    // Without save, whatever action changed is dropped with the simulation.
    return save ? simulation.save() : qv7730simSuccess;
}

bool operationIsValid(int32_t operation)
{
    return operation == qv7730simAny || (operation >= 0 && operation <= highestSmBusOperation) ||
           operation == qv7730simOperationGetCount ||
           operation == qv7730simOperationGetInformation ||
           operation == qv7730simOperationGetChassisEeprom;
}

} // namespace

// Checks the whole list before opening the state, so one bad entry leaves the folder as it was. A
// null pointer with count 0 is valid and configures no chassis at all.
int32_t configureChassis(const tQV7730SimChassis* chassis, uint32_t count)
{
    if (chassis == nullptr && count > 0)
        return qv7730simErrorInvalidArgument;
    std::vector<tChassisConfig> list;
    for (uint32_t i = 0; i < count; ++i) {
        const tQV7730SimChassis& entry = chassis[i];
        if (!isChassisText(entry.manufacturer) || !isChassisText(entry.model) ||
            !isChassisText(entry.moduleId1) || !isChassisText(entry.moduleId2))
            return qv7730simErrorInvalidArgument;
        // The pair of identifiers is the key by which states and bus lock files are found, so it
        // must be unique; two chassis may still share one identifier if the other differs.
        for (const tChassisConfig& known : list)
            if (sameText(entry.moduleId1, known.moduleId1) &&
                sameText(entry.moduleId2, known.moduleId2))
                return qv7730simErrorInvalidArgument;
        list.push_back({entry.manufacturer, entry.model, entry.moduleId1, entry.moduleId2});
    }
    cSimulation simulation;
    int32_t result = simulation.open();
    // saveChassis replaces the chassis file and fits the states in memory to the new list; only
    // the save() after it writes those states out.
    if (result == qv7730simSuccess)
        result = simulation.saveChassis(list);
    return result == qv7730simSuccess ? simulation.save() : result;
}

int32_t resetChassis(const char* moduleId1, const char* moduleId2)
{
    return forChassis(
        moduleId1, moduleId2, true, [&](cSimulation& simulation, tChassisState& chassis) {
            // Bus ownership is not part of a reset: the recorded owner and the lock stay as they
            // are.
            cBridgeDevice(chassis.bridge).powerOn();
            chassis.powerLosses = 0;
            std::vector<tFault> kept;
            for (tFault& fault : simulation.state.faults) {
                // moduleId1 is the caller's argument, not this chassis's name. A reset of every
                // chassis drops all faults, while a reset of one keeps those armed for any
                // chassis, since they concern the others too.
                const bool ours = moduleId1 == nullptr ||
                                  (!fault.anyChassis && fault.moduleId1 == chassis.moduleId1 &&
                                   fault.moduleId2 == chassis.moduleId2);
                if (!ours)
                    kept.push_back(std::move(fault));
            }
            simulation.state.faults = std::move(kept);
            tLogEntry entry;
            entry.key1 = chassis.moduleId1;
            entry.key2 = chassis.moduleId2;
            entry.operation = qv7730simOperationReset;
            simulation.log(std::move(entry));
        });
}

int32_t armFault(const tQV7730SimFault* fault)
{
    // nth counts from 1: takeFaults counts down on each matching call, so 3 lets two calls pass
    // and fires on the third. A fault with code 0 must bring a power loss, or firing would have no
    // effect.
    if (fault == nullptr || !pairIsValid(fault->moduleId1, fault->moduleId2) ||
        !operationIsValid(fault->operation) || fault->address < qv7730simAny ||
        fault->address > highestAddress || fault->command < qv7730simAny || fault->nth == 0 ||
        (fault->powerLoss != 0 && fault->powerLoss != 1) ||
        (fault->code == 0 && fault->powerLoss == 0))
        return qv7730simErrorInvalidArgument;
    cSimulation simulation;
    const int32_t result = simulation.open();
    if (result != qv7730simSuccess)
        return result;
    tFault armed;
    armed.anyChassis = fault->moduleId1 == nullptr;
    if (!armed.anyChassis) {
        if (simulation.findState(fault->moduleId1, fault->moduleId2) == nullptr)
            return qv7730simErrorNoChassis;
        armed.moduleId1 = fault->moduleId1;
        armed.moduleId2 = fault->moduleId2;
    }
    armed.operation = fault->operation;
    // Bit 0 is kept here but ignored when matching, so a fault for 0xB4 also meets 0xB5.
    armed.address = fault->address;
    armed.command = fault->command;
    armed.remaining = fault->nth;
    armed.code = fault->code;
    armed.powerLoss = fault->powerLoss != 0;
    // Appended at the end because takeFaults goes through the list in order, and the earliest
    // armed fault that fires gives the code.
    simulation.state.faults.push_back(std::move(armed));
    return simulation.save();
}

int32_t powerLoss(const char* moduleId1, const char* moduleId2)
{
    // Unlike a reset, this counts up powerLosses and leaves armed faults in place.
    return forChassis(
        moduleId1, moduleId2, true,
        [](cSimulation& simulation, tChassisState& chassis) { simulation.powerLoss(&chassis); });
}

int32_t getDeviceState(const char* moduleId1, const char* moduleId2, tQV7730SimDeviceState* state)
{
    // Both names are required, because two nulls would make forChassis visit every chassis and
    // overwrite one result with the next.
    if (moduleId1 == nullptr || moduleId2 == nullptr || state == nullptr)
        return qv7730simErrorInvalidArgument;
    tQV7730SimDeviceState result = {};
    const int32_t code = forChassis(
        moduleId1, moduleId2, false, [&](cSimulation& simulation, tChassisState& chassis) {
            cBridgeDevice(chassis.bridge).fillState(result.bridge);
            result.powerLosses = chassis.powerLosses;
            const std::string lockPath = simulation.busLockPath(chassis);
            // The lock decides, not the recorded process, which can outlive its owner: the number
            // is used only while another process really holds the lock. With no holder the field
            // stays 0. The probe relies on the folder lock that simulation holds.
            if (holdsBus(lockPath))
                result.busOwnerProcess = osProcessId();
            else if (busHeldElsewhere(lockPath))
                result.busOwnerProcess = chassis.ownerProcess;
        });
    if (code == qv7730simSuccess)
        *state = result;
    return code;
}

int32_t getView(const char* moduleId1, const char* moduleId2, tQV7730SimLineView* view,
                uint32_t count)
{
    if (moduleId1 == nullptr || moduleId2 == nullptr || view == nullptr)
        return qv7730simErrorInvalidArgument;
    // count is in entries, not bytes; a larger array is filled only up to qv7730simViewEntries.
    if (count < qv7730simViewEntries)
        return qv7730simErrorBufferTooSmall;
    tQV7730SimLineView result[qv7730simViewEntries];
    const int32_t code =
        forChassis(moduleId1, moduleId2, false, [&](cSimulation&, tChassisState& chassis) {
            cBridgeDevice(chassis.bridge).fillView(result);
        });
    if (code == qv7730simSuccess)
        std::memcpy(view, result, sizeof result);
    return code;
}

int32_t formatView(const char* moduleId1, const char* moduleId2, char* buffer, uint32_t size,
                   uint32_t* needed)
{
    if (moduleId1 == nullptr || moduleId2 == nullptr)
        return qv7730simErrorInvalidArgument;
    std::string text;
    const int32_t code = forChassis(
        moduleId1, moduleId2, false, [&](cSimulation& simulation, tChassisState& chassis) {
            // findConfig cannot return null here, as open() builds the states from the chassis
            // list, one for each entry.
            text = nQV7730Sim::formatView(
                *simulation.findConfig(chassis.moduleId1.c_str(), chassis.moduleId2.c_str()),
                chassis);
        });
    return code == qv7730simSuccess ? copyText(text, buffer, size, needed) : code;
}

// Each call loads the log anew, so it may have grown between a call that asks for the size and the
// one that fetches the text.
int32_t readLog(char* buffer, uint32_t size, uint32_t* needed)
{
    cSimulation simulation;
    const int32_t code = simulation.open();
    if (code != qv7730simSuccess)
        return code;
    std::vector<tLogEntry> entries;
    const int32_t read = simulation.readLog(&entries);
    if (read != qv7730simSuccess)
        return read;
    std::string text;
    for (const tLogEntry& entry : entries)
        text += formatLogEntry(entry);
    return copyText(text, buffer, size, needed);
}

int32_t clearLog()
{
    cSimulation simulation;
    const int32_t code = simulation.open();
    if (code != qv7730simSuccess)
        return code;
    simulation.clearLog(); // sequence numbers go on, so a reader sees the gap
    // clearLog() only marks the log as cleared; this save makes it last and empties the log files.
    return simulation.save();
}

int32_t getStateFolder(char* buffer, uint32_t size, uint32_t* needed)
{
    // Opens no state and takes no lock, so the path can be had even when open() fails on that
    // folder.
    return copyText(stateFolderPath(), buffer, size, needed);
}

} // namespace nQV7730Sim
