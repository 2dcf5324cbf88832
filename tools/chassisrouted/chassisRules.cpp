// chassisRules.cpp - the service's rules for one chassis, decided on its remembered routes and
// reservations alone, so that every refusal comes before any bus traffic.
#include "chassisRules.h"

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

bool isValidRoute(const tRouteValues& route)
{
    const auto segmentOk = [](int32_t segment) { return segment >= 1 && segment <= 3; };
    const auto lineOk = [](int32_t line) { return line >= 0 && line <= 7; };
    if (!segmentOk(route.sourceSegment) || !segmentOk(route.destinationSegment))
        return false;
    if (!lineOk(route.sourceLine) || route.sourceLine != route.destinationLine)
        return false;
    const int32_t distance = route.sourceSegment - route.destinationSegment;
    return distance == 1 || distance == -1;
}

std::string routeText(const tRouteValues& route)
{
    return std::to_string(route.sourceSegment) + ':' + std::to_string(route.sourceLine) + '>' +
           std::to_string(route.destinationSegment) + ':' + std::to_string(route.destinationLine);
}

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

tSetPlan cChassisRules::planSet(const tRouteValues& route, const std::string& client,
                                bool force) const
{
    tSetPlan plan;
    const auto reservation =
        reservedLines.find(lineKey(route.destinationSegment, route.destinationLine));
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
    if (held.route.sourceSegment == route.sourceSegment) {
        if (held.owner != client && !force)
            plan.verdict = refuse(tRefusal::notOwner,
                                  "route " + routeText(route) + " belongs to " + held.owner);
        return plan;
    }
    if (held.owner != client) {
        plan.verdict = refuse(tRefusal::conflict,
                              "the bridge line carries route " + heldText(held) + " the other way");
        return plan;
    }
    plan.clearsOpposite = true;
    plan.opposite = held.route;
    return plan;
}

tVerdict cChassisRules::planClear(const tRouteValues& route, const std::string& client,
                                  bool force) const
{
    const tHeldRoute* held = find(route);
    if (held == nullptr) {
        const tHeldRoute* other = find(oppositeRoute(route));
        if (other == nullptr)
            return refuse(tRefusal::notFound, "route " + routeText(route) + " is not held");
        return refuse(tRefusal::notFound, "route " + routeText(route) +
                                              " is not held; its bridge line carries route " +
                                              routeText(other->route) + " of " + other->owner +
                                              ", which a clear would turn off");
    }
    if (held->owner != client && !force)
        return refuse(tRefusal::notOwner,
                      "route " + routeText(route) + " belongs to " + held->owner);
    return tVerdict{};
}

tClearAllPlan cChassisRules::planClearAll(const std::string& client, bool force) const
{
    tClearAllPlan plan;
    if (force) {
        plan.clearsEverything = true;
        return plan;
    }
    for (const auto& entry : heldRoutes)
        if (entry.second.owner == client)
            plan.routes.push_back(entry.second.route);
    return plan;
}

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

void cChassisRules::remember(const tHeldRoute& held)
{
    heldRoutes[bridgeLineKey(held.route)] = held;
}

void cChassisRules::forget(const tRouteValues& route)
{
    if (find(route) != nullptr)
        heldRoutes.erase(bridgeLineKey(route));
}

void cChassisRules::forgetAll() { heldRoutes.clear(); }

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
    if (!isValidRoute(route))
        return nullptr;
    const auto found = heldRoutes.find(bridgeLineKey(route));
    if (found == heldRoutes.end() || found->second.route.sourceSegment != route.sourceSegment)
        return nullptr;
    return &found->second;
}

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
