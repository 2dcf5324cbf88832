// sysModule.cpp - the four system-module functions over the state folder: every call takes
// the folder's lock, acts on the emulated chassis, logs itself and saves. Results reach the
// caller's storage only once the state is saved.
#include "operations.h"

#include "busOwnership.h"
#include "cBridgeDevice.h"
#include "cSimulation.h"
#include "chassisEeprom.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace nQV7730Sim {

namespace {

// The order of these codes matters: argumentsFit accepts the range from quickCommand to
// releaseBusOperation, and every code from acquireBusOperation up is treated as a request about
// the bus itself, not as a transfer to a device.
constexpr int32_t quickCommand = 0;
constexpr int32_t sendByte = 1;
constexpr int32_t writeByte = 3;
constexpr int32_t readByte = 4;
constexpr int32_t writeWord = 5;
constexpr int32_t readWord = 6;
constexpr int32_t processCall = 7;
constexpr int32_t blockWrite = 8;
constexpr int32_t blockRead = 9;
constexpr int32_t acquireBusOperation = 10;
constexpr int32_t releaseBusOperation = 11;
constexpr uint32_t highestByte = 255;
constexpr uint32_t textBufferSize = 256; // a text attribute's buffer, NUL included

constexpr char hangName[] = "hang"; // chassis whose bus does not answer, one a line

// What to do with the bus once the state is saved, or could not be.
enum class tBusStep { none, undoAcquireIfUnsaved, releaseIfSaved };

// Null becomes an empty string, and strnlen stops at maximumTextLength, so an overlong argument is
// neither scanned nor copied past that limit. The result serves the log entry and the hang file;
// chassis lookups use the caller's own pointer.
std::string clipped(const char* text)
{
    if (text == nullptr)
        return std::string();
    return std::string(text, strnlen(text, maximumTextLength));
}

// The fixed number of bytes a protocol sends from writeData. Block writes also give 0 here because
// their length is the caller's writeCount, so both callers handle that operation apart.
uint32_t bytesWritten(int32_t operation)
{
    if (operation == sendByte || operation == writeByte)
        return 1;
    if (operation == writeWord || operation == processCall)
        return 2;
    return 0;
}

// True for the operations that need a readData buffer. A process call counts here and in
// bytesWritten, as it sends a word and gets one back.
bool reads(int32_t operation)
{
    return operation == 2 || operation == readByte || operation == readWord ||
           operation == processCall || operation == blockRead;
}

// Arguments as the operation needs them. Operations that write nothing ignore writeCount and
// writeData, as the library passes 0 and null there.
bool argumentsFit(int32_t operation, uint32_t address, uint32_t command, uint32_t pec,
                  uint32_t writeCount, const uint8_t* writeData, const uint32_t* readCount,
                  const uint8_t* readData)
{
    // Checked first, so the later comparisons only meet codes from 0 to 11.
    if (operation < quickCommand || operation > releaseBusOperation)
        return false;
    // Acquire and release use neither the address nor the data, so nothing else is checked for
    // them and null pointers pass.
    if (operation >= acquireBusOperation)
        return true;
    if (address > highestByte || command > highestByte || pec > 1)
        return false;
    const uint32_t expected = bytesWritten(operation);
    // The count must match exactly: a Write Word with writeCount 1 or 3 is refused. This is what
    // lets bridgeTransaction read writeData[0] and writeData[1] without a check of its own.
    if (expected != 0 && (writeCount != expected || writeData == nullptr))
        return false;
    // An empty block write is allowed, and only then may writeData be null.
    if (operation == blockWrite &&
        (writeCount > smBusBlockLimit || (writeCount > 0 && writeData == nullptr)))
        return false;
    if (reads(operation) && readData == nullptr)
        return false;
    // Block Read is the one operation that also needs somewhere to put the length.
    return operation != blockRead || readCount != nullptr;
}

// Expects arguments that argumentsFit has accepted. What was read goes into entry->read, not to
// the caller, so that smBusOperation can hold it back until the state is saved.
int32_t bridgeTransaction(tChassisState* chassis, int32_t operation, uint8_t command,
                          const uint8_t* writeData, tLogEntry* entry)
{
    cBridgeDevice device(chassis->bridge);
    // Stays in force for each operation without a branch below, such as a byte or block transfer.
    tDeviceOutcome outcome = {qv7730simErrorUnsupported, flagUnsupported};
    if (operation == quickCommand) {
        outcome = {qv7730simSuccess, 0};
    } else if (operation == writeWord) {
        // The low byte comes first: bytes 0x34, 0x12 form the word 0x1234.
        outcome =
            device.writeWord(command, static_cast<uint16_t>(writeData[0] | writeData[1] << 8));
    } else if (operation == readWord) {
        uint16_t word = 0;
        outcome = device.readWord(command, &word);
        // Split low byte first again, so 0x1234 is stored as 0x34, 0x12. After a failed read
        // entry->read stays empty, and the caller's buffer is then left alone.
        if (outcome.code == qv7730simSuccess)
            entry->read = {static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)};
    }
    // Added with OR because runSmBus may already have set the fault or bus-busy flag.
    entry->flags |= outcome.flags;
    return outcome.code;
}

// Works from the chassis configuration alone, rebuilding the image on each read. It uses the same
// builder as getChassisEeprom, so both ways of reading give the same bytes.
int32_t eepromTransaction(const tChassisConfig& config, int32_t operation, uint8_t command,
                          tLogEntry* entry)
{
    if (operation == quickCommand)
        return qv7730simSuccess;
    if (operation != readByte) { // write-protected, and no other protocol offered
        entry->flags |= flagUnsupported;
        return qv7730simErrorUnsupported;
    }
    uint8_t image[eepromSize];
    buildEepromImage(config, image);
    entry->read = std::string(1, static_cast<char>(image[command]));
    return qv7730simSuccess;
}

// Acquire takes the bus lock at once, since the answer depends on it; release only checks and
// leaves the lock held. The step tells smBusOperation what remains to be done once the outcome of
// the save is known.
int32_t busRequest(cSimulation& simulation, tChassisState* chassis, int32_t operation,
                   tLogEntry* entry, tBusStep* step)
{
    const std::string lockPath = simulation.busLockPath(*chassis);
    if (operation == releaseBusOperation) {
        // Acquires are counted: with two holds, the first release leaves ownerProcess as it is and
        // only the second clears it.
        const unsigned held = busHolds(lockPath);
        if (held == 0)
            return qv7730simErrorNotOwner;
        if (held == 1) // the last release: nobody owns the bus any more
            chassis->ownerProcess = 0;
        *step = tBusStep::releaseIfSaved;
        return qv7730simSuccess;
    }
    switch (acquireBus(lockPath)) {
    case tAcquireResult::acquired:
        // Written into the state so that other processes know whose hold to probe for in
        // busTakenElsewhere.
        chassis->ownerProcess = osProcessId();
        *step = tBusStep::undoAcquireIfUnsaved;
        return qv7730simSuccess;
    case tAcquireResult::busy: entry->flags |= flagBusBusy; return qv7730simErrorBusBusy;
    default: return qv7730simErrorStateFolder;
    }
}

// Only the process the state names can hold the bus, as the owner's last release clears the
// name; so the lock is probed only then. An owner that ended without releasing loses the name.
bool busTakenElsewhere(cSimulation& simulation, tChassisState* chassis)
{
    // No recorded owner means nobody to look for, which spares the lock probe.
    if (chassis->ownerProcess == 0)
        return false;
    const std::string lockPath = simulation.busLockPath(*chassis);
    // A hold of this process's own is not a conflict.
    if (holdsBus(lockPath))
        return false;
    if (busHeldElsewhere(lockPath))
        return true;
    // The recorded owner no longer holds the lock. The cleared name is saved with the rest of the
    // state at the end of the call.
    chassis->ownerProcess = 0;
    return false;
}

// Checks run from the cheapest outward: arguments, then the chassis, then armed faults, then the
// device. A call refused for its arguments or for an unknown chassis therefore never reaches
// takeFaults and uses up no fault.
int32_t runSmBus(cSimulation& simulation, const char* moduleId1, const char* moduleId2,
                 int32_t operation, uint32_t address, uint32_t command, uint32_t pec,
                 uint32_t writeCount, const uint8_t* writeData, const uint32_t* readCount,
                 const uint8_t* readData, tLogEntry* entry, tBusStep* step)
{
    if (moduleId1 == nullptr || moduleId2 == nullptr ||
        !argumentsFit(operation, address, command, pec, writeCount, writeData, readCount,
                      readData)) {
        entry->flags |= flagInvalid;
        return qv7730simErrorInvalidArgument;
    }
    tChassisState* chassis = simulation.findState(moduleId1, moduleId2);
    const tChassisConfig* config = simulation.findConfig(moduleId1, moduleId2);
    if (chassis == nullptr || config == nullptr) {
        entry->flags |= flagNoChassis;
        return qv7730simErrorNoChassis;
    }
    const tFaultOutcome fault =
        simulation.takeFaults(moduleId1, moduleId2, true, operation, address, command);
    // Applied before the code is examined, so a fault that also fails the call still cuts the
    // power, and a call that goes on meets the chassis as the power loss left it.
    if (fault.powerLoss)
        simulation.powerLoss(chassis);
    if (fault.fired)
        entry->flags |= flagFault;
    // A negative code ends the call before the bus or a device is touched.
    if (fault.code < 0)
        return fault.code;

    int32_t result;
    if (operation >= acquireBusOperation) {
        result = busRequest(simulation, chassis, operation, entry, step);
    } else {
        if (busTakenElsewhere(simulation, chassis))
            entry->flags |= flagBusBusy; // noted, not refused: the bus is shared by agreement
        // Both forms of an address reach the same device: 0x5B and 0x5A both give 0x5A.
        const uint32_t device = address & 0xFE; // bit 0 is the direction
        if (device == bridgeDeviceAddress) {
            result = bridgeTransaction(chassis, operation, static_cast<uint8_t>(command), writeData,
                                       entry);
        } else if (device == eepromDeviceAddress) {
            result = eepromTransaction(*config, operation, static_cast<uint8_t>(command), entry);
        } else {
            entry->flags |= flagNoDevice;
            result = qv7730simErrorNoDevice;
        }
    }
    // A positive fault code replaces a success but never hides an error: with fault code 1, a
    // result of 0 becomes 1 while a negative result is returned unchanged. Data read is still
    // delivered, as 1 is not negative.
    return result >= 0 && fault.code > 0 ? fault.code : result;
}

// Opens the state, runs the call, logs it and saves; the out-arguments are the caller's to
// fill from entry.read once this returns a code that is not an error.
template <typename tRun>
int32_t loggedCall(tLogEntry* entry, tRun run)
{
    // Two codes come out of this: the return value tells whether the state was opened and saved,
    // while entry->result holds the operation's own result. Callers must look at the return value
    // first, because entry->result is not set when opening fails.
    cSimulation simulation;
    const int32_t opened = simulation.open();
    if (opened != qv7730simSuccess)
        return opened;
    // An error from run does not cut this short: refused calls are logged and saved too, and so
    // are faults they used up.
    entry->result = run(simulation);
    simulation.log(*entry);
    return simulation.save();
}

/// True while the state folder's file hang has the line "moduleId1<TAB>moduleId2".
bool isHung(const char* moduleId1, const char* moduleId2)
{
    std::string text;
    // A file that is absent or can't be read means that no chassis hangs.
    if (osReadFile(osJoinPath(stateFolderPath(), hangName), &text) != tOsResult::ok)
        return false;
    const std::string line = clipped(moduleId1) + "\t" + clipped(moduleId2);
    for (size_t start = 0; start < text.size();) {
        // The last line may lack its newline: find then gives npos, min turns that into the text's
        // size, and start moves past the end, which stops the loop.
        const size_t end = std::min(text.find('\n', start), text.size());
        // The whole line must match, so an identifier that merely begins another one does not hang
        // it.
        if (text.compare(start, end - start, line) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

// The wait ends only when the chassis's line leaves the hang file, which is read again on each
// turn. After that runSmBus does the work inside loggedCall, and the bus lock and the caller's
// buffer are settled afterwards, according to whether the save succeeded.
int32_t smBusOperation(const char* moduleId1, const char* moduleId2, int32_t operation,
                       uint32_t address, uint32_t command, uint32_t pec, uint32_t writeCount,
                       const uint8_t* writeData, uint32_t* readCount, uint8_t* readData)
{
    // A hung bus: the call waits, without the folder's lock, so other chassis go on.
    while (isHung(moduleId1, moduleId2))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tLogEntry entry;
    entry.key1 = clipped(moduleId1);
    entry.key2 = clipped(moduleId2);
    entry.operation = operation;
    entry.address = address;
    entry.command = command;
    entry.pec = pec;
    // These bytes are logged before the arguments are checked, so the copy is limited here: a
    // Write Word with writeCount 1 logs nothing rather than reading a second byte the caller did
    // not announce.
    const uint32_t logged = operation == blockWrite ? writeCount : bytesWritten(operation);
    if (writeData != nullptr && logged <= smBusBlockLimit && logged <= writeCount)
        entry.written.assign(reinterpret_cast<const char*>(writeData), logged);

    // Both live outside the lambda because they are needed after loggedCall has returned and its
    // cSimulation is gone.
    tBusStep step = tBusStep::none;
    std::string lockPath;
    const int32_t saved = loggedCall(&entry, [&](cSimulation& simulation) -> int32_t {
        const int32_t result =
            runSmBus(simulation, moduleId1, moduleId2, operation, address, command, pec, writeCount,
                     writeData, readCount, readData, &entry, &step);
        // A step is set only after runSmBus has found the chassis, so findState can be
        // dereferenced here.
        if (step != tBusStep::none)
            lockPath = simulation.busLockPath(*simulation.findState(moduleId1, moduleId2));
        return result;
    });
    // An acquire is taken back, as the saved state does not name this process. A release not yet
    // carried out is simply dropped, and the process keeps its hold.
    if (saved != qv7730simSuccess) {
        if (step == tBusStep::undoAcquireIfUnsaved)
            undoAcquire(lockPath);
        return saved;
    }
    // Done only after the save, so that no other process can take the bus while the stored state
    // still names this one as its owner.
    if (step == tBusStep::releaseIfSaved)
        releaseBus(lockPath);
    // Only operations that read fill entry.read, and argumentsFit has made sure that readData is
    // not null for those.
    if (entry.result >= 0 && !entry.read.empty())
        std::copy(entry.read.begin(), entry.read.end(), readData);
    return entry.result;
}

// The null checks sit inside the logged call, so that an invalid call leaves a log entry as well.
// The count is gathered in a local and handed over only after the save.
int32_t getCount(const char* manufacturer, const char* model, uint32_t* count)
{
    tLogEntry entry;
    entry.key1 = clipped(manufacturer);
    entry.key2 = clipped(model);
    entry.operation = qv7730simOperationGetCount;
    uint32_t found = 0;
    const int32_t saved = loggedCall(&entry, [&](cSimulation& simulation) -> int32_t {
        if (manufacturer == nullptr || model == nullptr || count == nullptr) {
            entry.flags |= flagInvalid;
            return qv7730simErrorInvalidArgument;
        }
        // GetCount names no chassis: a power loss armed on it affects none.
        const tFaultOutcome fault =
            simulation.takeFaults(nullptr, nullptr, false, qv7730simOperationGetCount, 0, 0);
        if (fault.fired)
            entry.flags |= flagFault;
        if (fault.code < 0)
            return fault.code;
        for (const tChassisConfig& config : simulation.chassis)
            if (config.manufacturer == manufacturer && config.model == model)
                ++found;
        // The log gets the number's raw bytes in the machine's own order.
        entry.read.assign(reinterpret_cast<const char*>(&found), sizeof found);
        return fault.code;
    });
    if (saved != qv7730simSuccess)
        return saved;
    // Holds for a positive fault code too: the count is delivered along with that code.
    if (entry.result >= 0)
        *count = found;
    return entry.result;
}

// Every answer passes through entry.read, as text or as the bytes of a uint32_t, and isText
// decides how it is copied out. The caller must supply 256 bytes for a text attribute and four for
// a number.
int32_t getInformation(const char* moduleId1, const char* moduleId2, int32_t attribute, void* value)
{
    tLogEntry entry;
    entry.key1 = clipped(moduleId1);
    entry.key2 = clipped(moduleId2);
    entry.operation = qv7730simOperationGetInformation;
    entry.command = attribute;
    bool isText = false;
    const int32_t saved = loggedCall(&entry, [&](cSimulation& simulation) -> int32_t {
        // The valid attributes form two separate ranges, numbers and texts; a value between or
        // outside them is an invalid argument. The switch's default relies on this, as only the
        // interface version can reach it.
        const bool known = (attribute >= qv7730simAttributeSegments &&
                            attribute <= qv7730simAttributeInterfaceVersion) ||
                           (attribute >= qv7730simAttributeManufacturer &&
                            attribute <= qv7730simAttributeSerialNumber);
        if (moduleId1 == nullptr || moduleId2 == nullptr || value == nullptr || !known) {
            entry.flags |= flagInvalid;
            return qv7730simErrorInvalidArgument;
        }
        const tChassisConfig* config = simulation.findConfig(moduleId1, moduleId2);
        const tChassisState* chassis = simulation.findState(moduleId1, moduleId2);
        if (config == nullptr || chassis == nullptr) {
            entry.flags |= flagNoChassis;
            return qv7730simErrorNoChassis;
        }
        const tFaultOutcome fault = simulation.takeFaults(
            moduleId1, moduleId2, true, qv7730simOperationGetInformation, 0, attribute);
        if (fault.powerLoss)
            simulation.powerLoss(simulation.findState(moduleId1, moduleId2));
        if (fault.fired)
            entry.flags |= flagFault;
        if (fault.code < 0)
            return fault.code;
        uint32_t number = 0;
        switch (attribute) {
        case qv7730simAttributeManufacturer:
            entry.read = config->manufacturer;
            isText = true;
            break;
        case qv7730simAttributeModel:
            entry.read = config->model;
            isText = true;
            break;
        case qv7730simAttributeSerialNumber:
            entry.read = serialNumber(*config);
            isText = true;
            break;
        case qv7730simAttributeSegments: number = segmentCount; break;
        case qv7730simAttributeLinesPerSegment: number = lineCount; break;
        case qv7730simAttributeBridges: number = bridgeCount; break;
        case qv7730simAttributeBridgeDevice: number = bridgeDeviceAddress; break;
        case qv7730simAttributeEepromDevice: number = eepromDeviceAddress; break;
        case qv7730simAttributePowerLosses:
            // Read after the armed fault has been applied, so it reflects a power loss caused by
            // this very call.
            number = simulation.findState(moduleId1, moduleId2)->powerLosses;
            break;
        default:
            number = 1; // qv7730simAttributeInterfaceVersion
            break;
        }
        if (!isText)
            entry.read.assign(reinterpret_cast<const char*>(&number), sizeof number);
        return fault.code;
    });
    // A failure to open or save outranks the operation's own result, and in either case value is
    // left untouched.
    if (saved != qv7730simSuccess || entry.result < 0)
        return saved != qv7730simSuccess ? saved : entry.result;
    if (isText) {
        // The caller's buffer holds 256 bytes: at most 255 of text and the NUL.
        const size_t length = std::min<size_t>(entry.read.size(), textBufferSize - 1);
        // A text of 300 characters is cut to 255 with the NUL at index 255; one of 3 characters
        // gets its NUL at index 3.
        std::memcpy(value, entry.read.data(), length);
        static_cast<char*>(value)[length] = '\0';
    } else {
        std::memcpy(value, entry.read.data(), entry.read.size());
    }
    return entry.result;
}

// Copies the whole image at once, so buffer must have room for eepromSize bytes. Unlike
// smBusOperation it does not wait on the hang file or look at who holds the bus.
int32_t getChassisEeprom(const char* moduleId1, const char* moduleId2, uint8_t* buffer)
{
    tLogEntry entry;
    entry.key1 = clipped(moduleId1);
    entry.key2 = clipped(moduleId2);
    entry.operation = qv7730simOperationGetChassisEeprom;
    entry.address = eepromDeviceAddress;
    // Filled only on the path that returns a non-negative code, which is the same condition that
    // guards the copy at the end. The image is not put into entry.read, so the log records the
    // call without its contents.
    uint8_t image[eepromSize];
    const int32_t saved = loggedCall(&entry, [&](cSimulation& simulation) -> int32_t {
        if (moduleId1 == nullptr || moduleId2 == nullptr || buffer == nullptr) {
            entry.flags |= flagInvalid;
            return qv7730simErrorInvalidArgument;
        }
        const tChassisConfig* config = simulation.findConfig(moduleId1, moduleId2);
        if (config == nullptr) {
            entry.flags |= flagNoChassis;
            return qv7730simErrorNoChassis;
        }
        const tFaultOutcome fault = simulation.takeFaults(
            moduleId1, moduleId2, true, qv7730simOperationGetChassisEeprom, eepromDeviceAddress, 0);
        if (fault.powerLoss)
            simulation.powerLoss(simulation.findState(moduleId1, moduleId2));
        if (fault.fired)
            entry.flags |= flagFault;
        if (fault.code < 0)
            return fault.code;
        buildEepromImage(*config, image);
        return fault.code;
    });
    if (saved != qv7730simSuccess)
        return saved;
    if (entry.result >= 0)
        std::memcpy(buffer, image, eepromSize);
    return entry.result;
}

} // namespace nQV7730Sim
