// exports.cpp - the eight exported functions: each makes a fresh record, calls one manager or
// router operation and returns the record's code. No exception leaves them.
#include "qv7730tr.h"

#include "source/cSessionMapManager.h"

#include <atomic>
#include <new>

using namespace nQV7730TriggerRouter_14_1;

namespace {

// The library state: null before Initialize and after Finalize. The host calls those two
// while nothing else runs, so the pointer needs no lock, only safe publication.
std::atomic<cSessionMapManager*> libraryManager{nullptr};

// The frame of the four route requests: the lock only for the lookup, the router outside it.
template <typename tOperation>
int32_t routeRequest(uint64_t sessionHandle, tOperation operation)
{
    cSessionMapManager* manager = libraryManager.load(std::memory_order_acquire);
    if (manager == nullptr)
        return QV7730TR_ERROR_INVALID_SESSION;
    tStatusRecord status = makeStatusRecord();
    cSmBusTriggerRouter* router = manager->findRouterForSession(sessionHandle, &status);
    if (holdsError(&status))
        return status.code;
    operation(router, &status);
    return status.code;
}

} // namespace

extern "C" {

int32_t ChassisRoute_Initialize(void)
{
    if (libraryManager.load(std::memory_order_acquire) != nullptr)
        return QV7730TR_SUCCESS;
    cSessionMapManager* manager = new (std::nothrow) cSessionMapManager;
    if (manager == nullptr)
        return QV7730TR_ERROR_MEMORY_FULL;
    // Memory running out while the empty tables are made leaves the library uninitialised.
    if (!manager->reserveRoom()) {
        delete manager;
        return QV7730TR_ERROR_MEMORY_FULL;
    }
    libraryManager.store(manager, std::memory_order_release);
    return QV7730TR_SUCCESS;
}

void ChassisRoute_Finalize(void)
{
    delete libraryManager.exchange(nullptr, std::memory_order_acq_rel);
}

int32_t ChassisRoute_OpenChassis(const char* chassisName, uint64_t* sessionHandle)
{
    if (sessionHandle == nullptr)
        return QV7730TR_ERROR_NULL_HANDLE_POINTER;
    cSessionMapManager* manager = libraryManager.load(std::memory_order_acquire);
    if (manager == nullptr)
        return QV7730TR_ERROR_NOT_INITIALIZED;
    return manager->openChassis(chassisName, sessionHandle);
}

void ChassisRoute_CloseChassis(uint64_t sessionHandle)
{
    cSessionMapManager* manager = libraryManager.load(std::memory_order_acquire);
    if (manager != nullptr)
        manager->closeChassis(sessionHandle);
}

int32_t ChassisRoute_SetRoute(uint64_t sessionHandle, int32_t sourceSegment, int32_t sourceLine,
                              int32_t destinationSegment, int32_t destinationLine, int32_t mode)
{
    return routeRequest(sessionHandle, [&](cSmBusTriggerRouter* router, tStatusRecord* status) {
        router->setRoute(sourceSegment, sourceLine, destinationSegment, destinationLine, mode,
                         status);
    });
}

int32_t ChassisRoute_ClearRoute(uint64_t sessionHandle, int32_t sourceSegment, int32_t sourceLine,
                                int32_t destinationSegment, int32_t destinationLine)
{
    return routeRequest(sessionHandle, [&](cSmBusTriggerRouter* router, tStatusRecord* status) {
        router->clearRoute(sourceSegment, sourceLine, destinationSegment, destinationLine, status);
    });
}

int32_t ChassisRoute_ClearAllRoutes(uint64_t sessionHandle)
{
    return routeRequest(sessionHandle, [](cSmBusTriggerRouter* router, tStatusRecord* status) {
        router->clearAllRoutes(status);
    });
}

int32_t ChassisRoute_NotifyPowerResumeEvent(uint64_t sessionHandle)
{
    return routeRequest(sessionHandle, [](cSmBusTriggerRouter* router, tStatusRecord* status) {
        router->restoreRoutes(status);
    });
}

} // extern "C"
