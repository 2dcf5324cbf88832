// allocate.js - the allocate form of one chassis: a route from a segment to one or two others
// on whichever line the service finds free (POST .../allocate), and the line it took, or why
// each line was refused.

import { chassisPath, postJson, refusalText, sentText, ServiceError } from "./api.js";
import { clientNameProblem, highestModeOneLine, segments } from "./model.js";

function element(name, attributes = {}, content = "") {
    const made = document.createElement(name);
    for (const [key, value] of Object.entries(attributes))
        made.setAttribute(key, value);
    if (content)
        made.textContent = content;
    return made;
}

function choice(type, name, value, words, checked) {
    const label = element("label", { class: "choice" });
    const input = element("input", { type, name, value });
    input.checked = checked;
    label.append(input, " " + words);
    return label;
}

export class AllocateForm {
    /** context: { clientName(), longestClientName(), onNeedsToken(), onAnswered(chassisName,
     *  answer) }; number makes the form's ids unique on the page. */
    constructor(chassisName, context, number) {
        this.chassisName = chassisName;
        this.context = context;
        this.busy = false;
        const heading = "allocate-" + number;
        const root = element("form", { class: "allocate", "aria-labelledby": heading });
        root.append(element("h3", { id: heading }, "Allocate a line"));
        const from = element("label", { class: "allocate-source" }, "From segment ");
        this.source = element("select", { name: "source" });
        for (const segment of segments)
            this.source.append(element("option", { value: String(segment) }, String(segment)));
        from.append(this.source);
        const to = element("fieldset", { class: "allocate-destinations" });
        to.append(element("legend", {}, "to segment"));
        for (const segment of segments)
            to.append(choice("checkbox", "destination", String(segment), String(segment),
                             segment === 2));
        const mode = element("fieldset", { class: "allocate-mode" });
        mode.append(element("legend", {}, "Mode"));
        mode.append(choice("radio", "mode", "0", "0", true));
        mode.append(choice("radio", "mode", "1", "1 (lines 0 to " + highestModeOneLine + ")",
                           false));
        const submit = element("button", { type: "submit", "data-action": "allocate" },
                               "Allocate");
        this.result = element("div", { class: "allocate-result", "aria-live": "polite" });
        root.append(from, to, mode, submit, this.result);
        this.root = root;
        this.source.addEventListener("change", () => this.sourceChosen());
        this.sourceChosen();
        root.addEventListener("submit", (event) => {
            event.preventDefault();
            this.allocate();
        });
    }

    destinationBoxes() {
        return [...this.root.querySelectorAll("input[name=destination]")];
    }

    /** A route does not go back to its own segment: that box is off; one other stays on. */
    sourceChosen() {
        const source = this.source.value;
        for (const box of this.destinationBoxes()) {
            box.disabled = box.value === source;
            if (box.disabled)
                box.checked = false;
        }
        if (!this.destinationBoxes().some((box) => box.checked))
            this.destinationBoxes().find((box) => !box.disabled).checked = true;
    }

    async allocate() {
        if (this.busy)
            return;
        const client = this.context.clientName();
        const problem = clientNameProblem(client, this.context.longestClientName());
        if (problem)
            return this.say("Not sent: " + problem + ".", "refused");
        const destinations = this.destinationBoxes().filter((box) => box.checked)
                                 .map((box) => Number(box.value));
        if (destinations.length === 0)
            return this.say("Not sent: choose a segment to route to.", "refused");
        const body = {
            client, source: Number(this.source.value), destinations,
            mode: Number(this.root.querySelector("input[name=mode]:checked").value),
        };
        this.busy = true;
        this.say("Allocating…", "pending");
        let answer;
        try {
            answer = await postJson(chassisPath(this.chassisName) + "/allocate", body);
        } catch (failure) {
            this.busy = false;
            if (!(failure instanceof ServiceError))
                throw failure;
            if (failure.needsToken)
                return this.context.onNeedsToken();
            this.refused(failure);
            this.context.onAnswered(this.chassisName, failure.answer);
            return;
        }
        this.busy = false;
        const got = element("p", { class: "allocated" });
        const line = element("strong", { class: "allocated-line", "data-line": answer.line },
                             "line " + answer.line);
        const held = answer.held || {};
        got.append(client + " got ", line, ": route " + (answer.route || held.route) +
                   ", mode " + (held.mode !== undefined ? held.mode : body.mode) + ". " +
                   sentText(answer));
        this.show([got], "done");
        this.context.onAnswered(this.chassisName, answer);
    }

    /** A refusal: with no line free, the reason for each line the service tried. */
    refused(failure) {
        const answer = failure.answer;
        const words = element("p", {}, (answer && answer.lines ? "No line was allocated: "
                                                               : "Refused: ") +
                                           refusalText(failure.status, answer) + ".");
        const shown = [words];
        if (answer && Array.isArray(answer.lines) && answer.lines.length > 0) {
            const list = element("ul", { class: "allocate-reasons" });
            for (const entry of answer.lines)
                list.append(element("li", { "data-line": entry.line },
                                    "line " + entry.line + ": " + entry.reason));
            shown.push(list);
        } else {
            shown.push(element("p", {}, sentText(answer)));
        }
        this.show(shown, "refused");
    }

    say(words, kind) {
        this.show([element("p", {}, words)], kind);
    }

    show(children, kind) {
        this.result.replaceChildren(...children);
        this.result.dataset.kind = kind;
        if (kind === "refused")
            this.result.scrollIntoView({ block: "nearest" });
    }
}
