// lock.cpp (Windows) - the manager's lock as a Win32 critical section, the exclusive lock as
// a slim reader/writer lock, which never re-enters.
#include "platform/qvplatform.h"

#include "platform/win32/winsupport.h"

#include <new>

namespace nQV7730TriggerRouter_14_1 {

namespace {

static_assert(sizeof(CRITICAL_SECTION) <= 64, "a critical section fits the lock's storage");
static_assert(sizeof(SRWLOCK) <= 64, "a slim reader/writer lock fits the lock's storage");

CRITICAL_SECTION* sectionIn(unsigned char* storage)
{
    return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

SRWLOCK* srwLockIn(unsigned char* storage) { return reinterpret_cast<SRWLOCK*>(storage); }

} // namespace

void cCriticalSection::initialize() { InitializeCriticalSection(new (storage) CRITICAL_SECTION); }

void cCriticalSection::destroy() { DeleteCriticalSection(sectionIn(storage)); }

void cCriticalSection::lock() { EnterCriticalSection(sectionIn(storage)); }

void cCriticalSection::unlock() { LeaveCriticalSection(sectionIn(storage)); }

cExclusiveLock::cExclusiveLock() { InitializeSRWLock(new (storage) SRWLOCK); }

cExclusiveLock::~cExclusiveLock() = default; // a slim reader/writer lock needs no deletion

void cExclusiveLock::lock() { AcquireSRWLockExclusive(srwLockIn(storage)); }

void cExclusiveLock::unlock() { ReleaseSRWLockExclusive(srwLockIn(storage)); }

} // namespace nQV7730TriggerRouter_14_1
