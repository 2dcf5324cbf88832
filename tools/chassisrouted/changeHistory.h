// changeHistory.h - the change events kept in the state folder, so that a reader continues
// across a restart: records in the journal's framing, appended without a flush of their own
// (a lost tail after a crash reads as a gap) and compacted when they outgrow the ring twice.
// A clean stop ends its run with a record {"end":ID}: without one, the ids after the run's last
// event may have been lost.
#pragma once

#include "serviceos.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nChassisRouted {

/// A change event as the feed hands it out and the history keeps it.
struct tChangeEvent {
    uint64_t id = 0;
    std::string json; // the event's object, with its "id"
};

struct tChangeEvent;

/// The event's id, read from the head of its object ("{"id":N,..." or "{"id":N}"); 0 when
/// the text does not start so.
uint64_t eventIdOf(const std::string& json);

/// What a history file holds.
struct tHistoryContent {
    std::vector<tChangeEvent> events; // oldest first, the last capacity of them
    std::vector<uint64_t> cleanEnds;  // the last ids of the runs that stopped cleanly
    bool tornTail = false;            // a torn last record was dropped
};

/// Splits the bytes of a history into events and the ends of runs. False with *error for
/// damage, a record that is neither, ids that do not rise, or an end that is not the id of the
/// event before it.
bool decodeHistory(const std::string& bytes, size_t capacity, tHistoryContent* content,
                   std::string* error);

class cChangeHistory {
public:
    /// Reads the history at path (missing: empty) and writes it anew with what it kept. A file
    /// that cannot be read or is damaged is renamed to PATH.damaged-TIME and the history starts
    /// empty; *notes get a line for that, a dropped torn tail or a failed write. Never fails.
    tHistoryContent load(const std::string& path, size_t capacity, std::vector<std::string>* notes);

    /// Appends one event, unflushed. After a failed write nothing is appended until the next
    /// rewrite, so the file never holds an event after a hole. Nothing without a loaded path.
    void append(const tChangeEvent& event);

    /// Appends the end of a run that stopped cleanly after the event lastId.
    void markEnd(uint64_t lastId);

    /// Replaces the file by these events, each of cleanEnds marked after its event (new file,
    /// renamed over the old one).
    void rewrite(const std::vector<tChangeEvent>& events, const std::vector<uint64_t>& cleanEnds);

    /// The events in the file: those of the last rewrite, and those handed to append since
    /// (written or not, so that a failed write leads to a compaction too).
    size_t records() const { return held; }
    bool enabled() const { return !path.empty(); }

private:
    void appendRecord(const std::string& payload);

    std::string path;
    cAppendFile file;
    size_t held = 0;
    bool broken = false; // a write failed: only a rewrite continues the file
    std::string encoded; // the record being appended
};

} // namespace nChassisRouted
