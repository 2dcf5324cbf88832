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
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nQV7730TriggerRouter_14_1 {

/// The handles held by open sessions, with the lowest free one found in O(log N): a bit per
/// handle (set: held) and above it, level by level, a bit per word of the level below (set:
/// that word is full), up to a single word.
class tHandleSet {
public:
    /// The lowest handle not held.
    uint64_t lowestFree() const;
    /// Marks handle held; may throw std::bad_alloc while growing, and then holds nothing new.
    void hold(uint64_t handle);
    /// Marks a held handle free again. Never allocates.
    void release(uint64_t handle);
    /// Makes room for the first handles, so that holding them allocates nothing; may throw
    /// std::bad_alloc.
    void reserve();

private:
    void markFullWords(size_t level, size_t from); // sets the bits of full words below

    std::vector<std::vector<uint64_t>> levels; // levels[0]: a bit per handle
};

class cSessionMapManager {
public:
    cSessionMapManager();
    /// Destroys every router (each releases its binding; nothing is written to the bridges).
    ~cSessionMapManager();
    cSessionMapManager(const cSessionMapManager&) = delete;
    cSessionMapManager& operator=(const cSessionMapManager&) = delete;

    /// Makes room for the first sessions and routers, so that a first opening after
    /// ChassisRoute_Initialize grows no table. False when memory runs out.
    bool reserveRoom();

    /// Opens chassisName into a new session with the lowest free handle, making its router
    /// the first time the name is seen. Returns the record's code; stores the handle only when
    /// it holds no error. -313061 for an empty name, -313060 for a name open already, -52000
    /// (lines 111, 136) when memory runs out, or the new router's code. Holds the lock from
    /// the name lookup to its return, through a new router's construction; besides that
    /// construction it costs O(log N) in the open sessions.
    int32_t openChassis(const char* chassisName, uint64_t* sessionHandle);

    /// Ends the session; its router and remembered routes stay. Does nothing for a handle
    /// that is not open. Allocates nothing.
    void closeChassis(uint64_t sessionHandle);

    /// The router of an open session under the lock, or null with -313067 recorded (line 168
    /// for an unknown handle, 185 for a name without a router). The router lives until the
    /// manager is destroyed, so the pointer stays valid after the lock is released.
    cSmBusTriggerRouter* findRouterForSession(uint64_t sessionHandle, tStatusRecord* status);

private:
    // A chassis name's router, and whether a session of the name is open.
    struct tRouterEntry {
        boost::shared_ptr<cSmBusTriggerRouter> router;
        bool sessionOpen = false;
    };
    using tRouterMap = std::map<std::string, tRouterEntry>;
    using tChassis = tRouterMap::value_type; // the name and its router entry

    cCriticalSection lock; // guards every member below
    bool lockInitialised = false;
    // The open sessions by handle: the chassis of each, null for a free handle. Handles are
    // the lowest free ones, so the table is as long as the most sessions ever open at once.
    std::vector<tChassis*> sessions;
    tHandleSet heldHandles; // the handles of sessions
    // One router per chassis name ever opened, in byte order of the names.
    tRouterMap routers;
    // The same entries by name, hashed: the lookup of an opening. Its keys are the map's.
    std::unordered_map<std::string_view, tChassis*> routersByName;
};

} // namespace nQV7730TriggerRouter_14_1
