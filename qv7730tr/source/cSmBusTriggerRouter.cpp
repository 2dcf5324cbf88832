// cSmBusTriggerRouter.cpp - route validation, the bridge register words, the remembered
// routes and their restore.
#include "source/cSmBusTriggerRouter.h"

#include "qvvorn/trace.h"
#include "source/sysModWrapperFactory.h"

#include <mutex>
#include <new>

namespace nQV7730TriggerRouter_14_1 {

namespace {

constexpr char thisFile[] = "source\\cSmBusTriggerRouter"; // as the record shows it

// Documented lines of this file's records.
constexpr uint32_t lineWrapperMemory = 42;
constexpr uint32_t lineModeNotOnLine = 85;
constexpr uint32_t lineInvalidMode = 95;
constexpr uint32_t lineRestoreTrace = 301;
constexpr uint32_t lineLineOutOfRange = 337;
constexpr uint32_t lineLinesDiffer = 347;
constexpr uint32_t lineSegmentOutOfRange = 357;
constexpr uint32_t lineSegmentsNotAdjacent = 367;
constexpr uint32_t lineBusFailure = 392;

constexpr uint8_t bridgeDevice = 0x5A;
constexpr uint8_t firstControlRegister = 0x66;
constexpr uint8_t secondControlRegister = 0x76;
constexpr uint8_t lowerBridgeRegister = 0x68; // segments 1 and 2
constexpr uint8_t upperBridgeRegister = 0x78; // segments 2 and 3
constexpr uint16_t controlResetWord = 0x0400;
constexpr uint16_t controlReleaseWord = 0x0004;
constexpr int32_t noPec = 0;

constexpr uint16_t disableSubCommand = 0;
constexpr uint16_t enableSubCommand = 1;
constexpr uint16_t fromHigherSegmentSubCommand = 2;
constexpr uint16_t fromLowerSegmentSubCommand = 3;
constexpr uint16_t modeZeroSubCommand = 6;
constexpr uint16_t modeOneSubCommand = 7;

constexpr int32_t highestLine = 7;
constexpr int32_t highestModeOneLine = 3;
constexpr int32_t restoreTraceLevel = 0x4000;

const tTraceLocation restoreTraceLocation = {thisFile, lineRestoreTrace, "\n"};

// The bus-failure codes that the router reports as -8.
constexpr int32_t busFailureCodes[] = {-52022, -52020, -52018, -52010, -52009, -52008, -52006};

// Records the first failing check of a route, in the documented order, and returns true;
// false when the route passes. Mode checks only for set requests.
bool rejectRoute(const tRoute& route, bool checkMode, tStatusRecord* status)
{
    auto reject = [status](int32_t code, uint32_t line) {
        setStatus(status, code, componentName, thisFile, line);
        return true;
    };
    if (static_cast<uint32_t>(route.sourceLine) > highestLine ||
        static_cast<uint32_t>(route.destinationLine) > highestLine)
        return reject(QV7730TR_ERROR_LINE_OUT_OF_RANGE, lineLineOutOfRange);
    if (route.sourceLine != route.destinationLine)
        return reject(QV7730TR_ERROR_LINES_DIFFER, lineLinesDiffer);
    auto segmentValid = [](int32_t segment) { return segment >= 1 && segment <= 3; };
    if (!segmentValid(route.sourceSegment) || !segmentValid(route.destinationSegment))
        return reject(QV7730TR_ERROR_SEGMENT_OUT_OF_RANGE, lineSegmentOutOfRange);
    const int32_t distance = route.sourceSegment - route.destinationSegment;
    if (distance != 1 && distance != -1)
        return reject(QV7730TR_ERROR_SEGMENTS_NOT_ADJACENT, lineSegmentsNotAdjacent);
    if (!checkMode)
        return false;
    if (route.mode == 1 && route.sourceLine > highestModeOneLine)
        return reject(QV7730TR_ERROR_MODE_NOT_ON_LINE, lineModeNotOnLine);
    if (route.mode != 0 && route.mode != 1)
        return reject(QV7730TR_ERROR_INVALID_MODE, lineInvalidMode);
    return false;
}

// 0x68 when both segments are 1 or 2, otherwise 0x78: with valid segments, the bridge
// between them.
uint8_t routeRegister(const tRoute& route)
{
    if (route.sourceSegment <= 2 && route.destinationSegment <= 2)
        return lowerBridgeRegister;
    return upperBridgeRegister;
}

uint16_t lineBits(const tRoute& route) { return static_cast<uint16_t>(route.sourceLine * 8); }

// The slot of a validated route in key order (source segment, line, destination segment):
// 1->2 lines 0..7, then per line 2->1 and 2->3, then 3->2 lines 0..7.
size_t routeSlot(const tRoute& route)
{
    const size_t line = static_cast<size_t>(route.sourceLine);
    if (route.sourceSegment == 1)
        return line;
    if (route.sourceSegment == 2)
        return 8 + line * 2 + (route.destinationSegment == 3 ? 1 : 0);
    return 24 + line;
}

// The key of a slot, the inverse of routeSlot.
tRoute routeOfSlot(size_t slot, int32_t mode)
{
    const int32_t index = static_cast<int32_t>(slot);
    if (index < 8)
        return {1, index, 2, index, mode};
    if (index < 24) {
        const int32_t line = (index - 8) / 2;
        return {2, line, (index - 8) % 2 == 0 ? 1 : 3, line, mode};
    }
    return {3, index - 24, 2, index - 24, mode};
}

} // namespace

cSmBusTriggerRouter::cSmBusTriggerRouter(const std::string& chassisName, tStatusRecord* status)
{
    if (holdsError(status))
        return;
    try {
        sysModWrapper = sysModWrapperFactory()(chassisName, status);
    } catch (const std::bad_alloc&) {
        setStatus(status, QV7730TR_ERROR_MEMORY_FULL, componentName, thisFile, lineWrapperMemory);
    }
    // The first writes reach the host with their own code: construction does not remap.
    resetBridges(status);
}

void cSmBusTriggerRouter::setRoute(int32_t sourceSegment, int32_t sourceLine,
                                   int32_t destinationSegment, int32_t destinationLine,
                                   int32_t mode, tStatusRecord* status)
{
    if (holdsError(status))
        return;
    std::lock_guard<cExclusiveLock> guard(requestLock);
    setRouteUnlocked({sourceSegment, sourceLine, destinationSegment, destinationLine, mode},
                     status);
}

void cSmBusTriggerRouter::setRouteUnlocked(const tRoute& route, tStatusRecord* status)
{
    if (holdsError(status))
        return;
    if (rejectRoute(route, true, status))
        return;
    const uint8_t command = routeRegister(route);
    const uint16_t line = lineBits(route);
    const uint16_t direction = route.sourceSegment < route.destinationSegment
                                   ? fromLowerSegmentSubCommand
                                   : fromHigherSegmentSubCommand;
    const uint16_t modeWord = route.mode == 1 ? modeOneSubCommand : modeZeroSubCommand;
    writeBridge(command, line + direction, status);
    writeBridge(command, line + modeWord, status);
    writeBridge(command, line + enableSubCommand, status);
    remapSmBusStatus(status);
    if (holdsError(status))
        return;
    // A re-set of a remembered key keeps the mode just programmed, so that a restore brings
    // back what the bridge holds. A re-set that fails part way keeps the old entry.
    routes[routeSlot(route)] = {true, route.mode};
}

void cSmBusTriggerRouter::clearRoute(int32_t sourceSegment, int32_t sourceLine,
                                     int32_t destinationSegment, int32_t destinationLine,
                                     tStatusRecord* status)
{
    if (holdsError(status))
        return;
    const tRoute route{sourceSegment, sourceLine, destinationSegment, destinationLine, 0};
    if (rejectRoute(route, false, status))
        return;
    std::lock_guard<cExclusiveLock> guard(requestLock);
    writeBridge(routeRegister(route), lineBits(route) + disableSubCommand, status);
    remapSmBusStatus(status);
    routes[routeSlot(route)].remembered = false; // whether or not the write succeeded
}

void cSmBusTriggerRouter::clearAllRoutes(tStatusRecord* status)
{
    if (holdsError(status))
        return;
    std::lock_guard<cExclusiveLock> guard(requestLock);
    resetBridges(status);
    remapSmBusStatus(status);
    routes.fill({false, 0});
}

void cSmBusTriggerRouter::restoreRoutes(tStatusRecord* status)
{
    if (holdsError(status))
        return;
    std::lock_guard<cExclusiveLock> guard(requestLock);
    resetBridges(status);
    // The lines' prefix is the same for every route: built once per restore.
    const tTracePrefix tracePrefix(&restoreTraceLocation);
    // After a failure the walk goes on: every route still gets its trace line.
    for (size_t slot = 0; slot < routeKeys; ++slot) {
        if (!routes[slot].remembered)
            continue;
        tracePrefix.trace(restoreTraceLevel, "Restoring Route: ");
        setRouteUnlocked(routeOfSlot(slot, routes[slot].mode), status);
    }
    remapSmBusStatus(status);
}

std::vector<tRoute> cSmBusTriggerRouter::rememberedRoutes()
{
    std::lock_guard<cExclusiveLock> guard(requestLock);
    std::vector<tRoute> remembered;
    for (size_t slot = 0; slot < routeKeys; ++slot) {
        if (routes[slot].remembered)
            remembered.push_back(routeOfSlot(slot, routes[slot].mode));
    }
    return remembered;
}

void cSmBusTriggerRouter::resetBridges(tStatusRecord* status)
{
    if (holdsError(status))
        return;
    writeBridge(firstControlRegister, controlResetWord, status);
    writeBridge(secondControlRegister, controlResetWord, status);
    writeBridge(firstControlRegister, controlReleaseWord, status);
    writeBridge(secondControlRegister, controlReleaseWord, status);
}

void cSmBusTriggerRouter::remapSmBusStatus(tStatusRecord* status)
{
    for (const int32_t code : busFailureCodes) {
        if (status->code != code)
            continue;
        // Clearing first lets -8 replace an error that setStatus alone would keep.
        clearStatus(status);
        setStatus(status, QV7730TR_ERROR_BUS_FAILURE, componentName, thisFile, lineBusFailure);
        return;
    }
}

void cSmBusTriggerRouter::writeBridge(uint8_t command, uint16_t data, tStatusRecord* status)
{
    if (holdsError(status))
        return;
    if (!sysModWrapper) {
        setStatus(status, QV7730TR_ERROR_NOT_BOUND, componentName, thisFile, lineOwnDecision);
        return;
    }
    sysModWrapper->writeWord(bridgeDevice, command, data, noPec, status);
}

} // namespace nQV7730TriggerRouter_14_1
