// changes.js - the short list of the latest changes: the service's change history first, then
// each event of its stream, newest on top, every event once (its id).

import { clientTooltip, timeText } from "./model.js";

const shown = 25;

function sentCall(event, call) {
    return (event.sent || []).find((entry) => entry.call === call);
}

function outcome(code) {
    if (code === undefined || code === 0)
        return "";
    return code > 0 ? " (warning " + code + ")" : " failed (" + code + ")";
}

function stepOf(event, kind) {
    return (event.steps || []).find((step) => step.kind === kind && step.route);
}

/** One step of a change of several steps in words. */
function stepText(step) {
    switch (step.kind) {
    case "set": return "set " + (step.route || "a route");
    case "clear": return "cleared " + (step.route || "a route");
    case "reserve": return "reserved segment " + step.segment + " line " + step.line;
    case "release": return "released segment " + step.segment + " line " + step.line;
    default: return step.kind;
    }
}

function stepsText(event) {
    const steps = (event.steps || []).map(stepText);
    let words = steps.length ? steps.join(", ") : "nothing";
    if (event.undone)
        words += "; it failed part way and was undone";
    return words + outcome(event.code);
}

/** An event of the service in words: what was asked and how it ended. */
export function describeChange(event) {
    switch (event.kind) {
    case "set": {
        const set = sentCall(event, "SetRoute");
        const replaced = (event.sent || []).find((entry) => entry.call === "ClearRoute" &&
                                                            !entry.undo);
        // A route across both bridges is sent as two calls; its step (or the held route) names
        // it whole.
        const step = stepOf(event, "set");
        const held = event.held && event.held.route ? event.held : null;
        const named = held ? held.route : step ? step.route : set ? set.route : "";
        const mode = held ? held.mode : set ? set.mode : undefined;
        let words = "set " + (named ? named + (mode !== undefined ? " mode " + mode : "")
                                    : "a route");
        if (replaced)
            words += ", replacing " + replaced.route;
        return words + outcome(event.code);
    }
    case "clear": {
        const clear = sentCall(event, "ClearRoute");
        const step = stepOf(event, "clear");
        const named = step ? step.route : clear ? clear.route : "";
        return "cleared " + (named || "a route") + outcome(event.code);
    }
    case "clear-all": {
        if (sentCall(event, "ClearAllRoutes"))
            return "cleared every route of every client" + outcome(event.code);
        const count = (event.sent || []).length;
        return "cleared its " + count + " route" + (count === 1 ? "" : "s") + outcome(event.code);
    }
    case "resume": return "power resume: every route programmed again" + outcome(event.code);
    case "reserve":
    case "release": {
        const line = event.line || {};
        return (event.kind === "reserve" ? "reserved" : "released") + " segment " +
               line.segment + " line " + line.line;
    }
    case "reload": return "reload: every chassis opened again" + outcome(event.code);
    case "changes": return "changed in one go: " + stepsText(event);
    case "allocate": {
        const step = stepOf(event, "set");
        return "allocated " + (step ? "route " + step.route : "a line") + outcome(event.code);
    }
    case "lease-new":
    case "lease-renew":
        // The event carries the lease's id and its new deadline.
        return (event.kind === "lease-new" ? "took lease " : "renewed lease ") + event.lease +
               " until " + timeText(event.deadline, true);
    case "lease-end": return "ended its lease: " + stepsText(event);
    case "lease-expiry": return "a lease ran out: " + stepsText(event);
    default: return event.kind;
    }
}

export class ChangeList {
    constructor(list) {
        this.list = list;
        this.lastId = 0;
    }

    /** Adds an event unless it was shown already; returns whether it was new. */
    add(event) {
        if (event.id <= this.lastId)
            return false;
        this.lastId = event.id;
        const item = document.createElement("li");
        item.dataset.id = String(event.id);
        if (event.code < 0)
            item.classList.add("failed");
        const time = document.createElement("time");
        time.dateTime = event.time || "";
        time.textContent = timeText(event.time);
        const who = document.createElement("span");
        who.className = "who";
        // A resume names its reason where others name their client.
        who.textContent = event.kind === "resume" || event.kind === "reload"
                              ? event.client || "service"
                              : event.client;
        if (event.client)
            who.title = clientTooltip(event.client, event.by);
        const what = document.createElement("span");
        what.className = "what";
        what.textContent = describeChange(event);
        item.append(time, " ", who, " ", what);
        if (event.chassis) {
            const where = document.createElement("span");
            where.className = "where";
            where.textContent = event.chassis;
            item.append(" ", where);
        }
        this.list.prepend(item);
        while (this.list.children.length > shown)
            this.list.lastElementChild.remove();
        return true;
    }

    /** The stream could not continue from the last id: the ring lost some changes. */
    addGap() {
        const item = document.createElement("li");
        item.className = "gap";
        item.textContent = "Some changes are missing here: the service's history no longer " +
                           "holds them. The pictures show the state as it is now.";
        this.list.prepend(item);
    }

    showHistory(history) {
        this.list.replaceChildren();
        history.changes.slice(-shown).forEach((event) => this.add(event));
        // The stream continues from the last id handed out, shown or not.
        this.lastId = Math.max(this.lastId, history.latest);
    }
}
