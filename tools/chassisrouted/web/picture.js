// picture.js - one chassis as SVG: the three segments as rows of eight lines with the two
// bridges between them (on a narrow window the rows turn into columns). Each bridge line and
// each segment line is a button; its element stays for the picture's life, so focus and hover
// survive every update. A route across both bridges is one arrow drawn over all three cells.

import {
    bridgeName, bridges, describeEntry, describeRoute, entryDirection, entryText, leaseOf, lines,
    routeText, routesOnBridgeLine, runsDown, runsThrough, segmentLine, segments, timeLeftText,
    timeText,
} from "./model.js";

const svgNamespace = "http://www.w3.org/2000/svg";
const narrowBelow = 640; // picture width in pixels under which segments become columns

function svg(name, attributes = {}, parent = null) {
    const element = document.createElementNS(svgNamespace, name);
    for (const [key, value] of Object.entries(attributes))
        element.setAttribute(key, value);
    if (parent)
        parent.appendChild(element);
    return element;
}

function text(parent, x, y, content, className, anchor = "start") {
    const element = svg("text", { x, y, class: className, "text-anchor": anchor }, parent);
    element.textContent = content;
    return element;
}

/** Writes content into a text element, cut with "…" only when its drawn width exceeds room
 *  (whole code points, the longest start that fits). Not yet drawn, it stays whole. */
function fitted(element, content, room) {
    element.textContent = content;
    if (!(element.getComputedTextLength() > room))
        return element;
    const points = [...content];
    let low = 0;
    let high = points.length - 1;
    while (low < high) {
        const middle = Math.ceil((low + high) / 2);
        element.textContent = points.slice(0, middle).join("") + "…";
        if (element.getComputedTextLength() <= room)
            low = middle;
        else
            high = middle - 1;
    }
    element.textContent = points.slice(0, low).join("") + "…";
    return element;
}

/** "1→2"; for a part of a composite its whole's ("1→3", "2→1,3"). */
const direction = (route) => entryDirection(route.whole || route);

/** Where an arrow runs in a cell: down its left side (right along its top, when narrow), from
 *  the bridge's lower segment to its higher one. */
function arrowEnds(box, narrow) {
    if (narrow)
        return { from: { x: box.x + 6, y: box.y + 12 },
                 to: { x: box.x + box.w - 6, y: box.y + 12 } };
    return { from: { x: box.x + 14, y: box.y + 5 }, to: { x: box.x + 14, y: box.y + box.h - 5 } };
}

/** A shaft with a head at its end, in a colour. */
function drawArrow(parent, from, to, colour, attributes = {}) {
    const length = Math.hypot(to.x - from.x, to.y - from.y);
    const unit = { x: (to.x - from.x) / length, y: (to.y - from.y) / length };
    const head = 9;
    const base = { x: to.x - unit.x * head, y: to.y - unit.y * head };
    const side = { x: -unit.y * 6, y: unit.x * 6 };
    const group = svg("g", attributes, parent);
    svg("line", {
        class: "arrow-shaft", x1: from.x, y1: from.y, x2: base.x, y2: base.y, stroke: colour,
    }, group);
    svg("polygon", {
        class: "arrow-head", fill: colour,
        points: [to, { x: base.x + side.x, y: base.y + side.y },
                 { x: base.x - side.x, y: base.y - side.y }]
                    .map((point) => point.x.toFixed(1) + "," + point.y.toFixed(1))
                    .join(" "),
    }, group);
    return group;
}

/** A lease's time left as drawn text; the page's clock ticker counts it down. */
function leaseText(parent, x, y, lease, className) {
    const element = text(parent, x, y, "", className);
    element.dataset.deadline = lease.deadline;
    element.dataset.prefix = "lease ";
    element.textContent = "lease " + timeLeftText(lease.deadline);
    return element;
}

// Rows of the picture, top to bottom (columns, left to right, when narrow).
const rowOfSegment = (segment) => 2 * (segment - 1);
const rowOfBridge = (bridge) => 2 * bridge - 1;

/** Where each cell goes for a picture width: wide, a row per segment and bridge with a column
 *  per line; narrow, the other way round. */
function layout(width) {
    const gap = 6;
    if (width >= narrowBelow) {
        const label = 96;
        const header = 22;
        const heights = [58, 64, 58, 64, 58];
        const tops = [];
        heights.reduce((top, height, row) => (tops[row] = top) + height, header);
        const column = (width - label) / lines.length;
        return {
            narrow: false,
            width,
            height: header + heights.reduce((sum, height) => sum + height, 0),
            cell: (row, line) => ({
                x: label + line * column + gap / 2,
                y: tops[row] + gap / 2,
                w: column - gap,
                h: heights[row] - gap,
            }),
            rowLabel: (row) => ({ x: 0, y: tops[row], w: label, h: heights[row] }),
            lineLabel: (line) => ({ x: label + line * column, y: 0, w: column, h: header }),
        };
    }
    const label = 28;
    const header = 24;
    const rowHeight = 58;
    const column = (width - label) / 5;
    return {
        narrow: true,
        width,
        height: header + lines.length * rowHeight,
        cell: (row, line) => ({
            x: label + row * column + gap / 2,
            y: header + line * rowHeight + gap / 2,
            w: column - gap,
            h: rowHeight - gap,
        }),
        rowLabel: (row) => ({ x: label + row * column, y: 0, w: column, h: header }),
        lineLabel: (line) => ({ x: 0, y: header + line * rowHeight, w: label, h: rowHeight }),
    };
}

export class ChassisPicture {
    /** onLine(bridge, line, element) is called when a bridge line is clicked or pressed,
     *  onSegmentLine(segment, line, element) when a segment line is. */
    constructor(container, chassisName, colours, onLine, onSegmentLine) {
        this.container = container;
        this.chassisName = chassisName;
        this.colours = colours;
        this.chassis = null;
        this.width = 0;
        this.root = svg("svg", { role: "group", "aria-label": "Trigger lines of " + chassisName });
        this.labels = svg("g", { "aria-hidden": "true" }, this.root);
        // In the order Tab visits them, the picture's rows from the top: segment 1's lines,
        // bridge 1-2's, segment 2's, bridge 2-3's, segment 3's.
        this.segmentCells = new Map(); // "segment:line" -> <g>
        this.bridgeCells = new Map(); // "bridge:line" -> <g>
        for (const segment of segments) {
            for (const line of lines)
                this.segmentCells.set(segment + ":" + line,
                                      this.lineButton("segment-line", "data-segment-line",
                                                      segment, line, onSegmentLine));
            if (segment > bridges.length)
                continue;
            for (const line of lines)
                this.bridgeCells.set(segment + ":" + line,
                                     this.lineButton("bridge-line", "data-bridge-line", segment,
                                                     line, onLine));
        }
        // Routes across both bridges, over the cells; clicks reach the cells below.
        this.through = svg("g", { class: "through", "aria-hidden": "true" }, this.root);
        container.prepend(this.root);
    }

    /** Draws the chassis; lays the picture out again when its width changed. Returns true when
     *  the cells moved. */
    update(chassis) {
        this.chassis = chassis;
        const width = Math.floor(this.container.clientWidth);
        const moved = !this.geometry || this.needsLayout(width);
        if (moved)
            this.lay(width);
        for (const bridge of bridges)
            for (const line of lines)
                this.drawBridgeLine(bridge, line);
        for (const segment of segments)
            for (const line of lines)
                this.drawSegmentLine(segment, line);
        this.drawThrough();
        return moved;
    }

    needsLayout(width) {
        return width > 0 && width !== this.width;
    }

    /** Called when the container's width may have changed; true when the cells moved. */
    resized() {
        if (!this.chassis || !this.needsLayout(Math.floor(this.container.clientWidth)))
            return false;
        return this.update(this.chassis);
    }

    bridgeLineElement(bridge, line) {
        return this.bridgeCells.get(bridge + ":" + line);
    }

    /** The picture's size and labels for a width; the cells keep their elements (and focus). */
    lay(width) {
        this.width = width || 800;
        const geometry = layout(this.width);
        this.geometry = geometry;
        const root = this.root;
        root.setAttribute("class", "picture-svg" + (geometry.narrow ? " narrow" : ""));
        root.setAttribute("width", geometry.width);
        root.setAttribute("height", geometry.height);
        root.setAttribute("viewBox", "0 0 " + geometry.width + " " + geometry.height);
        const labels = this.labels;
        labels.replaceChildren();
        for (const segment of segments)
            this.label(labels, geometry.rowLabel(rowOfSegment(segment)),
                       geometry.narrow ? "Seg " + segment : "Segment " + segment, false);
        for (const bridge of bridges)
            this.label(labels, geometry.rowLabel(rowOfBridge(bridge)),
                       geometry.narrow ? bridgeName(bridge) : "Bridge " + bridgeName(bridge),
                       false);
        for (const line of lines)
            this.label(labels, geometry.lineLabel(line),
                       geometry.narrow ? "L" + line : "line " + line, true);
    }

    /** A cell that is a button: click, Enter or Space call pressed(row, line, cell). */
    lineButton(className, key, row, line, pressed) {
        const cell = svg("g", {
            class: className,
            tabindex: "0",
            role: "button",
            [key]: row + ":" + line,
        }, this.root);
        cell.addEventListener("click", () => pressed(row, line, cell));
        cell.addEventListener("keydown", (event) => {
            if (event.key !== "Enter" && event.key !== " ")
                return;
            // The key's press would otherwise reach the panel's first field (or scroll).
            event.preventDefault();
            pressed(row, line, cell);
        });
        return cell;
    }

    focusRing(cell, box) {
        svg("rect", {
            class: "focus-ring", x: box.x - 2, y: box.y - 2, width: box.w + 4, height: box.h + 4,
            rx: 6,
        }, cell);
    }

    /** A row's or a line's name; line names are centred, and so are row names when narrow. */
    label(parent, box, content, isLine) {
        const centred = isLine || this.geometry.narrow;
        const x = centred ? box.x + box.w / 2 : box.x + 4;
        text(parent, x, box.y + box.h / 2 + 4, content, "label-text", centred ? "middle" : "start");
    }

    drawBridgeLine(bridge, line) {
        const cell = this.bridgeLineElement(bridge, line);
        const box = this.geometry.cell(rowOfBridge(bridge), line);
        const routes = routesOnBridgeLine(this.chassis, bridge, line);
        cell.replaceChildren();
        const title = svg("title", {}, cell);
        this.focusRing(cell, box);
        const frame = svg("rect", {
            class: "cell" + (routes.length ? " carried" : " empty"), x: box.x, y: box.y,
            width: box.w, height: box.h, rx: 4,
        }, cell);
        let spoken = "Bridge " + bridgeName(bridge) + ", line " + line + ": ";
        if (routes.length === 0) {
            text(cell, box.x + box.w / 2, box.y + box.h / 2 + 4, "free", "free-text", "middle");
            spoken += "free";
        } else {
            const route = routes[0];
            const colour = this.colours.colour(route.client);
            frame.style.stroke = colour;
            // A route across both bridges has one arrow over three cells (drawThrough).
            if (!runsThrough(route.whole))
                this.arrow(cell, box, route, colour);
            this.routeLabels(cell, box, routes);
            spoken += routes.map((entry) => describeRoute(entry, this.chassis)).join("; and ");
            if (routes.length > 1)
                spoken += " (both directions are held)";
        }
        spoken += ". Press Enter to set or clear.";
        title.textContent = spoken;
        cell.setAttribute("aria-label", spoken);
    }

    arrow(cell, box, route, colour) {
        let { from, to } = arrowEnds(box, this.geometry.narrow);
        if (!runsDown(route))
            [from, to] = [to, from];
        drawArrow(cell, from, to, colour);
    }

    /** Each route across both bridges as one arrow from its first bridge line's far end,
     *  across segment 2's line, to its second bridge line's far end. */
    drawThrough() {
        this.through.replaceChildren();
        for (const entry of this.chassis.routes) {
            if (!runsThrough(entry))
                continue;
            const line = entry.sourceLine;
            const narrow = this.geometry.narrow;
            const upper = arrowEnds(this.geometry.cell(rowOfBridge(1), line), narrow);
            const lower = arrowEnds(this.geometry.cell(rowOfBridge(2), line), narrow);
            let from = upper.from;
            let to = lower.to;
            if (entry.sourceSegment > entry.destinationSegment)
                [from, to] = [to, from];
            drawArrow(this.through, from, to, this.colours.colour(entry.client),
                      { class: "through-arrow", "data-route": entryText(entry) });
        }
    }

    routeLabels(cell, box, routes) {
        const route = routes[0];
        const narrow = this.geometry.narrow;
        const left = narrow ? box.x + 4 : box.x + 28;
        const room = box.x + box.w - left - 4;
        const firstLine = narrow ? box.y + 30 : box.y + 17;
        const named = text(cell, left, firstLine, direction(route), "route-text");
        if (route.mode === 1) {
            // After the direction, which is longer for a route to two segments ("2→1,3"); in a
            // cell too narrow for both, the direction is cut to make room.
            const badge = 19;
            const badgeX = Math.min(left + Math.max(narrow ? 28 : 32,
                                                    named.getComputedTextLength() + 4),
                                    box.x + box.w - badge - 2);
            fitted(named, direction(route), badgeX - left - 2);
            svg("rect", { class: "badge-box", x: badgeX, y: firstLine - 11, width: badge,
                          height: 14, rx: 3 }, cell);
            text(cell, badgeX + badge / 2, firstLine, "M1", "badge-text", "middle");
        }
        const owner = routes.length > 1 ? "2 routes!" : route.client;
        fitted(text(cell, left, firstLine + 15, "",
                    "owner-text" + (routes.length > 1 ? " warning-text" : "")), owner, room);
        const lease = leaseOf(this.chassis, route.lease);
        if (!narrow && box.h > 50) {
            // A leased route shows the time it has left instead of the time it was set.
            if (lease)
                leaseText(cell, left, firstLine + 30, lease, "time-text lease-text");
            else
                text(cell, left, firstLine + 30, timeText(route.setAt, true), "time-text");
        }
    }

    drawSegmentLine(segment, line) {
        const cell = this.segmentCells.get(segment + ":" + line);
        const box = this.geometry.cell(rowOfSegment(segment), line);
        const state = segmentLine(this.chassis, segment, line);
        const narrow = this.geometry.narrow;
        cell.replaceChildren();
        const title = svg("title", {}, cell);
        this.focusRing(cell, box);
        const driven = state.drivenBy.length > 0;
        const frame = svg("rect", {
            class: "cell segment" + (driven ? " driven" : "") +
                   (state.reservation ? " reserved" : ""),
            x: box.x, y: box.y, width: box.w, height: box.h, rx: 4,
        }, cell);
        let spoken = "Segment " + segment + ", line " + line + ": ";
        const words = [];
        // Segment 2's line of a route across both bridges: the one arrow crosses it.
        const through = state.drivenBy.find((route) => runsThrough(route.whole) &&
                                                       state.takenTo.some((out) =>
                                                           out.whole === route.whole));
        const takenTo = state.takenTo.filter((route) => !through || route.whole !== through.whole);
        if (through) {
            frame.style.fill = this.colours.colour(through.client);
            words.push("via " + direction(through));
            spoken += "crossed by " + describeEntry(through.whole, this.chassis);
        }
        const drivenBy = state.drivenBy.filter((route) => route !== through);
        if (drivenBy.length > 0) {
            const route = drivenBy[0];
            const colour = this.colours.colour(route.client);
            frame.style.fill = colour;
            this.entryBar(cell, box, route, colour);
            const origin = route.whole ? route.whole.sourceSegment : route.sourceSegment;
            words.push(state.drivenBy.length > 1 ? "driven twice!"
                                                 : (narrow ? "from " : "in from ") + origin);
            spoken += (through ? "; and " : "") +
                      drivenBy
                          .map((entry) => "driven through bridge " + bridgeName(Math.min(
                                              entry.sourceSegment, entry.destinationSegment)) +
                                          " by " + describeRoute(entry, this.chassis))
                          .join("; and ");
        } else if (!through && takenTo.length === 0) {
            words.push("free");
            spoken += "free (not driven through a bridge)";
        } else if (!through) {
            spoken += "not driven through a bridge";
        }
        // A line carried on through a bridge; driven in as well, it says both (segment 2). The
        // two parts of a route from segment 2 to both others say it once.
        if (takenTo.length > 0) {
            const wholes = [...new Set(takenTo.map((route) => route.whole || route))];
            const drives = wholes.map(entryDirection).join(" ");
            // "drives 2→1,3" is wider than a cell: two lines.
            if (narrow)
                words.push("to " + takenTo.map((route) => route.destinationSegment).join(" "));
            else if (drives.length > 3)
                words.push("drives", drives);
            else
                words.push("drives " + drives);
            spoken += "; carried on to segment " +
                      takenTo.map((route) => route.destinationSegment).join(" and ") + " by " +
                      wholes.map((route) => (route.whole === null ? routeText(route)
                                                                  : entryText(route)))
                          .join(", ");
        }
        if (state.reservation) {
            const reservation = state.reservation;
            const colour = this.colours.colour(reservation.client);
            frame.style.stroke = colour;
            // Three lines of text fit in a cell (two beside a route across both bridges).
            if (words.length > 1 || (through && narrow))
                words.push("reserved by " + reservation.client);
            else
                words.push("reserved by", reservation.client);
            spoken += "; reserved by " + reservation.client + " since " +
                      timeText(reservation.reservedAt);
            const lease = leaseOf(this.chassis, reservation.lease);
            if (reservation.lease)
                spoken += ", under lease " + reservation.lease +
                          (lease ? " until " + timeText(lease.deadline) : "");
            const foreign = state.drivenBy.find((route) => route.client !== reservation.client);
            // Only a configured route can reach a line another client reserved.
            if (foreign) {
                words[0] += "!";
                spoken += ", yet driven by " + foreign.client;
            }
        }
        // Clear of the shaft of a route across both bridges.
        const left = box.x + (narrow ? 4 : through ? 24 : 8);
        const top = box.y + (narrow && through ? 29 : 17);
        const room = box.x + box.w - left - 4;
        words.slice(0, narrow && through ? 2 : 3).forEach((word, index) => {
            const warning = word.endsWith("!");
            const idle = index === 0 && !driven && takenTo.length === 0;
            fitted(text(cell, left, top + index * 15, "",
                        (idle ? "free-text" : "segment-text") + (warning ? " warning-text" : "")),
                   word, room);
        });
        spoken += ". Press Enter to reserve or release.";
        title.textContent = spoken;
        cell.setAttribute("aria-label", spoken);
    }

    /** A bar on the side of the segment line that faces the bridge the drive comes through. */
    entryBar(cell, box, route, colour) {
        const fromBefore = route.sourceSegment < route.destinationSegment;
        const thickness = 4;
        const bar = this.geometry.narrow
                        ? { x: fromBefore ? box.x : box.x + box.w - thickness, y: box.y,
                            width: thickness, height: box.h }
                        : { x: box.x, y: fromBefore ? box.y : box.y + box.h - thickness,
                            width: box.w, height: thickness };
        svg("rect", { class: "entry-bar", fill: colour, ...bar }, cell);
    }
}

