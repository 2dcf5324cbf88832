// lock.cpp (POSIX) - the manager's critical section and the exclusive lock as plain
// non-recursive pthread mutexes.
#include "platform/qvplatform.h"

#include <new>
#include <pthread.h>

namespace nQV7730TriggerRouter_14_1 {

namespace {

// Keeps each lock's pthread mutex inside the object's own bytes, so the header needs no pthread
// types; a larger mutex stops the build here.
static_assert(sizeof(pthread_mutex_t) <= 64, "a mutex fits the locks' storage");

// Valid only once placement new has put a mutex in storage.
pthread_mutex_t* mutexIn(unsigned char* storage)
{
    return reinterpret_cast<pthread_mutex_t*>(storage);
}

} // namespace

// Running this again before destroy() would overwrite a live mutex.
void cCriticalSection::initialize() { pthread_mutex_init(new (storage) pthread_mutex_t, nullptr); }

void cCriticalSection::destroy() { pthread_mutex_destroy(mutexIn(storage)); }

void cCriticalSection::lock() { pthread_mutex_lock(mutexIn(storage)); }

void cCriticalSection::unlock() { pthread_mutex_unlock(mutexIn(storage)); }

cExclusiveLock::cExclusiveLock() { pthread_mutex_init(new (storage) pthread_mutex_t, nullptr); }

// No thread may still hold the lock here: destroying a locked mutex is undefined.
cExclusiveLock::~cExclusiveLock() { pthread_mutex_destroy(mutexIn(storage)); }

void cExclusiveLock::lock() { pthread_mutex_lock(mutexIn(storage)); }

void cExclusiveLock::unlock() { pthread_mutex_unlock(mutexIn(storage)); }

} // namespace nQV7730TriggerRouter_14_1
