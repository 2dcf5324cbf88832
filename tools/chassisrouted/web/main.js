// main.js - the page: asks the service for its chassis and its change history, follows its
// change events, and keeps one card per chassis. Without the token it shows only how to get one.

import { chassisPath, getJson, postJson, sentText, ServiceError } from "./api.js";
import { ChangeList } from "./changes.js";
import {
    chassisNameProblem, ClientColours, clientsOf, clientTooltip, routeText, timeText,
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
    if (action === "set" && answer.held)
        words += "set " + answer.held.route + " mode " + answer.held.mode;
    else if (action === "set")
        words += "set a route";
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

/** One chassis: its heading, its picture and its routes as a table. */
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
        const resumeGroup = element("div", "resume-group");
        resumeGroup.append(this.resumeInfo, this.resumeButton);
        head.append(title, this.state, resumeGroup);
        this.pictureArea = element("div", "picture");
        this.status = element("p", "card-status");
        this.status.setAttribute("role", "status");
        this.table = element("details", "as-text");
        this.table.append(element("summary", "", "Routes and reservations as text"));
        this.tableBody = element("div", "");
        this.table.append(this.tableBody);
        this.root.append(head, this.pictureArea, this.status, this.table);
        this.picture = new ChassisPicture(this.pictureArea, name, colours,
                                          (bridge, line, cell) => panel.show(this.pictureArea,
                                                                             this.chassis, bridge,
                                                                             line, cell));
    }

    update(chassis) {
        this.chassis = chassis;
        this.root.dataset.state = chassis.state;
        this.state.textContent = stateText(chassis);
        this.state.classList.toggle("failed", chassis.state === "failed");
        this.resumeInfo.textContent = resumeText(chassis.lastResume);
        this.resumeButton.disabled = chassis.state !== "open";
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
    }

    /** Resume resets both bridges and programs every route again: the page's own dialog asks
     *  first (modal, Escape or Cancel says no, the focus comes back to the button). */
    askToResume() {
        const dialog = byId("confirm-resume");
        byId("confirm-resume-chassis").textContent = this.name;
        const answered = () => {
            dialog.removeEventListener("close", answered);
            if (this.resumeButton.isConnected)
                this.resumeButton.focus();
            if (dialog.returnValue === "resume")
                this.resume();
        };
        dialog.returnValue = "";
        dialog.addEventListener("close", answered);
        dialog.showModal();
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
        for (const name of ["Route", "Bridge", "Client", "Mode", "Set"])
            head.append(element("th", "", name));
        const body = table.createTBody();
        for (const route of chassis.routes) {
            const row = body.insertRow();
            const bridge = Math.min(route.sourceSegment, route.destinationSegment);
            const name =
                (route.route || routeText(route)) + (route.uncertain ? " (uncertain)" : "");
            for (const value of [name, bridge + "–" + (bridge + 1),
                                 route.client, String(route.mode), timeText(route.setAt)])
                row.append(element("td", "", value));
            row.cells[2].title = clientTooltip(route.client, route.by);
        }
        if (chassis.routes.length === 0) {
            const row = body.insertRow();
            const cell = element("td", "", "no routes");
            cell.colSpan = 5;
            row.append(cell);
        }
        const reservations = element("p", "reservations");
        reservations.textContent =
            chassis.reservations.length === 0
                ? "No line is reserved."
                : "Reserved: " + chassis.reservations
                                     .map((entry) => "segment " + entry.segment + " line " +
                                                     entry.line + " by " + entry.client +
                                                     " since " + timeText(entry.reservedAt))
                                     .join("; ") + ".";
        this.tableBody.replaceChildren(table, reservations);
    }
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
    });
    source.addEventListener("change", (message) => {
        const event = JSON.parse(message.data);
        if (changeList.add(event))
            refreshSoon();
    });
    source.addEventListener("gap", () => {
        changeList.addGap();
        refreshSoon();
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

function setUpClientField() {
    const input = byId("client");
    input.value = localStorage.getItem(clientKey) || "";
    input.addEventListener("input", () => localStorage.setItem(clientKey, input.value.trim()));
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
let resizeTimer = 0;
new ResizeObserver(() => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => cards.forEach((card) => card.resized()), 50);
}).observe(byId("cards"));
start();

