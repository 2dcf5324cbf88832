// picture.js - one chassis as SVG: the three segments as rows of eight lines with the two
// bridges between them (on a narrow window the rows turn into columns). Each bridge line is a
// button; its element stays for the picture's life, so focus and hover survive every update.

import {
    bridgeName, bridges, describeRoute, lines, routeText, routesOnBridgeLine,
    runsDown, segmentLine, segments, timeText,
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

const direction = (route) => route.sourceSegment + "→" + route.destinationSegment;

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
    /** onLine(bridge, line, element) is called when a bridge line is clicked or pressed. */
    constructor(container, chassisName, colours, onLine) {
        this.container = container;
        this.chassisName = chassisName;
        this.colours = colours;
        this.onLine = onLine;
        this.chassis = null;
        this.width = 0;
        this.root = svg("svg", { role: "group", "aria-label": "Trigger lines of " + chassisName });
        this.labels = svg("g", { "aria-hidden": "true" }, this.root);
        this.segmentCells = new Map(); // "segment:line" -> <g>
        for (const segment of segments)
            for (const line of lines)
                this.segmentCells.set(segment + ":" + line, svg("g", {
                    class: "segment-line",
                    role: "img",
                    "data-segment-line": segment + ":" + line,
                }, this.root));
        // In the order Tab visits them: bridge 1-2's lines, then bridge 2-3's.
        this.bridgeCells = new Map(); // "bridge:line" -> <g>
        for (const bridge of bridges)
            for (const line of lines)
                this.bridgeCells.set(bridge + ":" + line,
                                     this.bridgeLineButton(this.root, bridge, line));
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

    bridgeLineButton(root, bridge, line) {
        const cell = svg("g", {
            class: "bridge-line",
            tabindex: "0",
            role: "button",
            "data-bridge-line": bridge + ":" + line,
        }, root);
        cell.addEventListener("click", () => this.onLine(bridge, line, cell));
        cell.addEventListener("keydown", (event) => {
            if (event.key !== "Enter" && event.key !== " ")
                return;
            // The key's press would otherwise reach the panel's first field.
            event.preventDefault();
            this.onLine(bridge, line, cell);
        });
        return cell;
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
        svg("rect", {
            class: "focus-ring", x: box.x - 2, y: box.y - 2, width: box.w + 4, height: box.h + 4,
            rx: 6,
        }, cell);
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
            this.arrow(cell, box, route, colour);
            this.routeLabels(cell, box, routes);
            spoken += routes.map(describeRoute).join("; and ");
            if (routes.length > 1)
                spoken += " (both directions are held)";
        }
        spoken += ". Press Enter to set or clear.";
        title.textContent = spoken;
        cell.setAttribute("aria-label", spoken);
    }

    arrow(cell, box, route, colour) {
        // Down (or right, when narrow) is from the bridge's lower segment to its higher one.
        const forward = runsDown(route);
        let from;
        let to;
        if (this.geometry.narrow) {
            const y = box.y + 12;
            from = { x: box.x + 6, y };
            to = { x: box.x + box.w - 6, y };
        } else {
            const x = box.x + 14;
            from = { x, y: box.y + 5 };
            to = { x, y: box.y + box.h - 5 };
        }
        if (!forward)
            [from, to] = [to, from];
        const length = Math.hypot(to.x - from.x, to.y - from.y);
        const unit = { x: (to.x - from.x) / length, y: (to.y - from.y) / length };
        const head = 9;
        const base = { x: to.x - unit.x * head, y: to.y - unit.y * head };
        const side = { x: -unit.y * 6, y: unit.x * 6 };
        svg("line", {
            class: "arrow-shaft", x1: from.x, y1: from.y, x2: base.x, y2: base.y, stroke: colour,
        }, cell);
        svg("polygon", {
            class: "arrow-head", fill: colour,
            points: [to, { x: base.x + side.x, y: base.y + side.y },
                     { x: base.x - side.x, y: base.y - side.y }]
                        .map((point) => point.x.toFixed(1) + "," + point.y.toFixed(1))
                        .join(" "),
        }, cell);
    }

    routeLabels(cell, box, routes) {
        const route = routes[0];
        const narrow = this.geometry.narrow;
        const left = narrow ? box.x + 4 : box.x + 28;
        const room = box.x + box.w - left - 4;
        const firstLine = narrow ? box.y + 30 : box.y + 17;
        text(cell, left, firstLine, direction(route), "route-text");
        if (route.mode === 1) {
            const badgeX = left + (narrow ? 28 : 32);
            svg("rect", { class: "badge-box", x: badgeX, y: firstLine - 11, width: 24, height: 14,
                          rx: 3 }, cell);
            text(cell, badgeX + 12, firstLine, "M1", "badge-text", "middle");
        }
        const owner = routes.length > 1 ? "2 routes!" : route.client;
        fitted(text(cell, left, firstLine + 15, "",
                    "owner-text" + (routes.length > 1 ? " warning-text" : "")), owner, room);
        if (!narrow && box.h > 50)
            text(cell, left, firstLine + 30, timeText(route.setAt, true), "time-text");
    }

    drawSegmentLine(segment, line) {
        const cell = this.segmentCells.get(segment + ":" + line);
        const box = this.geometry.cell(rowOfSegment(segment), line);
        const state = segmentLine(this.chassis, segment, line);
        cell.replaceChildren();
        const title = svg("title", {}, cell);
        const driven = state.drivenBy.length > 0;
        const frame = svg("rect", {
            class: "cell segment" + (driven ? " driven" : "") +
                   (state.reservation ? " reserved" : ""),
            x: box.x, y: box.y, width: box.w, height: box.h, rx: 4,
        }, cell);
        let spoken = "Segment " + segment + ", line " + line + ": ";
        const words = [];
        if (driven) {
            const route = state.drivenBy[0];
            const colour = this.colours.colour(route.client);
            frame.style.fill = colour;
            this.entryBar(cell, box, route, colour);
            const from = (this.geometry.narrow ? "from " : "in from ") + route.sourceSegment;
            words.push(state.drivenBy.length > 1 ? "driven twice!" : from);
            spoken += state.drivenBy
                          .map((entry) => "driven through bridge " + bridgeName(Math.min(
                                              entry.sourceSegment, entry.destinationSegment)) +
                                          " by " + describeRoute(entry))
                          .join("; and ");
        } else if (state.takenTo.length === 0) {
            words.push("free");
            spoken += "free (not driven through a bridge)";
        } else {
            spoken += "not driven through a bridge";
        }
        // A line carried on through a bridge; driven in as well, it says both (segment 2).
        if (state.takenTo.length > 0)
            words.push(this.geometry.narrow
                           ? "to " + state.takenTo.map((route) => route.destinationSegment)
                                         .join(" ")
                           : "drives " + state.takenTo.map(direction).join(" "));
        if (state.takenTo.length > 0)
            spoken += "; carried on to segment " +
                      state.takenTo.map((route) => route.destinationSegment).join(" and ") +
                      " by " + state.takenTo.map((route) => routeText(route)).join(", ");
        if (state.reservation) {
            const colour = this.colours.colour(state.reservation.client);
            frame.style.stroke = colour;
            // Three lines of text fit in a cell.
            if (words.length > 1)
                words.push("reserved by " + state.reservation.client);
            else
                words.push("reserved by", state.reservation.client);
            spoken += "; reserved by " + state.reservation.client + " since " +
                      timeText(state.reservation.reservedAt);
            const foreign = state.drivenBy.find((route) =>
                                                    route.client !== state.reservation.client);
            // Only a configured route can reach a line another client reserved.
            if (foreign) {
                words[0] += "!";
                spoken += ", yet driven by " + foreign.client;
            }
        }
        const narrow = this.geometry.narrow;
        const left = box.x + (narrow ? 4 : 8);
        const room = box.w - (narrow ? 8 : 12);
        words.forEach((word, index) => {
            const warning = word.endsWith("!");
            const idle = index === 0 && !driven && state.takenTo.length === 0;
            fitted(text(cell, left, box.y + 17 + index * 15, "",
                        (idle ? "free-text" : "segment-text") + (warning ? " warning-text" : "")),
                   word, room);
        });
        spoken += ".";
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

