// chassisRules.cpp - the service's rules for one chassis, decided on its remembered routes and
// reservations alone, so that every refusal comes before any bus traffic.
#include "chassisRules.h"

#include <cstdio>
#include <iterator>

namespace nChassisRouted {

namespace {

tVerdict refuse(tRefusal refusal, std::string message)
{
    return tVerdict{refusal, std::move(message)};
}

std::string lineText(int32_t segment, int32_t line)
{
    return "segment " + std::to_string(segment) + " line " + std::to_string(line);
}

/// "1:5>2:5 of alice", and why it still counts when its clear failed.
std::string heldText(const tHeldRoute& held)
{
    return routeText(held.route) + " of " + held.owner +
           (held.uncertain ? " (its clear failed: the bridge may still carry it)" : "");
}

} // namespace

const char* refusalName(tRefusal refusal)
{
    // The switch covers each listed refusal without a default case; the return after it serves a
    // value outside the enumeration, which gets the same empty text as none.
    switch (refusal) {
    case tRefusal::none: return "";
    case tRefusal::conflict: return "conflict";
    case tRefusal::reserved: return "reserved";
    case tRefusal::notOwner: return "not_owner";
    case tRefusal::notFound: return "not_found";
    case tRefusal::badRequest: return "bad_request";
    }
    return "";
}

// Accepts one bridge hop only: neighbouring segments, either direction, the same line at both
// ends. 1:5>2:5 passes; 1:5>3:5 has distance -2 and fails, since it has to be split by routeParts
// first.
bool isValidRoute(const tRouteValues& route)
{
    const auto segmentOk = [](int32_t segment) { return segment >= 1 && segment <= 3; };
    const auto lineOk = [](int32_t line) { return line >= 0 && line <= 7; };
    if (!segmentOk(route.sourceSegment) || !segmentOk(route.destinationSegment))
        return false;
    if (!lineOk(route.sourceLine) || route.sourceLine != route.destinationLine)
        return false;
    // The range checks above have passed by now, so this difference lies between -2 and 2 and
    // cannot overflow.
    const int32_t distance = route.sourceSegment - route.destinationSegment;
    return distance == 1 || distance == -1;
}

std::string routeText(const tRouteValues& route)
{
    return std::to_string(route.sourceSegment) + ':' + std::to_string(route.sourceLine) + '>' +
           std::to_string(route.destinationSegment) + ':' + std::to_string(route.destinationLine);
}

// Both directions over a bridge line get the same key, so the held routes have room for one route
// per bridge line. 1:5>2:5 and 2:5>1:5 both give (1-1)*8+5 = 5, and 2:5>3:5 gives (2-1)*8+5 = 13.
// The route is not checked here: for one that isValidRoute refuses, the key may belong to another
// bridge line.
int bridgeLineKey(const tRouteValues& route)
{
    const int32_t lower = route.sourceSegment < route.destinationSegment ? route.sourceSegment
                                                                         : route.destinationSegment;
    return (lower - 1) * 8 + route.sourceLine;
}

tRouteValues oppositeRoute(const tRouteValues& route)
{
    return tRouteValues{route.destinationSegment, route.destinationLine, route.sourceSegment,
                        route.sourceLine};
}

namespace {

bool segmentInRange(int32_t segment) { return segment >= 1 && segment <= 3; }

/// The destinations of a route as listed ([3] for 1>2,3), or empty for no route's.
std::vector<int32_t> canonicalDestinations(int32_t source, const std::vector<int32_t>& given)
{
    // A single destination is kept as given when it is one or two segments away; distance 0, the
    // source itself, is no route. Callers that have unchecked segments go through validationCode
    // first, whose range check keeps the subtraction small.
    if (given.size() == 1) {
        const int32_t distance = given[0] > source ? given[0] - source : source - given[0];
        return distance == 1 || distance == 2 ? given : std::vector<int32_t>{};
    }
    if (given.size() != 2 || given[0] == given[1])
        return {};
    // Compares the pair in either order, so that 3,1 and 1,3 end up as the same list.
    const auto names = [&given](int32_t a, int32_t b) {
        return (given[0] == a && given[1] == b) || (given[0] == b && given[1] == a);
    };
    if (source == 2 && names(1, 3))
        return {1, 3};
    // Segment 3 is reached from segment 1 by way of segment 2, so naming 2 as well adds nothing:
    // 1>2,3 and 1>3 become the same route. The case of source 3 below mirrors it.
    if (source == 1 && names(2, 3))
        return {3};
    if (source == 3 && names(1, 2))
        return {1};
    return {};
}

// An empty list means the route's own destination segment. The result thus has at least one
// element, on which isCompositeRequest relies when it reads given[0].
std::vector<int32_t> destinationsOf(const tRouteValues& route,
                                    const std::vector<int32_t>& destinations)
{
    return destinations.empty() ? std::vector<int32_t>{route.destinationSegment} : destinations;
}

} // namespace

bool isCompositeRequest(const tRouteValues& route, const std::vector<int32_t>& destinations)
{
    const std::vector<int32_t> given = destinationsOf(route, destinations);
    // Computed in 64 bits because the segments may not have been range checked yet, and the
    // difference of two extreme 32-bit values would overflow.
    const int64_t distance = static_cast<int64_t>(given[0]) - route.sourceSegment;
    return given.size() == 2 || distance == 2 || distance == -2;
}

// The first rule broken decides the code, so the order of the tests is part of the result: lines,
// then segments, then the shape of the route, then the mode. A null mode skips the mode tests. For
// example 1:5>1:5 passes the range test but has no canonical destinations, giving -313065, and
// 1:5>2:5 with mode 1 gives -313069.
int32_t validationCode(const tRouteValues& route, const std::vector<int32_t>& destinations,
                       const int32_t* mode)
{
    // The cast turns a negative line into a large unsigned number, so one comparison refuses both
    // ends of the range.
    if (static_cast<uint32_t>(route.sourceLine) > 7 ||
        static_cast<uint32_t>(route.destinationLine) > 7)
        return -313062;
    if (route.sourceLine != route.destinationLine)
        return -313063;
    const std::vector<int32_t> given = destinationsOf(route, destinations);
    bool inRange = segmentInRange(route.sourceSegment);
    for (const int32_t segment : given)
        inRange = inRange && segmentInRange(segment);
    // This has to come before canonicalDestinations, which subtracts segments and would otherwise
    // do so with arbitrary values.
    if (!inRange)
        return -313064;
    if (canonicalDestinations(route.sourceSegment, given).empty())
        return -313065;
    if (mode != nullptr && *mode == 1 && route.sourceLine > 3)
        return -313069;
    if (mode != nullptr && *mode != 0 && *mode != 1)
        return -313066;
    return 0;
}

// Splits a request into single bridge hops and names the whole. 1:5>3:5 becomes 1:5>2:5 and
// 2:5>3:5 with group "1:5>3"; 2:5>1,3 becomes 2:5>1:5 and 2:5>3:5 with group "2:5>1,3". A plain
// hop gives one part and an empty group, and destinations that form no route give no parts at all.
tRouteParts routeParts(const tRouteValues& route, const std::vector<int32_t>& destinations)
{
    tRouteParts result;
    const int32_t source = route.sourceSegment;
    const int32_t line = route.sourceLine;
    result.destinations = canonicalDestinations(source, destinationsOf(route, destinations));
    const auto part = [line](int32_t from, int32_t to) {
        return tRouteValues{from, line, to, line};
    };
    if (result.destinations.size() == 1 && result.destinations[0] != 2 && source != 2) {
        // Across both bridges: into segment 2, then on from it.
        result.parts = {part(source, 2), part(2, result.destinations[0])};
    } else {
        for (const int32_t destination : result.destinations)
            result.parts.push_back(part(source, destination));
    }
    // The group is built from the canonical destinations, not from those given, so different
    // spellings of one route share one group text and the comparisons in planSet and planClear
    // work on plain strings.
    if (result.parts.size() > 1) {
        result.group = std::to_string(source) + ':' + std::to_string(line) + '>';
        for (size_t i = 0; i < result.destinations.size(); ++i)
            result.group += (i == 0 ? "" : ",") + std::to_string(result.destinations[i]);
    }
    return result;
}

// The inverse of the group text made by routeParts. It is true only for the exact canonical text
// of a route of two parts. When the text parses and validates but is not canonical, *parts has
// been written although the result is false, so callers must go by the result.
bool groupParts(const std::string& group, tRouteParts* parts)
{
    int source = 0;
    int line = 0;
    int first = 0;
    int second = 0;
    char after = '\0';
    // The one-digit fields stop a longer number from being read as one value, and the last field
    // catches text after a second destination: "2:5>1,3x" yields 5 fields and is refused.
    const int fields =
        std::sscanf(group.c_str(), "%1d:%1d>%1d,%1d%c", &source, &line, &first, &second, &after);
    if (fields != 3 && fields != 4)
        return false;
    std::vector<int32_t> destinations = {first};
    if (fields == 4)
        destinations.push_back(second);
    const tRouteValues route{source, line, destinations.back(), line};
    if (validationCode(route, destinations, nullptr) != 0)
        return false;
    *parts = routeParts(route, destinations);
    // Refuses what the scan lets through. "1:5>3x" scans as three fields but rebuilds as "1:5>3";
    // "1:5>2,3" rebuilds as "1:5>3" too; "1:5>2" is a single hop, whose group is empty.
    return parts->group == group;
}

// Plans one hop; group is the whole route it is a part of, or empty. The tests run from the
// outside in: the reservation of the destination, a driver through the other bridge, then what the
// bridge line itself carries. Nothing is changed here, and force helps only against another
// client's route in the same direction.
tSetPlan cChassisRules::planSet(const tRouteValues& route, const std::string& client, bool force,
                                const std::string& group) const
{
    tSetPlan plan;
    const auto reservation =
        reservedLines.find(lineKey(route.destinationSegment, route.destinationLine));
    // Only the destination's reservation matters, since that is the line being driven. The
    // client's own reservation is no obstacle, and force does not override another's.
    if (reservation != reservedLines.end() && reservation->second.owner != client) {
        plan.verdict =
            refuse(tRefusal::reserved, lineText(route.destinationSegment, route.destinationLine) +
                                           " is reserved by " + reservation->second.owner);
        return plan;
    }
    // Segment 2 can be driven from both bridges; a line driven through one bridge may not be
    // driven through the other as well.
    for (const auto& entry : heldRoutes) {
        const tHeldRoute& held = entry.second;
        // The same bridge line is judged after the loop, where direction, group and owner count.
        // What remains is the other bridge: with 1:5>2:5 held, 3:5>2:5 has a different key (13,
        // not 5) but the same destination, so it is refused even for the same client.
        if (bridgeLineKey(held.route) == bridgeLineKey(route))
            continue;
        if (held.route.destinationSegment == route.destinationSegment &&
            held.route.destinationLine == route.destinationLine) {
            plan.verdict = refuse(tRefusal::conflict,
                                  lineText(route.destinationSegment, route.destinationLine) +
                                      " is driven already by route " + heldText(held));
            return plan;
        }
    }
    const auto onLine = heldRoutes.find(bridgeLineKey(route));
    if (onLine == heldRoutes.end())
        return plan;
    const tHeldRoute& held = onLine->second;
    // A hop of another composite route is not replaced on its own, by its owner or with force,
    // because that would leave the other half of the route behind.
    if (held.group != group && !held.group.empty()) {
        plan.verdict = refuse(tRefusal::conflict, "the bridge line carries route " +
                                                      heldText(held) + ", a part of route " +
                                                      held.group + "; clear that whole first");
        return plan;
    }
    // Here the held route is a plain one and the request is part of a composite route. The
    // client's own plain route must be cleared first; another client's goes on to the ownership
    // tests below.
    if (held.group != group && held.owner == client) {
        plan.verdict =
            refuse(tRefusal::conflict, "the bridge line carries route " + heldText(held) +
                                           ", not a part of route " + group + "; clear it first");
        return plan;
    }
    // Same bridge line and same source segment mean the same route. Its owner may set it again,
    // perhaps with another mode, and force lets another client do so.
    if (held.route.sourceSegment == route.sourceSegment) {
        if (held.owner != client && !force)
            plan.verdict = refuse(tRefusal::notOwner,
                                  "route " + routeText(route) + " belongs to " + held.owner);
        return plan;
    }
    // Turning a line around would cut off the other client's route, so this is a conflict whether
    // or not force is given.
    if (held.owner != client) {
        plan.verdict = refuse(tRefusal::conflict,
                              "the bridge line carries route " + heldText(held) + " the other way");
        return plan;
    }
    // The client turns its own route around: with 1:5>2:5 held and 2:5>1:5 asked for, the plan
    // hands back 1:5>2:5 as the route to clear.
    plan.clearsOpposite = true;
    plan.opposite = held.route;
    return plan;
}

// Looks for the route in exactly the direction asked for. Force overrides only the owner test at
// the end; it neither takes one part out of a composite route nor clears a route that is not held.
tVerdict cChassisRules::planClear(const tRouteValues& route, const std::string& client, bool force,
                                  const std::string& group) const
{
    const tHeldRoute* held = find(route);
    if (held == nullptr) {
        // The opposite route shares the bridge line, so a clear sent for the route asked for would
        // hit it. It is reported by name instead of being cleared.
        const tHeldRoute* other = find(oppositeRoute(route));
        if (other == nullptr)
            return refuse(tRefusal::notFound, "route " + routeText(route) + " is not held");
        return refuse(tRefusal::notFound, "route " + routeText(route) +
                                              " is not held; its bridge line carries route " +
                                              routeText(other->route) + " of " + other->owner +
                                              ", which a clear would turn off");
    }
    // A part can be cleared only by a request that carries the group of the whole, which keeps the
    // two halves from being separated.
    if (held->group != group && !held->group.empty())
        return refuse(tRefusal::conflict, "route " + routeText(route) + " is part of route " +
                                              held->group + "; clear it whole");
    if (held->group != group)
        return refuse(tRefusal::notFound, "route " + group +
                                              " is not held; its bridge line carries "
                                              "route " +
                                              routeText(held->route) + " of " + held->owner);
    if (held->owner != client && !force)
        return refuse(tRefusal::notOwner, "route " + (group.empty() ? routeText(route) : group) +
                                              " belongs to " + held->owner);
    return tVerdict{};
}

// Gives one verdict per line in the order of lines; an empty reason means the line is free. A null
// client counts every owner as another. destinations must not be empty, as its last element is
// read. A route into a destination or on a needed bridge line blocks even when it is the client's
// own, so this is stricter than planSet.
std::vector<tLineVerdict>
cChassisRules::lineVerdicts(int32_t source, const std::vector<int32_t>& destinations, int32_t mode,
                            const std::vector<int32_t>& lines, const std::string* client) const
{
    const auto another = [client](const std::string& owner) {
        return client == nullptr || owner != *client;
    };
    std::vector<tLineVerdict> verdicts;
    for (const int32_t line : lines) {
        tLineVerdict verdict{line, {}};
        const tRouteParts parts =
            routeParts(tRouteValues{source, line, destinations.back(), line}, destinations);
        // Keeps the first reason only, so the order of the checks below decides which one is
        // reported when several apply.
        const auto take = [&verdict](std::string reason) {
            if (verdict.reason.empty())
                verdict.reason = std::move(reason);
        };
        if (mode == 1 && line > 3)
            take("mode 1 takes lines 0 to 3 only");
        // Segment lines the route involves: each part's source and destination.
        std::vector<std::pair<int32_t, int32_t>> segmentLines;
        for (const tRouteValues& part : parts.parts) {
            for (const tHeldRoute* held : routesInto(part.destinationSegment, line))
                take(lineText(part.destinationSegment, line) + " is driven already by route " +
                     heldText(*held));
            segmentLines.emplace_back(part.sourceSegment, line);
            segmentLines.emplace_back(part.destinationSegment, line);
        }
        for (const tRouteValues& part : parts.parts)
            if (const tHeldRoute* held = onLine(bridgeLineKey(part)))
                take("the bridge line of " + routeText(part) + " carries route " + heldText(*held));
        // A source line driven by the client's own route is fine, for it may pass its signal on;
        // driven by somebody else it is not free.
        for (const tHeldRoute* held : routesInto(source, line))
            if (another(held->owner))
                take(lineText(source, line) + " is driven by route " + heldText(*held));
        for (const auto& [segment, segmentLine] : segmentLines) {
            const tReservation* reservation = reservationOn(segment, segmentLine);
            if (reservation != nullptr && another(reservation->owner))
                take(lineText(segment, segmentLine) + " is reserved by " + reservation->owner);
        }
        verdicts.push_back(std::move(verdict));
    }
    return verdicts;
}

// The pointers lead into heldRoutes and must not be kept across a change of the rules.
std::vector<const tHeldRoute*> cChassisRules::routesInto(int32_t segment, int32_t line) const
{
    std::vector<const tHeldRoute*> result;
    for (const auto& entry : heldRoutes)
        if (entry.second.route.destinationSegment == segment &&
            entry.second.route.destinationLine == line)
            result.push_back(&entry.second);
    return result;
}

const tReservation* cChassisRules::reservationOn(int32_t segment, int32_t line) const
{
    const auto found = reservedLines.find(lineKey(segment, line));
    return found == reservedLines.end() ? nullptr : &found->second;
}

tClearAllPlan cChassisRules::planClearAll(const std::string& client, bool force) const
{
    tClearAllPlan plan;
    // With force the list of routes stays empty: clearsEverything alone tells the caller to clear,
    // whoever owns the routes.
    if (force) {
        plan.clearsEverything = true;
        return plan;
    }
    for (const auto& entry : heldRoutes)
        if (entry.second.owner == client)
            plan.routes.push_back(entry.second.route);
    return plan;
}

// A client may reserve a line again that it has reserved, or one that its own route drives. Only
// routes that end on the line count; one that merely starts there does not stop a reservation.
tVerdict cChassisRules::planReserve(int32_t segment, int32_t line, const std::string& client) const
{
    if (segment < 1 || segment > 3 || line < 0 || line > 7)
        return refuse(tRefusal::badRequest, "a reservation names a segment 1 to 3 and a line "
                                            "0 to 7");
    const auto reservation = reservedLines.find(lineKey(segment, line));
    if (reservation != reservedLines.end() && reservation->second.owner != client)
        return refuse(tRefusal::conflict,
                      lineText(segment, line) + " is reserved by " + reservation->second.owner);
    for (const auto& entry : heldRoutes) {
        const tHeldRoute& held = entry.second;
        if (held.route.destinationSegment == segment && held.route.destinationLine == line &&
            held.owner != client)
            return refuse(tRefusal::conflict,
                          lineText(segment, line) + " is driven by route " + heldText(held));
    }
    return tVerdict{};
}

tVerdict cChassisRules::planRelease(int32_t segment, int32_t line, const std::string& client,
                                    bool force) const
{
    const auto reservation = reservedLines.find(lineKey(segment, line));
    if (reservation == reservedLines.end())
        return refuse(tRefusal::notFound, lineText(segment, line) + " is not reserved");
    if (reservation->second.owner != client && !force)
        return refuse(tRefusal::notOwner,
                      lineText(segment, line) + " is reserved by " + reservation->second.owner);
    return tVerdict{};
}

// Replaces whatever the bridge line held, including a route the other way, without any check of
// owner or group; those belong to planSet. The route must be a valid single hop, or the key is
// wrong.
void cChassisRules::remember(const tHeldRoute& held)
{
    heldRoutes[bridgeLineKey(held.route)] = held;
}

void cChassisRules::forget(const tRouteValues& route)
{
    // The key is the same for both directions, so erasing by key alone would drop the opposite
    // route: forgetting 2:5>1:5 must leave a held 1:5>2:5 in place.
    if (find(route) != nullptr)
        heldRoutes.erase(bridgeLineKey(route));
}

// Reservations and leases stay.
void cChassisRules::forgetAll() { heldRoutes.clear(); }

// The route keeps its bridge line, so the plans go on counting it as held until it is forgotten or
// replaced.
void cChassisRules::rememberUncertain(tHeldRoute held)
{
    held.uncertain = true;
    heldRoutes[bridgeLineKey(held.route)] = std::move(held);
}

void cChassisRules::forgetUncertain()
{
    for (auto entry = heldRoutes.begin(); entry != heldRoutes.end();)
        entry = entry->second.uncertain ? heldRoutes.erase(entry) : std::next(entry);
}

// Finds the route in either direction, unlike find, which also compares the source segment.
const tHeldRoute* cChassisRules::onLine(int key) const
{
    const auto found = heldRoutes.find(key);
    return found == heldRoutes.end() ? nullptr : &found->second;
}

void cChassisRules::reserve(const tReservation& reservation)
{
    reservedLines[lineKey(reservation.segment, reservation.line)] = reservation;
}

void cChassisRules::release(int32_t segment, int32_t line)
{
    reservedLines.erase(lineKey(segment, line));
}

void cChassisRules::addLease(const tLease& lease) { heldLeases[lease.id] = lease; }

// Removes the lease entry alone; routes and reservations made under it are not touched here. An
// unknown id changes nothing.
void cChassisRules::endLease(const std::string& id) { heldLeases.erase(id); }

const tLease* cChassisRules::findLease(const std::string& id) const
{
    const auto found = heldLeases.find(id);
    return found == heldLeases.end() ? nullptr : &found->second;
}

std::vector<tLease> cChassisRules::leases() const
{
    std::vector<tLease> result;
    for (const auto& entry : heldLeases)
        result.push_back(entry.second);
    return result;
}

tVerdict cChassisRules::planUseLease(const std::string& id, const std::string& client) const
{
    // An empty id means the request uses no lease, which is allowed. A lease that is named must
    // exist here and belong to the client, and there is no force to get past that.
    if (id.empty())
        return tVerdict{};
    const tLease* lease = findLease(id);
    if (lease == nullptr)
        return refuse(tRefusal::notFound, "lease " + id + " is not held on this chassis");
    if (lease->client != client)
        return refuse(tRefusal::notOwner, "lease " + id + " belongs to " + lease->client);
    return tVerdict{};
}

const tHeldRoute* cChassisRules::find(const tRouteValues& route) const
{
    // Without this test an invalid route could match a held one: 1:5>3:5 has key 5 and source
    // segment 1, just like 1:5>2:5.
    if (!isValidRoute(route))
        return nullptr;
    const auto found = heldRoutes.find(bridgeLineKey(route));
    if (found == heldRoutes.end() || found->second.route.sourceSegment != route.sourceSegment)
        return nullptr;
    return &found->second;
}

// Returns copies, so a caller can go through the list while it changes the rules.
std::vector<tHeldRoute> cChassisRules::routes() const
{
    std::vector<tHeldRoute> result;
    for (const auto& entry : heldRoutes)
        result.push_back(entry.second);
    return result;
}

std::vector<tReservation> cChassisRules::reservations() const
{
    std::vector<tReservation> result;
    for (const auto& entry : reservedLines)
        result.push_back(entry.second);
    return result;
}

} // namespace nChassisRouted
