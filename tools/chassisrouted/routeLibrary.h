// routeLibrary.h - the trigger-routing library as the service calls it: its eight exports
// behind an interface, so that the rules and the journal are tested with a fake.
#pragma once

#include "chassisRules.h"

#include <cstdint>
#include <string>

namespace nChassisRouted {

class iRouteLibrary {
public:
    virtual int32_t initialize() = 0;
    virtual void finalize() = 0;
    virtual int32_t openChassis(const std::string& chassisName, uint64_t* sessionHandle) = 0;
    virtual void closeChassis(uint64_t sessionHandle) = 0;
    virtual int32_t setRoute(uint64_t sessionHandle, const tRouteValues& route, int32_t mode) = 0;
    virtual int32_t clearRoute(uint64_t sessionHandle, const tRouteValues& route) = 0;
    virtual int32_t clearAllRoutes(uint64_t sessionHandle) = 0;
    virtual int32_t notifyPowerResume(uint64_t sessionHandle) = 0;

    /// What failed when opening chassisName failed with code: "opening", followed by where the
    /// chassis's system-module library was looked for when it could not be found, loaded or
    /// bound.
    virtual std::string describeOpening(const std::string& chassisName, int32_t code)
    {
        (void)chassisName;
        (void)code;
        return "opening";
    }

protected:
    ~iRouteLibrary() = default;
};

/// The exports of qv7730tr.h, called as they are.
class cExportedRouteLibrary final : public iRouteLibrary {
public:
    int32_t initialize() override;
    void finalize() override;
    int32_t openChassis(const std::string& chassisName, uint64_t* sessionHandle) override;
    void closeChassis(uint64_t sessionHandle) override;
    int32_t setRoute(uint64_t sessionHandle, const tRouteValues& route, int32_t mode) override;
    int32_t clearRoute(uint64_t sessionHandle, const tRouteValues& route) override;
    int32_t clearAllRoutes(uint64_t sessionHandle) override;
    int32_t notifyPowerResume(uint64_t sessionHandle) override;
    std::string describeOpening(const std::string& chassisName, int32_t code) override;
};

/// The library's name and meaning of a code: {"code", "name" (null when qv7730tr.h does not
/// list it), "meaning"}, as JSON text pieces.
struct tCodeDescription {
    int32_t code = 0;
    std::string name;
    std::string meaning;
};
tCodeDescription describeCode(int32_t code);

/// True for the codes of a route the library refuses for its values (-313062 to -313066,
/// -313069): the client's fault, answered 422.
bool isValidationCode(int32_t code);

} // namespace nChassisRouted
