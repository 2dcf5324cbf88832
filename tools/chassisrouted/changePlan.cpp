// changePlan.cpp - the rules applied step by step to a copy of what the chassis holds.
#include "changePlan.h"

#include <algorithm>

namespace nChassisRouted {

namespace {

bool refused(const tVerdict& verdict) { return verdict.refusal != tRefusal::none; }

} // namespace

bool isIdenticalReset(const tAction& action)
{
    const tHeldRoute& before = action.before;
    // The time and the by text are not compared: they may differ without changing what the bridge
    // carries. An uncertain route does not count, since the bridge may not carry what the record
    // says.
    return action.kind == tAction::tKind::set && action.hadRoute && !before.uncertain &&
           before.owner == action.held.owner && before.mode == action.held.mode &&
           before.group == action.held.group && before.lease == action.held.lease;
}

tStep clearStepFor(const tHeldRoute& held)
{
    tStep step;
    step.kind = tStep::tKind::clear;
    step.route = held.route;
    tRouteParts parts;
    // A route without a group, or whose group does not parse, is cleared by its own values.
    if (!held.group.empty() && groupParts(held.group, &parts)) {
        // Both ends take the first part's source line, and the last destination stands in the
        // route while destinations names them all. planChange splits this into the parts again.
        const tRouteValues& first = parts.parts.front();
        step.route = tRouteValues{first.sourceSegment, first.sourceLine, parts.destinations.back(),
                                  first.sourceLine};
        step.destinations = parts.destinations;
    }
    return step;
}

std::string stepText(const tStep& step, const std::string& route)
{
    switch (step.kind) {
    case tStep::tKind::set: return "set " + route;
    case tStep::tKind::clear: return "clear " + route;
    case tStep::tKind::reserve:
        return "reserve " + std::to_string(step.segment) + ':' + std::to_string(step.line);
    case tStep::tKind::release:
        return "release " + std::to_string(step.segment) + ':' + std::to_string(step.line);
    }
    return "";
}

tChangePlan planChange(const cChassisRules& rules, const std::vector<tStep>& steps,
                       const std::string& client, const std::string& at, const std::string& by)
{
    tChangePlan plan;
    // One entry for each step, so that callers can index by step number; the entries of reserve
    // and release stay empty.
    plan.stepRoutes.resize(steps.size());
    // The values the library refuses refuse the whole change first, as the library would
    // before any bus traffic.
    for (size_t i = 0; i < steps.size(); ++i) {
        const tStep& step = steps[i];
        const bool isSet = step.kind == tStep::tKind::set;
        if (!isSet && step.kind != tStep::tKind::clear)
            continue;
        const int32_t code =
            validationCode(step.route, step.destinations, isSet ? &step.mode : nullptr);
        // Only values that passed are split into parts; refused ones are named by their plain
        // route text.
        const std::string group =
            code == 0 ? routeParts(step.route, step.destinations).group : std::string();
        plan.stepRoutes[i] = group.empty() ? routeText(step.route) : group;
        // The first refused step is the one reported, but the loop runs on so that every route
        // step has its text for the answer.
        if (code != 0 && plan.code == 0) {
            plan.code = code;
            plan.failedStep = i;
        }
    }
    if (plan.code != 0)
        return plan;
    // Each step is decided on what the earlier ones left: a line cleared by step 0 is free for a
    // set in step 1. The caller's rules stay as they are, so a refusal half way needs no undo.
    cChassisRules after = rules;
    const auto refuse = [&plan](size_t step, const tVerdict& verdict, std::string part) {
        plan.verdict = verdict;
        plan.failedStep = step;
        plan.failedPart = std::move(part);
        // A refused plan carries no actions, even when earlier steps had been accepted, so no part
        // of it can be sent.
        plan.actions.clear();
        return plan;
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const tStep& step = steps[i];
        // Clear and release use no lease, so none is checked for them.
        if (step.kind == tStep::tKind::set || step.kind == tStep::tKind::reserve) {
            const tVerdict lease = after.planUseLease(step.lease, client);
            if (refused(lease))
                return refuse(i, lease, {});
        }
        switch (step.kind) {
        case tStep::tKind::set: {
            const tRouteParts parts = routeParts(step.route, step.destinations);
            for (const tRouteValues& part : parts.parts) {
                // A refusal of the second part refuses the whole route. The first part was
                // remembered in the copy alone, which is dropped.
                const tSetPlan decided = after.planSet(part, client, step.force, parts.group);
                if (refused(decided.verdict))
                    return refuse(i, decided.verdict, parts.group.empty() ? "" : routeText(part));
                tAction action;
                action.step = i;
                action.held =
                    tHeldRoute{part, step.mode, client, at, by, false, parts.group, step.lease};
                // Looked up before remember puts the new route in, or before would be the new
                // route itself and the undo would have nothing to go back to.
                if (const tHeldRoute* held = after.find(part)) {
                    action.hadRoute = true;
                    action.before = *held;
                }
                action.clearsOpposite = decided.clearsOpposite;
                // The opposite is copied before it is forgotten, because sendActions has to clear
                // it and an undo may set it again.
                if (decided.clearsOpposite) {
                    action.opposite = *after.find(decided.opposite);
                    after.forget(decided.opposite);
                }
                after.remember(action.held);
                plan.actions.push_back(std::move(action));
            }
            break;
        }
        case tStep::tKind::clear: {
            const tRouteParts parts = routeParts(step.route, step.destinations);
            // A route of two parts may hold one alone (the other's clear failed, and the
            // journal forgot it): the parts it holds are cleared.
            const auto isHeldPart = [&after, &parts](const tRouteValues& part) {
                const tHeldRoute* held = after.find(part);
                // A part held alone or under another group is not a part of this route.
                return held != nullptr && held->group == parts.group;
            };
            // A route without a group skips this and gets its verdict from planClear below.
            if (!parts.group.empty() &&
                std::none_of(parts.parts.begin(), parts.parts.end(), isHeldPart))
                return refuse(i,
                              tVerdict{tRefusal::notFound, "route " + parts.group + " is not held"},
                              routeText(parts.parts.front()));
            for (auto part = parts.parts.rbegin(); part != parts.parts.rend(); ++part) {
                // Parts not held are passed over in silence; the check above made sure that at
                // least one is left.
                if (!parts.group.empty() && !isHeldPart(*part))
                    continue;
                const tVerdict verdict = after.planClear(*part, client, step.force, parts.group);
                if (refused(verdict))
                    return refuse(i, verdict, parts.group.empty() ? "" : routeText(*part));
                tAction action;
                action.kind = tAction::tKind::clear;
                action.step = i;
                // Read without a null test, so it relies on planClear having accepted only a held
                // route, and it must come before forget.
                action.held = *after.find(*part);
                after.forget(*part);
                plan.actions.push_back(std::move(action));
            }
            break;
        }
        case tStep::tKind::reserve: {
            const tVerdict verdict = after.planReserve(step.segment, step.line, client);
            if (refused(verdict))
                return refuse(i, verdict, {});
            tAction action;
            action.kind = tAction::tKind::reserve;
            action.step = i;
            action.reservation = tReservation{step.segment, step.line, client, at, by, step.lease};
            // The client's earlier reservation is saved before reserve replaces it; its owner,
            // time and lease may differ from the new one, and an undo puts it back.
            if (const tReservation* before = after.reservationOn(step.segment, step.line)) {
                action.hadReservation = true;
                action.beforeReservation = *before;
            }
            after.reserve(action.reservation);
            plan.actions.push_back(std::move(action));
            break;
        }
        case tStep::tKind::release: {
            const tVerdict verdict = after.planRelease(step.segment, step.line, client, step.force);
            if (refused(verdict))
                return refuse(i, verdict, {});
            tAction action;
            action.kind = tAction::tKind::release;
            action.step = i;
            // Copied before release removes it, since the undo reserves the line again from this
            // copy. It relies on planRelease accepting only a reserved line.
            action.reservation = *after.reservationOn(step.segment, step.line);
            after.release(step.segment, step.line);
            plan.actions.push_back(std::move(action));
            break;
        }
        }
    }
    return plan;
}

} // namespace nChassisRouted
