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
    std::string group{}; // a part of a route across both bridges: its text ("1:5>3"); else empty
    std::string lease{}; // the lease it is held under; empty when none
};

struct tReservation {
    int32_t segment = 0;
    int32_t line = 0;
    std::string owner;
    std::string reservedAt;
    std::string by; // as in tHeldRoute
    std::string lease{};
};

/// A lease: what a client takes under it ends with it.
struct tLease {
    std::string id; // "l-" and 16 lowercase hex digits
    std::string client;
    int32_t seconds = 0;  // what a renewal without seconds extends it by
    std::string deadline; // UTC, ISO 8601 with milliseconds ("2027-01-01T06:00:00.000Z")
    std::string createdAt;
    std::string by; // as in tHeldRoute
};

/// One step of a change of several steps, as a request names it.
struct tStep {
    enum class tKind { set, clear, reserve, release };
    tKind kind = tKind::set;
    // set, clear: the route; for one across both bridges destinationSegment is its last
    // destination.
    tRouteValues route;
    std::vector<int32_t> destinations; // as the request gave them; empty: destinationSegment
    int32_t mode = 0;                  // set
    int32_t segment = 0, line = 0;     // reserve, release
    bool force = false;
    std::string lease; // set, reserve: held under this lease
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

/// The library routes a route of the service is made of, as a request names it: a source and
/// its destinations on one line. A plain route has one part and no group; a route across both
/// bridges ("1:5>3" = 1:5>2:5 then 2:5>3:5, "3:5>1") or from segment 2 to both others
/// ("2:5>1,3" = 2:5>1:5 and 2:5>3:5) has two, in the order they are set, and its text as group.
struct tRouteParts {
    std::string group;                 // empty for a plain route
    std::vector<int32_t> destinations; // as listed: [3], [1, 3]
    std::vector<tRouteValues> parts;
};

/// True when a request names a route of two parts, or values that only such a route could
/// mean: two destinations, or a destination two segments away from the source.
bool isCompositeRequest(const tRouteValues& route, const std::vector<int32_t>& destinations);

/// The library's code for route values it would refuse, in the order it checks them (0 when
/// it takes them): a line above 7 -313062, lines that differ -313063, a segment outside 1 to 3
/// -313064, equal or non-neighbour segments -313065 (the forms of two parts are neighbours
/// enough), and with a mode: mode 1 on a line above 3 -313069, a mode neither 0 nor 1 -313066.
/// destinations: as the request gave them; empty: route's destinationSegment alone.
int32_t validationCode(const tRouteValues& route, const std::vector<int32_t>& destinations,
                       const int32_t* mode);

/// The parts of a route whose values validationCode takes.
tRouteParts routeParts(const tRouteValues& route, const std::vector<int32_t>& destinations);

/// The parts of a group's text ("1:5>3"); false for a text of no such route.
bool groupParts(const std::string& group, tRouteParts* parts);

/// One line looked at for a route, and why it is taken (empty when free).
struct tLineVerdict {
    int32_t line = 0;
    std::string reason;
};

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
    /// group: the route of two parts it is part of (empty: a plain route); a route of another
    /// group on its bridge line, or the client's own route not of its group, is a conflict.
    tSetPlan planSet(const tRouteValues& route, const std::string& client, bool force,
                     const std::string& group = {}) const;

    /// Decides a clear: not_found for a route not held (nothing would be sent), not_owner for
    /// another client's route unless force.
    /// A part of a route of two parts cleared alone (its group differs): conflict.
    tVerdict planClear(const tRouteValues& route, const std::string& client, bool force,
                       const std::string& group = {}) const;

    /// For each line of lines (in their order), whether a route of source to destinations on it
    /// would be free for client (null: for nobody in particular: every reservation and every
    /// route counts as another's): no route of anyone on its bridge lines, no route driving
    /// into its destination lines (segment 2's line too for a route through it), no route of
    /// another client driving its source line, no reservation of another client on any of
    /// these lines, and mode 1 on lines 0 to 3 only. The values must be a route's
    /// (validationCode 0 on line 0, mode 0).
    std::vector<tLineVerdict> lineVerdicts(int32_t source, const std::vector<int32_t>& destinations,
                                           int32_t mode, const std::vector<int32_t>& lines,
                                           const std::string* client) const;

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

    /// The lease table: added or replaced by id.
    void addLease(const tLease& lease);
    void endLease(const std::string& id);
    const tLease* findLease(const std::string& id) const;
    std::vector<tLease> leases() const; // by id

    /// Whether client may take something under the lease: an empty id is fine; not_found for
    /// an id not held on this chassis, not_owner for another client's.
    tVerdict planUseLease(const std::string& id, const std::string& client) const;

    /// The held route on the route's bridge line in its direction, or null.
    const tHeldRoute* find(const tRouteValues& route) const;

    /// The held route on a bridge line (bridgeLineKey), either direction, or null.
    const tHeldRoute* onLine(int key) const;

    /// The reservation of a segment's line, or null.
    const tReservation* reservationOn(int32_t segment, int32_t line) const;

    /// Held routes in bridge-line order (the uncertain ones too), reservations in segment-line
    /// order.
    std::vector<tHeldRoute> routes() const;
    std::vector<tReservation> reservations() const;

private:
    static int lineKey(int32_t segment, int32_t line) { return segment * 8 + line; }
    /// The held routes that drive a segment's line.
    std::vector<const tHeldRoute*> routesInto(int32_t segment, int32_t line) const;

    std::map<int, tHeldRoute> heldRoutes;      // by bridge line: one direction at most
    std::map<int, tReservation> reservedLines; // by segment line
    std::map<std::string, tLease> heldLeases;  // by id
};

} // namespace nChassisRouted
