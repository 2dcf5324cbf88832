// routeLibrary.cpp - the service's only calls into the trigger-routing library.
#include "routeLibrary.h"

#include "libraryLookup.h"
#include "qv7730tr.h"
#include "statusText.h"

namespace nChassisRouted {

// Passes the service's calls on to the routing library's C functions and turns its result codes
// into text. The session handle that openChassis fills in is what the route calls, the resume
// notice and closeChassis take. Codes come back unchanged; describeCode and isValidationCode
// interpret them separately.
int32_t cExportedRouteLibrary::initialize() { return ChassisRoute_Initialize(); }

void cExportedRouteLibrary::finalize() { ChassisRoute_Finalize(); }

int32_t cExportedRouteLibrary::openChassis(const std::string& chassisName, uint64_t* sessionHandle)
{
    // c_str hands over text that ends at the first zero byte, so a name must not contain one.
    return ChassisRoute_OpenChassis(chassisName.c_str(), sessionHandle);
}

void cExportedRouteLibrary::closeChassis(uint64_t sessionHandle)
{
    ChassisRoute_CloseChassis(sessionHandle);
}

int32_t cExportedRouteLibrary::setRoute(uint64_t sessionHandle, const tRouteValues& route,
                                        int32_t mode)
{
    return ChassisRoute_SetRoute(sessionHandle, route.sourceSegment, route.sourceLine,
                                 route.destinationSegment, route.destinationLine, mode);
}

int32_t cExportedRouteLibrary::clearRoute(uint64_t sessionHandle, const tRouteValues& route)
{
    return ChassisRoute_ClearRoute(sessionHandle, route.sourceSegment, route.sourceLine,
                                   route.destinationSegment, route.destinationLine);
}

int32_t cExportedRouteLibrary::clearAllRoutes(uint64_t sessionHandle)
{
    return ChassisRoute_ClearAllRoutes(sessionHandle);
}

int32_t cExportedRouteLibrary::notifyPowerResume(uint64_t sessionHandle)
{
    return ChassisRoute_NotifyPowerResumeEvent(sessionHandle);
}

std::string cExportedRouteLibrary::describeOpening(const std::string& chassisName, int32_t code)
{
    // Only where the library could not be found, loaded or bound: a library that loads tells
    // nothing the code does not.
    bool notFound = false;
    const std::string note = nChassisRoute::systemModuleLookupNote(chassisName, code, &notFound);
    // Gives "opening", or "opening (note)" when there is a note and the lookup reported notFound.
    return note.empty() || !notFound ? "opening" : "opening (" + note + ")";
}

tCodeDescription describeCode(int32_t code)
{
    tCodeDescription description;
    description.code = code;
    // The first entry with this code wins. A code without an entry, 0 included, keeps the default
    // name and gets only a general meaning.
    for (const nChassisRoute::tCodeText& entry : nChassisRoute::libraryCodes()) {
        if (entry.code == code) {
            description.name = entry.name;
            description.meaning = entry.meaning;
            return description;
        }
    }
    description.meaning =
        code == 0 ? "success" : "a code of the system-module library, passed on unchanged";
    return description;
}

bool isValidationCode(int32_t code)
{
    // Both ends of the range are included, so the test relies on how the header numbers its codes:
    // one added between these two would count as a validation code. The mode-not-on-line code is
    // compared by itself.
    return (code <= QV7730TR_ERROR_LINE_OUT_OF_RANGE && code >= QV7730TR_ERROR_INVALID_MODE) ||
           code == QV7730TR_ERROR_MODE_NOT_ON_LINE;
}

} // namespace nChassisRouted
