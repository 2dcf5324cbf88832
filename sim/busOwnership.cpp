// busOwnership.cpp - the process-wide table of held bus locks, guarded by its own mutex and
// marked with the process it belongs to. Unloading the simulation unlocks and closes the lock
// files and so gives every held bus back; a forked child starts with an empty table.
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

void prepareFork();
void resumeParent();
void startChild();

struct tOwnershipTable {
    tOwnershipTable() : process(osProcessId()) { osAtFork(prepareFork, resumeParent, startChild); }
    ~tOwnershipTable() { dropInherited(); }
    tOwnershipTable(const tOwnershipTable&) = delete;
    tOwnershipTable& operator=(const tOwnershipTable&) = delete;

    // The locks of a parent process are the parent's: a child closes its copies of their
    // descriptors without unlocking them, and owns nothing.
    void dropInherited()
    {
        if (process == osProcessId())
            return;
        for (auto& entry : held)
            entry.second.lock.abandon();
        held.clear();
        process = osProcessId();
    }

    cOsMutex mutex;                       // guards process and held
    uint32_t process;                     // the process whose acquires held counts
    std::map<std::string, tHeldBus> held; // by lock-file path
};

// Made when the library loads and destroyed when it unloads: a function's static would need
// the runtime's guard, which on Windows leaves a thread record and a mutex behind per load.
tOwnershipTable ownershipTable;

tOwnershipTable& table() { return ownershipTable; }

// Around a fork the mutex is held, so the child never inherits it locked by another thread.
void prepareFork() { table().mutex.lock(); }
void resumeParent() { table().mutex.unlock(); }

void startChild()
{
    tOwnershipTable& owned = table();
    owned.dropInherited();
    owned.mutex.unlock();
}

// The table of this process, taken: checked against the process too, for a child made
// without the fork handlers (a raw clone).
class cOwnedTable {
public:
    cOwnedTable() : owned(table()), guard(owned.mutex) { owned.dropInherited(); }
    tOwnershipTable* operator->() { return &owned; }

private:
    tOwnershipTable& owned;
    std::lock_guard<cOsMutex> guard;
};

} // namespace

tAcquireResult acquireBus(const std::string& lockPath)
{
    cOwnedTable owned;
    const auto found = owned->held.find(lockPath);
    if (found != owned->held.end()) {
        ++found->second.count;
        return tAcquireResult::acquired;
    }
    cOsLockFile lock;
    const tOsResult result = osLockFile(lockPath, false, &lock);
    if (result == tOsResult::busy)
        return tAcquireResult::busy;
    if (result != tOsResult::ok)
        return tAcquireResult::failed;
    tHeldBus& entry = owned->held[lockPath];
    entry.lock = std::move(lock);
    entry.count = 1;
    return tAcquireResult::acquired;
}

bool releaseBus(const std::string& lockPath)
{
    cOwnedTable owned;
    const auto found = owned->held.find(lockPath);
    if (found == owned->held.end())
        return false;
    if (--found->second.count == 0)
        owned->held.erase(found); // unlocks before it closes
    return true;
}

void undoAcquire(const std::string& lockPath) { releaseBus(lockPath); }

bool holdsBus(const std::string& lockPath) { return busHolds(lockPath) != 0; }

unsigned busHolds(const std::string& lockPath)
{
    cOwnedTable owned;
    const auto found = owned->held.find(lockPath);
    return found == owned->held.end() ? 0 : found->second.count;
}

bool busHeldElsewhere(const std::string& lockPath)
{
    if (holdsBus(lockPath))
        return false;
    cOsLockFile probe;
    return osLockFile(lockPath, false, &probe) == tOsResult::busy;
}

} // namespace nQV7730Sim
