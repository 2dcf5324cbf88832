// cSessionMapManager.cpp - sessions, routers per chassis name, and the one lock over both.
#include "source/cSessionMapManager.h"

#include <boost/make_shared.hpp>

#include <new>

namespace nQV7730TriggerRouter_14_1 {

namespace {

constexpr char thisFile[] = "source\\cSessionMapManager"; // as the record shows it

// Documented lines of this file's records.
constexpr uint32_t lineEmptyName = 78;
constexpr uint32_t lineNameInUse = 99;
constexpr uint32_t lineRouterMemory = 111;
constexpr uint32_t lineSessionMemory = 136;
constexpr uint32_t lineUnknownSession = 168;
constexpr uint32_t lineNoRouter = 185;

// Holds the critical section for the length of a scope.
class cSectionGuard {
public:
    explicit cSectionGuard(tCriticalSection* section) : section(section)
    {
        osEnterCriticalSection(section);
    }
    ~cSectionGuard() { osLeaveCriticalSection(section); }
    cSectionGuard(const cSectionGuard&) = delete;
    cSectionGuard& operator=(const cSectionGuard&) = delete;

private:
    tCriticalSection* section;
};

} // namespace

cSessionMapManager::cSessionMapManager()
{
    osInitializeCriticalSection(&lock);
    lockInitialised = true;
}

cSessionMapManager::~cSessionMapManager()
{
    routers.clear();
    sessions.clear();
    if (lockInitialised) {
        osDeleteCriticalSection(&lock);
        lockInitialised = false;
    }
}

int32_t cSessionMapManager::openChassis(const char* chassisName, uint64_t* sessionHandle)
{
    tStatusRecord status = makeStatusRecord();
    // A null name is taken as an empty one; nothing is read through it.
    if (chassisName == nullptr || chassisName[0] == '\0') {
        setStatus(&status, QV7730TR_ERROR_EMPTY_CHASSIS_NAME, componentName, thisFile,
                  lineEmptyName);
        return status.code;
    }
    cSectionGuard guard(&lock);
    try {
        const std::string name(chassisName);
        for (const auto& session : sessions) {
            if (session.second.chassisName == name) {
                setStatus(&status, QV7730TR_ERROR_CHASSIS_IN_USE, componentName, thisFile,
                          lineNameInUse);
                return status.code;
            }
        }
        auto found = routers.find(name);
        if (found == routers.end()) {
            try {
                auto router = boost::make_shared<cSmBusTriggerRouter>(name, &status);
                found = routers.emplace(name, router).first;
            } catch (const std::bad_alloc&) {
                setStatus(&status, QV7730TR_ERROR_MEMORY_FULL, componentName, thisFile,
                          lineRouterMemory);
                return status.code;
            }
            // The entry stays even when the construction failed: later opens reuse it.
            if (holdsError(&status))
                return status.code;
        }
        const uint64_t handle = allocateSessionHandle();
        sessions.emplace(handle, tSession{name, found->second.get()});
        if (!holdsError(&status))
            *sessionHandle = handle;
    } catch (const std::bad_alloc&) {
        // Copying the name or entering the session.
        setStatus(&status, QV7730TR_ERROR_MEMORY_FULL, componentName, thisFile, lineSessionMemory);
    }
    return status.code;
}

void cSessionMapManager::closeChassis(uint64_t sessionHandle)
{
    cSectionGuard guard(&lock);
    sessions.erase(sessionHandle);
}

cSmBusTriggerRouter* cSessionMapManager::findRouterForSession(uint64_t sessionHandle,
                                                              tStatusRecord* status)
{
    cSectionGuard guard(&lock);
    const auto session = sessions.find(sessionHandle);
    if (session == sessions.end()) {
        setStatus(status, QV7730TR_ERROR_INVALID_SESSION, componentName, thisFile,
                  lineUnknownSession);
        return nullptr;
    }
    cSmBusTriggerRouter* const router = session->second.router;
    if (router == nullptr) {
        setStatus(status, QV7730TR_ERROR_INVALID_SESSION, componentName, thisFile, lineNoRouter);
        return nullptr;
    }
    return router;
}

uint64_t cSessionMapManager::allocateSessionHandle()
{
    uint64_t candidate = 0;
    for (const auto& session : sessions) {
        if (candidate < session.first)
            break;
        ++candidate;
    }
    return candidate;
}

} // namespace nQV7730TriggerRouter_14_1
