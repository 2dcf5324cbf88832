// panel.js - what a click on a bridge line offers: set its route (direction, mode) or clear it,
// next to the line, with the service's refusal in words when it says no. A segment line another
// client reserved opens a smaller one: who holds it, and a release that needs force.

import { chassisPath, postJson, refusalText, sentText, ServiceError } from "./api.js";
import {
    bridgeName, clientNameProblem, describeRoute, highestModeOneLine, leaseOf,
    routesOnBridgeLine, runsDown, segmentLine, timeText,
} from "./model.js";

function element(name, attributes = {}, content = "") {
    const made = document.createElement(name);
    for (const [key, value] of Object.entries(attributes))
        made.setAttribute(key, value);
    if (content)
        made.textContent = content;
    return made;
}

function choice(type, name, value, words, checked, disabled = false) {
    const label = element("label", { class: "choice" });
    const input = element("input", { type, name, value });
    input.checked = checked;
    input.disabled = disabled;
    label.append(input, " " + words);
    return label;
}

/** The one open panel of the page. */
export class LinePanel {
    /** context: { clientName(), longestClientName(), onAnswered(chassisName, answer, action,
     *  client), onNeedsToken() }
     *  onAnswered is called for every answer of the service; action and client only when the
     *  change succeeded. */
    constructor(context) {
        this.context = context;
        this.open = null; // the line, its chassis and the panel's elements
        document.addEventListener("keydown", (event) => {
            if (event.key === "Escape" && this.open)
                this.close(true);
        });
    }

    /** Opens the panel of one bridge line below its cell, in picture (the cell's container). */
    show(picture, chassis, bridge, line, cell) {
        this.close(false);
        const routes = routesOnBridgeLine(chassis, bridge, line);
        const held = routes[0];
        const lower = bridge;
        const higher = bridge + 1;
        const title = "Bridge " + bridgeName(bridge) + ", line " + line;
        const root = element("form", {
            class: "panel", role: "dialog", "aria-label": title + " of " + chassis.name,
            "data-panel": bridge + ":" + line,
        });
        root.append(element("h3", {}, title));
        const now = element("p", { class: "now" });
        root.append(now);

        const direction = element("fieldset");
        direction.append(element("legend", {}, "Direction"));
        const down = !held || runsDown(held);
        direction.append(choice("radio", "direction", "down",
                                lower + " → " + higher + " (segment " + lower + " drives " +
                                    higher + ")", down));
        direction.append(choice("radio", "direction", "up",
                                higher + " → " + lower + " (segment " + higher + " drives " +
                                    lower + ")", !down));
        root.append(direction);

        const mode = element("fieldset");
        mode.append(element("legend", {}, "Mode"));
        const modeOne = held ? held.mode === 1 : false;
        const modeOneAllowed = line <= highestModeOneLine;
        mode.append(choice("radio", "mode", "0", "0", !modeOne));
        mode.append(choice("radio", "mode", "1", "1", modeOne, !modeOneAllowed));
        if (!modeOneAllowed)
            mode.append(element("span", { class: "note" },
                                "mode 1 on lines 0 to " + highestModeOneLine + " only"));
        root.append(mode);

        root.append(choice("checkbox", "force", "yes", "force: take the route over from " +
                                                           "another client"));

        const actions = element("div", { class: "actions" });
        const setButton = element("button", { type: "submit", "data-action": "set" },
                                  "Set route");
        const clearButton = element("button", { type: "button", "data-action": "clear" },
                                    "Clear route");
        const closeButton = element("button", { type: "button", "data-action": "close" },
                                    "Close");
        actions.append(setButton, clearButton, closeButton);
        root.append(actions);
        const result = element("p", { class: "result", role: "alert" });
        root.append(result);

        this.open = { root, cell, picture, chassis, bridge, line, result, now, clearButton,
                      busy: false };
        this.showNow();
        root.addEventListener("submit", (event) => {
            event.preventDefault();
            this.act("set");
        });
        clearButton.addEventListener("click", () => this.act("clear"));
        closeButton.addEventListener("click", () => this.close(true));
        this.attach(picture, cell, root, "input[name=direction]:checked");
    }

    /** Opens the panel of a segment line that another client reserved: who holds it since
     *  when, and Release, which the service refuses unless force is ticked (as a route of
     *  another client is taken over only with force). */
    showSegment(picture, chassis, segment, line, cell) {
        this.close(false);
        const title = "Segment " + segment + ", line " + line;
        const root = element("form", {
            class: "panel", role: "dialog", "aria-label": title + " of " + chassis.name,
            "data-panel": "segment " + segment + ":" + line,
        });
        root.append(element("h3", {}, title));
        const now = element("p", { class: "now" });
        root.append(now);
        root.append(choice("checkbox", "force", "yes", "force: release it although another " +
                                                           "client reserved it"));
        const actions = element("div", { class: "actions" });
        const releaseButton = element("button", { type: "submit", "data-action": "release" },
                                      "Release line");
        const closeButton = element("button", { type: "button", "data-action": "close" },
                                    "Close");
        actions.append(releaseButton, closeButton);
        root.append(actions);
        const result = element("p", { class: "result", role: "alert" });
        root.append(result);

        this.open = { root, cell, picture, chassis, segment, line, result, now,
                      clearButton: releaseButton, busy: false };
        this.showNow();
        root.addEventListener("submit", (event) => {
            event.preventDefault();
            this.actOnSegment();
        });
        closeButton.addEventListener("click", () => this.close(true));
        this.attach(picture, cell, root, "input[name=force]");
    }

    /** Puts a panel below its cell, its first field focused and the panel in the window. */
    attach(picture, cell, root, first) {
        picture.append(root);
        this.place(picture, cell, root);
        root.querySelector(first).focus({ preventScroll: true });
        // The lower bridge's panel reaches below the window at common sizes.
        root.scrollIntoView({ block: "nearest" });
    }

    /** Below the cell, inside the picture's width. */
    place(picture, cell, root) {
        const area = picture.getBoundingClientRect();
        const box = cell.getBoundingClientRect();
        const width = Math.min(root.offsetWidth, area.width);
        const left = Math.max(0, Math.min(box.left - area.left, area.width - width));
        root.style.left = left + "px";
        root.style.top = box.bottom - area.top + 4 + "px";
    }

    close(returnFocus) {
        if (!this.open)
            return;
        const { root, cell } = this.open;
        this.open = null;
        root.remove();
        if (returnFocus && cell.isConnected)
            cell.focus();
    }

    /** Keeps the panel beside its line while its chassis changes: the newest state for a clear,
     *  and a new place when the picture's cells moved. */
    follow(chassisName, chassis, moved) {
        if (!this.isOpenOn(chassisName))
            return;
        this.open.chassis = chassis;
        this.showNow();
        if (moved)
            this.place(this.open.picture, this.open.cell, this.open.root);
    }

    /** What the line carries now; Clear needs a route, Release a reservation. */
    showNow() {
        const { chassis, bridge, segment, line, now, clearButton } = this.open;
        if (segment !== undefined) {
            const reservation = segmentLine(chassis, segment, line).reservation;
            let words = "Now: ";
            if (reservation) {
                words += "reserved by " + reservation.client + " since " +
                         timeText(reservation.reservedAt);
                const lease = leaseOf(chassis, reservation.lease);
                if (reservation.lease)
                    words += ", under lease " + reservation.lease +
                             (lease ? " until " + timeText(lease.deadline) : "");
            } else {
                words += "not reserved";
            }
            now.textContent = words;
            clearButton.disabled = !reservation;
            return;
        }
        const routes = routesOnBridgeLine(chassis, bridge, line);
        now.textContent = "Now: " + (routes.length ? routes.map((route) => describeRoute(
                                                                    route, chassis)).join("; ")
                                                   : "free");
        clearButton.disabled = routes.length === 0;
    }

    isOpenOn(chassisName) {
        return this.open && this.open.chassis.name === chassisName;
    }

    async act(action) {
        const open = this.open;
        if (!open || open.busy)
            return;
        const form = open.root;
        const client = this.context.clientName();
        const problem = clientNameProblem(client, this.context.longestClientName());
        if (problem) {
            this.say(open, "Not sent: " + problem + ".", "refused");
            return;
        }
        const goesDown = form.querySelector("input[name=direction]:checked").value === "down";
        const source = goesDown ? open.bridge : open.bridge + 1;
        const destination = goesDown ? open.bridge + 1 : open.bridge;
        const body = { client, sourceSegment: source, sourceLine: open.line,
                       destinationSegment: destination, destinationLine: open.line };
        if (action === "set")
            body.mode = Number(form.querySelector("input[name=mode]:checked").value);
        if (action === "clear") {
            // Clear what is held on the line, in the chosen direction when both are; a part of
            // a route across both bridges (or to two segments) is cleared whole.
            const routes = routesOnBridgeLine(open.chassis, open.bridge, open.line);
            const held = routes.find((route) => runsDown(route) === goesDown) || routes[0];
            if (!held) {
                this.say(open, "Not sent: the line carries no route now.", "refused");
                return;
            }
            body.sourceSegment = held.sourceSegment;
            body.destinationSegment = held.destinationSegment;
            if (held.whole) {
                body.sourceSegment = held.whole.sourceSegment;
                body.destinations = held.whole.destinations ||
                                    [held.whole.destinationSegment];
                delete body.destinationSegment;
                delete body.destinationLine;
            }
        }
        if (form.querySelector("input[name=force]").checked)
            body.force = true;
        await this.send(open, action, body, action === "set" ? "Setting…" : "Clearing…");
    }

    /** Release of another client's reservation, from its panel. */
    async actOnSegment() {
        const open = this.open;
        if (!open || open.busy)
            return;
        const client = this.context.clientName();
        const problem = clientNameProblem(client, this.context.longestClientName());
        if (problem) {
            this.say(open, "Not sent: " + problem + ".", "refused");
            return;
        }
        const body = { client, segment: open.segment, line: open.line };
        if (open.root.querySelector("input[name=force]").checked)
            body.force = true;
        await this.send(open, "release", body, "Releasing…");
    }

    /** Sends a change of the open panel: a success closes it (the focus back on its line), a
     *  refusal stays in it. */
    async send(open, action, body, pending) {
        open.busy = true;
        this.say(open, pending, "pending");
        let answer;
        try {
            answer = await postJson(chassisPath(open.chassis.name) + "/" + action, body);
        } catch (failure) {
            open.busy = false;
            if (!(failure instanceof ServiceError))
                throw failure;
            if (failure.needsToken) {
                this.close(false);
                this.context.onNeedsToken();
                return;
            }
            // Refused, or the library failed: the answer says what reached the bridges.
            const answer = failure.answer;
            let words = "Refused: " + refusalText(failure.status, answer) + ". " +
                        sentText(answer);
            const called = answer && answer.sent && answer.sent.length > 0;
            if (!called)
                words += " Nothing changed.";
            else if (answer.error && answer.error.kind === "library" && !answer.replaced)
                words += " The line is as it was.";
            this.say(open, words, "refused");
            // Even a refusal can change what the service lists (a chassis it failed to open).
            this.context.onAnswered(open.chassis.name, answer);
            return;
        }
        open.busy = false;
        if (this.open === open)
            this.close(true);
        this.context.onAnswered(open.chassis.name, answer, action, body.client);
    }

    say(open, words, kind) {
        open.result.textContent = words;
        open.result.dataset.kind = kind;
        // A refusal grows the panel: its words must not stay below the window's edge.
        if (kind === "refused" && open.result.isConnected)
            open.result.scrollIntoView({ block: "nearest" });
    }
}
