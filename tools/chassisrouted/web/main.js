// main.js - the page: asks the service for its chassis and its change history, follows its
// change events, and keeps one card per chassis. Without the token it shows only how to get one.

import { AllocateForm } from "./allocate.js";
import { chassisPath, getJson, postJson, refusalText, sentText, ServiceError } from "./api.js";
import { ChangeList } from "./changes.js";
import { FreeLines } from "./free.js";
import {
    chassisNameProblem, clientNameProblem, ClientColours, clientsOf, clientTooltip, entryText,
    isComposite, leaseOf, segmentLine, timeLeftText, timeText,
} from "./model.js";
import { LinePanel } from "./panel.js";
import { ChassisPicture } from "./picture.js";

// What the service's health says: the longest client name and the pause (ms) before a closed
// event stream is opened again.
let serviceLimits = { longestClientName: 0, eventRetryMs: 0 };
// Before the service first answers, its pause is not known: this one is the page's own.
const firstAnswerRetryMs = 2000;
const clientKey = "qv7730tr.client";

const colours = new ClientColours();
const cards = new Map(); // chassis name -> Card
const shownByHand = new Set(); // names added on the page that the service does not hold yet
let changeList = null;
let stream = null;
let locked = false;
let cardsMade = 0; // numbers the cards' headings

const byId = (id) => document.getElementById(id);

function element(name, className, content) {
    const made = document.createElement(name);
    if (className)
        made.className = className;
    if (content !== undefined)
        made.textContent = content;
    return made;
}

function clientName() {
    return byId("client").value.trim();
}

/** The client name when the service would take it, else "" (the free lines of no client). */
function validClientName() {
    const name = clientName();
    return clientNameProblem(name, serviceLimits.longestClientName) ? "" : name;
}

const controlContext = {
    clientName,
    longestClientName: () => serviceLimits.longestClientName,
    onNeedsToken: () => showNoAccess(),
    onAnswered: () => refreshSoon(),
};

const panel = new LinePanel({
    clientName,
    longestClientName: () => serviceLimits.longestClientName,
    onNeedsToken: () => showNoAccess(),
    onAnswered: (chassisName, answer, action, client) => {
        const card = cards.get(chassisName);
        if (card && action)
            card.say(actionText(answer, action, client));
        refreshSoon();
    },
});

function actionText(answer, action, client) {
    let words = client + " ";
    const line = answer.reservation || answer.released;
    if (action === "set" && answer.held)
        words += "set " + answer.held.route + " mode " + answer.held.mode;
    else if (action === "set")
        words += "set a route";
    else if ((action === "reserve" || action === "release") && line)
        words += (action === "reserve" ? "reserved" : "released") + " segment " + line.segment +
                 " line " + line.line;
    else if (action === "clear-all" && (answer.sent || []).length === 0)
        words += "held no route here: nothing was cleared";
    else if (action === "clear" && answer.steps && answer.steps.length === 1)
        words += "cleared " + answer.steps[0].route; // a route across both bridges, whole
    else
        words += "cleared " + ((answer.sent || []).map((entry) => entry.route).join(", ") ||
                               "the route");
    if (answer.replaced)
        words += ", replacing " + answer.replaced;
    words += ". " + sentText(answer);
    if (answer.warning)
        words += " Warning: " + answer.warning.name + " (" + answer.warning.code + "), " +
                 answer.warning.meaning + ".";
    return words;
}

/** Asks a question in one of the page's dialogs (modal; Escape or Cancel says no, the focus
 *  comes back to the button that asked); yes() runs when the answer is the dialog's yes. */
function ask(dialog, button, yesValue, yes) {
    const answered = () => {
        dialog.removeEventListener("close", answered);
        if (button.isConnected)
            button.focus();
        if (dialog.returnValue === yesValue)
            yes();
    };
    dialog.returnValue = "";
    dialog.addEventListener("close", answered);
    dialog.showModal();
}

/** One chassis: its heading, its picture, its free lines, the allocate form and its routes as
 *  a table. */
class Card {
    constructor(name) {
        this.name = name;
        this.chassis = null;
        this.root = element("section", "card");
        this.root.dataset.chassis = name;
        const head = element("header", "card-head");
        const title = element("h2", "chassis-name", name);
        title.id = "chassis-" + ++cardsMade;
        this.root.setAttribute("aria-labelledby", title.id);
        this.state = element("p", "chassis-state");
        this.resumeInfo = element("p", "resume-info");
        this.resumeButton = element("button", "resume", "Resume");
        this.resumeButton.type = "button";
        this.resumeButton.title = "Report a power resume: the library programs every route of " +
                                  "this chassis again";
        this.resumeButton.addEventListener("click", () => this.askToResume());
        this.clearMineButton = element("button", "clear-mine", "Clear my routes");
        this.clearMineButton.type = "button";
        this.clearMineButton.title = "Clear every route of \"Your client name\" on this " +
                                     "chassis; the routes of other clients stay";
        this.clearMineButton.addEventListener("click", () => this.askToClearMine());
        const resumeGroup = element("div", "resume-group");
        resumeGroup.append(this.resumeInfo, this.clearMineButton, this.resumeButton);
        head.append(title, this.state, resumeGroup);
        this.pictureArea = element("div", "picture");
        this.status = element("p", "card-status");
        this.status.setAttribute("role", "status");
        this.freeLines = new FreeLines(name, {
            clientName: validClientName,
            held: () => this.chassis !== null && this.chassis.state !== "not held",
            onNeedsToken: () => showNoAccess(),
        });
        this.allocateForm = new AllocateForm(name, controlContext, cardsMade);
        const tools = element("div", "card-tools");
        tools.append(this.freeLines.root, this.allocateForm.root);
        this.table = element("details", "as-text");
        this.table.append(element("summary", "", "Routes and reservations as text"));
        this.tableBody = element("div", "");
        this.table.append(this.tableBody);
        this.root.append(head, this.pictureArea, this.status, tools, this.table);
        this.linesPending = new Set(); // "segment:line" of reservations and releases sent
        this.picture = new ChassisPicture(
            this.pictureArea, name, colours,
            (bridge, line, cell) => panel.show(this.pictureArea, this.chassis, bridge, line, cell),
            (segment, line, cell) => this.segmentLinePressed(segment, line, cell));
    }

    update(chassis) {
        // The free lines are read first when the card gets its chassis, and again when the
        // service starts or stops holding it; otherwise on the change events.
        const held = (listed) => listed !== null && listed.state !== "not held";
        const readFree = this.chassis === null || held(this.chassis) !== held(chassis);
        this.chassis = chassis;
        if (readFree)
            this.freeLines.refresh();
        this.root.dataset.state = chassis.state;
        this.state.textContent = stateText(chassis);
        this.state.classList.toggle("failed", chassis.state === "failed");
        this.resumeInfo.textContent = resumeText(chassis.lastResume);
        this.resumeButton.disabled = chassis.state !== "open";
        this.clearMineButton.disabled = chassis.state !== "open";
        const moved = this.picture.update(chassis);
        this.fillTable(chassis);
        panel.follow(this.name, chassis, moved);
    }

    resized() {
        if (this.picture.resized())
            panel.follow(this.name, this.chassis, true);
    }

    say(words, kind = "done") {
        this.status.textContent = words;
        this.status.dataset.kind = kind;
        // Said below the picture: a refusal must not stay below the window's edge.
        if (kind === "refused")
            this.status.scrollIntoView({ block: "nearest" });
    }

    /** Resume resets both bridges and programs every route again: the page's own dialog asks
     *  first. */
    askToResume() {
        byId("confirm-resume-chassis").textContent = this.name;
        ask(byId("confirm-resume"), this.resumeButton, "resume", () => this.resume());
    }

    /** Clearing every route of a client is asked first too, naming how many the page shows. */
    askToClearMine() {
        const client = clientName();
        const problem = clientNameProblem(client, serviceLimits.longestClientName);
        if (problem)
            return this.say("Not sent: " + problem + ".", "refused");
        const mine = this.chassis.routes.filter((route) => route.client === client).length;
        byId("confirm-clear-client").textContent = client;
        byId("confirm-clear-chassis").textContent = this.name;
        byId("confirm-clear-count").textContent =
            mine === 0 ? "The page shows no route of this client here now."
                       : "The page shows " + mine + " route" + (mine === 1 ? "" : "s") +
                             " of this client here now.";
        ask(byId("confirm-clear"), this.clearMineButton, "clear", () => this.clearMine(client));
    }

    async clearMine(client) {
        this.say("Clearing the routes of " + client + "…", "pending");
        try {
            const answer = await postJson(chassisPath(this.name) + "/clear-all", { client });
            this.say(actionText(answer, "clear-all", client));
        } catch (failure) {
            if (failure instanceof ServiceError && failure.needsToken)
                return showNoAccess();
            this.say("Clear my routes: refused: " + failure.message + ". " +
                     sentText(failure.answer), "refused");
        }
        refreshSoon();
    }

    /** A segment line pressed: reserved by this page's client, it is released; free, it is
     *  reserved; reserved by another client, its panel says who and offers a forced release. */
    async segmentLinePressed(segment, line, cell) {
        const key = segment + ":" + line;
        if (!this.chassis || this.linesPending.has(key))
            return;
        const reservation = segmentLine(this.chassis, segment, line).reservation;
        const client = clientName();
        if (reservation && reservation.client !== client)
            return panel.showSegment(this.pictureArea, this.chassis, segment, line, cell);
        panel.close(false);
        const problem = clientNameProblem(client, serviceLimits.longestClientName);
        if (problem)
            return this.say("Not sent: " + problem + ".", "refused");
        const action = reservation ? "release" : "reserve";
        this.linesPending.add(key);
        this.say((reservation ? "Releasing" : "Reserving") + " segment " + segment + " line " +
                 line + "…", "pending");
        try {
            const answer = await postJson(chassisPath(this.name) + "/" + action,
                                          { client, segment, line });
            this.say(actionText(answer, action, client));
        } catch (failure) {
            if (failure instanceof ServiceError && failure.needsToken)
                return showNoAccess();
            this.say("Segment " + segment + " line " + line + " not " +
                     (reservation ? "released" : "reserved") + ": " +
                     (failure instanceof ServiceError ? refusalText(failure.status,
                                                                    failure.answer)
                                                      : failure.message) + ".", "refused");
        } finally {
            this.linesPending.delete(key);
        }
        refreshSoon();
    }

    async resume() {
        const client = clientName();
        this.say("Reporting a power resume…", "pending");
        try {
            const answer = await postJson(chassisPath(this.name) + "/resume",
                                          client ? { client } : {});
            this.say("Power resume: " + sentText(answer) + " (" + answer.attempts + " attempt" +
                     (answer.attempts === 1 ? "" : "s") + ")");
        } catch (failure) {
            if (failure instanceof ServiceError && failure.needsToken)
                return showNoAccess();
            this.say("Power resume failed: " + failure.message + ".", "refused");
        }
        refreshSoon();
    }

    fillTable(chassis) {
        const table = element("table");
        const head = table.createTHead().insertRow();
        for (const name of ["Route", "Bridge", "Client", "Mode", "Set", "Lease"])
            head.append(element("th", "", name));
        const body = table.createTBody();
        for (const route of chassis.routes) {
            const row = body.insertRow();
            const parts = isComposite(route) ? route.parts : [route];
            const bridges = parts.map((part) => {
                const bridge = Math.min(part.sourceSegment, part.destinationSegment);
                return bridge + "–" + (bridge + 1);
            });
            const name = entryText(route) + (route.uncertain ? " (uncertain)" : "");
            for (const value of [name, bridges.join(", "), route.client, String(route.mode),
                                 timeText(route.setAt), ""])
                row.append(element("td", "", value));
            row.cells[2].title = clientTooltip(route.client, route.by);
            leaseCell(row.cells[5], chassis, route.lease);
        }
        if (chassis.routes.length === 0) {
            const row = body.insertRow();
            const cell = element("td", "", "no routes");
            cell.colSpan = 6;
            row.append(cell);
        }
        const reservations = element("p", "reservations");
        reservations.textContent =
            chassis.reservations.length === 0
                ? "No line is reserved."
                : "Reserved: " + chassis.reservations
                                     .map((entry) => "segment " + entry.segment + " line " +
                                                     entry.line + " by " + entry.client +
                                                     " since " + timeText(entry.reservedAt) +
                                                     (entry.lease ? ", under lease " +
                                                                        entry.lease : ""))
                                     .join("; ") + ".";
        this.tableBody.replaceChildren(table, reservations);
    }
}

/** What a lease has left, counted down by the page's ticker; the lease's id and end in the
 *  tooltip. */
function leaseCell(cell, chassis, id) {
    if (!id)
        return;
    const lease = leaseOf(chassis, id);
    if (!lease) {
        cell.textContent = id;
        return;
    }
    cell.title = "lease " + id + " until " + timeText(lease.deadline);
    const left = element("span", "lease-left");
    left.dataset.deadline = lease.deadline;
    left.dataset.suffix = " left";
    left.textContent = timeLeftText(lease.deadline) + " left";
    cell.append(left);
}

/** Every lease's time left on the page, once a second. */
function tickLeases() {
    const now = Date.now();
    for (const shown of document.querySelectorAll("[data-deadline]"))
        shown.textContent = (shown.dataset.prefix || "") +
                            timeLeftText(shown.dataset.deadline, now) +
                            (shown.dataset.suffix || "");
}

function stateText(chassis) {
    const count = (number, word) => number + " " + word + (number === 1 ? "" : "s");
    const held = count(chassis.routes.length, "route") + ", " +
                 count(chassis.reservations.length, "reservation");
    if (chassis.state === "failed") {
        const failure = chassis.failure || {};
        if (failure.kind === "journal")
            return "Failed while reading the journal: " + failure.message + ". It is left as " +
                   "it is and every change is refused until a reload (chassisroute reload).";
        return "Failed while " + (failure.during || "opening") + ": " + failure.name + " (" +
               failure.code + "), " + failure.meaning + ". Every change is refused until a " +
               "reload (chassisroute reload). Held: " + held + ".";
    }
    if (chassis.state === "not held")
        return "Not held by the service yet: the first route set here opens it.";
    return (chassis.state === "open" ? "Open" : "Closed") + ": " + held + ".";
}

function resumeText(lastResume) {
    if (!lastResume)
        return "No power resume reported since the service started.";
    const result = lastResume.result || {};
    return "Last power resume " + timeText(lastResume.at) + " (" + lastResume.reason + "): " +
           (result.code === 0 ? "every route programmed again"
                              : result.name + " (" + result.code + "), " + result.meaning) +
           ", " + lastResume.attempts + " attempt" + (lastResume.attempts === 1 ? "" : "s") + ".";
}

function showChassis(list) {
    const listed = new Set(list.map((chassis) => chassis.name));
    listed.forEach((name) => shownByHand.delete(name));
    const all = list.concat([...shownByHand].map((name) => ({
        name, state: "not held", routes: [], reservations: [], lastResume: null,
    })));
    all.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    const container = byId("cards");
    for (const [name, card] of cards) {
        if (!all.some((chassis) => chassis.name === name)) {
            if (panel.isOpenOn(name))
                panel.close(false);
            card.root.remove();
            cards.delete(name);
        }
    }
    all.forEach((chassis, index) => {
        let card = cards.get(chassis.name);
        if (!card) {
            card = new Card(chassis.name);
            cards.set(chassis.name, card);
        }
        if (container.children[index] !== card.root)
            container.insertBefore(card.root, container.children[index] || null);
        card.update(chassis);
    });
    if (all.length === 0) {
        const empty = element("p", "no-chassis",
                              "The service holds no chassis yet. A chassis appears here once a " +
                                  "client sets a route or reserves a line on it, or when you " +
                                  "name it below.");
        container.replaceChildren(empty);
    } else {
        container.querySelectorAll(".no-chassis").forEach((item) => item.remove());
    }
    showLegend(all);
    // The latest changes name their chassis only when there is more than one.
    document.body.classList.toggle("one-chassis", all.length <= 1);
}

function showLegend(all) {
    const list = byId("clients");
    const items = [];
    for (const [client, counts] of [...clientsOf(all)].sort()) {
        const item = element("li", "client");
        const swatch = element("span", "swatch");
        swatch.setAttribute("aria-hidden", "true");
        swatch.style.backgroundColor = colours.colour(client);
        const parts = [];
        if (counts.routes)
            parts.push(counts.routes + " route" + (counts.routes === 1 ? "" : "s"));
        if (counts.reservations)
            parts.push(counts.reservations + " reserved line" +
                       (counts.reservations === 1 ? "" : "s"));
        const name = element("span", "client-name", client);
        name.title = clientTooltip(client, null);
        item.append(swatch, name,
                    element("span", "client-counts", parts.join(", ")));
        items.push(item);
    }
    if (items.length === 0)
        items.push(element("li", "note", "No client holds a route or a line."));
    list.replaceChildren(...items);
}

// One listing in flight at a time; a change during it asks for one more afterwards.
let refreshing = null;
let refreshAgain = false;

function refreshSoon() {
    if (refreshing) {
        refreshAgain = true;
        return refreshing;
    }
    const list = byId("chassis-list");
    list.setAttribute("aria-busy", "true");
    refreshing = (async () => {
        do {
            refreshAgain = false;
            try {
                const answer = await getJson("/v1/chassis");
                if (!locked)
                    showChassis(answer.chassis);
            } catch (failure) {
                if (failure instanceof ServiceError && failure.needsToken)
                    showNoAccess();
                else
                    setLive("lost", "The service did not list its chassis: " + failure.message);
            }
        } while (refreshAgain && !locked);
        refreshing = null;
        list.setAttribute("aria-busy", "false");
    })();
    return refreshing;
}

/** The free lines of one chassis read again (of every chassis without a name). */
function freeLinesSoon(chassisName) {
    for (const [name, card] of cards)
        if (!chassisName || name === chassisName)
            card.freeLines.refresh();
}

function setLive(state, words) {
    const live = byId("live");
    live.dataset.state = state;
    byId("live-text").textContent = words;
    document.body.classList.toggle("stale", state === "lost");
}

function connect() {
    if (locked)
        return;
    const source = new EventSource("/v1/events?since=" + changeList.lastId);
    stream = source;
    source.addEventListener("open", () => {
        setLive("live", "Live: changes appear as they happen.");
        // Whatever happened while the stream was down, the listing shows it now.
        refreshSoon();
        freeLinesSoon();
    });
    source.addEventListener("change", (message) => {
        const event = JSON.parse(message.data);
        if (changeList.add(event)) {
            refreshSoon();
            // A reload or a resume names no chassis, or every one.
            freeLinesSoon(event.chassis);
        }
    });
    source.addEventListener("gap", () => {
        changeList.addGap();
        refreshSoon();
        freeLinesSoon();
    });
    source.addEventListener("error", () => {
        const when = timeText(new Date().toISOString());
        if (source.readyState !== EventSource.CLOSED) {
            setLive("lost", "Connection to the service lost at " + when + "; retrying…");
            return;
        }
        // The service answered the stream with an error: open it again after a pause, unless
        // the token is what is missing.
        source.close();
        setLive("lost", "Connection to the service lost at " + when + "; retrying every " +
                            serviceLimits.eventRetryMs / 1000 + " s…");
        setTimeout(async () => {
            try {
                await getJson("/v1/health");
            } catch (failure) {
                if (failure instanceof ServiceError && failure.needsToken)
                    return showNoAccess();
            }
            if (stream === source)
                connect();
        }, serviceLimits.eventRetryMs);
    });
}

function showNoAccess(detail) {
    locked = true;
    if (stream) {
        stream.close();
        stream = null;
    }
    panel.close(false);
    byId("confirm-resume").close(); // closed unanswered: nothing is sent
    byId("confirm-clear").close();
    cards.clear();
    byId("cards").replaceChildren();
    byId("clients").replaceChildren();
    byId("changes").replaceChildren();
    byId("content").hidden = true;
    byId("client-field").hidden = true;
    byId("no-access").hidden = false;
    byId("no-access-detail").textContent = detail || "";
    byId("service").textContent = "";
    setLive("locked", "No access: the page needs the service's token.");
}

// The free lines follow the client name once typing pauses.
const freeAfterTypingMs = 300;

function setUpClientField() {
    const input = byId("client");
    input.value = localStorage.getItem(clientKey) || "";
    let typing = 0;
    input.addEventListener("input", () => {
        localStorage.setItem(clientKey, input.value.trim());
        clearTimeout(typing);
        typing = setTimeout(() => freeLinesSoon(), freeAfterTypingMs);
    });
}

function setUpAddChassis() {
    byId("add-chassis").addEventListener("submit", (event) => {
        event.preventDefault();
        const input = byId("add-chassis-name");
        const problem = byId("add-chassis-problem");
        const name = input.value.trim();
        const reason = name ? chassisNameProblem(name) : "";
        problem.textContent = reason ? "Not shown: " + reason + "." : "";
        input.setAttribute("aria-invalid", reason ? "true" : "false");
        if (!name || reason)
            return;
        if (!cards.has(name))
            shownByHand.add(name);
        input.value = "";
        refreshSoon().then(() => {
            const card = cards.get(name);
            if (card)
                card.root.scrollIntoView({ block: "nearest" });
        });
    });
}

async function start() {
    let health;
    try {
        health = await getJson("/v1/health");
    } catch (failure) {
        if (failure instanceof ServiceError && failure.needsToken)
            return showNoAccess(failure.message);
        setLive("lost", "The service did not answer (" + failure.message + "); trying again…");
        setTimeout(start, firstAnswerRetryMs);
        return;
    }
    serviceLimits = { longestClientName: health.longestClientName,
                      eventRetryMs: health.eventRetryMs };
    // maxlength counts UTF-16 units: a first bound, the byte count is checked before sending.
    byId("client").maxLength = health.longestClientName;
    byId("service").textContent = health.service + " " + health.version +
                                  (health.listen ? " on " + health.listen : "");
    byId("no-access").hidden = true;
    byId("content").hidden = false;
    byId("client-field").hidden = false;
    changeList = new ChangeList(byId("changes"));
    try {
        changeList.showHistory(await getJson("/v1/changes"));
    } catch (failure) {
        if (failure instanceof ServiceError && failure.needsToken)
            return showNoAccess(failure.message);
        setLive("lost", "The service's change history could not be read: " + failure.message);
    }
    connect();
    await refreshSoon();
}

setUpClientField();
setUpAddChassis();
setInterval(tickLeases, 1000);
let resizeTimer = 0;
new ResizeObserver(() => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => cards.forEach((card) => card.resized()), 50);
}).observe(byId("cards"));
start();

