// journalRecords.h - what a chassis's journal says: its header, and one record per accepted
// change with the steps it made, written as JSON text and replayed onto the rules at a start.
// The framing of records on disk is journal.h's.
#pragma once

#include "chassisRules.h"
#include "journal.h"
#include "jsonText.h"

#include <string>
#include <vector>

namespace nChassisRouted {

/// One step of a change, as its journal record holds it.
struct tOp {
    // uncertain: a clear whose write failed; the journal forgets the route, the rules keep it
    // as uncertain.
    // lease: made or renewed (all of it, its new deadline); leaseEnd: ended (its id).
    enum class tKind { set, forget, uncertain, forgetAll, reserve, release, lease, leaseEnd } kind;
    tHeldRoute held;          // set, uncertain: all of it; forget: the route
    tReservation reservation; // reserve: all of it; release: segment and line
    tLease lease{};           // lease: all of it; leaseEnd: the id
};

/// The first record of the journal of chassisName:
/// {"chassis": NAME, "journal": "chassisrouted journal", "version": 1}.
std::string journalHeaderRecord(const std::string& chassisName);

/// The chassis a header record names; empty when the payload is not a journal's header.
std::string chassisOfHeader(const std::string& payload);

/// The record of one change into *record: {"at", "by"?, "ops": [...]}; by null or empty: none.
/// An uncertain step is written as a forget: only this run guards its line.
void writeRecord(const std::string& at, const std::string* by, const std::vector<tOp>& ops,
                 cJsonText* record);

/// What a compaction writes after the header: one record that sets every route held (but the
/// uncertain ones), makes every reservation and every lease, each with its own time and "by".
void writeCompactedRecord(const std::string& at, const cChassisRules& rules, cJsonText* json);

/// Applies one step to rules.
void applyOp(cChassisRules& rules, const tOp& op);

/// Replays a journal's records onto *rules, which starts empty: the header first, then the
/// steps of every change (a step of an unknown kind is skipped). False with the record's
/// number (from 1) in *record and what is wrong in *what; *rules then holds nothing.
bool replayJournal(const std::vector<std::string>& payloads, const std::string& chassisName,
                   cChassisRules* rules, size_t* record, std::string* what);

/// "offset" and "record" of a journal's fault into an open object of json: null for a file that
/// could not be read at all.
void writeFaultPlace(cJsonText& json, const tJournalFault& fault);

} // namespace nChassisRouted
