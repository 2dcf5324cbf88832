// routerSession.cpp - the library's eight exports, called as a host calls them.
#include "routerSession.h"

#include "qv7730tr.h"

namespace nChassisRoute {

cRouterSession::~cRouterSession()
{
    // The chassis is closed while the library is still initialised, hence before the finalising
    // below.
    if (opened)
        ChassisRoute_CloseChassis(handle);
    // Tested apart from opened, because an opening can fail after the initialisation succeeded,
    // and that still has to be undone.
    if (initialized)
        ChassisRoute_Finalize();
}

int32_t cRouterSession::open()
{
    if (opened)
        return QV7730TR_SUCCESS;
    // After a failed opening this is already true, so a retry goes straight to opening the
    // chassis.
    if (!initialized) {
        const int32_t result = ChassisRoute_Initialize();
        // Only negative codes are errors; a warning is positive and lets the opening go on.
        if (result < 0)
            return result;
        initialized = true;
    }
    uint64_t newHandle = 0;
    const int32_t result = ChassisRoute_OpenChassis(chassisName.c_str(), &newHandle);
    if (result < 0)
        return result;
    // Stored only on success, so a failed attempt leaves handle at 0.
    handle = newHandle;
    opened = true;
    return result;
}

int32_t cRouterSession::setRoute(const tRouteText& route, int32_t mode) const
{
    return ChassisRoute_SetRoute(handle, route.sourceSegment, route.sourceLine,
                                 route.destinationSegment, route.destinationLine, mode);
}

int32_t cRouterSession::clearRoute(const tRouteText& route) const
{
    return ChassisRoute_ClearRoute(handle, route.sourceSegment, route.sourceLine,
                                   route.destinationSegment, route.destinationLine);
}

int32_t cRouterSession::clearAllRoutes() const { return ChassisRoute_ClearAllRoutes(handle); }

int32_t cRouterSession::notifyPowerResume() const
{
    return ChassisRoute_NotifyPowerResumeEvent(handle);
}

} // namespace nChassisRoute
