// chassisChanges.cpp - changes of several steps on one chassis, whole or not at all: planned
// on a copy of the rules before any bus traffic, sent in order, and undone in reverse order
// when a call fails part way; then recorded, published and answered as one change. Routes
// across both bridges and allocations are such changes.
#include "chassisOwner.h"

#include "listingJson.h"
#include "logger.h"

#include <algorithm>

namespace nChassisRouted {

using namespace nListing;

namespace {

bool sameHeld(const tHeldRoute& a, const tHeldRoute& b)
{
    // Unlike isIdenticalReset this compares the time and the by text too, so a re-set of the same
    // route still counts as a difference and gets its op.
    return routeText(a.route) == routeText(b.route) && a.mode == b.mode && a.owner == b.owner &&
           a.setAt == b.setAt && a.by == b.by && a.uncertain == b.uncertain && a.group == b.group &&
           a.lease == b.lease;
}

bool sameReservation(const tReservation& a, const tReservation& b)
{
    // Segment and line are left out because differences looks up both reservations at the same
    // place.
    return a.owner == b.owner && a.reservedAt == b.reservedAt && a.by == b.by && a.lease == b.lease;
}

// The number of keys that differences passes to onLine, 0 to 15.
constexpr int bridgeLines = 16;

} // namespace

tAnswer cChassisOwner::applySteps(const char* kind, const std::string& client,
                                  const std::string& by, const std::vector<tStep>& steps)
{
    // The three checks come before begin, so a change answered here has no outcome started. A
    // failed journal is reported ahead of a failed chassis, and that ahead of one not open.
    if (journalFailed)
        return failedJournalAnswer();
    if (failure != 0)
        return failedChassisAnswer();
    if (!opened)
        return refusalAnswer(tRefusal::notFound, "the chassis " + chassisName + " is not open");
    return runSteps(begin(kind, client, by), steps, tStepsShape::changes);
}

tAnswer cChassisOwner::changes(const tChangeBody& body)
{
    return runSteps(begin("changes", body.client, body.by), body.steps, tStepsShape::changes);
}

tAnswer cChassisOwner::allocate(const tChangeBody& body)
{
    tOutcome& change = begin("allocate", body.client, body.by);
    // There must be at least one destination: back() on an empty list is undefined.
    const std::vector<int32_t>& destinations = body.destinations;
    // The values of a route on line 0 tell whether source, destinations and mode make one;
    // mode 1's lines are the line search's.
    const int32_t code = validationCode(tRouteValues{body.source, 0, destinations.back(), 0},
                                        destinations, &body.mode);
    // Checked before the line search, so that impossible values are answered as the library's
    // error and not as a lack of free lines.
    if (code != 0) {
        change.code = code;
        logChange(change, true, {}, nullptr);
        return errorAnswer(422, "library", code, describeCode(code).meaning);
    }
    std::vector<int32_t> lines = body.lines;
    for (const int32_t line : lines)
        if (line < 0 || line > 7)
            return refuse(change, tRefusal::badRequest, "the field \"lines\" names lines 0 to 7",
                          nullptr);
    // No lines named means all that the mode is tried on: 0 to 3 for mode 1, otherwise 0 to 7.
    // Lines the client named are not narrowed by mode here.
    if (lines.empty())
        for (int32_t line = 0; line <= (body.mode == 1 ? 3 : 7); ++line)
            lines.push_back(line);
    // The search gets the lines in rising order, whatever order the client named them in.
    std::sort(lines.begin(), lines.end());
    // Tested ahead of the search so that a refused lease gets its own answer. planChange tests it
    // again for each step that uses it.
    const tVerdict lease = rules.planUseLease(body.lease, body.client);
    if (lease.refusal != tRefusal::none)
        return refuse(change, lease.refusal, lease.message, nullptr);
    const std::vector<tLineVerdict> verdicts =
        rules.lineVerdicts(body.source, destinations, body.mode, lines, &body.client);
    // An empty reason marks a free line, and the first such verdict is taken.
    const auto free =
        std::find_if(verdicts.begin(), verdicts.end(),
                     [](const tLineVerdict& verdict) { return verdict.reason.empty(); });
    if (free == verdicts.end()) {
        const tRouteParts parts =
            routeParts(tRouteValues{body.source, 0, destinations.back(), 0}, destinations);
        std::string message =
            "no free line for a route from segment " + std::to_string(body.source) + " to segment";
        for (size_t i = 0; i < parts.destinations.size(); ++i)
            message += (i == 0 ? " " : " and ") + std::to_string(parts.destinations[i]);
        message += " among the lines asked for";
        // Logged here and answered by hand, because this answer also lists why each line was
        // turned down.
        logRefusal(change, tRefusal::conflict, message, nullptr);
        cJsonText json;
        json.beginObject().key("error");
        writeError(json, "service", "conflict", message);
        json.key("lines").beginArray();
        for (const tLineVerdict& verdict : verdicts)
            json.beginObject()
                .key("line")
                .number(verdict.line)
                .key("reason")
                .string(verdict.reason)
                .endObject();
        json.endArray().endObject();
        return tAnswer{409, std::move(json.text())};
    }
    change.line = free->line;
    std::vector<tStep> steps;
    const tRouteValues route{body.source, change.line, destinations.back(), change.line};
    steps.push_back(
        tStep{tStep::tKind::set, route, destinations, body.mode, 0, 0, false, body.lease});
    // One reservation for each part's destination segment, on the line just chosen. They follow
    // the set in the same list of steps, so a refused reservation refuses the route too, before
    // anything is sent.
    if (body.reserve) {
        const tRouteParts parts = routeParts(route, destinations);
        for (const tRouteValues& part : parts.parts)
            steps.push_back(tStep{tStep::tKind::reserve,
                                  {},
                                  {},
                                  0,
                                  part.destinationSegment,
                                  change.line,
                                  false,
                                  body.lease});
    }
    // The outcome keeps a pointer to these local steps, so its answer must be finished before this
    // method returns.
    return runSteps(change, steps, tStepsShape::allocate);
}

tAnswer cChassisOwner::freeLines(const tFreeQuery& query) const
{
    // The mode is left out here and tested by itself below.
    const int32_t code = validationCode(tRouteValues{query.source, 0, query.destinations.back(), 0},
                                        query.destinations, nullptr);
    if (code != 0)
        return refusalAnswer(tRefusal::badRequest, "source " + std::to_string(query.source) +
                                                       " and those destinations make no route: " +
                                                       describeCode(code).meaning);
    if (query.mode != 0 && query.mode != 1)
        return refusalAnswer(tRefusal::badRequest, "mode must be 0 or 1");
    // Both modes ask about all eight lines, unlike allocate, which tries 0 to 3 by default in mode
    // 1.
    std::vector<int32_t> lines;
    for (int32_t line = 0; line <= 7; ++line)
        lines.push_back(line);
    std::vector<tLineVerdict> verdicts;
    {
        // This query reads the shown copy and not rules, and holds the lock just for the verdicts;
        // the answer is built from the local list after it is released.
        std::lock_guard<std::mutex> guard(shownLock);
        verdicts = shown.rules.lineVerdicts(query.source, query.destinations, query.mode, lines,
                                            query.hasClient ? &query.client : nullptr);
    }
    const tRouteParts parts =
        routeParts(tRouteValues{query.source, 0, query.destinations.back(), 0}, query.destinations);
    cJsonText json;
    json.beginObject().key("chassis").raw(chassisNameJson).key("client");
    if (query.hasClient)
        json.string(query.client);
    else
        json.null();
    json.key("destinations").beginArray();
    for (const int32_t destination : parts.destinations)
        json.number(destination);
    json.endArray().key("free").beginArray();
    // Each verdict lands in one of two lists: an empty reason puts its line under free, any other
    // under taken with that reason.
    for (const tLineVerdict& verdict : verdicts)
        if (verdict.reason.empty())
            json.number(verdict.line);
    json.endArray().key("mode").number(query.mode).key("source").number(query.source);
    json.key("taken").beginArray();
    for (const tLineVerdict& verdict : verdicts)
        if (!verdict.reason.empty())
            json.beginObject()
                .key("line")
                .number(verdict.line)
                .key("reason")
                .string(verdict.reason)
                .endObject();
    json.endArray().endObject();
    return tAnswer{200, std::move(json.text())};
}

tAnswer cChassisOwner::runSteps(tOutcome& change, const std::vector<tStep>& steps,
                                tStepsShape shape)
{
    change.shape = shape;
    // A pointer and not a copy: the caller's steps must live until commit has built the answer.
    change.steps = &steps;
    // One result for each step, since call and the answers index them by step number.
    change.results.assign(steps.size(), tStepResult{});
    // Decided completely before the first call. The two exits below, for refused values and for a
    // refusal by the rules, leave before sendActions and so without bus traffic.
    const tChangePlan plan = planChange(rules, steps, *change.client, now(change), *change.by);
    for (size_t i = 0; i < steps.size(); ++i)
        change.results[i].route = plan.stepRoutes[i];
    if (shape != tStepsShape::changes && !steps.empty()) {
        // One route asked for: the answer has it as "held", found by its first part.
        change.group = plan.stepRoutes[0];
        const tStep& first = steps[0];
        const tRouteParts parts = routeParts(first.route, first.destinations);
        // Only a set leaves a route to be looked up afterwards; for a clear, held in the answer
        // becomes null.
        change.findsHeld = first.kind == tStep::tKind::set && !parts.parts.empty();
        if (change.findsHeld)
            change.heldRoute = parts.parts.front();
    }
    if (plan.code != 0) {
        // The library refuses these values before any bus traffic: so does the change.
        change.code = plan.code;
        change.failedStep = static_cast<int>(plan.failedStep);
        change.message = "step " + std::to_string(plan.failedStep) + " (" +
                         stepText(steps[plan.failedStep], plan.stepRoutes[plan.failedStep]) +
                         "): " + describeCode(plan.code).meaning;
        // A composite names its route and no step, since the client asked for one route and not
        // for numbered steps.
        if (shape == tStepsShape::composite)
            change.message = "route " + change.group + ": " + describeCode(plan.code).meaning;
        return commit(change);
    }
    if (plan.verdict.refusal != tRefusal::none)
        return refuseSteps(change, plan);
    // Tells later which step touched a bridge line. When two steps use the same line the later one
    // stays: a clear in step 0 and a set in step 2 leave 2.
    for (const tAction& action : plan.actions)
        if (action.kind == tAction::tKind::set || action.kind == tAction::tKind::clear)
            change.stepOfLine[bridgeLineKey(action.held.route)] = static_cast<int>(action.step);
    // sendActions records in this copy what the bus accepted. rules keeps the state before the
    // change, which differences needs for its comparison.
    cChassisRules working = rules;
    sendActions(change, plan.actions, working);
    differences(change, working);
    // The lease ends only when the whole change stood. A positive code is a warning and does not
    // prevent it.
    if (change.endsLease && !change.undone && change.code >= 0)
        change.ops.push_back(tOp{tOp::tKind::leaseEnd, {}, {}, *change.lease}); // same record
    return commit(change);
}

int32_t cChassisOwner::call(tOutcome& change, const tAction& action, bool undo, bool set,
                            const tHeldRoute& route)
{
    const int32_t code = set ? library.setRoute(sessionHandle, route.route, route.mode)
                             : library.clearRoute(sessionHandle, route.route);
    sent(change, set ? "SetRoute" : "ClearRoute", &route.route, set ? &route.mode : nullptr, code);
    // Relies on sent having added its entry for this call at the back of the list.
    change.sent.back().step = static_cast<int>(action.step);
    change.sent.back().undo = undo;
    // Undo calls are listed as sent but leave the step's result and the change's code alone, so
    // the answer still names the failure that started the undo.
    if (undo)
        return code;
    tStepResult& result = change.results[action.step];
    result.ran = true;
    // The first warning stays and an error replaces it: the codes 0, 3, 5 give 3, and 3, -2 give
    // -2. A step of two parts thus reports the worse of its calls.
    if (code < 0 || (code > 0 && result.code == 0))
        result.code = code;
    // Errors are not stored here; sendActions does that when it stops.
    if (code > 0 && change.code == 0)
        change.code = code; // a warning of the library
    return code;
}

void cChassisOwner::sendActions(tOutcome& change, const std::vector<tAction>& actions,
                                cChassisRules& working)
{
    // Counts the actions that went through. The one that fails is not counted, because the loop is
    // left before the increment.
    size_t done = 0;
    for (; done < actions.size(); ++done) {
        const tAction& action = actions[done];
        int32_t code = 0;
        bool oppositeFailed = false;
        switch (action.kind) {
        case tAction::tKind::set:
            // The line has to lose its opposite direction before the new one is set. When that
            // clear fails the set is not sent, and oppositeFailed tells the undo so.
            if (action.clearsOpposite) {
                code = call(change, action, false, false, action.opposite);
                oppositeFailed = code < 0;
                if (oppositeFailed)
                    break;
                // Forgotten as soon as its clear succeeded, so working is right even if the set
                // that follows fails; undoFailedAction then has to remember it again.
                working.forget(action.opposite.route);
            }
            code = call(change, action, false, true, action.held);
            // A warning counts as success: the route is held.
            if (code >= 0)
                working.remember(action.held);
            break;
        case tAction::tKind::clear:
            code = call(change, action, false, false, action.held);
            if (code >= 0)
                working.forget(action.held.route);
            break;
        case tAction::tKind::reserve: working.reserve(action.reservation); break;
        case tAction::tKind::release:
            working.release(action.reservation.segment, action.reservation.line);
            break;
        }
        // This error replaces any warning stored earlier. The failed action is undone first,
        // because it may have left its line half changed, and then the ones before it.
        if (code < 0) {
            change.code = code;
            change.undone = true;
            change.failedStep = static_cast<int>(action.step);
            undoFailedAction(change, action, oppositeFailed, working);
            break;
        }
    }
    if (!change.undone)
        return;
    // If the third action failed, done is 2: the second is undone, then the first. Reverse order
    // matters where actions share a line, since each undo goes back to what held just before its
    // action.
    while (done-- > 0)
        undoDoneAction(change, actions[done], working);
}

void cChassisOwner::undoFailedAction(tOutcome& change, const tAction& action, bool oppositeFailed,
                                     cChassisRules& working)
{
    // What an undo call could not bring back is kept uncertain, its line guarded.
    const auto restore = [&](const tHeldRoute& route) {
        // A success needs no remember, because the failed action had not yet changed its route in
        // working. The one exception, an opposite already forgotten, is remembered by hand below.
        if (call(change, action, true, true, route) < 0) {
            change.mayCarry.push_back(routeText(route.route));
            working.rememberUncertain(route);
        }
    };
    switch (action.kind) {
    case tAction::tKind::set:
        if (oppositeFailed) {
            // The library forgot the opposite direction whatever the write did; one whose
            // clear had failed before stays as it was, uncertain, and is not set again.
            if (!action.opposite.uncertain)
                restore(action.opposite);
            return;
        }
        // The failed set may have left its direction, mode or enable word on the bridge.
        if (action.hadRoute && !action.before.uncertain) {
            // Setting the former route over the failed one is enough; no clear is needed in
            // between.
            restore(action.before);
            return;
        }
        // Nothing certain was held in this direction, so the remains of the failed set are
        // cleared. If even that fails, the new route is kept as uncertain and the opposite is not
        // set again over it. A former uncertain route is still in working and stays there when the
        // clear succeeds.
        if (call(change, action, true, false, action.held) < 0) {
            change.mayCarry.push_back(routeText(action.held.route));
            working.rememberUncertain(action.held);
            return;
        }
        if (action.clearsOpposite) {
            // Its clear had succeeded and dropped it from working. An uncertain opposite gets its
            // record back without a call, the other kind is also set again.
            working.remember(action.opposite);
            if (!action.opposite.uncertain)
                restore(action.opposite);
        }
        return;
    case tAction::tKind::clear:
        // The library forgot the route whatever the write did.
        if (!action.held.uncertain)
            restore(action.held);
        return;
    case tAction::tKind::reserve:
    case tAction::tKind::release: return; // no bus: they do not fail
    }
}

void cChassisOwner::undoDoneAction(tOutcome& change, const tAction& action, cChassisRules& working)
{
    const auto restore = [&](const tHeldRoute& route) {
        // Unlike the restore of undoFailedAction this one remembers first: the finished action had
        // already replaced or removed the route in working.
        working.remember(route);
        if (call(change, action, true, true, route) < 0) {
            change.mayCarry.push_back(routeText(route.route));
            working.rememberUncertain(route);
        }
    };
    switch (action.kind) {
    case tAction::tKind::set:
        // The bridge carries the right route already; just the record goes back to its earlier
        // time and by text.
        if (isIdenticalReset(action)) {
            working.remember(action.before);
            return;
        }
        if (action.hadRoute && !action.before.uncertain) {
            // A new mode of the owner's route, or a takeover given back to its owner.
            restore(action.before);
            return;
        }
        // The direction was new, or held as uncertain, so the set is undone by a clear.
        if (call(change, action, true, false, action.held) < 0) {
            change.mayCarry.push_back(routeText(action.held.route));
            working.rememberUncertain(action.held);
            // Stops before the opposite is brought back: the line may still carry the new
            // direction, and its uncertain record guards it.
            return;
        }
        // The new route leaves working before any earlier record returns to it.
        working.forget(action.held.route);
        if (action.hadRoute) // an uncertain route: its guard back
            working.rememberUncertain(action.before);
        if (action.clearsOpposite && action.opposite.uncertain)
            working.rememberUncertain(action.opposite); // its guard back, not set again
        else if (action.clearsOpposite)
            restore(action.opposite);
        return;
    case tAction::tKind::clear:
        // An uncertain route gets its record back but no call, since it was not known to be on the
        // bridge before the clear.
        if (action.held.uncertain)
            working.rememberUncertain(action.held);
        else
            restore(action.held);
        return;
    case tAction::tKind::reserve:
        // A reservation the client renewed goes back to its former owner, time and lease; a new
        // one is released.
        if (action.hadReservation)
            working.reserve(action.beforeReservation);
        else
            working.release(action.reservation.segment, action.reservation.line);
        return;
    case tAction::tKind::release: working.reserve(action.reservation); return;
    }
}

void cChassisOwner::differences(tOutcome& change, const cChassisRules& working) const
{
    // Only the two end states are compared, not the actions between. A route set and then fully
    // undone gives no op, while one that an undo left uncertain does.
    for (int key = 0; key < bridgeLines; ++key) {
        const tHeldRoute* before = rules.onLine(key);
        const tHeldRoute* after = working.onLine(key);
        if (after == nullptr) {
            // The op carries the route as it was held, since working no longer has it.
            if (before != nullptr)
                change.ops.push_back(tOp{tOp::tKind::forget, *before, {}});
            continue;
        }
        if (before != nullptr && sameHeld(*before, *after))
            continue;
        // A route replaced by another on the same line gives this one op, with no forget before
        // it.
        change.ops.push_back(
            tOp{after->uncertain ? tOp::tKind::uncertain : tOp::tKind::set, *after, {}});
    }
    for (int32_t segment = 1; segment <= 3; ++segment) {
        for (int32_t line = 0; line <= 7; ++line) {
            const tReservation* before = rules.reservationOn(segment, line);
            const tReservation* after = working.reservationOn(segment, line);
            if (after == nullptr && before != nullptr)
                change.ops.push_back(tOp{tOp::tKind::release, {}, *before});
            else if (after != nullptr && (before == nullptr || !sameReservation(*before, *after)))
                change.ops.push_back(tOp{tOp::tKind::reserve, {}, *after});
        }
    }
}

tAnswer cChassisOwner::refuseSteps(tOutcome& change, const tChangePlan& plan)
{
    const tStep& step = (*change.steps)[plan.failedStep];
    std::string message;
    // A composite reads like "route G (part P): ...", with the part only when the rules refused
    // one of two; other shapes read like "step 1 (set 1:5>3): ...".
    if (change.shape == tStepsShape::composite)
        message = "route " + change.group +
                  (plan.failedPart.empty() ? "" : " (part " + plan.failedPart + ")") + ": ";
    else
        message = "step " + std::to_string(plan.failedStep) + " (" +
                  stepText(step, plan.stepRoutes[plan.failedStep]) + "): ";
    message += plan.verdict.message;
    change.failedStep = static_cast<int>(plan.failedStep);
    logRefusal(change, plan.verdict.refusal, message, nullptr);
    // Nothing was sent: the answer lists what is held, which is what was held before.
    writeParts(change, true);
    cJsonText json;
    json.beginObject().key("chassis").raw(chassisNameJson).key("done").boolean(false);
    json.key("error");
    writeError(json, "service", refusalName(plan.verdict.refusal), message);
    json.key("failedStep").number(change.failedStep);
    if (change.shape == tStepsShape::composite)
        json.key("held").null();
    json.key("mayCarry").beginArray().endArray();
    json.key("reservations").beginArray();
    for (const tReservation& reservation : rules.reservations())
        writeReservation(json, reservation);
    json.endArray().key("routes");
    writeRoutes(json, rules);
    json.key("sent").beginArray().endArray().key("steps");
    // No step ran, so these results carry no codes.
    writeStepResults(json, change);
    json.key("undone").boolean(false).endObject();
    return tAnswer{refusalStatus(plan.verdict.refusal), std::move(json.text())};
}

void cChassisOwner::writeStepResults(cJsonText& json, const tOutcome& change) const
{
    json.beginArray();
    for (size_t i = 0; i < change.steps->size(); ++i) {
        const tStep& step = (*change.steps)[i];
        const tStepResult& result = change.results[i];
        json.beginObject();
        // Present only for a step that had a library call. Reserve and release use no bus, and
        // steps after a failure were not reached, so they show no code.
        if (result.ran)
            json.key("code").number(result.code);
        switch (step.kind) {
        case tStep::tKind::set: json.key("kind").string("set"); break;
        case tStep::tKind::clear: json.key("kind").string("clear"); break;
        case tStep::tKind::reserve: json.key("kind").string("reserve"); break;
        case tStep::tKind::release: json.key("kind").string("release"); break;
        }
        if (step.kind == tStep::tKind::reserve || step.kind == tStep::tKind::release)
            json.key("line").number(step.line).key("segment").number(step.segment);
        else
            json.key("route").string(result.route);
        json.endObject();
    }
    json.endArray();
}

tAnswer cChassisOwner::stepsAnswer(const tOutcome& change, uint64_t event,
                                   const std::string* journalError)
{
    // A warning still counts as done; an error of the library or of the journal does not.
    const bool done = journalError == nullptr && change.code >= 0;
    unsigned status = 200;
    cJsonText json;
    json.beginObject().key("chassis").raw(chassisNameJson);
    if (change.shape != tStepsShape::allocate || !done)
        json.key("done").boolean(done);
    // The journal's error goes first, even when the library's code is also negative. The ending of
    // the message depends on whether an undo failed, calls were sent and undone, or nothing was
    // sent at all.
    if (journalError != nullptr) {
        status = 503;
        std::string message =
            "the change was not made: the journal could not record it: " + *journalError;
        if (!change.mayCarry.empty())
            message += "; undoing it on the bridges failed for some of its routes (mayCarry)";
        else if (!change.sent.empty())
            message += "; the bridges were sent what undoes it";
        json.key("error");
        writeError(json, "service", "unavailable", message);
    } else if (change.code < 0) {
        // Values refused before any call are the client's mistake and give 422; a failure on the
        // bus gives 502.
        status = isValidationCode(change.code) ? 422 : 502;
        std::string message = change.message;
        // runSteps fills the message for values refused in planning. An empty one therefore means
        // that sendActions stopped at failedStep, so this text can speak of undone steps.
        if (message.empty()) {
            message = "step " + std::to_string(change.failedStep) + " (" +
                      stepText((*change.steps)[static_cast<size_t>(change.failedStep)],
                               change.results[static_cast<size_t>(change.failedStep)].route) +
                      "): " + describeCode(change.code).meaning + "; the steps done were undone";
            if (!change.mayCarry.empty())
                message += ", but not every one: the bridges may carry what mayCarry lists";
        }
        json.key("error");
        writeError(json, "library", change.code, message);
    }
    // Zero means that there is no event to name, and the key is left out.
    if (event != 0)
        json.key("event").number(static_cast<int64_t>(event));
    if (change.failedStep >= 0)
        json.key("failedStep").number(change.failedStep);
    const bool allocated = change.shape == tStepsShape::allocate;
    if (change.shape == tStepsShape::composite || allocated) {
        // The route as the listing has it, once the change is made: found by its first part.
        const tHeldRoute* held = change.findsHeld ? rules.find(change.heldRoute) : nullptr;
        json.key("held");
        if (held != nullptr && done)
            writeListedEntry(json, *held, rules);
        else
            json.null();
    }
    if (allocated)
        json.key("line").number(change.line);
    // A successful allocate is answered briefly, without done, mayCarry, steps and undone; once it
    // fails it carries them like the other shapes.
    if (!allocated || !done) {
        json.key("mayCarry").beginArray();
        for (const std::string& route : change.mayCarry)
            json.string(route);
        json.endArray();
    }
    json.key("reservations").beginArray();
    // An allocate lists just the reservations its own steps made, and none when it failed. The
    // other shapes list all that the chassis holds.
    if (allocated) {
        for (const tStep& step : *change.steps) {
            const tReservation* made = rules.reservationOn(step.segment, step.line);
            if (done && step.kind == tStep::tKind::reserve && made != nullptr)
                writeReservation(json, *made);
        }
    } else {
        for (const tReservation& reservation : rules.reservations())
            writeReservation(json, reservation);
    }
    json.endArray();
    if (allocated)
        json.key("route").string(change.group);
    else {
        json.key("routes");
        writeRoutes(json, rules);
    }
    json.key("sent").raw(scratch.sent.view());
    if (!allocated || !done) {
        json.key("steps");
        writeStepResults(json, change);
        // A journal error counts as undone too, although sendActions may have succeeded and left
        // the flag unset.
        json.key("undone").boolean(change.undone || journalError != nullptr);
    }
    // The status stays 200 for a warning alone; the code is added beside an answer that is
    // otherwise a success.
    if (change.code > 0) {
        json.key("warning");
        writeCode(json, change.code, nullptr, nullptr, nullptr);
    }
    json.endObject();
    return tAnswer{status, std::move(json.text())};
}

} // namespace nChassisRouted
