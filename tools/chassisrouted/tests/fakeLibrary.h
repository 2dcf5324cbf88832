// fakeLibrary.h - the library as the service's tests see it: every call recorded, failures on
// request.
#pragma once

#include "chassisRules.h"
#include "routeLibrary.h"

#include <string>
#include <vector>

namespace nChassisRouted {

/// Records every call; the route call failAt from now (1 the next) returns failCode, and with
/// failing every route call from then on.
class cFakeLibrary final : public iRouteLibrary {
public:
    int32_t initialize() override { return 0; }
    void finalize() override { ++finalized; }
    int32_t openChassis(const std::string& name, uint64_t* handle) override
    {
        calls.push_back("Open");
        *handle = 1;
        return !madeUp.empty() && name.rfind(madeUp, 0) == 0 ? madeUpCode : openCode;
    }
    void closeChassis(uint64_t) override {}
    int32_t setRoute(uint64_t, const tRouteValues& route, int32_t mode) override
    {
        calls.push_back("Set " + routeText(route) + " " + std::to_string(mode));
        if (!isValidRoute(route))
            return -313065; // the library's own check, enough for these tests
        return next();
    }
    int32_t clearRoute(uint64_t, const tRouteValues& route) override
    {
        calls.push_back("Clear " + routeText(route));
        return next();
    }
    int32_t clearAllRoutes(uint64_t) override
    {
        calls.push_back("ClearAll");
        return next();
    }
    int32_t notifyPowerResume(uint64_t) override
    {
        calls.push_back("Resume");
        return next();
    }

    int32_t next()
    {
        if (failAt == 0)
            return 0;
        if (--failAt > 0)
            return 0;
        if (failing)
            failAt = 1;
        return failCode;
    }
    void fail(int32_t code, int at = 1, bool always = false)
    {
        failCode = code;
        failAt = at;
        failing = always;
    }

    std::vector<std::string> calls;
    int32_t failCode = 0;
    int failAt = 0;
    bool failing = false;
    int32_t openCode = 0;
    std::string madeUp;          // names that begin with it fail to open with madeUpCode
    int32_t madeUpCode = -52005; // a chassis that is not there
    int finalized = 0;
};

} // namespace nChassisRouted
