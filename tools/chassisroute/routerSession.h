// routerSession.h - one session of the trigger-routing library on one chassis, opened when
// the first command needs it and closed, with the library finalised, at the end.
#pragma once

#include "commandLine.h"

#include <cstdint>
#include <string>
#include <utility>

namespace nChassisRoute {

class cRouterSession {
public:
    explicit cRouterSession(std::string chassisName) : chassisName(std::move(chassisName)) {}
    /// Closes the session and finalises the library; the bridges keep their routes.
    ~cRouterSession();
    cRouterSession(const cRouterSession&) = delete;
    cRouterSession& operator=(const cRouterSession&) = delete;

    /// Initialises the library and opens the chassis unless that is done already. Opening
    /// resets both bridges. Returns 0, a warning or the library's error; after an error the
    /// next call tries again.
    int32_t open();

    bool isOpen() const { return opened; }

    /// The library's route requests on the open session; each returns the library's code.
    int32_t setRoute(const tRouteText& route, int32_t mode) const;
    int32_t clearRoute(const tRouteText& route) const;
    int32_t clearAllRoutes() const;
    int32_t notifyPowerResume() const;

private:
    std::string chassisName;
    bool initialized = false;
    bool opened = false;
    uint64_t handle = 0;
};

} // namespace nChassisRoute
