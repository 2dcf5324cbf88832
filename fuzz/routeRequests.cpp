// routeRequests.cpp - fuzz target for route requests through the exports over the recording
// fake bus: opens, closes, set, clear, clear-all and resume with raw values, planned bus and
// initialisation failures, checked call by call against a model of the sessions, the routers,
// their remembered routes (seen through every resume's writes) and the restore's trace lines.
#include "qv7730tr.h"
#include "support/busWords.h"
#include "support/cRecordingSysModWrapper.h"
#include "support/fuzzSupport.h"

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace nQV7730TriggerRouter_14_1;

namespace {

// The first and third names differ only in the case of one letter, and the model keeps them as two
// chassis, each with its own router and session. The empty name is there to be rejected.
const char* const chassisNames[] = {"fuzz##7730##0##1", "fuzz##7730##0##2", "Fuzz##7730##0##1", ""};
constexpr size_t chassisCount = 4;
// Bus library codes the fake can be told to return: remapped to -8, passed on, a warning.
constexpr int32_t busCodes[] = {-52020, -52009, -52006, -52022, -52007, -1, 52011, -52018};
// The positive code is a warning: it is recorded, but the construction goes on, so the open still
// stores a handle and returns 52011.
constexpr int32_t initialisationCodes[] = {-52005, -52006, 52011, -313325};
constexpr int32_t remappedCodes[] = {-52022, -52020, -52018, -52010, -52009, -52008, -52006};
constexpr int maximumOperations = 300;
// Put in the handle before each open, so a failed open that stores anything shows.
constexpr uint64_t sentinelHandle = 0xDEADBEEFCAFEF00Dull;

// The record as setStatus and clearStatus treat its code.
struct tRecord {
    int32_t code = 0;
    // The first non-zero code is kept, except that an error replaces a warning. For example 52011
    // followed by -52020 gives -52020, and a later -1 changes nothing.
    void set(int32_t newCode)
    {
        if (code != 0 ? code > 0 && newCode < 0 : newCode != 0)
            code = newCode;
    }
    bool error() const { return code < 0; }
};

using tKey = std::array<int32_t, 4>; // source segment, source line, destination segment, line

// The count runs over the router's whole life and is raised before it is compared with failAt. It
// is therefore at least 1 when compared, and a failAt of 0 never matches. A planned failure
// strikes once, as the count passes it.
struct tBusModel {
    int transactions = 0;
    int failAt = 0; // the transaction that returns failCode, 0 for none
    int32_t failCode = 0;
};

// A router outlives its sessions: closing a chassis leaves its routes and transaction count here
// for the next open. If the allocation failed, bound stays false for good.
struct tRouterModel {
    bool bound = false; // the factory made its wrapper
    tBusModel bus;
    std::map<tKey, int32_t> routes; // in key order, with the mode that programs each
    std::vector<tBusWrite> writes;  // expected since the last check
};

// Failures planned for a chassis that has no router yet; the open that builds the router consumes
// them.
struct tPlan {
    int32_t initialisationCode = 0;
    int failAt = 0;
    int32_t failCode = 0;
};

class cRouteModel {
public:
    std::map<std::string, tRouterModel> routers;
    std::map<uint64_t, std::string> sessions;
    std::map<std::string, tPlan> planned;
    bool throwNext = false;
    size_t traceLines = 0;

    // Null for a handle with no session, which the callers turn into the invalid-session code. The
    // lookup with at() relies on routers never being erased.
    tRouterModel* routerFor(uint64_t handle)
    {
        const auto session = sessions.find(handle);
        return session == sessions.end() ? nullptr : &routers.at(session->second);
    }

    // Closed handles are reused from the bottom: with 0 and 2 open the next is 1.
    uint64_t lowestFreeHandle() const
    {
        uint64_t candidate = 0;
        while (sessions.count(candidate) != 0)
            ++candidate;
        return candidate;
    }

    // The writes in order, each one transaction of the bus; after a failure the rest do
    // nothing.
    void write(tRouterModel& router, const std::vector<tBusWrite>& writes, tRecord& record)
    {
        for (const tBusWrite& one : writes) {
            if (record.error())
                return;
            if (!router.bound) {
                record.set(QV7730TR_ERROR_NOT_BOUND);
                return;
            }
            // The failing write is itself expected on the bus, so it is noted before the failure
            // is recorded. A warning as failCode does not stop the writes that follow.
            router.writes.push_back(one);
            if (++router.bus.transactions == router.bus.failAt)
                record.set(router.bus.failCode);
        }
    }

    void reset(tRouterModel& router, tRecord& record) { write(router, resetWrites(), record); }

    // Assigns the code directly, because set() would refuse to replace one error by another.
    // Warnings and unlisted codes such as -52007 pass through unchanged.
    static void remap(tRecord& record)
    {
        for (const int32_t code : remappedCodes) {
            if (record.code == code)
                record.code = QV7730TR_ERROR_BUS_FAILURE;
        }
    }

    static int32_t rejection(const tKey& key, int32_t mode, bool checkMode)
    {
        const int32_t from = key[0], line = key[1], to = key[2], toLine = key[3];
        // The cast turns a negative line into a large value, so one comparison rejects both ends
        // of the range.
        if (static_cast<uint32_t>(line) > 7 || static_cast<uint32_t>(toLine) > 7)
            return -313062;
        if (line != toLine)
            return -313063;
        if (from < 1 || from > 3 || to < 1 || to > 3)
            return -313064;
        // Both segments are known to be 1 to 3 here, so the subtraction cannot overflow. Equal
        // segments are rejected too, since their difference is 0.
        if (from - to != 1 && to - from != 1)
            return -313065;
        if (!checkMode)
            return 0;
        if (mode == 1 && line > 3)
            return -313069;
        if (mode != 0 && mode != 1)
            return -313066;
        return 0;
    }

    // The remembered mode of a key is the one last programmed: the bridge and a later restore
    // then agree.
    void set(tRouterModel& router, const tKey& key, int32_t mode, tRecord& record)
    {
        if (record.error())
            return;
        if (const int32_t code = rejection(key, mode, true)) {
            record.set(code);
            return;
        }
        write(router, routeWrites(key[0], key[1], key[2], mode), record);
        remap(record);
        // A failed write leaves the mode remembered before, or none for a new route. A warning
        // counts as success.
        if (!record.error())
            router.routes[key] = mode;
    }

    void clear(tRouterModel& router, const tKey& key, tRecord& record)
    {
        if (const int32_t code = rejection(key, 0, false)) {
            record.set(code);
            return;
        }
        write(router, clearWrites(key[0], key[1], key[2]), record);
        remap(record);
        // Unlike set(), this ignores the outcome of the writes: the route is forgotten even when
        // the bus failed, so a later resume does not bring it back. A rejected key never gets this
        // far.
        router.routes.erase(key);
    }

    void clearAll(tRouterModel& router, tRecord& record)
    {
        reset(router, record);
        remap(record);
        router.routes.clear();
    }

    void restore(tRouterModel& router, tRecord& record)
    {
        reset(router, record);
        // set() assigns to router.routes, so the loop walks a copy. Key order fixes the order of
        // the expected writes.
        const std::map<tKey, int32_t> remembered = router.routes;
        for (const auto& route : remembered) {
            // Counted before set() and whatever the record holds: after a failed reset each route
            // still has its trace line, though nothing more is written.
            ++traceLines;
            set(router, route.first, route.second, record);
        }
        // Needed when the reset fails: set() then returns before its own remap, and with no routes
        // it is not called at all.
        remap(record);
    }
};

// Each operation calls the export, applies the same request to the model, compares the two codes
// and then has checkBus compare the side effects.
class cRouteRun {
public:
    cRouteRun()
    {
        fuzzRequire(ChassisRoute_Initialize() == 0, "Initialize succeeds");
        fuzzRequire(ChassisRoute_Initialize() == 0, "a second Initialize changes nothing");
        clearDebugLines();
    }

    void open(size_t chassis, bool nullHandle);
    void close(uint64_t handle);
    void setRoute(uint64_t handle, const tKey& key, int32_t mode);
    void clearRoute(uint64_t handle, const tKey& key);
    void clearAllRoutes(uint64_t handle);
    void resume(uint64_t handle);
    void planBusFailure(size_t chassis, int transaction, int32_t code);
    void planInitialisationFailure(size_t chassis, int32_t code);
    void planAllocationFailure();
    void finish();

private:
    void checkBus();

    cRecordingWrapperFactory factory;
    cRouteModel model;
};

// Both sides are emptied after the comparison, so each check covers just the operation before it.
// All routers are compared, which also catches a write sent to the wrong chassis.
void cRouteRun::checkBus()
{
    for (auto& entry : model.routers) {
        tRouterModel& router = entry.second;
        const boost::shared_ptr<cRecordingSysModWrapper> wrapper = factory.wrapperFor(entry.first);
        fuzzRequire(router.bound == (wrapper != nullptr), "a bound router has its wrapper");
        if (wrapper == nullptr)
            continue;
        fuzzRequire(wrapper->writes() == router.writes,
                    "the bridge writes are the documented words, in order");
        wrapper->clearWrites();
        router.writes.clear();
    }
    const std::vector<std::string>& lines = debugLines();
    fuzzRequire(lines.size() == model.traceLines, "one trace line per remembered route restored");
    for (const std::string& line : lines) {
        const std::string end = "Restoring Route: \n";
        fuzzRequire(line.size() > end.size() &&
                        line.compare(line.size() - end.size(), end.size(), end) == 0 &&
                        line.find("source\\cSmBusTriggerRouter") != std::string::npos &&
                        line.find("301") != std::string::npos,
                    "the restore's trace line names its place and message");
    }
    clearDebugLines();
    model.traceLines = 0;
}

void cRouteRun::open(size_t chassis, bool nullHandle)
{
    const std::string name = chassisNames[chassis];
    uint64_t handle = sentinelHandle;
    const int32_t code = ChassisRoute_OpenChassis(name.c_str(), nullHandle ? nullptr : &handle);
    int32_t expected = 0;
    bool made = false;
    // A null handle pointer is reported ahead of an empty name, so a call with both gets the
    // null-pointer code.
    if (nullHandle) {
        expected = QV7730TR_ERROR_NULL_HANDLE_POINTER;
    } else if (name.empty()) {
        expected = QV7730TR_ERROR_EMPTY_CHASSIS_NAME;
    } else {
        bool inUse = false;
        for (const auto& session : model.sessions)
            inUse = inUse || session.second == name;
        if (inUse) {
            expected = QV7730TR_ERROR_CHASSIS_IN_USE;
        } else {
            tRecord record;
            // Only the first open of a name builds a router and writes the reset. The router stays
            // even if that open fails, so a second open of the name finds it, writes nothing and
            // returns 0.
            if (model.routers.count(name) == 0) {
                tRouterModel& router = model.routers[name];
                // The planned throw hits the next router built, whatever its name.
                if (model.throwNext) {
                    model.throwNext = false;
                    record.set(QV7730TR_ERROR_MEMORY_FULL);
                } else {
                    const tPlan plan = model.planned[name];
                    model.planned.erase(name);
                    // The wrapper exists even when its initialisation reports an error. The error
                    // then keeps the reset below from writing, but later calls on this router do
                    // reach the bus.
                    router.bound = true;
                    router.bus.failAt = plan.failAt;
                    router.bus.failCode = plan.failCode;
                    record.set(plan.initialisationCode);
                }
                model.reset(router, record); // construction does not remap
            }
            expected = record.code;
            made = !record.error();
        }
    }
    fuzzRequire(code == expected, "OpenChassis returns the documented code");
    if (made) {
        const uint64_t lowest = model.lowestFreeHandle();
        fuzzRequire(handle == lowest, "OpenChassis stores the lowest free handle");
        model.sessions[lowest] = name;
    } else {
        fuzzRequire(handle == sentinelHandle, "a failed OpenChassis stores no handle");
    }
    checkBus();
}

// An unknown handle is allowed and changes nothing. The router and its remembered routes stay, and
// checkBus confirms that closing writes nothing.
void cRouteRun::close(uint64_t handle)
{
    ChassisRoute_CloseChassis(handle);
    model.sessions.erase(handle);
    checkBus();
}

void cRouteRun::setRoute(uint64_t handle, const tKey& key, int32_t mode)
{
    const int32_t code = ChassisRoute_SetRoute(handle, key[0], key[1], key[2], key[3], mode);
    tRecord record;
    if (tRouterModel* router = model.routerFor(handle))
        model.set(*router, key, mode, record);
    else
        record.set(QV7730TR_ERROR_INVALID_SESSION);
    fuzzRequire(code == record.code, "SetRoute returns the documented code");
    checkBus();
}

void cRouteRun::clearRoute(uint64_t handle, const tKey& key)
{
    const int32_t code = ChassisRoute_ClearRoute(handle, key[0], key[1], key[2], key[3]);
    tRecord record;
    if (tRouterModel* router = model.routerFor(handle))
        model.clear(*router, key, record);
    else
        record.set(QV7730TR_ERROR_INVALID_SESSION);
    fuzzRequire(code == record.code, "ClearRoute returns the documented code");
    checkBus();
}

void cRouteRun::clearAllRoutes(uint64_t handle)
{
    const int32_t code = ChassisRoute_ClearAllRoutes(handle);
    tRecord record;
    if (tRouterModel* router = model.routerFor(handle))
        model.clearAll(*router, record);
    else
        record.set(QV7730TR_ERROR_INVALID_SESSION);
    fuzzRequire(code == record.code, "ClearAllRoutes returns the documented code");
    checkBus();
}

void cRouteRun::resume(uint64_t handle)
{
    const int32_t code = ChassisRoute_NotifyPowerResumeEvent(handle);
    tRecord record;
    if (tRouterModel* router = model.routerFor(handle))
        model.restore(*router, record);
    else
        record.set(QV7730TR_ERROR_INVALID_SESSION);
    fuzzRequire(code == record.code, "NotifyPowerResumeEvent returns the documented code");
    checkBus();
}

// The transaction is counted from the next write, 1 being the very next. For a router that has
// done 5, a value of 3 gives failAt 8; for one not yet built the value is used as it is.
void cRouteRun::planBusFailure(size_t chassis, int transaction, int32_t code)
{
    const std::string name = chassisNames[chassis];
    if (name.empty())
        return;
    const auto router = model.routers.find(name);
    if (router == model.routers.end()) {
        factory.failNextTransaction(name, transaction, code);
        // Only the two bus fields are set, so an initialisation failure already planned for the
        // same name remains.
        model.planned[name].failAt = transaction;
        model.planned[name].failCode = code;
        return;
    }
    if (!router->second.bound)
        return;
    factory.wrapperFor(name)->failTransaction(transaction, code);
    router->second.bus.failAt = router->second.bus.transactions + transaction;
    router->second.bus.failCode = code;
}

// Initialisation happens only while the router is built, so a plan for an existing one would never
// take effect.
void cRouteRun::planInitialisationFailure(size_t chassis, int32_t code)
{
    const std::string name = chassisNames[chassis];
    if (name.empty() || model.routers.count(name) != 0)
        return;
    factory.failNextInitialisation(name, code);
    model.planned[name].initialisationCode = code;
}

void cRouteRun::planAllocationFailure()
{
    factory.throwNextAllocation();
    model.throwNext = true;
}

// Finalize destroys the routers and writes nothing to the bridges.
void cRouteRun::finish()
{
    ChassisRoute_Finalize();
    checkBus();
    // The route itself is valid, so only the missing session can be the reason for the rejection.
    fuzzRequire(ChassisRoute_SetRoute(0, 1, 0, 2, 0, 0) == QV7730TR_ERROR_INVALID_SESSION,
                "after Finalize no session is left");
}

// Mostly the small values a route is made of, sometimes any 32-bit value.
int32_t routeValue(cInputReader& input)
{
    const uint8_t choice = input.byte();
    if (choice < 0xF0)
        return static_cast<int32_t>(choice % 12) - 2;
    return static_cast<int32_t>(input.word());
}

uint64_t handleValue(cInputReader& input)
{
    // Three usable names allow at most three sessions, so open handles are 0 to 2. The small
    // values 3 to 5 are thus unknown handles, as are nearly all the 64-bit ones.
    const uint8_t choice = input.byte();
    if (choice < 0xF8)
        return choice % 6;
    return input.doubleWord();
}

// A route that passes the segment checks: a line and one of the four neighbour pairs.
tKey neighbourRoute(uint8_t choice)
{
    static const int32_t pairs[4][2] = {{1, 2}, {2, 1}, {2, 3}, {3, 2}};
    const int32_t line = choice % 8;
    const int32_t* pair = pairs[(choice / 8) % 4];
    return {pair[0], line, pair[1], line};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cInputReader input(data, size);
    cRouteRun run;
    for (int operation = 0; !input.atEnd() && operation < maximumOperations; ++operation) {
        // The last byte values read may run out in the middle of an operation; the loop looks at
        // the end of the input only between operations.
        switch (input.byte() % 10) {
        case 0: {
            const uint8_t choice = input.byte();
            run.open(choice % chassisCount, choice >= 0xF0);
            break;
        }
        case 1: run.close(handleValue(input)); break;
        case 2: {
            const uint64_t handle = handleValue(input);
            tKey key;
            for (int32_t& value : key)
                value = routeValue(input);
            run.setRoute(handle, key, routeValue(input));
            break;
        }
        case 3: {
            const uint64_t handle = handleValue(input);
            tKey key;
            for (int32_t& value : key)
                value = routeValue(input);
            run.clearRoute(handle, key);
            break;
        }
        case 4: run.clearAllRoutes(handleValue(input)); break;
        case 5: run.resume(handleValue(input)); break;
        case 6: {
            // Read into locals first, because the order in which arguments are evaluated is
            // unspecified and the same input must always give the same operations.
            const uint8_t chassis = input.byte();
            const int transaction = 1 + input.byte() % 12;
            run.planBusFailure(chassis % chassisCount, transaction,
                               busCodes[input.byte() % (sizeof busCodes / sizeof busCodes[0])]);
            break;
        }
        case 7: {
            const uint8_t chassis = input.byte();
            run.planInitialisationFailure(
                chassis % chassisCount,
                initialisationCodes[input.byte() %
                                    (sizeof initialisationCodes / sizeof initialisationCodes[0])]);
            break;
        }
        case 8: run.planAllocationFailure(); break;
        default: {
            const uint64_t handle = handleValue(input);
            const uint8_t choice = input.byte();
            run.setRoute(handle, neighbourRoute(choice), (choice >> 5) & 1);
            break;
        }
        }
    }
    // Runs for an empty input too, and ends the sessions so that the next input starts without
    // them.
    run.finish();
    return 0;
}
