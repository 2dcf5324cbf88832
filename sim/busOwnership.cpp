// busOwnership.cpp - the process-wide table of held bus locks, guarded by its own mutex.
// Unloading the simulation closes the lock files and so gives every held bus back.
#include "busOwnership.h"

#include "simos.h"

#include <map>
#include <mutex>

namespace nQV7730Sim {

namespace {

struct tHeldBus {
    cOsLockFile lock;
    unsigned count = 0;
};

struct tOwnershipTable {
    std::mutex mutex;                     // guards held
    std::map<std::string, tHeldBus> held; // by lock-file path
};

tOwnershipTable& table()
{
    static tOwnershipTable instance; // made on first use, destroyed when the library unloads
    return instance;
}

} // namespace

tAcquireResult acquireBus(const std::string& lockPath)
{
    tOwnershipTable& owned = table();
    std::lock_guard<std::mutex> guard(owned.mutex);
    const auto found = owned.held.find(lockPath);
    if (found != owned.held.end()) {
        ++found->second.count;
        return tAcquireResult::acquired;
    }
    cOsLockFile lock;
    const tOsResult result = osLockFile(lockPath, false, &lock);
    if (result == tOsResult::busy)
        return tAcquireResult::busy;
    if (result != tOsResult::ok)
        return tAcquireResult::failed;
    tHeldBus& entry = owned.held[lockPath];
    entry.lock = std::move(lock);
    entry.count = 1;
    return tAcquireResult::acquired;
}

bool releaseBus(const std::string& lockPath)
{
    tOwnershipTable& owned = table();
    std::lock_guard<std::mutex> guard(owned.mutex);
    const auto found = owned.held.find(lockPath);
    if (found == owned.held.end())
        return false;
    if (--found->second.count == 0)
        owned.held.erase(found);
    return true;
}

void undoAcquire(const std::string& lockPath) { releaseBus(lockPath); }

bool holdsBus(const std::string& lockPath)
{
    tOwnershipTable& owned = table();
    std::lock_guard<std::mutex> guard(owned.mutex);
    return owned.held.count(lockPath) != 0;
}

unsigned busHolds(const std::string& lockPath)
{
    tOwnershipTable& owned = table();
    std::lock_guard<std::mutex> guard(owned.mutex);
    const auto found = owned.held.find(lockPath);
    return found == owned.held.end() ? 0 : found->second.count;
}

bool busHeldElsewhere(const std::string& lockPath)
{
    if (holdsBus(lockPath))
        return false;
    cOsLockFile probe;
    return osLockFile(lockPath, false, &probe) == tOsResult::busy;
}

} // namespace nQV7730Sim
