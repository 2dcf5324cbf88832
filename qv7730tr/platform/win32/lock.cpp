// lock.cpp (Windows) - the manager's lock as a Win32 critical section, the exclusive lock as
// a slim reader/writer lock, which never re-enters.
#include "platform/qvplatform.h"

#include <new>
#include <windows.h>

namespace nQV7730TriggerRouter_14_1 {

namespace {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(tCriticalSection::storage), "fits");
static_assert(sizeof(SRWLOCK) <= 64, "fits");

CRITICAL_SECTION* sectionIn(tCriticalSection* section)
{
    return reinterpret_cast<CRITICAL_SECTION*>(section->storage);
}

SRWLOCK* srwLockIn(unsigned char* storage) { return reinterpret_cast<SRWLOCK*>(storage); }

} // namespace

void osInitializeCriticalSection(tCriticalSection* section)
{
    InitializeCriticalSection(new (section->storage) CRITICAL_SECTION);
}

void osEnterCriticalSection(tCriticalSection* section) { EnterCriticalSection(sectionIn(section)); }

void osLeaveCriticalSection(tCriticalSection* section) { LeaveCriticalSection(sectionIn(section)); }

void osDeleteCriticalSection(tCriticalSection* section)
{
    DeleteCriticalSection(sectionIn(section));
}

cExclusiveLock::cExclusiveLock() { InitializeSRWLock(new (storage) SRWLOCK); }

cExclusiveLock::~cExclusiveLock() = default; // a slim reader/writer lock needs no deletion

void cExclusiveLock::lock() { AcquireSRWLockExclusive(srwLockIn(storage)); }

void cExclusiveLock::unlock() { ReleaseSRWLockExclusive(srwLockIn(storage)); }

} // namespace nQV7730TriggerRouter_14_1
