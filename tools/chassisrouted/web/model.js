// model.js - what a chassis's JSON means for each line: the routes on a bridge line, what drives
// a segment line, reservations, and one colour per client. No DOM here.

export const segments = [1, 2, 3];
export const bridges = [1, 2]; // bridge 1 joins segments 1 and 2, bridge 2 joins 2 and 3
export const lines = [0, 1, 2, 3, 4, 5, 6, 7];
export const highestModeOneLine = 3; // the library takes mode 1 on lines 0 to 3 only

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

/** The routes a chassis holds on one bridge line (the service keeps at most one; a chassis's
 *  configuration could name both directions). */
export function routesOnBridgeLine(chassis, bridge, line) {
    return chassis.routes.filter((route) => bridgeOf(route) === bridge &&
                                            route.sourceLine === line);
}

/** What a segment line carries: the routes driving it through a bridge, the routes taking it
 *  out, and its reservation. */
export function segmentLine(chassis, segment, line) {
    return {
        drivenBy: chassis.routes.filter((route) => route.destinationSegment === segment &&
                                                   route.destinationLine === line),
        takenTo: chassis.routes.filter((route) => route.sourceSegment === segment &&
                                                  route.sourceLine === line),
        reservation: chassis.reservations.find((entry) => entry.segment === segment &&
                                                          entry.line === line),
    };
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

export function describeRoute(route) {
    let text = "route " + routeText(route) + " of " + route.client + ", mode " + route.mode;
    if (route.setAt)
        text += ", set " + timeText(route.setAt);
    if (route.uncertain)
        text += "; its clear failed, and the bridge may still carry it";
    return text;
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
 *  says how many), no control characters, not "config". Returns the reason when not, else "". */
export function clientNameProblem(name, longest) {
    if (name.length === 0)
        return "enter your client name at the top of the page first";
    if (new TextEncoder().encode(name).length > longest)
        return "a client name has at most " + longest + " bytes";
    if (/[\u0000-\u001f\u007f-\u009f]/.test(name))
        return "a client name holds no control characters";
    if (name === "config")
        return "\"config\" is the name of the configured routes";
    return "";
}
