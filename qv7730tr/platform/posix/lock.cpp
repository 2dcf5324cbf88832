// lock.cpp (POSIX) - the manager's critical section and the exclusive lock as plain
// non-recursive pthread mutexes.
#include "platform/qvplatform.h"

#include <new>
#include <pthread.h>

namespace nQV7730TriggerRouter_14_1 {

namespace {

static_assert(sizeof(pthread_mutex_t) <= sizeof(tCriticalSection::storage), "mutex fits");

pthread_mutex_t* mutexIn(unsigned char* storage)
{
    return reinterpret_cast<pthread_mutex_t*>(storage);
}

} // namespace

void osInitializeCriticalSection(tCriticalSection* section)
{
    pthread_mutex_init(new (section->storage) pthread_mutex_t, nullptr);
}

void osEnterCriticalSection(tCriticalSection* section)
{
    pthread_mutex_lock(mutexIn(section->storage));
}

void osLeaveCriticalSection(tCriticalSection* section)
{
    pthread_mutex_unlock(mutexIn(section->storage));
}

void osDeleteCriticalSection(tCriticalSection* section)
{
    pthread_mutex_destroy(mutexIn(section->storage));
}

cExclusiveLock::cExclusiveLock() { pthread_mutex_init(new (storage) pthread_mutex_t, nullptr); }

cExclusiveLock::~cExclusiveLock() { pthread_mutex_destroy(mutexIn(storage)); }

void cExclusiveLock::lock() { pthread_mutex_lock(mutexIn(storage)); }

void cExclusiveLock::unlock() { pthread_mutex_unlock(mutexIn(storage)); }

} // namespace nQV7730TriggerRouter_14_1
