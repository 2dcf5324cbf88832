// journalRecords.cpp - the journal's records as JSON: written as text in one pass, read with
// nlohmann/json.
#include "journalRecords.h"

#include <nlohmann/json.hpp>

namespace nChassisRouted {

namespace {

using tJson = nlohmann::json;

// Turns changes to a chassis's routes and reservations into journal payloads, and rebuilds the
// rules from such payloads. Writing goes from a list of tOp through writeRecord into a reusable
// text buffer; reading parses each payload, turns its steps into tOp values and hands them to
// applyOp in order. The first payload must be the header naming the chassis, and those after it
// are lists of changes. A compacted record states the current holdings as ordinary set and reserve
// steps, so replay needs no special case for it.
constexpr char journalTag[] = "chassisrouted journal";
// Replay accepts exactly this number, so raising it makes existing journals unreadable unless
// replayRecord also learns to take the old one.
constexpr int journalVersion = 1;

std::string dumped(const tJson& value)
{
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
    // would throw here.
    return value.dump(-1, ' ', false, tJson::error_handler_t::replace);
}

bool readRouteArray(const tJson& value, tRouteValues* route)
{
    if (!value.is_array() || value.size() != 4)
        return false;
    // Checked before the conversion because get<int32_t> would quietly turn 1.5 into 1.
    for (const tJson& number : value)
        if (!number.is_number_integer())
            return false;
    *route = tRouteValues{value[0].get<int32_t>(), value[1].get<int32_t>(), value[2].get<int32_t>(),
                          value[3].get<int32_t>()};
    return isValidRoute(*route);
}

/// The "by" of a journal's step as JSON text; empty in records written before it was kept.
std::string byText(const tJson& step)
{
    const auto by = step.find("by");
    // Kept as text rather than as a parsed value, so that writeRecord can put it back with raw
    // when the journal is compacted.
    return by != step.end() && by->is_object() ? dumped(*by) : std::string();
}

/// False for a step of an unknown kind, which is skipped.
bool readOp(const tJson& value, tOp* op)
{
    // A missing field takes the default given to value(), but one of the wrong type throws;
    // replayJournal catches that and refuses the whole journal.
    const std::string kind = value.value("op", "");
    // A missing route becomes null, which readRouteArray refuses. The step then matches no later
    // kind and is skipped, not reported as a fault.
    if (kind == "set" && readRouteArray(value.value("route", tJson()), &op->held.route)) {
        op->kind = tOp::tKind::set;
        op->held.mode = value.value("mode", 0);
        op->held.owner = value.value("client", "");
        op->held.setAt = value.value("at", "");
        op->held.by = byText(value);
        op->held.group = value.value("group", "");
        op->held.lease = value.value("lease", "");
        return true;
    }
    if (kind == "forget" && readRouteArray(value.value("route", tJson()), &op->held.route)) {
        op->kind = tOp::tKind::forget;
        return true;
    }
    if (kind == "forgetAll") {
        op->kind = tOp::tKind::forgetAll;
        return true;
    }
    if (kind == "reserve" || kind == "release") {
        // A release is written with its segment and line alone, so the other fields come out empty
        // for it; applyOp uses just those two.
        op->kind = kind == "reserve" ? tOp::tKind::reserve : tOp::tKind::release;
        op->reservation = tReservation{
            value.value("segment", 0), value.value("line", 0), value.value("client", ""),
            value.value("at", ""),     byText(value),          value.value("lease", "")};
        return true;
    }
    return false;
}

void writeRoute(cJsonText& json, const tRouteValues& route)
{
    json.beginArray()
        .number(route.sourceSegment)
        .number(route.sourceLine)
        .number(route.destinationSegment)
        .number(route.destinationLine)
        .endArray();
}

} // namespace

std::string journalHeaderRecord(const std::string& chassisName)
{
    return dumped({{"journal", journalTag}, {"version", journalVersion}, {"chassis", chassisName}});
}

std::string chassisOfHeader(const std::string& payload)
{
    // A discarded parse result is not an object either, so unreadable text also gives the empty
    // name. The tag and version are not looked at here; replayRecord checks them.
    const tJson header = tJson::parse(payload, nullptr, false);
    if (!header.is_object())
        return "";
    const auto chassis = header.find("chassis");
    return chassis != header.end() && chassis->is_string() ? chassis->get<std::string>() : "";
}

void writeRecord(const std::string& at, const std::string* by, const std::vector<tOp>& ops,
                 cJsonText* record)
{
    cJsonText& json = *record;
    json.clear();
    json.beginObject().key("at").string(at);
    // The text goes in unescaped, so it must already be one whole JSON value. Replay reads only
    // "ops": an actor or time that has to survive a restart must also be in the step itself.
    if (by != nullptr && !by->empty())
        json.key("by").raw(*by);
    json.key("ops").beginArray();
    for (const tOp& op : ops) {
        json.beginObject();
        // Keys are written in alphabetical order, the order nlohmann's default object gives when
        // dumped; a new key should go in its sorted place to keep that.
        switch (op.kind) {
        case tOp::tKind::set:
            json.key("at").string(op.held.setAt);
            if (!op.held.by.empty())
                json.key("by").raw(op.held.by);
            json.key("client").string(op.held.owner);
            // Optional: a reader that does not know them still sees every route.
            if (!op.held.group.empty())
                json.key("group").string(op.held.group);
            if (!op.held.lease.empty())
                json.key("lease").string(op.held.lease);
            json.key("mode").number(op.held.mode).key("op").string("set").key("route");
            writeRoute(json, op.held.route);
            break;
        case tOp::tKind::forget:
        case tOp::tKind::uncertain: // the library forgot it; only this run guards its line
            json.key("op").string("forget").key("route");
            writeRoute(json, op.held.route);
            break;
        case tOp::tKind::forgetAll: json.key("op").string("forgetAll"); break;
        case tOp::tKind::reserve:
            json.key("at").string(op.reservation.reservedAt);
            if (!op.reservation.by.empty())
                json.key("by").raw(op.reservation.by);
            json.key("client").string(op.reservation.owner);
            if (!op.reservation.lease.empty())
                json.key("lease").string(op.reservation.lease);
            json.key("line").number(op.reservation.line).key("op").string("reserve");
            json.key("segment").number(op.reservation.segment);
            break;
        case tOp::tKind::release:
            json.key("line").number(op.reservation.line).key("op").string("release");
            json.key("segment").number(op.reservation.segment);
            break;
        }
        json.endObject();
    }
    json.endArray().endObject();
}

void writeCompactedRecord(const std::string& at, const cChassisRules& rules, cJsonText* json)
{
    // Holds no forgetAll, so replaying it adds to whatever came earlier: it describes the state
    // exactly only when it directly follows the header. Two certain routes, one uncertain route
    // and one reservation become two set steps and one reserve step.
    std::vector<tOp> everything;
    for (const tHeldRoute& held : rules.routes())
        if (!held.uncertain)
            everything.push_back(tOp{tOp::tKind::set, held, {}});
    for (const tReservation& reservation : rules.reservations())
        everything.push_back(tOp{tOp::tKind::reserve, {}, reservation});
    writeRecord(at, nullptr, everything, json);
}

void applyOp(cChassisRules& rules, const tOp& op)
{
    // Replay never reaches the uncertain case, since writeRecord stores that kind as "forget" and
    // readOp has no name for it.
    switch (op.kind) {
    case tOp::tKind::set: rules.remember(op.held); break;
    case tOp::tKind::forget: rules.forget(op.held.route); break;
    case tOp::tKind::uncertain: rules.rememberUncertain(op.held); break;
    case tOp::tKind::forgetAll: rules.forgetAll(); break;
    case tOp::tKind::reserve: rules.reserve(op.reservation); break;
    case tOp::tKind::release: rules.release(op.reservation.segment, op.reservation.line); break;
    }
}

namespace {

/// One record: the header (first), or a change applied to rules. False with why.
bool replayRecord(const std::string& payload, bool first, const std::string& chassisName,
                  cChassisRules* rules, std::string* why)
{
    const tJson value = tJson::parse(payload, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        *why = "its CRC matches but it is not a JSON object";
        return false;
    }
    if (first) {
        // Absent fields fall back to "" and 0, which match neither the tag nor the version, so a
        // change record standing first is refused here.
        if (value.value("journal", "") != journalTag ||
            value.value("version", 0) != journalVersion ||
            value.value("chassis", "") != chassisName) {
            *why = "it is not the header of the journal of " + chassisName;
            return false;
        }
        return true;
    }
    const auto ops = value.find("ops");
    if (ops == value.end() || !ops->is_array()) {
        *why = "it holds no list of changes (\"ops\")";
        return false;
    }
    // Steps take effect one by one, so a fault in the third leaves the first two applied;
    // replayJournal clears the rules when that happens.
    for (const tJson& step : *ops) {
        if (!step.is_object()) {
            *why = "a change in it is not a JSON object";
            return false;
        }
        // Made anew for each step, so that no field of the previous one carries over into a step
        // that lacks it.
        tOp op{};
        if (readOp(step, &op))
            applyOp(*rules, op);
    }
    return true;
}

} // namespace

bool replayJournal(const std::vector<std::string>& payloads, const std::string& chassisName,
                   cChassisRules* rules, size_t* record, std::string* what)
{
    *rules = cChassisRules();
    // The number counts from 1 with the header as record 1, as in decodeJournal: a fault in
    // payloads[2] is reported as record 3.
    const auto failed = [&](size_t number, std::string why) {
        // Nothing of a journal that cannot be read whole is held.
        *rules = cChassisRules();
        *record = number;
        *what = std::move(why);
        return false;
    };
    std::string why;
    // An empty list passes and leaves empty rules, so a journal without even a header is not an
    // error here.
    for (size_t i = 0; i < payloads.size(); ++i) {
        try {
            if (!replayRecord(payloads[i], i == 0, chassisName, rules, &why))
                return failed(i + 1, why);
        } catch (const tJson::exception&) {
            // A field of the wrong type: its CRC matches, so it was written so, not torn.
            return failed(i + 1, "its CRC matches but a field in it has the wrong type");
        }
    }
    return true;
}

void writeFaultPlace(cJsonText& json, const tJournalFault& fault)
{
    // The record number decides, not the offset: offset 0 is a real place, that of record 1, while
    // record 0 means the fault has no place in the bytes. Both keys are written either way, into
    // an object the caller has already opened.
    json.key("offset");
    if (fault.record != 0)
        json.number(static_cast<int64_t>(fault.offset))
            .key("record")
            .number(static_cast<int64_t>(fault.record));
    else
        json.null().key("record").null();
}

} // namespace nChassisRouted
