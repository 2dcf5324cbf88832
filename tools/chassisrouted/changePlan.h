// changePlan.h - a change of several steps decided before any bus traffic: the route values
// the library would refuse, then each step against a copy of the rules that the earlier steps
// have changed, into the library's calls (actions) with what each must bring back when the
// change is undone.
#pragma once

#include "chassisRules.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nChassisRouted {

/// One part of a route set or cleared, or one line reserved or released, in the order sent.
struct tAction {
    enum class tKind { set, clear, reserve, release };
    tKind kind = tKind::set;
    size_t step = 0; // the request's step it belongs to, from 0
    tHeldRoute held; // set: the route as it will be held; clear: as it was held
    // set: the same direction held on the line before (the owner's re-set, a takeover)
    bool hadRoute = false;
    tHeldRoute before;
    bool clearsOpposite = false; // set: the client's own opposite direction is cleared first
    tHeldRoute opposite;
    tReservation reservation;    // reserve: the new one; release: the one released
    bool hadReservation = false; // reserve: the client's own reservation of the line before
    tReservation beforeReservation;
};

/// True for a set that puts back what its line held, owner, mode, group and lease alike: its
/// undo needs no bus.
bool isIdenticalReset(const tAction& action);

struct tChangePlan {
    // Refused: by the rules (verdict), or for route values the library refuses (code).
    tVerdict verdict;
    int32_t code = 0;
    size_t failedStep = 0;
    std::string failedPart; // the part of a route of two parts that the rules refused
    std::vector<tAction> actions;
    std::vector<std::string> stepRoutes; // each step's route as text ("1:5>3"); empty for lines
};

/// Plans steps of client against rules. Routes are held as of at, by by (JSON text, may be
/// empty). A route of two parts is set part by part in its order and cleared in reverse.
tChangePlan planChange(const cChassisRules& rules, const std::vector<tStep>& steps,
                       const std::string& client, const std::string& at, const std::string& by);

/// The step that clears a held route as the service holds it: the route itself, or the whole
/// route of two parts it is a part of.
tStep clearStepFor(const tHeldRoute& held);

/// "set 1:5>3", "reserve 1:2": a step as the answers and the log name it.
std::string stepText(const tStep& step, const std::string& route);

} // namespace nChassisRouted
