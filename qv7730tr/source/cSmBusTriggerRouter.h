// cSmBusTriggerRouter.h - the trigger router of one chassis: checks a route, turns it into
// bridge register writes, remembers it, and restores every remembered route after a resume.
#pragma once

#include "platform/qvplatform.h"
#include "pxiewrapper/iPxieSysModWrapper.h"
#include "qvvorn/status.h"

#include <boost/shared_ptr.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nQV7730TriggerRouter_14_1 {

/// A route request's values; a remembered route holds only validated ones.
struct tRoute {
    int32_t sourceSegment;
    int32_t sourceLine;
    int32_t destinationSegment;
    int32_t destinationLine;
    int32_t mode;
};

class cSmBusTriggerRouter {
public:
    /// Binds the chassis's system module (through the wrapper factory) and resets both
    /// bridges. Does nothing when status holds an error. Leaves the binding's code, -52000
    /// (line 42) when the wrapper cannot be made, or a bridge write's code, never remapped.
    cSmBusTriggerRouter(const std::string& chassisName, tStatusRecord* status);

    /// Carries sourceLine from sourceSegment to the neighbouring destinationSegment. Does
    /// nothing when status holds an error. A bad route leaves one of -313062 to -313066 or
    /// -313069 with nothing written; a failed bridge write leaves -8 for the bus-failure codes
    /// and the bus library's own code otherwise. Remembers the route, with this mode, on
    /// success (remembering allocates nothing, so it cannot run out of memory).
    void setRoute(int32_t sourceSegment, int32_t sourceLine, int32_t destinationSegment,
                  int32_t destinationLine, int32_t mode, tStatusRecord* status);

    /// Disables the route's line on its bridge and forgets exactly this key, also when the
    /// write fails. Validation codes as setRoute (without the mode checks).
    void clearRoute(int32_t sourceSegment, int32_t sourceLine, int32_t destinationSegment,
                    int32_t destinationLine, tStatusRecord* status);

    /// Resets both bridges and forgets every route, also when a write fails.
    void clearAllRoutes(tStatusRecord* status);

    /// Resets both bridges and programs every remembered route again in key order, with one
    /// trace line "Restoring Route: " before each. The remembered routes stay.
    void restoreRoutes(tStatusRecord* status);

    /// A copy of the remembered routes in key order.
    std::vector<tRoute> rememberedRoutes();

private:
    void setRouteUnlocked(const tRoute& route, tStatusRecord* status);
    void resetBridges(tStatusRecord* status);
    void remapSmBusStatus(tStatusRecord* status);
    void writeBridge(uint8_t command, uint16_t data, tStatusRecord* status);

    // One slot per possible route key, in key order: the remembered routes as an ordered set
    // of at most 32 entries that never allocates.
    struct tRouteSlot {
        bool remembered;
        int32_t mode;
    };
    static constexpr size_t routeKeys = 32;

    boost::shared_ptr<iPxieSysModWrapper> sysModWrapper; // empty when construction failed early
    std::array<tRouteSlot, routeKeys> routes{};          // guarded by requestLock
    // Serialises the four requests, and so the route table and this router's bus traffic. Taken
    // once per request, never while the manager's lock is held, and never re-entered on either
    // platform: a request on this chassis from inside one of its bus calls deadlocks.
    cExclusiveLock requestLock;
};

} // namespace nQV7730TriggerRouter_14_1
