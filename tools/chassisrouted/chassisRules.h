// chassisRules.h - what the service holds for one chassis (routes with their owners, reserved
// lines) and the rules that decide a change before any bus traffic: ownership, double drive,
// opposite directions on one bridge line, reservations.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nChassisRouted {

/// Route values as the library takes them.
struct tRouteValues {
    int32_t sourceSegment = 0;
    int32_t sourceLine = 0;
    int32_t destinationSegment = 0;
    int32_t destinationLine = 0;
};

/// A route the library remembers, with what the service knows about it.
struct tHeldRoute {
    tRouteValues route;
    int32_t mode = 0;
    std::string owner;
    std::string setAt; // UTC, ISO 8601
    std::string by;    // who set it, as JSON text; empty when not known (older journals, config)
    // Its clear failed: the library forgot it, but the bridge may still carry it. Kept, so that
    // no other client's route or reservation is put against it, until the line is cleared.
    bool uncertain = false;
};

struct tReservation {
    int32_t segment = 0;
    int32_t line = 0;
    std::string owner;
    std::string reservedAt;
    std::string by; // as in tHeldRoute
};

/// The service's refusals, each with its HTTP status.
enum class tRefusal { none, conflict, reserved, notOwner, notFound, badRequest };

const char* refusalName(tRefusal refusal); // "conflict", "not_owner", ...

struct tVerdict {
    tRefusal refusal = tRefusal::none;
    std::string message; // names what conflicted and who holds it
};

/// True when the library would accept the route's values: segments 1 to 3 and neighbours,
/// lines 0 to 7 and equal. Only such routes have a place on a bridge.
bool isValidRoute(const tRouteValues& route);

/// "1:5>2:5".
std::string routeText(const tRouteValues& route);

/// The bridge line a valid route uses: 0 to 7 on bridge 1-2, 8 to 15 on bridge 2-3.
int bridgeLineKey(const tRouteValues& route);

/// The route that carries the same line the other way over the same bridge.
tRouteValues oppositeRoute(const tRouteValues& route);

/// A set request, decided: refused, or the steps to send to the library.
struct tSetPlan {
    tVerdict verdict;
    bool clearsOpposite = false; // the same client's opposite direction is cleared first
    tRouteValues opposite;
};

/// A clear-all request, decided: the routes to clear one by one, or every route at once.
struct tClearAllPlan {
    tVerdict verdict;
    bool clearsEverything = false;    // ChassisRoute_ClearAllRoutes
    std::vector<tRouteValues> routes; // otherwise these, one ClearRoute each
};

class cChassisRules {
public:
    /// Decides a set of a valid route by client; force takes over another client's route on
    /// the same bridge line and direction.
    tSetPlan planSet(const tRouteValues& route, const std::string& client, bool force) const;

    /// Decides a clear: not_found for a route not held (nothing would be sent), not_owner for
    /// another client's route unless force.
    tVerdict planClear(const tRouteValues& route, const std::string& client, bool force) const;

    /// Without force: the client's own routes. With force: every route of the chassis.
    tClearAllPlan planClearAll(const std::string& client, bool force) const;

    /// A line that another client's route drives or that another client reserved: conflict.
    /// bad_request for a segment outside 1 to 3 or a line outside 0 to 7.
    tVerdict planReserve(int32_t segment, int32_t line, const std::string& client) const;

    /// not_found when the line is not reserved, not_owner for another client's unless force.
    tVerdict planRelease(int32_t segment, int32_t line, const std::string& client,
                         bool force) const;

    // What the library now remembers, recorded after each call returned.
    void remember(const tHeldRoute& held);
    void forget(const tRouteValues& route);
    void forgetAll();
    /// A route whose clear failed: kept on its line as uncertain (see tHeldRoute).
    void rememberUncertain(tHeldRoute held);
    /// Lifts every guard: the bridges were reset or set again from what the library remembers.
    void forgetUncertain();
    void reserve(const tReservation& reservation);
    void release(int32_t segment, int32_t line);

    /// The held route on the route's bridge line in its direction, or null.
    const tHeldRoute* find(const tRouteValues& route) const;

    /// The held route on a bridge line (bridgeLineKey), either direction, or null.
    const tHeldRoute* onLine(int key) const;

    /// Held routes in bridge-line order (the uncertain ones too), reservations in segment-line
    /// order.
    std::vector<tHeldRoute> routes() const;
    std::vector<tReservation> reservations() const;

private:
    static int lineKey(int32_t segment, int32_t line) { return segment * 8 + line; }

    std::map<int, tHeldRoute> heldRoutes;      // by bridge line: one direction at most
    std::map<int, tReservation> reservedLines; // by segment line
};

} // namespace nChassisRouted
