// listingJson.h - the chassis's routes and reservations as its listing, its answers and its
// events write them, shared by the owner's changes of one step and those of several.
#pragma once

#include "chassisRules.h"
#include "jsonText.h"

#include <string>
#include <vector>

namespace nChassisRouted {
namespace nListing {

/// "1:5>2:5", as routeText writes it, without building the text on the heap first.
void writeRouteText(cJsonText& json, const tRouteValues& route);

/// Who acted: "by" as JSON text, null when not known.
void writeBy(cJsonText& json, const std::string& by);

/// {"route": "1:5>2:5", "sourceSegment", ...}; listed: with "destinations" and "group", as the
/// listing has them.
void writeHeldRoute(cJsonText& json, const tHeldRoute& held, bool listed = false);

void writeReservation(cJsonText& json, const tReservation& reservation);

/// The parts held of a route of two parts, in the order they are set.
std::vector<const tHeldRoute*> heldParts(const tRouteParts& route, const cChassisRules& rules);

/// The listing's entry of a held route: a plain one, or the route of two parts it is part of.
void writeListedEntry(cJsonText& json, const tHeldRoute& held, const cChassisRules& rules);

/// The listing's routes: one entry per route of the service, in the order of their first
/// part's bridge line.
void writeRoutes(cJsonText& json, const cChassisRules& rules);

} // namespace nListing
} // namespace nChassisRouted
