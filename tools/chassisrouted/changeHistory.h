// changeHistory.h - the change events kept in the state folder, so that a reader continues
// across a restart: records in the journal's framing, appended without a flush of their own
// (a lost tail after a crash reads as a gap) and compacted when they outgrow the ring twice.
#pragma once

#include "serviceos.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nChassisRouted {

struct tChangeEvent;

/// The event's id, read from the head of its object ("{"id":N,..." or "{"id":N}"); 0 when
/// the text does not start so.
uint64_t eventIdOf(const std::string& json);

/// Splits the bytes of a history into events, oldest first, and keeps the last capacity of
/// them. A torn tail is dropped (*tornTail). False with *error for damage, a record that is not
/// an event, or ids that do not rise.
bool decodeHistory(const std::string& bytes, size_t capacity, std::vector<tChangeEvent>* events,
                   bool* tornTail, std::string* error);

class cChangeHistory {
public:
    /// Reads the history at path (missing: empty) and writes it anew with what it kept. A file
    /// that cannot be read or is damaged is renamed to PATH.damaged-TIME and the history starts
    /// empty; *notes get a line for that, a dropped torn tail or a failed write. Never fails.
    std::vector<tChangeEvent> load(const std::string& path, size_t capacity,
                                   std::vector<std::string>* notes);

    /// Appends one event, unflushed. After a failed write nothing is appended until the next
    /// rewrite, so the file never holds an event after a hole. Nothing without a loaded path.
    void append(const tChangeEvent& event);

    /// Replaces the file by these events (new file, renamed over the old one).
    void rewrite(const std::vector<tChangeEvent>& events);

    /// The events in the file: those of the last rewrite, and those handed to append since
    /// (written or not, so that a failed write leads to a compaction too).
    size_t records() const { return held; }
    bool enabled() const { return !path.empty(); }

private:
    std::string path;
    cAppendFile file;
    size_t held = 0;
    bool broken = false; // a write failed: only a rewrite continues the file
    std::string encoded; // the record being appended
};

} // namespace nChassisRouted
