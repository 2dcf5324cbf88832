// model.js - what a chassis's JSON means for each line: the routes on a bridge line, what drives
// a segment line, reservations, and one colour per client. No DOM here.

export const segments = [1, 2, 3];
export const bridges = [1, 2]; // bridge 1 joins segments 1 and 2, bridge 2 joins 2 and 3
export const lines = [0, 1, 2, 3, 4, 5, 6, 7];
export const highestModeOneLine = 3; // the library takes mode 1 on lines 0 to 3 only
// The pairs of segments a route can join, in the order the free-lines rows list them.
export const segmentPairs = [[1, 2], [2, 1], [2, 3], [3, 2], [1, 3], [3, 1]];

export function bridgeName(bridge) {
    return bridge + "–" + (bridge + 1);
}

export function bridgeOf(route) {
    return Math.min(route.sourceSegment, route.destinationSegment);
}

/** True when the route runs from the bridge's lower segment to its higher one. */
export function runsDown(route) {
    return route.sourceSegment < route.destinationSegment;
}

export function routeText(route) {
    return route.sourceSegment + ":" + route.sourceLine + ">" + route.destinationSegment + ":" +
           route.destinationLine;
}

/** A listing entry's own text: a route across both bridges (or to two segments) as the
 *  service names it ("1:5>3", "2:5>1,3"), a plain one as "1:5>2:5". */
export function entryText(entry) {
    if (entry.route)
        return entry.route;
    if (entry.parts && entry.parts.length > 0)
        return entry.sourceSegment + ":" + entry.sourceLine + ">" +
               (entry.destinations || [entry.destinationSegment]).join(",");
    return routeText(entry);
}

/** True for an entry made of library routes on both bridges (its parts). */
export function isComposite(entry) {
    return Boolean(entry && entry.parts && entry.parts.length > 0);
}

/** True for a route across both bridges through segment 2 (1>3, 3>1), drawn as one arrow. */
export function runsThrough(entry) {
    return isComposite(entry) && entry.parts.length === 2 &&
           entry.parts[0].destinationSegment === 2 && entry.parts[1].sourceSegment === 2;
}

// The parts of a listing, worked out once per listing (the cells of a picture each ask).
const partsOfListing = new WeakMap();

/** The library routes a chassis holds: each plain entry, and each part of a composite one with
 *  the whole it belongs to ("whole", null for a plain one). A part carries its whole's client,
 *  mode, time and lease unless it has its own. */
export function partsOf(chassis) {
    let parts = partsOfListing.get(chassis);
    if (parts)
        return parts;
    parts = [];
    for (const entry of chassis.routes) {
        if (!isComposite(entry)) {
            parts.push({ ...entry, whole: null });
            continue;
        }
        for (const part of entry.parts)
            parts.push({ client: entry.client, mode: entry.mode, setAt: entry.setAt,
                         by: entry.by, lease: entry.lease, ...part, whole: entry });
    }
    partsOfListing.set(chassis, parts);
    return parts;
}

/** The routes a chassis holds on one bridge line (the service keeps at most one; a chassis's
 *  configuration could name both directions). */
export function routesOnBridgeLine(chassis, bridge, line) {
    return partsOf(chassis).filter((route) => bridgeOf(route) === bridge &&
                                              route.sourceLine === line);
}

/** What a segment line carries: the routes driving it through a bridge, the routes taking it
 *  out, and its reservation. */
export function segmentLine(chassis, segment, line) {
    const parts = partsOf(chassis);
    return {
        drivenBy: parts.filter((route) => route.destinationSegment === segment &&
                                          route.destinationLine === line),
        takenTo: parts.filter((route) => route.sourceSegment === segment &&
                                         route.sourceLine === line),
        reservation: chassis.reservations.find((entry) => entry.segment === segment &&
                                                          entry.line === line),
    };
}

/** The lease of a chassis's listing with this id, or null. */
export function leaseOf(chassis, id) {
    if (!id)
        return null;
    return (chassis.leases || []).find((lease) => lease.id === id) || null;
}

/** The time left until a deadline, as "0:42", "12:05" or "2 h 05 min"; "0:00" once passed. */
export function timeLeftText(deadline, now = Date.now()) {
    const end = new Date(deadline).getTime();
    if (Number.isNaN(end))
        return "?";
    const seconds = Math.max(0, Math.ceil((end - now) / 1000));
    const two = (number) => String(number).padStart(2, "0");
    if (seconds >= 3600)
        return Math.floor(seconds / 3600) + " h " + two(Math.floor(seconds / 60) % 60) + " min";
    return Math.floor(seconds / 60) + ":" + two(seconds % 60);
}

/** A local time as HH:MM:SS, with the date in front when it is not today (unless clockOnly). */
export function timeText(iso, clockOnly = false) {
    if (!iso)
        return "";
    const time = new Date(iso);
    if (Number.isNaN(time.getTime()))
        return iso;
    const two = (number) => String(number).padStart(2, "0");
    const clock = two(time.getHours()) + ":" + two(time.getMinutes()) + ":" +
                  two(time.getSeconds());
    if (clockOnly || time.toDateString() === new Date().toDateString())
        return clock;
    return time.getFullYear() + "-" + two(time.getMonth() + 1) + "-" + two(time.getDate()) + " " +
           clock;
}

/** A listing entry in words; with part, one of its library routes, named after it. A lease is
 *  named by its end (a count that changes every second would be read out again and again). */
export function describeEntry(entry, chassis = null, part = null) {
    let text = "route " + entryText(entry) + " of " + entry.client + ", mode " + entry.mode;
    if (isComposite(entry))
        text += runsThrough(entry) ? ", across both bridges through segment 2"
                                   : ", from segment " + entry.sourceSegment + " to segments " +
                                         (entry.destinations || []).join(" and ");
    if (part)
        text += " (here its part " + routeText(part) + ")";
    if (entry.setAt)
        text += ", set " + timeText(entry.setAt);
    if (entry.lease) {
        const lease = chassis ? leaseOf(chassis, entry.lease) : null;
        text += ", under lease " + entry.lease +
                (lease ? " until " + timeText(lease.deadline) : "");
    }
    if ((part || entry).uncertain)
        text += "; its clear failed, and the bridge may still carry it";
    return text;
}

/** A library route of partsOf in words: a part of a composite names its whole first. */
export function describeRoute(route, chassis = null) {
    return route.whole ? describeEntry(route.whole, chassis, route) : describeEntry(route, chassis);
}

/** "1→2"; a composite's "1→3", "2→1,3". */
export function entryDirection(entry) {
    return entry.sourceSegment + "→" +
           (isComposite(entry) ? (entry.destinations || [entry.destinationSegment]).join(",")
                               : entry.destinationSegment);
}

// Told apart by people with the common colour-vision deficiencies; "config" is grey.
const palette = ["#0072b2", "#d55e00", "#009e73", "#cc79a7", "#e69f00", "#56b4e9", "#7f3c8d",
                 "#8c564b"];
const configColour = "#6b6b6b";

/** One colour per client, fixed by its name: the FNV-1a hash of its UTF-8 bytes picks the
 *  palette entry, so every page in every browser agrees. Two names can share a colour; the
 *  name is always written beside it. */
export class ClientColours {
    colour(client) {
        if (client === "config")
            return configColour;
        let hash = 0x811c9dc5;
        for (const byte of new TextEncoder().encode(client))
            hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
        return palette[hash % palette.length];
    }
}

/** A chassis name as the library takes it: at least three "##" (fields may be empty; the
 *  fourth field keeps the rest). Returns the reason when not, else "". */
export function chassisNameProblem(name) {
    const separators = name.split("##").length - 1;
    if (separators >= 3)
        return "";
    return "a chassis name has four fields joined by ##, as in manufacturer##model##id1##id2; " +
           "this one has " + (separators === 0 ? "no ##" : "only " + separators + " ##");
}

/** Every client that holds a route or a reservation, with its counts. */
export function clientsOf(chassisList) {
    const clients = new Map();
    const entry = (client) => {
        if (!clients.has(client))
            clients.set(client, { routes: 0, reservations: 0 });
        return clients.get(client);
    };
    for (const chassis of chassisList) {
        chassis.routes.forEach((route) => ++entry(route.client).routes);
        chassis.reservations.forEach((reservation) => ++entry(reservation.client).reservations);
    }
    return clients;
}

/** The tooltip of a client name: its code points, so that names that look alike (letters of
 *  other scripts, joiners) can be told apart, and who acted when the service knows it. */
export function clientTooltip(name, by) {
    const points = [...name].map((c) => "U+" + c.codePointAt(0).toString(16).toUpperCase()
                                                 .padStart(4, "0"));
    let text = name + " (" + points.join(" ") + ")";
    if (by && by.token)
        text += ", set by a holder of the token";
    else if (by && by.user !== undefined)
        text += ", set by user " + by.user + " (uid " + by.uid + ")";
    return text;
}

/** A client name as the service takes it: 1 to longest bytes of UTF-8 (the service's health
 *  says how many), no control characters, not "config" or "lease-expiry". Returns the reason
 *  when not, else "". */
export function clientNameProblem(name, longest) {
    if (name.length === 0)
        return "enter your client name at the top of the page first";
    if (new TextEncoder().encode(name).length > longest)
        return "a client name has at most " + longest + " bytes";
    if (/[\u0000-\u001f\u007f-\u009f]/.test(name))
        return "a client name holds no control characters";
    if (name === "config")
        return "\"config\" is the name of the configured routes";
    if (name === "lease-expiry")
        return "\"lease-expiry\" is the name the service ends leases with";
    return "";
}
