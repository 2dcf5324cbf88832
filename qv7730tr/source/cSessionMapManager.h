// cSessionMapManager.h - the library-wide state behind the exports: the open sessions and one
// router per chassis name ever opened, guarded by one lock.
#pragma once

#include "platform/qvplatform.h"
#include "qvvorn/status.h"
#include "source/cSmBusTriggerRouter.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace nQV7730TriggerRouter_14_1 {

class cSessionMapManager {
public:
    cSessionMapManager();
    /// Destroys every router (each releases its binding; nothing is written to the bridges).
    ~cSessionMapManager();
    cSessionMapManager(const cSessionMapManager&) = delete;
    cSessionMapManager& operator=(const cSessionMapManager&) = delete;

    /// Opens chassisName into a new session with the lowest free handle, making its router
    /// the first time the name is seen. Returns the record's code; stores the handle only when
    /// it holds no error. -313061 for an empty name, -313060 for a name open already, -52000
    /// (lines 111, 136) when memory runs out, or the new router's code.
    int32_t openChassis(const char* chassisName, uint64_t* sessionHandle);

    /// Ends the session; its router and remembered routes stay. Does nothing for a handle
    /// that is not open.
    void closeChassis(uint64_t sessionHandle);

    /// The router of an open session under the lock, or null with -313067 recorded (line 168
    /// for an unknown handle, 185 for a name without a router). The router lives until the
    /// manager is destroyed, so the pointer stays valid after the lock is released.
    cSmBusTriggerRouter* findRouterForSession(uint64_t sessionHandle, tStatusRecord* status);

private:
    uint64_t allocateSessionHandle(); // lock held

    // An open session: its chassis name, and its router, kept so that a request needs one
    // lookup (routers live until the manager goes, so the pointer stays valid).
    struct tSession {
        std::string chassisName;
        cSmBusTriggerRouter* router;
    };

    tCriticalSection lock; // guards sessions and routers
    bool lockInitialised = false;
    std::map<uint64_t, tSession> sessions;
    std::map<std::string, boost::shared_ptr<cSmBusTriggerRouter>> routers;
};

} // namespace nQV7730TriggerRouter_14_1
