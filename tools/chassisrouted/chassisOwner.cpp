// chassisOwner.cpp - one chassis: each change decided by the rules, sent to the library,
// recorded as the library now remembers it, committed to the journal, then answered. A change
// writes its record, event and answer as text in one pass; readers build the chassis's JSON
// from what the last answered change left.
#include "chassisOwner.h"

#include "listingJson.h"
#include "logger.h"

#include "changePlan.h"

#include "jsonText.h"
#include "serviceos.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>

namespace nChassisRouted {

namespace {

/// Mode 0 anywhere, mode 1 on lines 0 to 3: what the library takes.
bool isValidMode(const tRouteValues& route, int32_t mode)
{
    return mode == 0 || (mode == 1 && route.sourceLine <= 3);
}

// Invalid UTF-8 in a name or client becomes the replacement character. The library's default,
// strict handler would throw instead, and a log line or an answer would be lost over one bad byte.
std::string dumped(const tJson& value)
{
    return value.dump(-1, ' ', false, tJson::error_handler_t::replace);
}

} // namespace

namespace nListing {

/// "1:5>2:5", as routeText writes it, without building the text on the heap first.
void writeRouteText(cJsonText& json, const tRouteValues& route)
{
    // The buffer holds four numbers of at most 11 characters and three separators, 47 in all. It
    // has no terminator, because the text is handed on with its length.
    constexpr size_t longestNumber = 11; // "-2147483648"
    char text[4 * longestNumber + 3];
    size_t used = 0;
    // Appends one number and the character that follows it. For 1:5>2:5 the used length grows 2,
    // 4, 6, 7. The window given to to_chars fits any int32_t, so its error code needs no check.
    const auto put = [&text, &used](int32_t value, char after) {
        used = static_cast<size_t>(
            std::to_chars(text + used, text + used + longestNumber, value).ptr - text);
        if (after != '\0')
            text[used++] = after;
    };
    put(route.sourceSegment, ':');
    put(route.sourceLine, '>');
    put(route.destinationSegment, ':');
    put(route.destinationLine, '\0');
    json.string(text, used);
}

/// Who acted, as JSON text; null when not known.
void writeBy(cJsonText& json, const std::string& by)
{
    // The value is already JSON text and goes in unquoted, so a caller must pass valid JSON or an
    // empty string. Plain text here would break the whole document around it.
    if (by.empty())
        json.key("by").null();
    else
        json.key("by").raw(by);
}

/// {"route": "1:5>2:5", "sourceSegment", ...} with mode, owner and time set; listed: with
/// "destinations" and "group", as the listing has them.
void writeHeldRoute(cJsonText& json, const tHeldRoute& held, bool listed)
{
    // The keys follow in ascending byte order, which puts "destinationSegment" before
    // "destinations" because a capital S sorts before a small one. A new key should go in its
    // sorted place, as in the other writers here.
    json.beginObject();
    writeBy(json, held.by);
    json.key("client")
        .string(held.owner)
        .key("destinationLine")
        .number(held.route.destinationLine)
        .key("destinationSegment")
        .number(held.route.destinationSegment);
    // A plain route has one destination, yet the listing gives it as an array too, so that a
    // reader can treat it like an entry of a route of two parts.
    if (listed)
        json.key("destinations").beginArray().number(held.route.destinationSegment).endArray();
    if (listed && !held.group.empty())
        json.key("group").string(held.group);
    if (!held.lease.empty())
        json.key("lease").string(held.lease);
    json.key("mode").number(held.mode).key("route");
    writeRouteText(json, held.route);
    json.key("setAt")
        .string(held.setAt)
        .key("sourceLine")
        .number(held.route.sourceLine)
        .key("sourceSegment")
        .number(held.route.sourceSegment);
    // Written when true only; a reader takes an absent key as false.
    if (held.uncertain)
        json.key("uncertain").boolean(true);
    json.endObject();
}

void writeReservation(cJsonText& json, const tReservation& reservation)
{
    json.beginObject();
    writeBy(json, reservation.by);
    json.key("client").string(reservation.owner);
    if (!reservation.lease.empty())
        json.key("lease").string(reservation.lease);
    json.key("line")
        .number(reservation.line)
        .key("reservedAt")
        .string(reservation.reservedAt)
        .key("segment")
        .number(reservation.segment)
        .endObject();
}

/// A lease as the API lists it: {"by", "chassis", "client", "createdAt", "deadline", "id",
/// "seconds"}.
void writeLease(cJsonText& json, const tLease& lease, const std::string& chassisNameJson)
{
    json.beginObject();
    writeBy(json, lease.by);
    json.key("chassis").raw(chassisNameJson).key("client").string(lease.client);
    json.key("createdAt").string(lease.createdAt).key("deadline").string(lease.deadline);
    json.key("id").string(lease.id).key("seconds").number(lease.seconds).endObject();
}

/// A deadline in UTC milliseconds; one that cannot be read counts as long past, so that its
/// lease cannot outlive every deadline.
int64_t deadlineOf(const tLease& lease)
{
    // An unreadable deadline gives 0, the start of 1970, which is below any present time, so the
    // expiry checks find the lease lapsed at once.
    int64_t deadline = 0;
    return readUtcText(lease.deadline, &deadline) ? deadline : 0;
}

/// The client of what a lapsed lease ends, and who acted for it: nobody known.
const std::string& expiryClient()
{
    // Static because begin() stores the address of the client, not a copy. A temporary string
    // would leave the outcome pointing at freed memory while the change is logged and published.
    static const std::string name = "lease-expiry";
    return name;
}
const std::string& nobody()
{
    // Empty and static for the same reason: the outcome keeps its address. An empty actor is
    // written as null by writeBy and is left out of events and log lines.
    static const std::string name;
    return name;
}

/// A route of two parts as one entry: its text, its source and destinations, what its first
/// part says of owner, mode and time, and its parts in the order they were set.
void writeGroupEntry(cJsonText& json, const tRouteParts& route,
                     const std::vector<const tHeldRoute*>& parts)
{
    // The list must not be empty; both callers check that before they choose this form. If the
    // first part is no longer held, the second one supplies owner, mode and time.
    const tHeldRoute& first = *parts.front();
    bool uncertain = false;
    json.beginObject();
    writeBy(json, first.by);
    // Both line keys take the source line of the first held part. The destination segment is the
    // last of the route's destinations, so the entry shows the two ends and not the segment
    // between the parts.
    json.key("client")
        .string(first.owner)
        .key("destinationLine")
        .number(first.route.sourceLine)
        .key("destinationSegment")
        .number(route.destinations.back())
        .key("destinations")
        .beginArray();
    for (const int32_t destination : route.destinations)
        json.number(destination);
    json.endArray();
    if (!first.lease.empty())
        json.key("lease").string(first.lease);
    json.key("mode").number(first.mode).key("parts").beginArray();
    for (const tHeldRoute* part : parts) {
        writeHeldRoute(json, *part, true);
        // One uncertain part makes the whole route uncertain, since the route works only with both
        // of its parts.
        uncertain = uncertain || part->uncertain;
    }
    json.endArray().key("route").string(route.group);
    // The source segment comes from the parsed group text and not from the first held part. With
    // only the second part held, that part's source would be the middle segment.
    json.key("setAt")
        .string(first.setAt)
        .key("sourceLine")
        .number(first.route.sourceLine)
        .key("sourceSegment")
        .number(route.parts.front().sourceSegment);
    if (uncertain)
        json.key("uncertain").boolean(true);
    json.endObject();
}

/// The parts held of a route of two parts, in the order they are set.
std::vector<const tHeldRoute*> heldParts(const tRouteParts& route, const cChassisRules& rules)
{
    // The pointers lead into the rules, so use the result before the rules change. An empty result
    // means that no part is held under this group.
    std::vector<const tHeldRoute*> parts;
    for (const tRouteValues& part : route.parts) {
        const tHeldRoute* held = rules.find(part);
        // The group is compared as well, because the same bridge route can be held by itself or as
        // part of another route of two parts, and then does not count for this one.
        if (held != nullptr && held->group == route.group)
            parts.push_back(held);
    }
    return parts;
}

void writeListedEntry(cJsonText& json, const tHeldRoute& held, const cChassisRules& rules)
{
    tRouteParts route;
    std::vector<const tHeldRoute*> parts;
    if (!held.group.empty() && groupParts(held.group, &route))
        parts = heldParts(route, rules);
    if (parts.empty())
        writeHeldRoute(json, held, true); // plain, or a group of a text no route has
    else
        writeGroupEntry(json, route, parts);
}

/// The listing's routes: one entry per route of the service, a route of two parts as one, in
/// the order of their first part's bridge line.
void writeRoutes(cJsonText& json, const cChassisRules& rules)
{
    // Entries are gathered in a map first: its ordering gives the listing its order, and its
    // unique keys fold the two parts of one route into a single entry.
    std::map<int, const tHeldRoute*> entries; // by the bridge line of their first part
    for (const tHeldRoute& held : rules.routes()) {
        // The map stores the pointer that find gives, not the address of the loop's element, so
        // the entries do not depend on how long the list from routes() lives.
        const tHeldRoute* listed = rules.find(held.route);
        tRouteParts route;
        if (!held.group.empty() && groupParts(held.group, &route)) {
            const std::vector<const tHeldRoute*> parts = heldParts(route, rules);
            if (!parts.empty()) {
                // Both parts of a group arrive here with the same key, that of the first held
                // part. emplace leaves an existing entry alone, so the second part adds nothing
                // and the route is listed once.
                entries.emplace(bridgeLineKey(parts.front()->route), parts.front());
                continue;
            }
        }
        if (listed != nullptr)
            entries.emplace(bridgeLineKey(held.route), listed);
    }
    json.beginArray();
    for (const auto& entry : entries)
        writeListedEntry(json, *entry.second, rules);
    json.endArray();
}

} // namespace nListing

using namespace nListing;

std::string journalFileName(const std::string& chassisName)
{
    // This is 64-bit FNV-1a, so any chassis name gives a file name of 16 hex digits, whatever
    // characters it holds. An empty name gives cbf29ce484222325.journal. The constants and the
    // format must stay: with others, a restart would look for a different file and not find the
    // journal already written.
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : chassisName) {
        // The cast matters where char is signed. A byte such as 0xC3 would otherwise be
        // sign-extended, flip the upper 56 bits too, and give another file name than on a platform
        // with unsigned char.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    // 16 digits, the 8 characters of the suffix and the terminator need 25 bytes.
    char text[32];
    std::snprintf(text, sizeof text, "%016llx.journal", static_cast<unsigned long long>(hash));
    return text;
}

// Parameters and members share their names, and the parameter is moved from first; hence
// this->chassisName in the later initialisers. Members are initialised in the order of their
// declaration, so chassisName must be declared before journalHeader and chassisNameJson, which are
// built from it.
cChassisOwner::cChassisOwner(std::string chassisName, std::string journalPath,
                             iRouteLibrary& library, cChangeFeed& feed, cJobPool& pool,
                             const tOwnerSettings& settings)
    : chassisName(std::move(chassisName)), journalPath(std::move(journalPath)),
      journalHeader(journalHeaderRecord(this->chassisName)),
      chassisNameJson(dumped(this->chassisName)), library(library), feed(feed), settings(settings),
      pool(pool), expiryLink(std::make_shared<tExpiryLink>()), queue(pool)
{
    // Expiry timers hold this link and not the owner itself, so a timer that goes off after the
    // owner is gone finds a null pointer instead of a dead object.
    expiryLink->owner = this;
}

cChassisOwner::~cChassisOwner()
{
    // The lock waits for a timer callback that is just posting to this owner. A callback that
    // takes the lock later sees null and does nothing.
    std::lock_guard<std::mutex> guard(expiryLink->lock);
    expiryLink->owner = nullptr;
}

// Reads the shown copy and not the working rules, so another thread may call it while a change is
// under way. It sees the state before or after a change, not one halfway through.
std::string cChassisOwner::snapshotJson() const
{
    std::lock_guard<std::mutex> guard(shownLock);
    cJsonText json;
    json.beginObject();
    // The journal's failure is looked at first, because such a chassis is not opened and so has no
    // code of the library to report; "code" and "name" are null to keep the shape of the other
    // failure.
    if (shown.journalFailed) {
        const tJournalFault& fault = shown.journalFault;
        json.key("failure").beginObject().key("code").null();
        json.key("during").string("reading the journal").key("file").string(fault.file);
        json.key("kind").string("journal");
        json.key("meaning").string("the journal cannot be read; the file is left as it is, "
                                   "and a reload reads it again");
        json.key("message").string(fault.message).key("name").null();
        writeFaultPlace(json, fault);
        json.endObject();
    } else if (shown.failure != 0) {
        json.key("failure");
        writeCode(json, shown.failure, &shown.failureWhat, nullptr, nullptr);
    }
    json.key("lastResume").raw(shown.lastResume).key("leases").beginArray();
    for (const tLease& lease : shown.rules.leases())
        writeLease(json, lease, chassisNameJson);
    json.endArray().key("name").raw(chassisNameJson);
    json.key("reservations").beginArray();
    for (const tReservation& reservation : shown.rules.reservations())
        writeReservation(json, reservation);
    json.endArray().key("routes");
    writeRoutes(json, shown.rules);
    // Failure outranks the open state: a chassis that opened but could not restore a route has
    // opened set and a failure code, and is reported as "failed".
    json.key("state").string(
        shown.failure != 0 || shown.journalFailed ? "failed" : (shown.opened ? "open" : "closed"));
    json.endObject();
    // The text is moved out of the local writer, which saves copying the whole document.
    return std::move(json.text());
}

// Brings the shown copy up to date by replaying the change's operations on it, which is cheaper
// than copying all rules. This is right only if the copy matched the rules before the change. Code
// that alters the rules without operations, or changes the failure text, must call showAll
// instead.
void cChassisOwner::show(const std::vector<tOp>& ops)
{
    std::lock_guard<std::mutex> guard(shownLock);
    for (const tOp& op : ops)
        applyOp(shown.rules, op);
    shown.opened = opened;
    shown.failure = failure;
}

void cChassisOwner::showAll()
{
    // A full copy under the lock, for the places that touched the rules directly, such as a load,
    // a restore or an undo.
    std::lock_guard<std::mutex> guard(shownLock);
    shown.rules = rules;
    shown.opened = opened;
    shown.failure = failure;
    shown.failureWhat = failureWhat;
    shown.lastResume = lastResume;
    shown.journalFailed = journalFailed;
    shown.journalFault = journalFault;
}

bool cChassisOwner::loadJournal(std::string* error, std::string* note)
{
    // The note is handed out whether or not the load succeeds, so a caller should look at it in
    // both cases.
    tJournalRead read = readJournal(journalPath);
    *note = std::move(read.note);
    return loadJournal(read, error);
}

bool cChassisOwner::loadJournal(const tJournalRead& read, std::string* error)
{
    journal.use(journalPath, read);
    size_t record = 0;
    std::string what;
    // Replay runs only on a journal that was read without a fault. The record number therefore
    // stays 0 when reading failed, and is set by replay to the record it stopped at; the fault
    // text below depends on that difference.
    journalFailed = !read.ok || !replayJournal(read.payloads, chassisName, &rules, &record, &what);
    // A journal with no records is valid but not started: the first recorded change then writes
    // the header before anything else.
    journalStarted = !journalFailed && !read.payloads.empty();
    if (!journalFailed) {
        // Leases restored from the journal are entered in the shared index, as leaseNew does for
        // new ones.
        if (settings.leaseIndex != nullptr)
            for (const tLease& lease : rules.leases())
                settings.leaseIndex->add(lease.id, chassisName);
        showAll();
        return true;
    }
    // Nothing of a journal that cannot be read whole is held: its chassis is failed.
    rules = cChassisRules();
    journalFault = read.fault;
    // Reading went well but a record could not be replayed: the fault gets the record's number and
    // its offset in the file, so that someone can find the place.
    if (record != 0) {
        journalFault.record = record;
        journalFault.offset = journal.recordOffset(record);
        journalFault.message = journalPath + ": record " + std::to_string(record) + " at offset " +
                               std::to_string(journalFault.offset) + ": " + what;
    }
    *error = journalFault.message;
    showAll();
    return false;
}

void cChassisOwner::addConfiguredRoute(const tRouteValues& route, int32_t mode)
{
    // Kept in a list of its own even when the journal has failed. forgetSession applies the list
    // again once a later read of the journal succeeds, because the failed load emptied the rules.
    configuredRoutes.push_back(tHeldRoute{route, mode, "config", osUtcNow(), {}});
    // With a failed journal the rules stay empty, so that the listing does not show a configured
    // route as if the chassis's state were known.
    if (!journalFailed)
        applyConfiguredRoute(configuredRoutes.back());
    showAll();
}

void cChassisOwner::applyConfiguredRoute(const tHeldRoute& held)
{
    // The configured route takes its bridge line, whichever way another route used it.
    rules.forget(oppositeRoute(held.route));
    rules.remember(held);
}

void cChassisOwner::forgetUnconfiguredRoutes(const std::vector<tRouteValues>& configured)
{
    // Drops routes that a former configuration left in the journal. Only those owned by "config"
    // are looked at; a client's route stays, named or not. Routes are compared by their text.
    for (const tHeldRoute& held : rules.routes()) {
        bool named = false;
        for (const tRouteValues& route : configured)
            named = named || routeText(route) == routeText(held.route);
        if (held.owner == "config" && !named)
            rules.forget(held.route);
    }
    showAll();
}

// Opens the chassis and sets the remembered routes again. True means it is over, with success or
// with failure set, and done has been called. False means that a route waits for its next attempt
// and done comes later; until then the state belongs to that retry.
bool cChassisOwner::openAndRestore(std::function<void()> done)
{
    if (journalFailed) {
        showAll(); // never opened: what its bridges should carry is in the journal
        if (done)
            done();
        return true;
    }
    failure = 0;
    failureWhat.clear();
    // Opening resets the bridges: no line is left that a failed clear may have left driven.
    rules.forgetUncertain();
    uint64_t handle = 0;
    // Only a negative code is a failure. A positive one is a warning, and the chassis counts as
    // open.
    const int32_t openCode = library.openChassis(chassisName, &handle);
    if (openCode < 0) {
        opened = false;
        failure = openCode;
        failureWhat = library.describeOpening(chassisName, openCode);
        logFailure();
        showAll();
        if (done)
            done();
        return true;
    }
    // Set before the restore, so that a restore that fails leaves a session closeSession will
    // still close.
    opened = true;
    sessionHandle = handle;
    return restoreFrom(0, 0, std::move(done));
}

// Sets the routes from index on. The attempts argument counts the tries already made for that one
// route, so that a continuation goes on counting. With three attempts allowed, a failing route is
// tried at once, then with attempts 1 and 2 after a pause each, and after the third failure the
// chassis is failed.
bool cChassisOwner::restoreFrom(size_t index, int attempts, std::function<void()> done)
{
    const std::vector<tHeldRoute> routes = rules.routes(); // unchanged while the queue waits
    // The count starts anew only when the loop moves to the next route. With no attempts
    // configured the loop is skipped: the routes stay listed but are not sent to the library.
    for (; index < routes.size() && settings.restoreAttempts > 0; ++index, attempts = 0) {
        const tHeldRoute& held = routes[index];
        const int32_t code = library.setRoute(sessionHandle, held.route, held.mode);
        ++attempts;
        if (code >= 0)
            continue;
        if (attempts < settings.restoreAttempts) {
            // The next attempt waits on a timer of the queue, holding its later jobs back but
            // no thread.
            queue.continueAfter(settings.restorePause,
                                [this, index, attempts, done = std::move(done)]() mutable {
                                    restoreFrom(index, attempts, std::move(done));
                                });
            return false;
        }
        // The first route given up ends the restore; the routes after it are not tried. The
        // failure blocks further changes until a reload, and done still runs, so that whoever
        // waits gets an answer.
        failure = code;
        failureWhat = "restoring route " + routeText(held.route);
        logFailure();
        break;
    }
    showAll();
    if (done)
        done();
    return true;
}

void cChassisOwner::closeSession()
{
    // The handle means something only while the chassis is open. The rules are kept, so a later
    // opening sets the routes again.
    if (opened)
        library.closeChassis(sessionHandle);
    opened = false;
    showAll();
}

// Drops the session without a call to the library, for when the session no longer exists there.
// Clearing the failure lets the next change open the chassis again.
void cChassisOwner::forgetSession()
{
    opened = false;
    failure = 0;
    if (journalFailed) {
        std::string error;
        std::string note;
        // The journal is read again only if it had failed. Configured routes go on top of the
        // freshly loaded rules, in the order in which they were added.
        if (loadJournal(&error, &note))
            for (const tHeldRoute& held : configuredRoutes)
                applyConfiguredRoute(held);
        if (!note.empty() && settings.note)
            settings.note(note);
    }
    showAll();
}

tAnswer cChassisOwner::failedChassisAnswer() const
{
    const std::string message =
        "the chassis " + chassisName + " failed at " + failureWhat + "; a reload opens it again";
    // 422 when the library refused the values themselves, 502 when the bus or the device failed.
    // The same split is used for single changes in answer().
    return errorAnswer(isValidationCode(failure) ? 422u : 502u, "library", failure, message);
}

tAnswer cChassisOwner::failedJournalAnswer() const
{
    return unavailableAnswer("the journal of the chassis " + chassisName +
                             " cannot be read: " + journalFault.message +
                             "; the file is left as it is, and a reload reads it again");
}

tAnswer cChassisOwner::change(tEndpoint endpoint, const tChangeBody& body)
{
    // This comes before everything else: the rules are empty after a failed load, so any decision
    // made on them would ignore what clients hold.
    if (journalFailed)
        return failedJournalAnswer();
    // Resume is handled before the opening below, because resuming a closed chassis should be
    // refused and not open it.
    if (endpoint == tEndpoint::resume)
        return resume("request" + (body.client.empty() ? std::string() : " of " + body.client),
                      body.by);
    // Reservations need no bus; every other change needs the chassis open. The first change
    // that names a chassis opens it.
    if (!opened && failure == 0 && !openAndRestore())
        // A restore waits for its retry (changeThen answers once it is over); this owner's
        // state is the retry's meanwhile.
        return unavailableAnswer("the chassis " + chassisName +
                                 " is being opened: a route is set again after a pause");
    // Checked after the opening too, since openAndRestore also returns true when it failed.
    if (failure != 0) {
        if (settings.log != nullptr)
            settings.log->refusal(body.client, "refused chassis=" + chassisNameJson +
                                                   " client=" + dumped(body.client) +
                                                   ": the chassis failed at " + failureWhat);
        return failedChassisAnswer();
    }
    return changeOnOpenChassis(endpoint, body);
}

void cChassisOwner::changeThen(tEndpoint endpoint, const tChangeBody& body,
                               std::function<void(tAnswer)> done)
{
    // The conditions mirror those under which change() would open the chassis. In the other cases
    // change() answers directly and done is called before this returns.
    if (!journalFailed && endpoint != tEndpoint::resume && !opened && failure == 0) {
        // The body is captured by value, since the caller's may be gone when a delayed restore
        // ends. By then the chassis is open or failed, so change() does not try to open it a
        // second time.
        openAndRestore([this, endpoint, body, done = std::move(done)] {
            tAnswer answer = change(endpoint, body);
            if (done)
                done(std::move(answer));
        });
        return;
    }
    tAnswer answer = change(endpoint, body);
    if (done)
        done(std::move(answer));
}

tAnswer cChassisOwner::changeOnOpenChassis(tEndpoint endpoint, const tChangeBody& body)
{
    // The endpoints are listed without a default, so that a compiler can warn when a new one is
    // added and not placed here.
    switch (endpoint) {
    case tEndpoint::set: return set(body);
    case tEndpoint::clear: return clear(body);
    case tEndpoint::clearAll: return clearAll(body);
    case tEndpoint::reserve: return reserve(body);
    case tEndpoint::release: return release(body);
    case tEndpoint::leaseNew: return leaseNew(body);
    case tEndpoint::leaseRenew: return leaseRenew(body);
    case tEndpoint::leaseEnd: return leaseEnd(body);
    case tEndpoint::chassisChanges: return changes(body);
    case tEndpoint::allocate: return allocate(body);
    case tEndpoint::unknown:
    case tEndpoint::health:
    case tEndpoint::chassisAll:
    case tEndpoint::chassisOne:
    case tEndpoint::resume: // answered by change()
    case tEndpoint::reload:
    case tEndpoint::changes:
    case tEndpoint::events:
    case tEndpoint::freeLines:
    case tEndpoint::leases:
    case tEndpoint::page: break;
    }
    return refusalAnswer(tRefusal::badRequest, "not a change of a chassis");
}

cChassisOwner::tOutcome& cChassisOwner::begin(const char* kind, const std::string& client,
                                              const std::string& by)
{
    // One outcome is reused for each change, which keeps the capacity of its lists. It follows
    // that a second begin() wipes the first change, and that client and by, stored as addresses,
    // must outlive the change.
    outcome.kind = kind;
    outcome.client = &client;
    outcome.by = &by;
    outcome.route = nullptr;
    outcome.at.clear();
    outcome.sent.clear();
    outcome.ops.clear();
    outcome.code = 0;
    outcome.answersHeld = false;
    outcome.held = nullptr;
    outcome.findsHeld = false;
    outcome.mayCarry.clear();
    outcome.replaced.clear();
    outcome.message.clear();
    outcome.lineAnswer = tLineAnswer::none;
    // A negative count marks a change that is no resume; answer() and logChange() go by it.
    outcome.attempts = -1;
    outcome.lease = nullptr;
    outcome.leaseDeadline = false;
    outcome.endsLease = false;
    outcome.shape = tStepsShape::none;
    outcome.steps = nullptr;
    outcome.results.clear();
    outcome.stepOfLine.clear();
    outcome.undone = false;
    outcome.failedStep = -1;
    outcome.group.clear();
    outcome.line = -1;
    return outcome;
}

const std::string& cChassisOwner::now(tOutcome& change)
{
    // The time is taken once and kept, so the held route, the journal record and the event of one
    // change carry the same time.
    if (change.at.empty())
        change.at = osUtcNow();
    return change.at;
}

void cChassisOwner::sent(tOutcome& change, const char* call, const tRouteValues* route,
                         const int32_t* mode, int32_t code)
{
    // Route and mode are copied, so the pointers may lead to locals of the caller. A null pointer
    // means the call had no such argument, and the answer leaves its key out.
    change.sent.push_back(tSent{call, route != nullptr, route != nullptr ? *route : tRouteValues{},
                                mode != nullptr, mode != nullptr ? *mode : 0, code});
}

// Only collects the operation. The rules change in record(), once the journal has accepted it, so
// code that plans a change still sees the old state in the rules.
void cChassisOwner::apply(tOutcome& change, tOp op) { change.ops.push_back(std::move(op)); }

void cChassisOwner::forgetRoute(tOutcome& change, const tRouteValues& route, int32_t code)
{
    // The lookup relies on the rules being unchanged so far. A held route whose clearing failed is
    // kept as uncertain, which guards its line; after a successful clear, or when nothing was
    // held, it is simply forgotten.
    const tHeldRoute* held = rules.find(route);
    if (code < 0 && held != nullptr) // the bridge may still carry it
        apply(change, tOp{tOp::tKind::uncertain, *held, {}});
    else
        apply(change, tOp{tOp::tKind::forget, tHeldRoute{route, 0, {}, {}, {}}, {}});
}

// Sets one route, replacing the opposite direction if need be. With 2:5>1:5 held and 1:5>2:5 asked
// for, the calls are ClearRoute 2:5>1:5 and SetRoute 1:5>2:5, the operations are a forget and a
// set, and "replaced" names the old route.
tAnswer cChassisOwner::set(const tChangeBody& body)
{
    tOutcome& change = begin("set", body.client, body.by);
    const tRouteValues& route = body.route;
    if (isCompositeRequest(route, body.destinations)) {
        const tStep step{tStep::tKind::set, route,     body.destinations, body.mode, 0, 0,
                         body.force,        body.lease};
        return runSteps(change, {step}, tStepsShape::composite);
    }
    change.route = &route;
    // Sent on purpose, so that the answer carries the library's own code. No operation is
    // collected: the journal is not touched, while the call still appears in the event.
    if (!isValidRoute(route) || !isValidMode(route, body.mode)) {
        // The library refuses these values itself, before any bus traffic.
        change.code = library.setRoute(sessionHandle, route, body.mode);
        sent(change, "SetRoute", &route, &body.mode, change.code);
        return commit(change);
    }
    // The lease is checked before the route is planned, so a route cannot be set under a lease
    // this client may not use.
    const tVerdict lease = rules.planUseLease(body.lease, body.client);
    if (lease.refusal != tRefusal::none)
        return refuse(change, lease.refusal, lease.message, nullptr);
    const tSetPlan plan = rules.planSet(route, body.client, body.force);
    if (plan.verdict.refusal != tRefusal::none)
        return refuse(change, plan.verdict.refusal, plan.verdict.message, nullptr);
    change.answersHeld = true;
    if (plan.clearsOpposite) {
        // The old direction goes first, as both share one bridge line. If the write fails, the new
        // route is not tried, because the line may still be driven the other way.
        const int32_t code = library.clearRoute(sessionHandle, plan.opposite);
        sent(change, "ClearRoute", &plan.opposite, nullptr, code);
        // The library forgets it even when the write failed; the service then guards its line.
        forgetRoute(change, plan.opposite, code);
        change.replaced = routeText(plan.opposite);
        if (code < 0) {
            change.message = "the old direction " + routeText(plan.opposite) +
                             " was cleared (its write failed); the new route " + routeText(route) +
                             " was not set";
            change.code = code;
            return commit(change);
        }
    }
    change.code = library.setRoute(sessionHandle, route, body.mode);
    sent(change, "SetRoute", &route, &body.mode, change.code);
    // A warning, above 0, still sets the route, so it is held. On an error no set operation is
    // added, and the rules keep what they had.
    if (change.code >= 0) {
        apply(change,
              tOp{tOp::tKind::set,
                  tHeldRoute{
                      route, body.mode, body.client, now(change), body.by, false, {}, body.lease},
                  {}});
    } else if (plan.clearsOpposite) {
        change.message = "the old direction " + routeText(plan.opposite) +
                         " was cleared; the new route " + routeText(route) + " was not set";
    }
    // The held route is looked up after the operations are applied, not here. The answer thus
    // shows what the rules really hold at the end, or null if the route is not held.
    change.findsHeld = true;
    change.heldRoute = route;
    return commit(change);
}

tAnswer cChassisOwner::clear(const tChangeBody& body)
{
    tOutcome& change = begin("clear", body.client, body.by);
    const tRouteValues& route = body.route;
    if (isCompositeRequest(route, body.destinations)) {
        const tStep step{tStep::tKind::clear, route, body.destinations, 0, 0, 0, body.force, {}};
        return runSteps(change, {step}, tStepsShape::composite);
    }
    change.route = &route;
    if (!isValidRoute(route)) {
        change.code = library.clearRoute(sessionHandle, route);
        sent(change, "ClearRoute", &route, nullptr, change.code);
        return commit(change);
    }
    // A refusal returns before any bus traffic, so it leaves no event and nothing to undo.
    const tVerdict verdict = rules.planClear(route, body.client, body.force);
    if (verdict.refusal != tRefusal::none)
        return refuse(change, verdict.refusal, verdict.message, nullptr);
    change.code = library.clearRoute(sessionHandle, route);
    sent(change, "ClearRoute", &route, nullptr, change.code);
    // Forgotten by the library even when the write failed; the service then guards its line.
    forgetRoute(change, route, change.code);
    // No lookup is asked for, so the answer carries "held": null: the library has forgotten the
    // route whatever code it gave.
    change.answersHeld = true;
    return commit(change);
}

tAnswer cChassisOwner::clearAll(const tChangeBody& body)
{
    tOutcome& change = begin("clear-all", body.client, body.by);
    const tClearAllPlan plan = rules.planClearAll(body.client, body.force);
    if (plan.clearsEverything) {
        change.code = library.clearAllRoutes(sessionHandle);
        sent(change, "ClearAllRoutes", nullptr, nullptr, change.code);
        // A failed clear-all forgets all as well, and any of them may still be on a bridge.
        apply(change, tOp{tOp::tKind::forgetAll, {}, {}});
        if (change.code < 0)
            for (const tHeldRoute& held : rules.routes())
                apply(change, tOp{tOp::tKind::uncertain, held, {}});
    }
    // The client's own routes one by one: ClearAllRoutes would take the others' too. A failed
    // write does not stop the others; the answer carries the first error.
    for (const tRouteValues& route : plan.routes) {
        const int32_t code = library.clearRoute(sessionHandle, route);
        sent(change, "ClearRoute", &route, nullptr, code);
        forgetRoute(change, route, code);
        // The first error wins, and a warning counts only while there is no other code. For the
        // codes 0, 5, -3, -7 the result goes 0, 5, -3 and stays -3.
        if ((code < 0 && change.code >= 0) || (code > 0 && change.code == 0))
            change.code = code;
    }
    // With nothing to clear there are neither calls nor operations: the answer is a 200 without an
    // event.
    return commit(change);
}

tAnswer cChassisOwner::reserve(const tChangeBody& body)
{
    tOutcome& change = begin("reserve", body.client, body.by);
    tVerdict verdict = rules.planUseLease(body.lease, body.client);
    // The reservation is planned only if the lease is usable; the single check below then covers
    // both refusals.
    if (verdict.refusal == tRefusal::none)
        verdict = rules.planReserve(body.segment, body.line, body.client);
    if (verdict.refusal != tRefusal::none)
        return refuse(change, verdict.refusal, verdict.message, nullptr);
    // No call to the library follows. The reservation is kept in the outcome because the log, the
    // event and the answer are written from it.
    change.lineAnswer = tLineAnswer::reservation;
    change.reservation =
        tReservation{body.segment, body.line, body.client, now(change), body.by, body.lease};
    apply(change, tOp{tOp::tKind::reserve, {}, change.reservation});
    return commit(change);
}

tAnswer cChassisOwner::release(const tChangeBody& body)
{
    tOutcome& change = begin("release", body.client, body.by);
    const tVerdict verdict = rules.planRelease(body.segment, body.line, body.client, body.force);
    if (verdict.refusal != tRefusal::none)
        return refuse(change, verdict.refusal, verdict.message, nullptr);
    change.lineAnswer = tLineAnswer::released;
    // Only segment and line identify what is released; owner, time and actor stay empty because
    // neither the operation nor the answer needs them.
    change.reservation = tReservation{body.segment, body.line, {}, {}, {}};
    apply(change, tOp{tOp::tKind::release, {}, change.reservation});
    return commit(change);
}

// Makes a change durable and then applies it to the rules. On false the rules are as they were,
// which undo() relies on when it reads from them what the bridges should carry.
bool cChassisOwner::record(tOutcome& change, std::string* error)
{
    // A journal without its header gets it first. If this fails, nothing has been applied and the
    // next change tries again.
    if (!journalStarted && !journal.rewrite({journalHeader}, error))
        return false;
    journalStarted = true;
    // The usual case is one appended record. With a limit of 1000, the change that finds 1000
    // records appended since the last rewrite compacts the file instead.
    if (journal.appendedSinceRewrite() < settings.compactAfter && !journal.needsRewrite()) {
        writeRecord(now(change), change.by, change.ops, &scratch.record);
        // Append first, apply second: if the append fails, the rules still match the journal.
        if (!journal.append(scratch.record.view(), error))
            return false;
        for (const tOp& op : change.ops)
            applyOp(rules, op);
        return true;
    }
    // The new file holds the header and one record of everything held once the change is
    // made; after a failed append it also leaves behind whatever that append left in the file.
    const cChassisRules before = rules;
    for (const tOp& op : change.ops)
        applyOp(rules, op);
    writeCompactedRecord(now(change), rules, &scratch.record);
    if (journal.rewrite({journalHeader, std::string(scratch.record.view())}, error))
        return true;
    rules = before;
    return false;
}

// Brings the bridges back after the journal refused a change. If 1:5>2:5 replaced 2:5>1:5, the new
// route is cleared and the old one set again. The undo calls are added to the same list of sent
// calls, so that the answer shows them.
void cChassisOwner::undo(tOutcome& change)
{
    if (!opened)
        return; // a change before the opening (a lapsed lease's end) sent nothing to undo
    // Marks where the undo calls begin in the list, so that they can be labelled as such at the
    // end.
    const size_t firstUndo = change.sent.size();
    // The bridge lines the change touched, and the route it last set on each.
    std::map<int, const tHeldRoute*> setOnLine;
    std::map<int, const tHeldRoute*> uncertainOnLine; // an undo of a change of steps failed
    std::set<int> touched;
    // Later operations overwrite earlier ones on the same line, so the map ends with the route
    // last set. The pointers lead into the change's operations, which must not be altered during
    // the undo.
    for (const tOp& op : change.ops) {
        switch (op.kind) {
        case tOp::tKind::set:
            setOnLine[bridgeLineKey(op.held.route)] = &op.held;
            touched.insert(bridgeLineKey(op.held.route));
            break;
        case tOp::tKind::uncertain:
            uncertainOnLine[bridgeLineKey(op.held.route)] = &op.held;
            touched.insert(bridgeLineKey(op.held.route));
            break;
        case tOp::tKind::forget: touched.insert(bridgeLineKey(op.held.route)); break;
        case tOp::tKind::forgetAll:
            for (const tHeldRoute& held : rules.routes())
                touched.insert(bridgeLineKey(held.route));
            break;
        case tOp::tKind::reserve:
        case tOp::tKind::release:
        case tOp::tKind::lease:
        case tOp::tKind::leaseEnd: break; // reservations and leases never reach the bus
        }
    }
    // Each line back to what the service holds: the change's route cleared where it was not
    // held, then the held route set again. What fails is kept as uncertain.
    for (const int key : touched) {
        // Nothing of the change has reached the rules, so this is the state from before it.
        const tHeldRoute* before = rules.onLine(key);
        const auto set = setOnLine.find(key);
        // The change's route is cleared only if the line was free or held in the other direction.
        // If the same direction was held, setting it again below with its old mode is enough.
        if (set != setOnLine.end() && (before == nullptr || before->route.sourceSegment !=
                                                                set->second->route.sourceSegment)) {
            // Copied so that nothing depends on the operation or the rules while these are changed
            // below.
            const tHeldRoute route = *set->second;
            const int32_t code = library.clearRoute(sessionHandle, route.route);
            sent(change, "ClearRoute", &route.route, nullptr, code);
            if (code < 0) {
                change.mayCarry.push_back(routeText(route.route));
                rules.rememberUncertain(route);
                continue; // the line is guarded for the route the bridge may carry
            }
        }
        if (before == nullptr) {
            // Nothing to set again, but the bridge may carry what the failed undo left.
            const auto left = uncertainOnLine.find(key);
            if (left != uncertainOnLine.end())
                rules.rememberUncertain(*left->second);
            continue;
        }
        // A route that was already uncertain is not set again: nobody could say that the bridge
        // was meant to carry it, and its line stays guarded as before.
        if (before->uncertain)
            continue;
        // A copy, because before leads into the rules and rememberUncertain changes them.
        const tHeldRoute route = *before;
        const int32_t code = library.setRoute(sessionHandle, route.route, route.mode);
        sent(change, "SetRoute", &route.route, &route.mode, code);
        if (code < 0) {
            change.mayCarry.push_back(routeText(route.route));
            rules.rememberUncertain(route);
        }
    }
    if (change.shape == tStepsShape::none)
        return;
    // A change of steps lists its undo calls as such, each with the step that changed its line.
    for (size_t i = firstUndo; i < change.sent.size(); ++i) {
        tSent& entry = change.sent[i];
        // The step is found through the bridge line. A line without a recorded step is put down to
        // step 0, so that the entry still has a number.
        const auto step = change.stepOfLine.find(bridgeLineKey(entry.route));
        entry.undo = true;
        entry.step = step == change.stepOfLine.end() ? 0 : step->second;
    }
}

// The order counts: the journal decides first, the undo must run before the log and the event list
// the calls, and publish() writes the parts that the answers then reuse.
tAnswer cChassisOwner::commit(tOutcome& change)
{
    std::string journalError;
    const bool durable = append(change, &journalError);
    if (!durable) {
        // Neither the journal nor the listing holds a refused change, and the bridges are
        // brought back to what they do hold. What the library now remembers would not come
        // back after a restart: the answer must not claim it, and neither does the event.
        undo(change);
        change.answersHeld = false;
    }
    logChange(change, durable, journalError, nullptr);
    const uint64_t event = publish(change, durable);
    if (change.shape != tStepsShape::none)
        return stepsAnswer(change, event, durable ? nullptr : &journalError);
    return durable ? answer(change, event) : journalRefusal(change, event, journalError);
}

bool cChassisOwner::append(tOutcome& change, std::string* error)
{
    // A change without operations, such as values the library refused, has nothing to record and
    // counts as durable.
    if (!change.ops.empty() && !record(change, error))
        return false;
    if (change.findsHeld)
        change.held = rules.find(change.heldRoute);
    return true;
}

uint64_t cChassisOwner::publish(tOutcome& change, bool durable)
{
    // Runs even when no event follows, since the answer takes its "sent", "held" and line parts
    // from the same buffers. Without it they would still hold the previous change's text.
    writeParts(change, durable);
    // Readers get the new state before the event goes out, so whoever reacts to the event finds it
    // in the snapshot. After a failed change a full copy is needed, because the undo may have
    // marked routes uncertain directly in the rules.
    if (durable)
        show(change.ops);
    else
        showAll();
    // The answers treat 0 as no event and leave the key out.
    if (change.sent.empty() && change.ops.empty())
        return 0; // nothing reached the library or the rules: no event
    cJsonText& json = scratch.event;
    json.clear();
    json.beginObject();
    if (change.by != nullptr && !change.by->empty())
        json.key("by").raw(*change.by);
    json.key("chassis").raw(chassisNameJson).key("client").string(*change.client);
    json.key("code").number(change.code);
    if (change.answersHeld)
        json.key("held").raw(scratch.held.view());
    json.key("kind").string(change.kind);
    if (change.endsLease)
        json.key("lease").string(change.lease->id);
    if (change.lineAnswer != tLineAnswer::none)
        json.key("line").raw(scratch.line.view());
    json.key("sent").raw(scratch.sent.view());
    if (change.shape != tStepsShape::none) {
        json.key("steps");
        writeStepResults(json, change);
    }
    json.key("time").string(now(change));
    if (change.shape != tStepsShape::none)
        json.key("undone").boolean(change.undone);
    json.endObject();
    return feed.publish(json.view());
}

void cChassisOwner::writeParts(const tOutcome& change, bool durable)
{
    cJsonText& sent = scratch.sent;
    sent.clear();
    sent.beginArray();
    for (const tSent& entry : change.sent) {
        sent.beginObject().key("call").string(entry.call).key("code").number(entry.code);
        if (entry.hasMode)
            sent.key("mode").number(entry.mode);
        if (entry.hasRoute) {
            sent.key("route");
            writeRouteText(sent, entry.route);
        }
        // A negative step marks a call outside a change of steps; "step" and "undo" are then left
        // out.
        if (entry.step >= 0)
            sent.key("step").number(entry.step).key("undo").boolean(entry.undo);
        sent.endObject();
    }
    sent.endArray();
    cJsonText& held = scratch.held;
    held.clear();
    // An empty buffer and null differ: null says that the route is not held, while the buffer
    // stays empty when the change does not report on a held route.
    if (change.answersHeld && change.held != nullptr)
        writeHeldRoute(held, *change.held);
    else if (change.answersHeld)
        held.null();
    // reserve: "reservation" in the answer; release: "released"; in the event both are "line".
    cJsonText& line = scratch.line;
    line.clear();
    // A reservation the journal refused does not exist, so the event must not show its values.
    if (change.lineAnswer != tLineAnswer::none && !durable)
        line.null();
    else if (change.lineAnswer == tLineAnswer::reservation)
        writeReservation(line, change.reservation);
    else if (change.lineAnswer == tLineAnswer::released)
        line.beginObject()
            .key("line")
            .number(change.reservation.line)
            .key("segment")
            .number(change.reservation.segment)
            .endObject();
}

// Puts the answer together from the buffers that publish() filled, so it must follow publish() for
// the same change.
tAnswer cChassisOwner::answer(const tOutcome& change, uint64_t event)
{
    cJsonText json;
    json.beginObject();
    if (change.attempts >= 0)
        json.key("attempts").number(change.attempts);
    json.key("chassis").raw(chassisNameJson);
    unsigned status = 200;
    // Errors set the status and an "error" object. A warning, above 0, leaves it at 200 and is
    // added as "warning", because the change was made.
    if (change.code < 0) {
        status = isValidationCode(change.code) ? 422 : 502;
        json.key("error");
        writeError(json, "library", change.code,
                   change.message.empty() ? describeCode(change.code).meaning : change.message);
    }
    if (event != 0)
        json.key("event").number(static_cast<int64_t>(event));
    if (change.answersHeld)
        json.key("held").raw(scratch.held.view());
    if (!change.message.empty())
        json.key("message").string(change.message);
    if (change.lineAnswer == tLineAnswer::released)
        json.key("released").raw(scratch.line.view());
    if (!change.replaced.empty())
        json.key("replaced").string(change.replaced);
    if (change.lineAnswer == tLineAnswer::reservation)
        json.key("reservation").raw(scratch.line.view());
    // Only a resume has a count of attempts, and it lists the routes because the library has just
    // set them again.
    if (change.attempts >= 0) {
        json.key("routes");
        writeRoutes(json, rules);
    }
    json.key("sent").raw(scratch.sent.view());
    if (change.code > 0) {
        json.key("warning");
        writeCode(json, change.code, nullptr, nullptr, nullptr);
    }
    json.endObject();
    return tAnswer{status, std::move(json.text())};
}

tAnswer cChassisOwner::journalRefusal(const tOutcome& change, uint64_t event,
                                      const std::string& journalError)
{
    std::string message =
        "the change was not made: the journal could not record it: " + journalError;
    // The message tells three outcomes apart: an undo that failed names the routes the bridges may
    // carry, one that worked says so, and a change that sent nothing needs neither.
    if (!change.mayCarry.empty()) {
        message += "; undoing it on the bridges failed, and they may now carry";
        for (const std::string& route : change.mayCarry)
            message += " " + route;
    } else if (!change.sent.empty()) {
        message += "; the bridges were sent what undoes it";
    }
    cJsonText json;
    json.beginObject().key("chassis").raw(chassisNameJson).key("error");
    writeError(json, "service", "unavailable", message);
    if (event != 0)
        json.key("event").number(static_cast<int64_t>(event));
    json.key("mayCarry").beginArray();
    for (const std::string& route : change.mayCarry)
        json.string(route);
    // The list holds the undo calls too, since undo() ran before it was written.
    json.endArray().key("sent").raw(scratch.sent.view()).endObject();
    return tAnswer{503, std::move(json.text())};
}

// This form blocks its thread during the pauses between attempts; resumeThen does the same work
// without holding one. It pauses before each attempt but the first, so not after the last failure.
tAnswer cChassisOwner::resume(const std::string& reason, const std::string& by)
{
    if (!opened || failure != 0)
        return notResumable();
    int32_t code = 0;
    int attempts = 0;
    while (attempts < settings.restoreAttempts) {
        if (attempts > 0)
            std::this_thread::sleep_for(settings.restorePause);
        ++attempts;
        code = library.notifyPowerResume(sessionHandle);
        if (code >= 0)
            break;
    }
    return resumed(reason, by, code, attempts);
}

tAnswer cChassisOwner::notResumable() const
{
    if (failure != 0)
        return failedChassisAnswer();
    return refusalAnswer(tRefusal::notFound, "the chassis " + chassisName + " is not open");
}

void cChassisOwner::resumeThen(std::string reason, std::string by,
                               std::function<void(tAnswer)> done)
{
    // Answered at once, without a call to the library: there is no usable session to resume.
    if (!opened || failure != 0) {
        if (done)
            done(notResumable());
        return;
    }
    struct tResume {
        std::string reason, by;
        std::function<void(tAnswer)> done;
        int attempts = 0;
    };
    auto state =
        std::make_shared<tResume>(tResume{std::move(reason), std::move(by), std::move(done), 0});
    // One attempt per job of the queue; between two the queue waits on a timer, holding its
    // later jobs back but no thread.
    auto attempt = std::make_shared<std::function<void()>>();
    *attempt = [this, state, weak = std::weak_ptr<std::function<void()>>(attempt)] {
        ++state->attempts;
        const int32_t code = library.notifyPowerResume(sessionHandle);
        // The count includes the attempt just made. Once the limit is reached the last code is
        // reported, be it an error or not.
        if (code < 0 && state->attempts < settings.restoreAttempts) {
            // The function holds only a weak pointer to itself, because a strong one would form a
            // cycle and keep it in memory for good. The strong copy given to the queue keeps it
            // alive during the pause.
            if (const auto again = weak.lock())
                queue.continueAfter(settings.restorePause, [again] { (*again)(); });
            return;
        }
        tAnswer answer = resumed(state->reason, state->by, code, state->attempts);
        if (state->done)
            state->done(std::move(answer));
    };
    (*attempt)();
}

tAnswer cChassisOwner::resumed(const std::string& reason, const std::string& by, int32_t code,
                               int attempts)
{
    if (code >= 0) {
        // The library set its remembered routes again: no line is left that a failed clear
        // may have left driven.
        rules.forgetUncertain();
        showAll();
    }
    // The reason takes the place of the client, so the event's "client" holds it, and the log
    // names it a reason.
    tOutcome& change = begin("resume", reason, by);
    change.code = code;
    change.attempts = attempts;
    sent(change, "NotifyPowerResumeEvent", nullptr, nullptr, code);
    cJsonText json;
    json.beginObject().key("at").string(now(change)).key("attempts").number(attempts);
    json.key("reason").string(reason).key("result");
    writeCode(json, code, nullptr, nullptr, nullptr);
    json.endObject();
    // Kept as finished JSON text, which the snapshot inserts unchanged.
    lastResume = std::move(json.text());
    {
        // Copied separately because show(), which commit() calls for a durable change, does not
        // carry lastResume over. A resume has no operations, so it adds no journal record, but it
        // does give an event.
        std::lock_guard<std::mutex> guard(shownLock);
        shown.lastResume = lastResume;
    }
    return commit(change);
}

void cChassisOwner::logChange(const tOutcome& change, bool durable, const std::string& journalError,
                              const std::string* user) const
{
    if (settings.log == nullptr)
        return;
    // The same mark that answer() uses: a count of attempts is set for a resume alone.
    const bool isResume = change.attempts >= 0;
    std::string text = std::string(change.kind) + " chassis=" + chassisNameJson +
                       (isResume ? " reason=" : " client=") + dumped(*change.client);
    if (user != nullptr)
        text += " user=" + dumped(*user);
    else if (change.by != nullptr && !change.by->empty())
        text += " by=" + *change.by; // the peer's user and uid, or the token
    if (change.route != nullptr)
        text += " route=" + routeText(*change.route);
    if (change.steps != nullptr) {
        text += " steps=";
        // Results run parallel to the steps, so there must be at least as many of them before a
        // change of steps is logged.
        for (size_t i = 0; i < change.steps->size(); ++i)
            text += (i == 0 ? "" : ",") + stepText((*change.steps)[i], change.results[i].route);
    }
    if (change.lineAnswer != tLineAnswer::none)
        text += " line=" + std::to_string(change.reservation.segment) + ":" +
                std::to_string(change.reservation.line);
    if (!change.replaced.empty())
        text += " replaced=" + change.replaced;
    if (change.lease != nullptr)
        text += " lease=" + change.lease->id;
    if (change.lease != nullptr && change.leaseDeadline)
        text += " seconds=" + std::to_string(change.lease->seconds) +
                " deadline=" + change.lease->deadline;
    text += " sent=";
    if (change.sent.empty())
        text += "nothing";
    for (size_t i = 0; i < change.sent.size(); ++i) {
        const tSent& entry = change.sent[i];
        text += (i == 0 ? "" : ",") + std::string(entry.call) + "(";
        if (entry.hasRoute)
            text += routeText(entry.route);
        if (entry.hasMode)
            text += " mode " + std::to_string(entry.mode);
        text += "):" + std::to_string(entry.code);
    }
    if (isResume)
        text += " attempts=" + std::to_string(change.attempts);
    if (change.undone)
        text += " undone";
    text += " code=" + std::to_string(change.code);
    if (change.code != 0)
        text += std::string(" (") + describeCode(change.code).name + ")";
    // Warnings of the library and values it refused are logged as warnings, other negative codes
    // as errors. A journal failure raises the line to an error whatever the code was.
    tLogPriority priority = tLogPriority::info;
    if (change.code > 0 || isValidationCode(change.code))
        priority = tLogPriority::warning; // a warning of the library, or values it refused
    else if (change.code < 0)
        priority = tLogPriority::error;
    if (!durable) {
        text += " unavailable: the change reached the library but not the journal: " + journalError;
        priority = tLogPriority::error;
    }
    settings.log->line(priority, std::move(text));
}

tAnswer cChassisOwner::refuse(const tOutcome& change, tRefusal refusal, const std::string& message,
                              const std::string* user) const
{
    // A refused change ends here: no commit follows, so there is neither a journal record nor an
    // event, only the log line.
    logRefusal(change, refusal, message, user);
    return refusalAnswer(refusal, message);
}

void cChassisOwner::logRefusal(const tOutcome& change, tRefusal refusal, const std::string& message,
                               const std::string* user) const
{
    if (settings.log != nullptr) {
        std::string text = std::string("refused ") + change.kind + " chassis=" + chassisNameJson +
                           " client=" + dumped(*change.client);
        if (user != nullptr)
            text += " user=" + dumped(*user);
        else if (change.by != nullptr && !change.by->empty())
            text += " by=" + *change.by; // the peer's user and uid, or the token
        if (change.route != nullptr)
            text += " route=" + routeText(*change.route);
        // The step number is given only for a list of changes. A single route of two parts also
        // runs as steps, but its client never numbered any.
        if (change.shape == tStepsShape::changes && change.failedStep >= 0)
            text += " step=" + std::to_string(change.failedStep);
        text += std::string(": ") + refusalName(refusal) + ": " + message;
        settings.log->refusal(*change.client, std::move(text));
    }
}

void cChassisOwner::logFailure() const
{
    if (settings.log == nullptr)
        return;
    // Reads the failure code and its text from the members, so both must be set before the call.
    settings.log->line(tLogPriority::error, "failed chassis=" + chassisNameJson +
                                                " code=" + std::to_string(failure) + " (" +
                                                describeCode(failure).name + ") at " + failureWhat);
}

void cChassisOwner::resumeJobs()
{
    // Takes the start of the hold and clears it in one atomic step. While it is set, expire()
    // returns without ending anything.
    const int64_t since = leasesHeldSince.exchange(0);
    if (since != 0)
        moveDeadlines(since, utcMilliseconds());
    // Deadlines are moved first, so that the timer is armed for the new ones, and the queue is let
    // go last, so that no job sees leases that the hold has made overdue.
    armExpiry();
    queue.resumeJobs();
}

void cChassisOwner::writeLeases(cJsonText& json) const
{
    // Writes only the elements, from the shown copy; the caller opens and closes the array around
    // them and can so join several chassis.
    std::lock_guard<std::mutex> guard(shownLock);
    for (const tLease& lease : shown.rules.leases())
        writeLease(json, lease, chassisNameJson);
}

tAnswer cChassisOwner::leaseNew(const tChangeBody& body)
{
    tOutcome& change = begin("lease-new", body.client, body.by);
    tLease lease;
    // 64 random bits: a repeat is not expected, but it would join two leases into one.
    for (int attempt = 0; attempt < 4 && lease.id.empty(); ++attempt) {
        std::string id = newLeaseId();
        if (id.empty())
            break;
        // The id must be new to this chassis and, where there is an index, to the index as well.
        // add() also enters it there, so a lease that is not made in the end must be taken out
        // again, which commitLease does.
        if (rules.findLease(id) == nullptr &&
            (settings.leaseIndex == nullptr || settings.leaseIndex->add(id, chassisName)))
            lease.id = std::move(id);
    }
    if (lease.id.empty())
        return unavailableAnswer("no lease was made: the system's random source gave no id");
    const int64_t at = utcMilliseconds();
    lease.client = body.client;
    lease.seconds = body.seconds;
    // The int64_t factor makes the product 64 bits wide. For 60 seconds the deadline is the
    // creation time plus 60000 milliseconds.
    lease.deadline = utcText(at + int64_t{1000} * body.seconds);
    lease.createdAt = utcText(at);
    lease.by = body.by;
    // The change takes the lease's creation time as its own, so the record, the event and the
    // lease agree.
    change.at = lease.createdAt;
    return commitLease(change, lease, true, 201);
}

tAnswer cChassisOwner::leaseRenew(const tChangeBody& body)
{
    tOutcome& change = begin("lease-renew", body.client, body.by);
    const tVerdict verdict = rules.planUseLease(body.lease, body.client);
    if (verdict.refusal != tRefusal::none)
        return refuse(change, verdict.refusal, verdict.message, nullptr);
    // Works on a copy: the held lease keeps its old deadline until the journal has taken the new
    // one.
    tLease lease = *rules.findLease(body.lease);
    // Zero seconds means the lease's own length is used again.
    if (body.seconds != 0)
        lease.seconds = body.seconds; // and later renewals without seconds take these
    // Counted from now and not from the old deadline, so renewing early does not add up time.
    lease.deadline = utcText(utcMilliseconds() + int64_t{1000} * lease.seconds);
    return commitLease(change, lease, false, 200);
}

tAnswer cChassisOwner::commitLease(tOutcome& change, const tLease& lease, bool made,
                                   unsigned status)
{
    // A lease never reaches the bus, so this goes past commit() and its undo. The outcome keeps
    // the address of the lease, which must live until this returns.
    change.lease = &lease;
    change.leaseDeadline = true;
    apply(change, tOp{tOp::tKind::lease, {}, {}, lease});
    std::string journalError;
    const bool durable = append(change, &journalError);
    logChange(change, durable, journalError, nullptr);
    if (!durable) {
        // Only a new lease is taken out of the index; one that failed to renew still exists with
        // its old deadline.
        if (made && settings.leaseIndex != nullptr)
            settings.leaseIndex->remove(lease.id);
        return unavailableAnswer(std::string("the lease was not ") + (made ? "made" : "renewed") +
                                 ": the journal could not record it: " + journalError);
    }
    show(change.ops);
    cJsonText& event = scratch.event;
    event.clear();
    event.beginObject();
    if (!change.by->empty())
        event.key("by").raw(*change.by);
    event.key("chassis").raw(chassisNameJson).key("client").string(*change.client);
    // "lease" is the id in every event of a lease; the new deadline beside it.
    event.key("code").number(0).key("deadline").string(lease.deadline);
    event.key("kind").string(change.kind).key("lease").string(lease.id);
    event.key("sent").beginArray().endArray().key("time").string(now(change)).endObject();
    const uint64_t id = feed.publish(event.view());
    // A timer armed for an earlier deadline is left as it is. After a renewal it goes off, finds
    // nothing lapsed, and is armed for the new deadline.
    armExpiry();
    cJsonText json;
    json.beginObject().key("event").number(static_cast<int64_t>(id)).key("lease");
    writeLease(json, lease, chassisNameJson);
    json.endObject();
    return tAnswer{status, std::move(json.text())};
}

tAnswer cChassisOwner::leaseEnd(const tChangeBody& body)
{
    tOutcome& change = begin("lease-end", body.client, body.by);
    const tVerdict verdict = rules.planUseLease(body.lease, body.client);
    if (verdict.refusal != tRefusal::none)
        return refuse(change, verdict.refusal, verdict.message, nullptr);
    // A copy, because ending the lease removes it from the rules while its values are still needed
    // for the answer.
    const tLease lease = *rules.findLease(body.lease);
    return endLease(lease, "lease-end", body.client, body.by, true);
}

tAnswer cChassisOwner::endLease(const tLease& lease, const char* kind, const std::string& client,
                                const std::string& by, bool onBus)
{
    // Each route still the lease's, whole, in the order of its first part's bridge line, then
    // each reservation. A route another client took over, or that its client cleared or set
    // again without the lease, has left it. The expiry acts for the lease's client: force.
    std::vector<tStep> steps;
    std::vector<std::string> routes; // the steps' routes as text
    std::set<std::string> groups;
    std::map<int, const tHeldRoute*> listed; // by the bridge line of the first part, as listed
    // A local copy, so the pointers kept in the map below stay valid while other lookups are made
    // in the rules.
    const std::vector<tHeldRoute> leased = rules.routes();
    for (const tHeldRoute& route : leased) {
        // Uncertain routes are passed over: the library has already forgotten them, and only their
        // line is still guarded.
        if (route.lease != lease.id || route.owner != lease.client || route.uncertain)
            continue;
        if (!route.group.empty() && !groups.insert(route.group).second)
            continue; // a part of a route that has its step already
        int key = bridgeLineKey(route.route);
        tRouteParts parts;
        if (!route.group.empty() && groupParts(route.group, &parts)) {
            const std::vector<const tHeldRoute*> first = heldParts(parts, rules);
            if (!first.empty())
                key = bridgeLineKey(first.front()->route);
        }
        listed.emplace(key, &route);
    }
    for (const auto& entry : listed) {
        steps.push_back(clearStepFor(*entry.second));
        // When the lease's own client ends it, the normal ownership rules apply. The expiry acts
        // under another name and needs force to clear that client's routes.
        steps.back().force = client != lease.client;
        routes.push_back(entry.second->group.empty() ? routeText(entry.second->route)
                                                     : entry.second->group);
    }
    // Releases come after the clears, so the steps with a route are the first ones and their index
    // matches the list of route texts.
    for (const tReservation& reservation : rules.reservations()) {
        if (reservation.lease != lease.id || reservation.owner != lease.client)
            continue;
        tStep step;
        step.kind = tStep::tKind::release;
        step.segment = reservation.segment;
        step.line = reservation.line;
        step.force = client != lease.client;
        steps.push_back(step);
    }
    // Begun only now, when the steps are complete. The outcome will point at the local steps, so
    // it must not be read after this returns; the next begin() resets it.
    tOutcome& change = begin(kind, client, by);
    change.lease = &lease;
    change.endsLease = true;
    tAnswer answer;
    if (onBus) {
        answer = runSteps(change, steps, tStepsShape::changes);
    } else {
        // Before the chassis opens nothing is on the bridges: what the lease held is forgotten
        // from what the journal restored, so that it is never set again.
        change.shape = tStepsShape::changes;
        change.steps = &steps;
        change.results.assign(steps.size(), tStepResult{});
        for (size_t i = 0; i < routes.size(); ++i)
            change.results[i].route = routes[i];
        // Goes over the held routes and not the steps, because one step may stand for two parts
        // and each part needs its own forget.
        for (const tHeldRoute& held : rules.routes())
            if (held.lease == lease.id && held.owner == lease.client && !held.uncertain)
                apply(change, tOp{tOp::tKind::forget, tHeldRoute{held.route, 0, {}, {}, {}}, {}});
        for (const tStep& step : steps)
            if (step.kind == tStep::tKind::release)
                apply(change, tOp{tOp::tKind::release,
                                  {},
                                  tReservation{step.segment, step.line, {}, {}, {}}});
        // Last, after what the lease held is gone, and in the same change, so the journal takes
        // the end of the lease and of its routes together or not at all.
        apply(change, tOp{tOp::tKind::leaseEnd, {}, {}, lease});
        answer = commit(change);
    }
    // Asked of the rules and not taken from the status. If the end was refused or undone, the
    // lease is still there and keeps its place in the index.
    const bool ended = rules.findLease(lease.id) == nullptr;
    if (ended && settings.leaseIndex != nullptr)
        settings.leaseIndex->remove(lease.id);
    // The answer of a change of steps, with the lease and whether it ended.
    tJson body = tJson::parse(answer.body, nullptr, false);
    // The parser is told not to throw. A body that is not an object is returned as it is, without
    // the two added keys.
    if (body.is_object()) {
        cJsonText leaseJson;
        writeLease(leaseJson, lease, chassisNameJson);
        body["lease"] = tJson::parse(leaseJson.view(), nullptr, false);
        body["ended"] = ended;
        answer.body = dumped(body);
    }
    return answer;
}

void cChassisOwner::endLapsedLeases()
{
    // Without a readable journal there are no leases to judge.
    if (journalFailed)
        return;
    const int64_t now = utcMilliseconds();
    // A deadline equal to the present time counts as lapsed. The last argument keeps the bus out
    // of it, so this belongs before the chassis is opened.
    for (const tLease& lease : rules.leases())
        if (deadlineOf(lease) <= now)
            endLease(lease, "lease-expiry", expiryClient(), nobody(), false);
}

void cChassisOwner::armExpiry(std::chrono::milliseconds atLeast)
{
    // The largest value stands for no lease at all.
    int64_t earliest = INT64_MAX;
    for (const tLease& lease : rules.leases())
        earliest = std::min(earliest, deadlineOf(lease));
    if (earliest == INT64_MAX || (expiryArmedFor != 0 && expiryArmedFor <= earliest))
        return; // no lease, or a timer goes off for it or before it already
    expiryArmedFor = earliest;
    // Deadlines are wall-clock time, the pool's timers steady time: a long wait is cut, so
    // that a change of the clock is seen within nLimits::leaseClockCheck.
    const int64_t wait =
        std::min<int64_t>(std::max<int64_t>(earliest - utcMilliseconds(), atLeast.count()),
                          nLimits::leaseClockCheck.count());
    const auto link = expiryLink;
    pool.runAfter(std::chrono::milliseconds(wait), [link, earliest] {
        std::lock_guard<std::mutex> guard(link->lock);
        cChassisOwner* owner = link->owner;
        // The timer's thread does not touch the rules; it only posts a job, so that the expiry
        // runs in the owner's queue in turn with the changes.
        if (owner != nullptr)
            owner->post([owner, earliest] { owner->expire(earliest); });
    });
}

void cChassisOwner::expire(int64_t armedFor)
{
    // Only the timer armed last clears the mark. An older one, armed for another deadline, must
    // not, or armExpiry would think that no timer is running.
    if (armedFor == expiryArmedFor)
        expiryArmedFor = 0;
    if (!isOpen() || leasesHeldSince.load() != 0)
        return; // closed, failed or held by a reload: armed again when the reload lets it go
    const int64_t now = utcMilliseconds();
    bool failed = false; // a bus or journal failure undid an end, or the rules refused it
    // Each lapsed lease gets its own change, so a failure with one does not keep the others from
    // ending.
    for (const tLease& lease : rules.leases())
        if (deadlineOf(lease) <= now &&
            endLease(lease, "lease-expiry", expiryClient(), nobody(), true).status != 200)
            failed = true;
    // After a failure the lease is still held and its deadline past, which would mean no wait at
    // all; the retry pause keeps this from running in a tight loop. It is also the way on to the
    // next lease when all went well.
    armExpiry(failed ? nLimits::leaseExpiryRetry : std::chrono::milliseconds(0));
}

// Gives leases back the time that a hold took from them. Times are UTC milliseconds; since is the
// start of the hold, until its end.
void cChassisOwner::moveDeadlines(int64_t since, int64_t until)
{
    tOutcome& change = begin("lease-moved", expiryClient(), nobody());
    std::vector<tLease> moved;
    for (tLease lease : rules.leases()) {
        // Only deadlines that fell within the hold are moved. With a hold from 1000 to 5000, a
        // deadline of 3000 had 2000 left and becomes 7000. One of 1000 or less had lapsed before,
        // and one after 5000 is still to come; both stay.
        const int64_t deadline = deadlineOf(lease);
        if (deadline <= since || deadline > until)
            continue;
        lease.deadline = utcText(until + (deadline - since));
        moved.push_back(std::move(lease));
    }
    if (moved.empty())
        return;
    // All moved leases go into one change and so into one journal record.
    for (const tLease& lease : moved)
        apply(change, tOp{tOp::tKind::lease, {}, {}, lease});
    std::string journalError;
    // Moved even when the journal refuses it: a restart would then end them at their old
    // deadlines, but this run keeps its word.
    if (journalFailed || !record(change, &journalError))
        for (const tOp& op : change.ops)
            applyOp(rules, op);
    // A full copy, because the operations may have been applied without the journal. No event is
    // published for a move; the log lines below report it.
    showAll();
    if (settings.log == nullptr)
        return;
    for (const tLease& lease : moved)
        settings.log->line(tLogPriority::info,
                           "lease-moved chassis=" + chassisNameJson + " lease=" + lease.id +
                               " deadline=" + lease.deadline + " (a reload held the chassis)" +
                               (journalError.empty() ? "" : " unavailable: " + journalError));
}

} // namespace nChassisRouted
