// api.cpp - every request checked for access first, then decoded, then handed to the service.
#include "api.h"

#include "requestDecoding.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace nChassisRouted {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Strips spaces and tabs only, so other white space stays. For " a b " first is 1 and the last
// kept character is at 3, which gives length 3 and "a b". Blank or empty text gives an empty
// string.
std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Builds the refusal through errorAnswer and jsonResponse, so errors found here reach the client
// by the same path as the service's own answers.
tHttpResponse refusal(unsigned status, const char* code, const std::string& message)
{
    return jsonResponse(errorAnswer(status, "service", code, message));
}

/// "application/json", with at most the parameter charset=utf-8.
bool isJsonMediaType(const std::string& contentType)
{
    if (contentType == "application/json")
        return true; // as every client of ours sends it
    const size_t semicolon = contentType.find(';');
    // Without a semicolon the position is npos, and substr then takes the whole text, so one
    // expression covers both forms.
    if (lowerCase(trimmed(contentType.substr(0, semicolon))) != "application/json")
        return false;
    if (semicolon == std::string::npos)
        return true;
    // Everything after the first semicolon counts as one parameter. Dropping the quotes makes
    // charset="UTF-8" equal to charset=utf-8, while a second parameter stays in the text and fails
    // the comparison.
    std::string parameter = lowerCase(trimmed(contentType.substr(semicolon + 1)));
    parameter.erase(std::remove(parameter.begin(), parameter.end(), '"'), parameter.end());
    return parameter == "charset=utf-8";
}

constexpr char placeholderPage[] =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<title>chassisrouted</title></head><body><h1>chassisrouted</h1>"
    "<p>The service runs. Its API is under <code>/v1/</code>; <code>chassisroute routes</code> "
    "lists what it holds.</p></body></html>\n";

// Ties one event stream to the feed. The feed keeps only a weak pointer to it, so the stream's
// holder decides how long it lives, and its destruction ends the subscription and gives back its
// stream slot.
class cStreamSubscriber final : public iChangeSubscriber {
public:
    cStreamSubscriber(std::shared_ptr<iEventSink> sink, cChangeFeed& feed,
                      std::shared_ptr<void> streamSlot)
        : sink(std::move(sink)), feed(feed), streamSlot(std::move(streamSlot))
    {
    }
    // Unsubscribing takes the feed's streams' lock, so the last reference must not be dropped
    // while that lock is held. By now the weak pointer has expired, which is how the feed finds
    // the entry to remove.
    ~cStreamSubscriber() { feed.unsubscribe(this); }
    void deliver(const tChangeEvent& event) override { sink->send(format(event)); }

    static std::string format(const tChangeEvent& event)
    {
        // One server-sent event: the blank line ends it, and the id is what a browser sends back
        // as Last-Event-ID when it reconnects. The JSON must hold no raw line break, as that would
        // end the data line early.
        return "id: " + std::to_string(event.id) + "\nevent: change\ndata: " + event.json + "\n\n";
    }

private:
    std::shared_ptr<iEventSink> sink;
    // Only a reference, so the feed must outlive every subscriber.
    cChangeFeed& feed;
    std::shared_ptr<void> streamSlot;
};

} // namespace

tHttpResponse jsonResponse(tAnswer answer)
{
    tHttpResponse response;
    response.status = answer.status;
    response.body = std::move(answer.body);
    response.body.push_back('\n');
    return response;
}

bool sameSecret(const std::string& given, const std::string& expected)
{
    // Differing lengths already decide the result, but the loop still runs over the whole of
    // expected. Missing characters of given count as 0: "ab" against "abc" starts with difference
    // 1 and can't return to 0, since bits are only added.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
    return difference == 0;
}

// The parameter has been moved from by the time the body runs, so the port must be read through
// this->settings. The setPort call is what first fills ownHosts; without it no Host would be
// accepted.
cApi::cApi(cService& service, tApiSettings settings)
    : service(service), settings(std::move(settings)),
      openStreams(std::make_shared<std::atomic<size_t>>(0))
{
    setPort(this->settings.port);
}

std::string cApi::cookieName() const { return "qv7730tr-token-" + std::to_string(settings.port); }

// Changes the port and rebuilds the accepted Host values with it. The cookie's name follows as
// well, because cookieName reads the port each time, so cookies set under the earlier port no
// longer match.
void cApi::setPort(unsigned port)
{
    settings.port = port;
    const std::string number = ":" + std::to_string(port);
    const bool bracketed = settings.listenHost.find(':') != std::string::npos;
    ownHosts = {"127.0.0.1" + number, "localhost" + number, "[::1]" + number,
                (bracketed ? "[" + settings.listenHost + "]" : settings.listenHost) + number};
}

// The whole text must match, port included: with port 8080, "LOCALHOST:8080" passes after
// lower-casing, but "localhost" alone does not.
bool cApi::hostAllowed(const std::string& host) const
{
    const std::string given = lowerCase(host);
    return std::find(ownHosts.begin(), ownHosts.end(), given) != ownHosts.end();
}

bool cApi::originAllowed(const std::string& origin) const
{
    const std::string prefix = "http://";
    if (lowerCase(origin).compare(0, prefix.size(), prefix) != 0)
        return false;
    return hostAllowed(origin.substr(prefix.size()));
}

// Accepts the token from either the Authorization header or the cookie. A wrong bearer token does
// not end the check, the cookies are still looked at.
bool cApi::tokenGiven(const tHttpRequest& request) const
{
    const std::string& authorization = request.header("authorization");
    const std::string bearer = "Bearer ";
    if (authorization.compare(0, bearer.size(), bearer) == 0 &&
        sameSecret(trimmed(authorization.substr(bearer.size())), settings.token))
        return true;
    const std::string& cookies = request.header("cookie");
    const std::string name = cookieName() + "=";
    size_t start = 0;
    while (start < cookies.size()) {
        // The last pair has no semicolon, and the cap turns npos into the text's length. Without
        // it end + 1 would wrap to 0 and the loop would start over. In "a=1; b=2" the ends are 3
        // and 8, and start becomes 4 and then 9, which stops the loop.
        const size_t end = std::min(cookies.find(';', start), cookies.size());
        const std::string pair = trimmed(cookies.substr(start, end - start));
        // The name includes its "=", so a cookie whose name merely begins alike does not match. A
        // pair with the wrong value is passed over, and a later one of the same name may still
        // fit.
        if (pair.compare(0, name.size(), name) == 0 &&
            sameSecret(pair.substr(name.size()), settings.token))
            return true;
        start = end + 1;
    }
    return false;
}

bool cApi::authenticated(const tHttpRequest& request) const
{
    return hostAllowed(request.header("host")) && tokenGiven(request);
}

// Runs the checks in a fixed order and answers at the first that fails, so respond is called once
// on each refusal and the service sees only requests that passed. Requests over the Unix socket
// skip the Host and token checks; for changes, actAs judges them by their peer.
void cApi::handle(const tHttpRequest& request, std::function<void(tHttpResponse)> respond)
{
    const bool tcp = request.transport == tTransport::tcp;
    // DNS rebinding: a page of another name that resolves to loopback may not talk to us.
    if (tcp && !hostAllowed(request.header("host"))) {
        respond(refusal(403, "unauthorised",
                        "the Host header does not name this service's loopback address"));
        return;
    }
    tTarget target;
    std::string error;
    if (!decodeTarget(request.target, &target, &error)) {
        respond(refusal(400, "bad_request", error));
        return;
    }
    // The page comes before the token check because a browser has no cookie until page has set it.
    // It leaves before the change checks too, hence its own test of the method.
    if (target.endpoint == tEndpoint::page) {
        if (request.method != "GET" && request.method != "HEAD") {
            respond(refusal(405, "bad_request", "the page's files are read with GET"));
            return;
        }
        respond(page(target.path, target.query));
        return;
    }
    if (tcp && !tokenGiven(request)) {
        respond(refusal(401, "unauthorised",
                        "this request needs the service's token (the file \"token\" in its "
                        "state folder) as \"Authorization: Bearer TOKEN\" or its cookie"));
        return;
    }
    if (target.endpoint == tEndpoint::unknown) {
        respond(refusal(404, "not_found", "no such resource: " + target.path));
        return;
    }
    // The endpoint found from the path is narrowed by the method first, since the checks below and
    // the switch all work on the result.
    target.endpoint = endpointForMethod(target.endpoint, request.method);
    if (!endpointAllows(target.endpoint, request.method)) {
        tHttpResponse response =
            refusal(405, "bad_request", request.method + " is not served by " + target.path);
        response.headers.emplace_back("Allow", allowedMethods(target.endpoint));
        respond(std::move(response));
        return;
    }
    // Stays at its defaults for endpoints that isChange does not count as changes, and is passed
    // on like that where the service takes a body.
    tChangeBody body;
    if (isChange(target.endpoint)) {
        // Browsers name the sending page in Origin, while command-line clients usually leave it
        // out, so a missing header passes. This applies to both transports.
        const std::string origin = request.header("origin");
        if (!origin.empty() && !originAllowed(origin)) {
            respond(refusal(403, "unauthorised",
                            "changes are accepted from the service's own "
                            "origin only, not from " +
                                origin));
            return;
        }
        // An HTML form cannot send application/json, and a script of another origin must first ask
        // with a preflight request, so this keeps simple cross-site posts from reaching the
        // service.
        if (!isJsonMediaType(request.header("content-type"))) {
            respond(refusal(415, "bad_request", "a change needs the media type application/json"));
            return;
        }
        if (!decodeChangeBody(target.endpoint, request.body, &body, &error)) {
            respond(refusal(400, "bad_request", error));
            return;
        }
        // Must follow the decoding, because it judges the client name in the body, and precede the
        // switch, because it fills body.by, which the service calls receive.
        if (!actAs(request, &body, &error)) {
            respond(refusal(403, "unauthorised", error));
            return;
        }
    }
    switch (target.endpoint) {
    case tEndpoint::health: respond(health()); return;
    case tEndpoint::chassisAll: respond(jsonResponse(service.listChassis())); return;
    case tEndpoint::chassisOne: respond(jsonResponse(service.oneChassis(target.chassis))); return;
    case tEndpoint::changes: respond(changesSince(target.query)); return;
    case tEndpoint::events: respond(events(request, target.query)); return;
    case tEndpoint::reload:
        // The callback holds its own copy of respond, so the answer can still be given after
        // handle has returned.
        service.reload([respond](tAnswer answer) { respond(jsonResponse(std::move(answer))); },
                       std::move(body.by));
        return;
    case tEndpoint::freeLines: {
        tFreeQuery query;
        if (!decodeFreeQuery(target.query, &query, &error)) {
            respond(refusal(400, "bad_request", error));
            return;
        }
        respond(jsonResponse(service.freeLines(target.chassis, query)));
        return;
    }
    case tEndpoint::leases:
    case tEndpoint::leaseNew:
    case tEndpoint::leaseRenew:
    case tEndpoint::leaseEnd:
        service.lease(target.endpoint, target.lease, body,
                      [respond = std::move(respond)](tAnswer answer) {
                          respond(jsonResponse(std::move(answer)));
                      });
        return;
    case tEndpoint::set:
    case tEndpoint::clear:
    case tEndpoint::clearAll:
    case tEndpoint::resume:
    case tEndpoint::reserve:
    case tEndpoint::release:
    case tEndpoint::chassisChanges:
    case tEndpoint::allocate:
        // Here respond is moved into the callback, so nothing after this call may use it; the
        // return below sees to that.
        service.change(target.endpoint, target.chassis, body,
                       [respond = std::move(respond)](tAnswer answer) {
                           respond(jsonResponse(std::move(answer)));
                       });
        return;
    case tEndpoint::page:    // answered before the token is asked for
    case tEndpoint::unknown: // answered before the method is checked
        respond(refusal(404, "not_found", "no such resource: " + target.path));
        return;
    }
}

tHttpResponse cApi::health() const
{
    tJson health = {{"status", "ok"},
                    {"service", "chassisrouted"},
                    {"version", settings.version},
                    {"api", 1},
                    {"longestClientName", nLimits::longestClientName},
                    {"eventRetryMs", nLimits::eventRetry.count()}};
    // Where the page is served; "chassisroute web" asks for it over the socket too.
    if (!settings.listenHost.empty()) {
        const bool bracketed = settings.listenHost.find(':') != std::string::npos;
        health["listen"] = (bracketed ? "[" + settings.listenHost + "]" : settings.listenHost) +
                           ":" + std::to_string(settings.port);
    }
    return jsonResponse(jsonAnswer(200, health));
}

namespace {

/// The peer's login name. Each connection has a thread of its own, so one remembered name per
/// thread spares the user database a look-up on every change of a kept connection.
const std::string& peerUserName(uint32_t uid)
{
    struct tRemembered {
        bool known = false;
        uint32_t uid = 0;
        std::string name;
        std::chrono::steady_clock::time_point until;
    };
    // Being thread-local, the entry needs no lock. The returned reference points into it, so the
    // text may change with the next call on the same thread and should not be kept beyond the
    // request.
    thread_local tRemembered remembered;
    const auto now = std::chrono::steady_clock::now();
    if (!remembered.known || remembered.uid != uid || now >= remembered.until) {
        remembered.name = osUserName(uid);
        remembered.uid = uid;
        remembered.known = true;
        remembered.until = now + nLimits::userNameMemory; // a renamed user shows soon
    }
    return remembered.name;
}

} // namespace

// Records the actor first and then applies the name policy, so body->by is set even when the
// result is false.
bool cApi::actAs(const tHttpRequest& request, tChangeBody* body, std::string* why) const
{
    // Static, so that the reference below can bind to a lasting empty name without a copy when the
    // peer is not known by user.
    static const std::string noUser;
    const bool named = request.transport == tTransport::unixSocket && request.peer.known;
    const std::string& user = named ? peerUserName(request.peer.uid) : noUser;
    body->by = actorJson(request.transport, request.peer, user);
    const tClientNamePolicy& policy = settings.clientNames;
    // The group is looked up only when nothing else lets the name through.
    const bool inGroup = policy.boundToUser && named && request.peer.uid != 0 &&
                         !body->client.empty() && body->client != user &&
                         !policy.anyClientGroup.empty() &&
                         osUserInGroup(request.peer.uid, request.peer.gid, policy.anyClientGroup);
    return clientNameAllowed(policy, request.transport, request.peer, user, inGroup, body->client,
                             why);
}

// The polling counterpart of events: returns the kept changes after since in one answer. The
// reader continues from "latest", which stops before an event that is numbered but not yet
// written. If 8 is still being written, "latest" is 7 and 8 comes with the next call.
tHttpResponse cApi::changesSince(const std::string& query) const
{
    uint64_t since = 0;
    std::string error;
    if (!decodeSince(query, &since, &error))
        return refusal(400, "bad_request", error);
    uint64_t oldest = 0;
    uint64_t latest = 0;
    const std::vector<tChangeEvent> events = service.changes().since(since, &oldest, &latest);
    std::string body = "{\"oldest\":" + std::to_string(oldest) +
                       ",\"latest\":" + std::to_string(latest) + ",\"changes\":[";
    // Each event's text is already a JSON object with its id in it, so the array is joined from
    // the texts without parsing them.
    for (size_t i = 0; i < events.size(); ++i)
        body += (i == 0 ? "" : ",") + events[i].json;
    body += "]}\n";
    tHttpResponse response;
    response.body = std::move(body);
    return response;
}

tHttpResponse cApi::events(const tHttpRequest& request, const std::string& query)
{
    uint64_t since = 0;
    std::string error;
    const std::string& lastEventId = request.header("last-event-id");
    // A reconnecting browser repeats the original address and adds Last-Event-ID, so the header
    // must win over the query, or the stream would replay from its first starting point again.
    const bool replay = !lastEventId.empty() || !query.empty();
    if (!decodeSince(lastEventId.empty() ? query : "since=" + trimmed(lastEventId), &since, &error))
        return refusal(400, "bad_request", error);
    // The slot is taken before the comparison, so two requests arriving together cannot both get
    // the last one. fetch_add returns the count before it: with a cap of 2, requests that see 0
    // and 1 pass, and one that sees 2 gives its slot back.
    if (openStreams->fetch_add(1) >= settings.streamCap) {
        --*openStreams;
        return refusal(503, "unavailable",
                       "the service has " + std::to_string(settings.streamCap) +
                           " event streams open already");
    }
    tHttpResponse response;
    response.contentType = "text/event-stream";
    response.headers.emplace_back("Cache-Control", "no-store");
    cChangeFeed& feed = service.changes();
    // The slot is given back when the last holder goes: the stream, or the response itself when
    // the stream never starts (a HEAD, a reader gone before the head was written).
    auto streams = openStreams;
    // A shared_ptr runs its deleter even for a null pointer, so this serves as a counted token.
    // The deleter shares ownership of the counter, which therefore outlives this object if a
    // stream does.
    std::shared_ptr<void> slot(nullptr, [streams](void*) { --*streams; });
    // Runs only when the stream starts. It captures the feed by reference, so the service must
    // still exist then, and what it returns has to be held for as long as the stream is to receive
    // events.
    response.stream = [&feed, slot, since,
                       replay](const std::shared_ptr<iEventSink>& sink) -> std::shared_ptr<void> {
        auto subscriber = std::make_shared<cStreamSubscriber>(sink, feed, slot);
        uint64_t oldest = 0;
        // Sent before subscribing, so that it comes first in the stream; it tells the browser how
        // many milliseconds to wait before reconnecting.
        sink->send("retry: " + std::to_string(nLimits::eventRetry.count()) + "\n\n");
        // Without an id to continue from, the stream starts with what happens next.
        const auto backlog = feed.subscribe(subscriber, replay ? since : UINT64_MAX, &oldest);
        // With since 10, an oldest of 11 follows on directly, while 12 means that 11 is lost and
        // the reader must be told. An empty ring reports 0 and raises no gap.
        if (replay && oldest > since + 1)
            sink->send("event: gap\ndata: {\"oldest\":" + std::to_string(oldest) + "}\n\n");
        for (const tChangeEvent& event : backlog)
            sink->send(cStreamSubscriber::format(event));
        return subscriber;
    };
    return response;
}

tHttpResponse cApi::page(const std::string& path, const std::string& query) const
{
    tHttpResponse response;
    // Set before the first branch, so that each answer below carries these headers, refusals and
    // the redirect included.
    response.headers.emplace_back("Content-Security-Policy",
                                  "default-src 'self'; frame-ancestors 'none'");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    // A query on "/" is a sign-in with the token; on other paths the query is ignored.
    if (path == "/" && !query.empty()) {
        const std::string token = queryToken(query);
        // The empty token is refused separately, because sameSecret finds two empty texts equal.
        if (token.empty() || !sameSecret(token, settings.token)) {
            response.status = 401;
            response.contentType = "text/plain; charset=utf-8";
            response.body = "wrong token: run chassisroute web for the page's address\n";
            return response;
        }
        // The token leaves the address bar: the cookie carries it from now on.
        response.status = 303;
        // A 303 makes the browser fetch "/" with GET. That address has no query, so the next
        // request passes this branch and gets the page itself.
        response.contentType = "text/plain; charset=utf-8";
        response.headers.emplace_back("Location", "/");
        // HttpOnly hides the cookie from scripts, and SameSite=Strict keeps browsers from sending
        // it with requests that other sites start. Without an expiry it lasts for the browser
        // session. tokenGiven looks for this same name.
        response.headers.emplace_back("Set-Cookie", cookieName() + "=" + settings.token +
                                                        "; HttpOnly; SameSite=Strict; Path=/");
        return response;
    }
    const std::string wanted = path == "/" ? "/index.html" : path;
    size_t count = 0;
    const tWebFile* files = webFiles(&count);
    for (size_t i = 0; i < count; ++i) {
        // Paths are compared as whole texts with the embedded table and never reach the file
        // system, so a path with ".." simply finds nothing.
        if (wanted == files[i].path) {
            response.contentType = files[i].contentType;
            // The size is passed explicitly because images and fonts may contain zero bytes, at
            // which a plain C string would end.
            response.body.assign(reinterpret_cast<const char*>(files[i].data), files[i].size);
            return response;
        }
    }
    // Reached when no index page is embedded; the placeholder then shows that the service runs.
    if (wanted == "/index.html") {
        response.contentType = "text/html; charset=utf-8";
        response.body = placeholderPage;
        return response;
    }
    response.status = 404;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "not found\n";
    return response;
}

} // namespace nChassisRouted
