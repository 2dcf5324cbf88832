// chassisOwner.cpp - one chassis: each change decided by the rules, sent to the library,
// recorded as the library now remembers it, committed to the journal, then answered.
#include "chassisOwner.h"

#include "serviceos.h"

#include <cstdio>

namespace nChassisRouted {

namespace {

constexpr char journalTag[] = "chassisrouted journal";
constexpr int journalVersion = 1;

unsigned refusalStatus(tRefusal refusal)
{
    switch (refusal) {
    case tRefusal::conflict:
    case tRefusal::reserved: return 409;
    case tRefusal::notOwner: return 403;
    case tRefusal::notFound: return 404;
    default: return 400;
    }
}

tJson routeArray(const tRouteValues& route)
{
    return tJson::array(
        {route.sourceSegment, route.sourceLine, route.destinationSegment, route.destinationLine});
}

bool readRouteArray(const tJson& value, tRouteValues* route)
{
    if (!value.is_array() || value.size() != 4)
        return false;
    for (const tJson& number : value)
        if (!number.is_number_integer())
            return false;
    *route = tRouteValues{value[0].get<int32_t>(), value[1].get<int32_t>(), value[2].get<int32_t>(),
                          value[3].get<int32_t>()};
    return isValidRoute(*route);
}

tJson sentCall(const char* call, const tRouteValues* route, const int32_t* mode, int32_t code)
{
    tJson entry = {{"call", call}};
    if (route != nullptr)
        entry["route"] = routeText(*route);
    if (mode != nullptr)
        entry["mode"] = *mode;
    entry["code"] = code;
    return entry;
}

/// Mode 0 anywhere, mode 1 on lines 0 to 3: what the library takes.
bool isValidMode(const tRouteValues& route, int32_t mode)
{
    return mode == 0 || (mode == 1 && route.sourceLine <= 3);
}

tJson reservationJson(const tReservation& reservation)
{
    return {{"segment", reservation.segment},
            {"line", reservation.line},
            {"client", reservation.owner},
            {"reservedAt", reservation.reservedAt}};
}

std::string dumped(const tJson& value)
{
    return value.dump(-1, ' ', false, tJson::error_handler_t::replace);
}

} // namespace

tJson codeJson(int32_t code)
{
    const tCodeDescription description = describeCode(code);
    tJson result = {{"code", code}};
    result["name"] = description.name.empty() ? tJson(nullptr) : tJson(description.name);
    result["meaning"] = description.meaning;
    return result;
}

tAnswer refusalAnswer(tRefusal refusal, const std::string& message)
{
    return tAnswer{
        refusalStatus(refusal),
        {{"error", {{"kind", "service"}, {"code", refusalName(refusal)}, {"message", message}}}}};
}

tAnswer unavailableAnswer(const std::string& message)
{
    return tAnswer{
        503, {{"error", {{"kind", "service"}, {"code", "unavailable"}, {"message", message}}}}};
}

tJson heldRouteJson(const tHeldRoute& held)
{
    return {{"route", routeText(held.route)},
            {"sourceSegment", held.route.sourceSegment},
            {"sourceLine", held.route.sourceLine},
            {"destinationSegment", held.route.destinationSegment},
            {"destinationLine", held.route.destinationLine},
            {"mode", held.mode},
            {"client", held.owner},
            {"setAt", held.setAt}};
}

std::string journalFileName(const std::string& chassisName)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : chassisName) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%016llx.journal", static_cast<unsigned long long>(hash));
    return text;
}

cChassisOwner::cChassisOwner(std::string chassisName, std::string journalPath,
                             iRouteLibrary& library, cChangeFeed& feed,
                             const tOwnerSettings& settings)
    : chassisName(std::move(chassisName)), journalPath(std::move(journalPath)), library(library),
      feed(feed), settings(settings)
{
    updateSnapshot();
    worker = std::thread([this] { workerLoop(); });
}

cChassisOwner::~cChassisOwner()
{
    {
        std::lock_guard<std::mutex> guard(queueLock);
        stopping = true;
    }
    queueChanged.notify_all();
    worker.join();
}

void cChassisOwner::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> guard(queueLock);
        jobs.push_back(std::move(job));
        queued.store(jobs.size(), std::memory_order_release);
    }
    queueChanged.notify_one();
}

void cChassisOwner::workerLoop()
{
    for (;;) {
        // A client usually sends its next request a round trip after the answer: waiting for
        // it awake for a moment saves waking a sleeping thread, which costs more than the
        // round trip itself.
        const auto spinUntil = std::chrono::steady_clock::now() + settings.spin;
        while (queued.load(std::memory_order_acquire) == 0 &&
               std::chrono::steady_clock::now() < spinUntil)
            std::this_thread::yield();
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> guard(queueLock);
            queueChanged.wait(guard, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty())
                return; // stopping, and every queued job done
            job = std::move(jobs.front());
            jobs.pop_front();
            queued.store(jobs.size(), std::memory_order_release);
        }
        job();
    }
}

std::shared_ptr<const tJson> cChassisOwner::snapshot() const
{
    std::lock_guard<std::mutex> guard(snapshotLock);
    return current;
}

void cChassisOwner::updateSnapshot()
{
    tJson view = {{"name", chassisName}};
    view["state"] = failure != 0 ? "failed" : (opened ? "open" : "closed");
    if (failure != 0) {
        view["failure"] = codeJson(failure);
        view["failure"]["during"] = failureWhat;
    }
    view["routes"] = tJson::array();
    for (const tHeldRoute& held : rules.routes())
        view["routes"].push_back(heldRouteJson(held));
    view["reservations"] = tJson::array();
    for (const tReservation& reservation : rules.reservations())
        view["reservations"].push_back(reservationJson(reservation));
    view["lastResume"] = lastResume;
    auto fresh = std::make_shared<const tJson>(std::move(view));
    std::lock_guard<std::mutex> guard(snapshotLock);
    current = std::move(fresh);
}

void cChassisOwner::applyOp(const tJson& op)
{
    const std::string kind = op.value("op", "");
    tRouteValues route;
    if (kind == "set" && readRouteArray(op.value("route", tJson()), &route)) {
        rules.remember(
            tHeldRoute{route, op.value("mode", 0), op.value("client", ""), op.value("at", "")});
    } else if (kind == "forget" && readRouteArray(op.value("route", tJson()), &route)) {
        rules.forget(route);
    } else if (kind == "forgetAll") {
        rules.forgetAll();
    } else if (kind == "reserve") {
        rules.reserve(tReservation{op.value("segment", 0), op.value("line", 0),
                                   op.value("client", ""), op.value("at", "")});
    } else if (kind == "release") {
        rules.release(op.value("segment", 0), op.value("line", 0));
    }
}

bool cChassisOwner::loadJournal(std::string* error)
{
    std::vector<std::string> payloads;
    if (!journal.load(journalPath, &payloads, error))
        return false;
    for (size_t i = 0; i < payloads.size(); ++i) {
        const std::string where = journalPath + ": record " + std::to_string(i + 1) + ": ";
        const tJson record = tJson::parse(payloads[i], nullptr, false);
        if (record.is_discarded() || !record.is_object()) {
            *error = where + "its CRC matches but it is not a JSON object";
            return false;
        }
        if (i == 0) {
            if (record.value("journal", "") != journalTag ||
                record.value("version", 0) != journalVersion ||
                record.value("chassis", "") != chassisName) {
                *error = where + "it is not the header of the journal of " + chassisName;
                return false;
            }
            journalStarted = true;
            continue;
        }
        const auto ops = record.find("ops");
        if (ops == record.end() || !ops->is_array()) {
            *error = where + "it holds no list of changes (\"ops\")";
            return false;
        }
        for (const tJson& op : *ops) {
            if (!op.is_object()) {
                *error = where + "a change in it is not a JSON object";
                return false;
            }
            applyOp(op);
        }
    }
    updateSnapshot();
    return true;
}

void cChassisOwner::addConfiguredRoute(const tRouteValues& route, int32_t mode)
{
    // The configured route takes its bridge line, whichever way another route used it.
    rules.forget(oppositeRoute(route));
    rules.remember(tHeldRoute{route, mode, "config", osUtcNow()});
    updateSnapshot();
}

void cChassisOwner::openAndRestore()
{
    failure = 0;
    failureWhat.clear();
    uint64_t handle = 0;
    const int32_t openCode = library.openChassis(chassisName, &handle);
    if (openCode < 0) {
        opened = false;
        failure = openCode;
        failureWhat = library.describeOpening(chassisName, openCode);
        updateSnapshot();
        return;
    }
    opened = true;
    sessionHandle = handle;
    for (const tHeldRoute& held : rules.routes()) {
        int32_t code = 0;
        for (int attempt = 0; attempt < settings.restoreAttempts; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(settings.restorePause);
            code = library.setRoute(sessionHandle, held.route, held.mode);
            if (code >= 0)
                break;
        }
        if (code < 0) {
            failure = code;
            failureWhat = "restoring route " + routeText(held.route);
            break;
        }
    }
    updateSnapshot();
}

void cChassisOwner::closeSession()
{
    if (opened)
        library.closeChassis(sessionHandle);
    opened = false;
}

void cChassisOwner::forgetSession()
{
    opened = false;
    failure = 0;
}

tAnswer cChassisOwner::failedChassisAnswer() const
{
    tAnswer answer;
    answer.status = isValidationCode(failure) ? 422 : 502;
    answer.body = {{"error", codeJson(failure)}};
    answer.body["error"]["kind"] = "library";
    answer.body["error"]["message"] =
        "the chassis " + chassisName + " failed at " + failureWhat + "; a reload opens it again";
    return answer;
}

tAnswer cChassisOwner::change(tEndpoint endpoint, const tChangeBody& body)
{
    if (endpoint == tEndpoint::resume)
        return resume("request" + (body.client.empty() ? std::string() : " of " + body.client));
    // Reservations need no bus; every other change needs the chassis open. The first change
    // that names a chassis opens it.
    if (!opened && failure == 0)
        openAndRestore();
    if (failure != 0)
        return failedChassisAnswer();
    tAnswer answer = changeOnOpenChassis(endpoint, body);
    updateSnapshot();
    return answer;
}

tAnswer cChassisOwner::changeOnOpenChassis(tEndpoint endpoint, const tChangeBody& body)
{
    switch (endpoint) {
    case tEndpoint::set: return set(body);
    case tEndpoint::clear: return clear(body);
    case tEndpoint::clearAll: return clearAll(body);
    case tEndpoint::reserve: return reserve(body);
    case tEndpoint::release: return release(body);
    default: return refusalAnswer(tRefusal::badRequest, "not a change of a chassis");
    }
}

tAnswer cChassisOwner::set(const tChangeBody& body)
{
    const tRouteValues& route = body.route;
    tJson sent = tJson::array();
    tJson ops = tJson::array();
    if (!isValidRoute(route) || !isValidMode(route, body.mode)) {
        // The library refuses these values itself, before any bus traffic.
        const int32_t code = library.setRoute(sessionHandle, route, body.mode);
        sent.push_back(sentCall("SetRoute", &route, &body.mode, code));
        return commit("set", body.client, ops, sent, code, tAnswer{});
    }
    const tSetPlan plan = rules.planSet(route, body.client, body.force);
    if (plan.verdict.refusal != tRefusal::none)
        return refusalAnswer(plan.verdict.refusal, plan.verdict.message);
    tAnswer answer;
    if (plan.clearsOpposite) {
        const int32_t code = library.clearRoute(sessionHandle, plan.opposite);
        sent.push_back(sentCall("ClearRoute", &plan.opposite, nullptr, code));
        rules.forget(plan.opposite); // the library forgets it even when the write failed
        ops.push_back({{"op", "forget"}, {"route", routeArray(plan.opposite)}});
        answer.body["replaced"] = routeText(plan.opposite);
        if (code < 0) {
            answer.body["message"] = "the old direction " + routeText(plan.opposite) +
                                     " was cleared (its write failed); the new route " +
                                     routeText(route) + " was not set";
            answer.body["held"] = nullptr;
            return commit("set", body.client, ops, sent, code, answer);
        }
    }
    const int32_t code = library.setRoute(sessionHandle, route, body.mode);
    sent.push_back(sentCall("SetRoute", &route, &body.mode, code));
    if (code >= 0) {
        const tHeldRoute held{route, body.mode, body.client, osUtcNow()};
        rules.remember(held);
        ops.push_back({{"op", "set"},
                       {"route", routeArray(route)},
                       {"mode", held.mode},
                       {"client", held.owner},
                       {"at", held.setAt}});
    } else if (plan.clearsOpposite) {
        answer.body["message"] = "the old direction " + routeText(plan.opposite) +
                                 " was cleared; the new route " + routeText(route) + " was not set";
    }
    const tHeldRoute* now = rules.find(route);
    answer.body["held"] = now != nullptr ? heldRouteJson(*now) : tJson(nullptr);
    return commit("set", body.client, ops, sent, code, answer);
}

tAnswer cChassisOwner::clear(const tChangeBody& body)
{
    const tRouteValues& route = body.route;
    tJson sent = tJson::array();
    tJson ops = tJson::array();
    if (!isValidRoute(route)) {
        const int32_t code = library.clearRoute(sessionHandle, route);
        sent.push_back(sentCall("ClearRoute", &route, nullptr, code));
        return commit("clear", body.client, ops, sent, code, tAnswer{});
    }
    const tVerdict verdict = rules.planClear(route, body.client, body.force);
    if (verdict.refusal != tRefusal::none)
        return refusalAnswer(verdict.refusal, verdict.message);
    const int32_t code = library.clearRoute(sessionHandle, route);
    sent.push_back(sentCall("ClearRoute", &route, nullptr, code));
    rules.forget(route); // forgotten by the library even when the write failed
    ops.push_back({{"op", "forget"}, {"route", routeArray(route)}});
    tAnswer answer;
    answer.body["held"] = nullptr;
    return commit("clear", body.client, ops, sent, code, answer);
}

tAnswer cChassisOwner::clearAll(const tChangeBody& body)
{
    const tClearAllPlan plan = rules.planClearAll(body.client, body.force);
    tJson sent = tJson::array();
    tJson ops = tJson::array();
    int32_t firstError = 0;
    if (plan.clearsEverything) {
        firstError = library.clearAllRoutes(sessionHandle);
        sent.push_back(sentCall("ClearAllRoutes", nullptr, nullptr, firstError));
        rules.forgetAll(); // a failed clear-all forgets all as well
        ops.push_back({{"op", "forgetAll"}});
    }
    // The client's own routes one by one: ClearAllRoutes would take the others' too. A failed
    // write does not stop the others; the answer carries the first error.
    for (const tRouteValues& route : plan.routes) {
        const int32_t code = library.clearRoute(sessionHandle, route);
        sent.push_back(sentCall("ClearRoute", &route, nullptr, code));
        rules.forget(route);
        ops.push_back({{"op", "forget"}, {"route", routeArray(route)}});
        if ((code < 0 && firstError >= 0) || (code > 0 && firstError == 0))
            firstError = code;
    }
    return commit("clear-all", body.client, ops, sent, firstError, tAnswer{});
}

tAnswer cChassisOwner::reserve(const tChangeBody& body)
{
    const tVerdict verdict = rules.planReserve(body.segment, body.line, body.client);
    if (verdict.refusal != tRefusal::none)
        return refusalAnswer(verdict.refusal, verdict.message);
    const tReservation reservation{body.segment, body.line, body.client, osUtcNow()};
    rules.reserve(reservation);
    tJson ops = tJson::array({{{"op", "reserve"},
                               {"segment", reservation.segment},
                               {"line", reservation.line},
                               {"client", reservation.owner},
                               {"at", reservation.reservedAt}}});
    tAnswer answer;
    answer.body["reservation"] = reservationJson(reservation);
    return commit("reserve", body.client, ops, tJson::array(), 0, answer);
}

tAnswer cChassisOwner::release(const tChangeBody& body)
{
    const tVerdict verdict = rules.planRelease(body.segment, body.line, body.client, body.force);
    if (verdict.refusal != tRefusal::none)
        return refusalAnswer(verdict.refusal, verdict.message);
    rules.release(body.segment, body.line);
    tJson ops = tJson::array({{{"op", "release"}, {"segment", body.segment}, {"line", body.line}}});
    tAnswer answer;
    answer.body["released"] = {{"segment", body.segment}, {"line", body.line}};
    return commit("release", body.client, ops, tJson::array(), 0, answer);
}

std::string cChassisOwner::journalSnapshotRecord() const
{
    tJson ops = tJson::array();
    for (const tHeldRoute& held : rules.routes())
        ops.push_back({{"op", "set"},
                       {"route", routeArray(held.route)},
                       {"mode", held.mode},
                       {"client", held.owner},
                       {"at", held.setAt}});
    for (const tReservation& reservation : rules.reservations())
        ops.push_back({{"op", "reserve"},
                       {"segment", reservation.segment},
                       {"line", reservation.line},
                       {"client", reservation.owner},
                       {"at", reservation.reservedAt}});
    return dumped({{"at", osUtcNow()}, {"ops", ops}});
}

tAnswer cChassisOwner::commit(const std::string& kind, const std::string& client, tJson ops,
                              tJson sent, int32_t code, tAnswer answer)
{
    const std::string header =
        dumped({{"journal", journalTag}, {"version", journalVersion}, {"chassis", chassisName}});
    std::string journalError;
    bool durable = true;
    if (!ops.empty()) {
        if (!journalStarted) {
            durable = journal.rewrite({header}, &journalError);
            journalStarted = durable;
        }
        if (durable && journal.appendedSinceRewrite() >= settings.compactAfter)
            durable = journal.rewrite({header, journalSnapshotRecord()}, &journalError);
        else if (durable)
            durable = journal.append(dumped({{"at", osUtcNow()}, {"ops", ops}}), &journalError);
    }
    answer.body["chassis"] = chassisName;
    answer.body["sent"] = sent;
    if (code > 0)
        answer.body["warning"] = codeJson(code);
    if (code < 0) {
        answer.status = isValidationCode(code) ? 422 : 502;
        answer.body["error"] = codeJson(code);
        answer.body["error"]["kind"] = "library";
        answer.body["error"]["message"] = answer.body.value("message", describeCode(code).meaning);
    }
    if (!durable) {
        // What the library now remembers could not be recorded: the answer must not claim
        // that it will come back after a restart.
        answer = unavailableAnswer("the change reached the library but not the journal: " +
                                   journalError);
        answer.body["chassis"] = chassisName;
        answer.body["sent"] = sent;
    }
    if (!sent.empty() || !ops.empty()) {
        tJson event = {{"time", osUtcNow()}, {"chassis", chassisName}, {"kind", kind},
                       {"client", client},   {"sent", sent},           {"code", code}};
        if (answer.body.contains("held"))
            event["held"] = answer.body["held"];
        if (kind == "reserve" || kind == "release")
            event["line"] =
                answer.body.value(kind == "reserve" ? "reservation" : "released", tJson());
        answer.body["event"] = feed.publish(dumped(event));
    }
    return answer;
}

tAnswer cChassisOwner::resume(const std::string& reason)
{
    if (!opened || failure != 0) {
        if (failure != 0)
            return failedChassisAnswer();
        return refusalAnswer(tRefusal::notFound, "the chassis " + chassisName + " is not open");
    }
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
    lastResume = {{"at", osUtcNow()}, {"reason", reason}, {"attempts", attempts}};
    lastResume["result"] = codeJson(code);
    tJson sent = tJson::array({sentCall("NotifyPowerResumeEvent", nullptr, nullptr, code)});
    tAnswer answer;
    answer.body["attempts"] = attempts;
    answer.body["routes"] = tJson::array();
    for (const tHeldRoute& held : rules.routes())
        answer.body["routes"].push_back(heldRouteJson(held));
    answer = commit("resume", reason, tJson::array(), sent, code, answer);
    updateSnapshot();
    return answer;
}

} // namespace nChassisRouted
