// api.js - the service's API as the page uses it: requests with the cookie that carries the
// token, answers as plain objects, and every refusal in words.

/** A request the service did not answer with success; `answer` is its JSON body, when any. */
export class ServiceError extends Error {
    constructor(status, answer, message) {
        super(message);
        this.status = status;
        this.answer = answer;
    }

    /** True when the service wants the token: the page shows how to get one. */
    get needsToken() {
        return this.status === 401;
    }
}

export function chassisPath(name) {
    return "/v1/chassis/" + encodeURIComponent(name);
}

async function request(method, path, body) {
    const options = { method, headers: { Accept: "application/json" }, cache: "no-store" };
    if (body !== undefined) {
        options.headers["Content-Type"] = "application/json";
        options.body = JSON.stringify(body);
    }
    let response;
    try {
        response = await fetch(path, options);
    } catch (failure) {
        throw new ServiceError(0, null, "the service did not answer (" + failure.message + ")");
    }
    let answer = null;
    try {
        answer = await response.json();
    } catch (failure) {
        answer = null;
    }
    if (!response.ok)
        throw new ServiceError(response.status, answer, refusalText(response.status, answer));
    return answer;
}

export const getJson = (path) => request("GET", path);
export const postJson = (path, body) => request("POST", path, body);

const serviceCodeWords = {
    conflict: "conflict",
    reserved: "reserved",
    not_owner: "not the owner",
    not_found: "not found",
    bad_request: "bad request",
    too_large: "too large",
    unauthorised: "not authorised",
    unavailable: "unavailable",
};

/** A refusal in words: the service's code and message, or the library's code, constant name
 *  and meaning. */
export function refusalText(status, answer) {
    const error = answer && answer.error;
    if (!error)
        return "the service answered HTTP " + status;
    if (error.kind === "library") {
        let text = "the library refused: " + error.name + " (" + error.code + "), " + error.meaning;
        if (error.message && error.message !== error.meaning)
            text += "; " + error.message;
        return text;
    }
    const words = serviceCodeWords[error.code] || error.code;
    return words + ": " + error.message;
}

/** The library calls an answer reports (what reached the bridges), as one sentence. */
export function sentText(answer) {
    const sent = (answer && answer.sent) || [];
    if (sent.length === 0)
        return "Nothing was sent to the bridges.";
    const calls = sent.map((entry) => {
        let text = entry.call;
        if (entry.route)
            text += " " + entry.route;
        if (entry.mode !== undefined)
            text += " mode " + entry.mode;
        return text + " → " + entry.code;
    });
    return "Library calls: " + calls.join("; ") + ".";
}
