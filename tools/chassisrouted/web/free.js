// free.js - the free-lines rows of one chassis: for each pair of segments, the lines on which a
// route of "Your client name" could be set now, as the service finds them (GET .../free). Read
// again after each change of the chassis, one round of six requests at a time and rounds spaced
// out, so that a burst of changes does not become a burst of requests.

import { chassisPath, getJson, ServiceError } from "./api.js";
import { lines, segmentPairs } from "./model.js";

// Rounds of requests start at most this often (ms): a burst of changes costs a few rounds, and
// the rows still follow a change well within a second.
const roundSpacingMs = 250;

function element(name, className, content) {
    const made = document.createElement(name);
    if (className)
        made.className = className;
    if (content !== undefined)
        made.textContent = content;
    return made;
}

export class FreeLines {
    /** context: { clientName() (the name to ask for, "" for none), held() (false while the
     *  service does not hold the chassis: it answers not_found), onNeedsToken() } */
    constructor(chassisName, context) {
        this.chassisName = chassisName;
        this.context = context;
        this.reading = null;
        this.again = false;
        this.root = element("section", "free-lines");
        const table = element("table", "free-table");
        this.caption = table.createCaption();
        this.caption.textContent = "Free lines";
        const head = table.createTHead().insertRow();
        const corner = element("th", "", "Route");
        corner.scope = "col";
        const numbers = element("th", "", "Lines 0 to 7");
        numbers.scope = "colgroup";
        numbers.colSpan = lines.length;
        head.append(corner, numbers);
        const body = table.createTBody();
        this.rows = new Map(); // "1>3" -> { row, cells }
        for (const [source, destination] of segmentPairs) {
            const row = body.insertRow();
            row.dataset.pair = source + ">" + destination;
            const name = element("th", "", source + "→" + destination);
            name.scope = "row";
            row.append(name);
            this.rows.set(row.dataset.pair, { row, cells: lines.map(() => row.insertCell()) });
        }
        this.problem = element("p", "free-problem note");
        this.problem.setAttribute("role", "status");
        this.root.append(table, this.problem);
    }

    /** Reads every row again; a call while a round is out asks for one more after it. */
    refresh() {
        if (this.reading) {
            this.again = true;
            return this.reading;
        }
        this.reading = (async () => {
            do {
                this.again = false;
                const began = performance.now();
                await this.readAll();
                // Changes came during the round: the next one waits out the spacing.
                const rest = roundSpacingMs - (performance.now() - began);
                if (this.again && rest > 0)
                    await new Promise((resolve) => setTimeout(resolve, rest));
            } while (this.again && this.root.isConnected);
            this.reading = null;
        })();
        return this.reading;
    }

    async readAll() {
        if (!this.context.held()) {
            this.rows.forEach((row) => this.fillRow(row, null));
            this.problem.textContent = "The service does not hold this chassis yet: every line " +
                                       "is free until a route is set or a line reserved here.";
            return;
        }
        const client = this.context.clientName();
        const base = chassisPath(this.chassisName) + "/free?";
        const answers = await Promise.allSettled(segmentPairs.map(([source, destination]) => {
            let query = "source=" + source + "&destinations=" + destination;
            if (client)
                query += "&client=" + encodeURIComponent(client);
            return getJson(base + query);
        }));
        this.caption.textContent = "Free lines for " + (client || "no client");
        this.caption.title = client ? "the lines on which a route of " + client +
                                          " in mode 0 could be set now"
                                    : "without your client name, every reservation counts " +
                                          "as taken";
        let problem = "";
        answers.forEach((outcome, index) => {
            const [source, destination] = segmentPairs[index];
            const row = this.rows.get(source + ">" + destination);
            if (outcome.status === "fulfilled") {
                this.fillRow(row, outcome.value);
                return;
            }
            const failure = outcome.reason;
            if (failure instanceof ServiceError && failure.needsToken) {
                this.context.onNeedsToken();
                return;
            }
            this.fillRow(row, null);
            problem = "The free lines could not be read: " + failure.message + ".";
        });
        this.problem.textContent = problem;
    }

    /** Each line of a row as its number, marked free or taken, the reason in its tooltip and,
     *  for a screen reader, in words. */
    fillRow({ row, cells }, answer) {
        const free = answer ? answer.free || [] : [];
        const reasons = new Map(((answer && answer.taken) || []).map((entry) => [entry.line,
                                                                                 entry.reason]));
        if (answer)
            row.dataset.free = free.join(" ");
        else
            delete row.dataset.free;
        lines.forEach((line, index) => {
            const state = !answer ? "unknown" : free.includes(line) ? "free" : "taken";
            const number = element("span", "", String(line));
            number.title = "line " + line + ": " +
                           (state === "taken" ? reasons.get(line) || "taken" : state);
            const words = element("span", "hidden-words", " " + (state === "unknown" ? "not known"
                                                                                     : state));
            cells[index].className = state;
            cells[index].replaceChildren(number, words);
        });
    }
}
