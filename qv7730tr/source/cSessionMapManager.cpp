// cSessionMapManager.cpp - sessions, routers per chassis name, and the one lock over both.
#include "source/cSessionMapManager.h"

#include <boost/make_shared.hpp>

#include <mutex>
#include <new>
#include <utility>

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

constexpr uint64_t allBits = ~uint64_t{0};
constexpr unsigned wordBits = 64;

int lowestClearBit(uint64_t word) { return __builtin_ctzll(~word); }

} // namespace

uint64_t tHandleSet::lowestFree() const
{
    if (levels.empty())
        return 0;
    // The first word of the top level that is not full (the top is one word but after a
    // failed growth), then down level by level to the first clear bit.
    size_t level = levels.size() - 1;
    const std::vector<uint64_t>& top = levels[level];
    uint64_t position = 0;
    while (position < top.size() && top[position] == allBits)
        ++position;
    if (position == top.size())
        return position << (6 * level + 6);
    position = position * wordBits + static_cast<uint64_t>(lowestClearBit(top[position]));
    while (level-- > 0) {
        // A word not made yet holds nothing: the first handle below it is free.
        if (position >= levels[level].size())
            return position << (6 * level + 6);
        position =
            position * wordBits + static_cast<uint64_t>(lowestClearBit(levels[level][position]));
    }
    return position;
}

void tHandleSet::markFullWords(size_t level, size_t from)
{
    const std::vector<uint64_t>& below = levels[level - 1];
    std::vector<uint64_t>& bits = levels[level];
    for (size_t word = from; word < bits.size(); ++word) {
        for (unsigned bit = 0; bit < wordBits; ++bit) {
            const size_t child = word * wordBits + bit;
            if (child < below.size() && below[child] == allBits)
                bits[word] |= uint64_t{1} << bit;
        }
    }
}

void tHandleSet::hold(uint64_t handle)
{
    // Every level is sized first, each growth all or nothing, so that a failed allocation
    // leaves the bits as they were; a word missing above grown ones reads as holding nothing.
    const size_t word = static_cast<size_t>(handle / wordBits);
    if (levels.empty())
        levels.emplace_back(word + 1, 0);
    else if (levels[0].size() <= word)
        levels[0].resize(word + 1, 0);
    for (size_t level = 1; level < levels.size() || levels[level - 1].size() > 1; ++level) {
        const size_t needed = (levels[level - 1].size() + wordBits - 1) / wordBits;
        if (level == levels.size()) {
            levels.emplace_back(needed, 0);
            markFullWords(level, 0);
        } else if (levels[level].size() < needed) {
            const size_t before = levels[level].size();
            levels[level].resize(needed, 0);
            markFullWords(level, before);
        }
    }
    uint64_t position = handle;
    for (std::vector<uint64_t>& bits : levels) {
        uint64_t& bitWord = bits[static_cast<size_t>(position / wordBits)];
        bitWord |= uint64_t{1} << (position % wordBits);
        if (bitWord != allBits)
            return;
        position /= wordBits; // the word is full: so is its bit one level up
    }
}

void tHandleSet::release(uint64_t handle)
{
    uint64_t position = handle;
    for (std::vector<uint64_t>& bits : levels) {
        if (position / wordBits >= bits.size())
            return;
        uint64_t& bitWord = bits[static_cast<size_t>(position / wordBits)];
        const bool wasFull = bitWord == allBits;
        bitWord &= ~(uint64_t{1} << (position % wordBits));
        if (!wasFull)
            return;
        position /= wordBits; // the word has room again: so has its bit one level up
    }
}

cSessionMapManager::cSessionMapManager()
{
    lock.initialize();
    lockInitialised = true;
}

void tHandleSet::reserve()
{
    if (levels.empty())
        levels.emplace_back(1, 0);
}

bool cSessionMapManager::reserveRoom()
{
    // A few sessions and routers: what a host usually opens, and no cost worth counting.
    constexpr size_t firstRoom = 16;
    try {
        sessions.reserve(firstRoom);
        heldHandles.reserve();
        routersByName.reserve(firstRoom);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

cSessionMapManager::~cSessionMapManager()
{
    routersByName.clear();
    routers.clear();
    sessions.clear();
    if (lockInitialised) {
        lock.destroy();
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
    const std::string_view name(chassisName);
    std::lock_guard<cCriticalSection> guard(lock);
    const auto found = routersByName.find(name);
    tChassis* chassis = found != routersByName.end() ? found->second : nullptr;
    if (chassis != nullptr && chassis->second.sessionOpen) {
        setStatus(&status, QV7730TR_ERROR_CHASSIS_IN_USE, componentName, thisFile, lineNameInUse);
        return status.code;
    }
    if (chassis == nullptr) {
        auto entered = routers.end();
        try {
            std::string key(name);
            tRouterEntry entry;
            entry.router = boost::make_shared<cSmBusTriggerRouter>(key, &status);
            entered = routers.emplace(std::move(key), std::move(entry)).first;
            chassis = &*entered;
            routersByName.emplace(std::string_view(chassis->first), chassis);
        } catch (const std::bad_alloc&) {
            // Both maps hold an entry or neither does.
            if (entered != routers.end())
                routers.erase(entered);
            setStatus(&status, QV7730TR_ERROR_MEMORY_FULL, componentName, thisFile,
                      lineRouterMemory);
            return status.code;
        }
        // The entry stays even when the construction failed: later opens reuse it.
        if (holdsError(&status))
            return status.code;
    }
    const uint64_t handle = heldHandles.lowestFree();
    try {
        if (sessions.size() <= handle)
            sessions.resize(handle + 1, nullptr);
        heldHandles.hold(handle);
    } catch (const std::bad_alloc&) {
        setStatus(&status, QV7730TR_ERROR_MEMORY_FULL, componentName, thisFile, lineSessionMemory);
        return status.code;
    }
    sessions[handle] = chassis;
    chassis->second.sessionOpen = true;
    if (!holdsError(&status))
        *sessionHandle = handle;
    return status.code;
}

void cSessionMapManager::closeChassis(uint64_t sessionHandle)
{
    std::lock_guard<cCriticalSection> guard(lock);
    if (sessionHandle >= sessions.size() || sessions[sessionHandle] == nullptr)
        return;
    sessions[sessionHandle]->second.sessionOpen = false;
    sessions[sessionHandle] = nullptr;
    heldHandles.release(sessionHandle);
}

cSmBusTriggerRouter* cSessionMapManager::findRouterForSession(uint64_t sessionHandle,
                                                              tStatusRecord* status)
{
    std::lock_guard<cCriticalSection> guard(lock);
    if (sessionHandle >= sessions.size() || sessions[sessionHandle] == nullptr) {
        setStatus(status, QV7730TR_ERROR_INVALID_SESSION, componentName, thisFile,
                  lineUnknownSession);
        return nullptr;
    }
    cSmBusTriggerRouter* const router = sessions[sessionHandle]->second.router.get();
    if (router == nullptr) {
        setStatus(status, QV7730TR_ERROR_INVALID_SESSION, componentName, thisFile, lineNoRouter);
        return nullptr;
    }
    return router;
}

} // namespace nQV7730TriggerRouter_14_1
