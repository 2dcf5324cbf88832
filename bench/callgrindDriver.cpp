// callgrindDriver.cpp - a fixed number of route requests of one kind on the zero-time bus, for
// valgrind's callgrind: run it with --toggle-collect on the export named by the kind, twice with
// different counts, and the difference of the two instruction totals is the cost of the extra
// requests alone, free of start-up and of the untimed set-up between them.
#include "benchEnvironment.h"
#include "qv7730tr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace nQV7730TriggerRouter_14_1 {

namespace {

constexpr char usage[] =
    "usage: qv7730tr_bench_driver set|reset|clear|clearall|restore REQUESTS\n"
    "  set       REQUESTS x ChassisRoute_SetRoute of a route not remembered\n"
    "  reset     REQUESTS x ChassisRoute_SetRoute of a remembered route\n"
    "  clear     REQUESTS x ChassisRoute_ClearRoute of a remembered route\n"
    "  clearall  REQUESTS x ChassisRoute_ClearAllRoutes with 32 routes remembered\n"
    "  restore   REQUESTS x ChassisRoute_NotifyPowerResumeEvent with 32 routes remembered\n";

// Filled in by main when the chassis is opened, and used by every request below.
uint64_t session = 0;
// Counts requests that returned non-zero. They are reported after the run, so that a failure does
// not add printing between requests.
uint64_t failures = 0;

// The line number is passed for both the source and the destination, so a route keeps its line
// across the bridge. The comparison binds tighter than +=, so a failure adds 1 whatever its code.
void setRoute(const tBenchRoute& route)
{
    failures += ChassisRoute_SetRoute(session, route.sourceSegment, route.line,
                                      route.destinationSegment, route.line, 0) != 0;
}

void setAll()
{
    for (const tBenchRoute& route : allRoutes())
        setRoute(route);
}

void clearAll() { failures += ChassisRoute_ClearAllRoutes(session) != 0; }

// Brings the remembered routes into the state the kind needs, then issues the requests. Returns
// false for an unknown kind without sending anything.
bool run(const std::string& kind, long requests)
{
    const std::vector<tBenchRoute>& routes = allRoutes();
    const size_t routeCount = routes.size();
    if (kind == "set") {
        // The first request must meet an empty memory, like the first one after each later
        // clear-all.
        clearAll();
        for (long request = 0; request < requests; ++request) {
            setRoute(routes[request % routeCount]);
            // After the 32nd route nothing new is left to set, so everything is forgotten: with 70
            // requests this happens after requests 31 and 63, counting from 0.
            if (request % routeCount == routeCount - 1)
                clearAll();
        }
        return true;
    }
    if (kind == "reset") {
        // These 32 calls go through the same export as the measured ones. Their number does not
        // depend on the request count, so they cancel out when two runs are subtracted.
        setAll();
        for (long request = 0; request < requests; ++request)
            setRoute(routes[request % routeCount]);
        return true;
    }
    if (kind == "clear") {
        setAll();
        for (long request = 0; request < requests; ++request) {
            const tBenchRoute& route = routes[request % routeCount];
            failures += ChassisRoute_ClearRoute(session, route.sourceSegment, route.line,
                                                route.destinationSegment, route.line) != 0;
            // The cycle has cleared all 32 routes; they are set again so that the next request
            // finds its route remembered.
            if (request % routeCount == routeCount - 1)
                setAll();
        }
        return true;
    }
    if (kind == "clearall") {
        for (long request = 0; request < requests; ++request) {
            // Refilled before every request, since a clear-all leaves nothing for the next one to
            // forget.
            setAll();
            clearAll();
        }
        return true;
    }
    if (kind == "restore") {
        // Once is enough, as a restore programs the routes again without forgetting them.
        setAll();
        for (long request = 0; request < requests; ++request)
            failures += ChassisRoute_NotifyPowerResumeEvent(session) != 0;
        return true;
    }
    return false;
}

} // namespace

} // namespace nQV7730TriggerRouter_14_1

int main(int argc, char** argv)
{
    using namespace nQV7730TriggerRouter_14_1;
    char* end = nullptr;
    const long requests = argc == 3 ? std::strtol(argv[2], &end, 10) : -1;
    // The order of the tests matters: with a wrong argument count end is still null and must not
    // be read. An empty count leaves end at its start, and 12x leaves it at the x. A count of 0 is
    // accepted and runs the set-up alone.
    if (argc != 3 || end == argv[2] || *end != '\0' || requests < 0) {
        std::fputs(usage, stderr);
        return 2;
    }
    // Declared ahead of the library calls and destroyed when main returns, so the tree outlasts
    // ChassisRoute_Finalize.
    cBenchRegistry registry;
    std::string error;
    if (!registry.create(benchBusPath(), &error)) {
        std::fprintf(stderr, "qv7730tr_bench_driver: %s\n", error.c_str());
        return 1;
    }
    int32_t code = ChassisRoute_Initialize();
    if (code == 0)
        code = ChassisRoute_OpenChassis(chassisName(0).c_str(), &session);
    if (code != 0) {
        std::fprintf(stderr, "qv7730tr_bench_driver: opening %s returned %d\n",
                     chassisName(0).c_str(), code);
        ChassisRoute_Finalize();
        return 1;
    }
    // The restore's trace lines go to standard error: away with them, as when benchmarking.
    if (!silenceStandardError()) {
        // Still visible, because a failed redirection leaves standard error as it was.
        std::fprintf(stderr, "qv7730tr_bench_driver: cannot send standard error to /dev/null\n");
        ChassisRoute_Finalize();
        return 1;
    }
    const bool known = run(argv[1], requests);
    ChassisRoute_Finalize();
    if (!known) {
        // Standard output this time, as standard error already points at /dev/null.
        std::fputs(usage, stdout);
        return 2;
    }
    if (failures != 0) {
        std::printf("qv7730tr_bench_driver: %llu requests failed\n",
                    static_cast<unsigned long long>(failures));
        return 1;
    }
    return 0;
}
