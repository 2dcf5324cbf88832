// changeHistory.cpp - the history file of the change feed: read, set aside, appended, rewritten.
#include "changeHistory.h"

#include "journal.h"

#include <algorithm>

namespace nChassisRouted {

namespace {

/// "2027-01-01T03:04:05.678Z" as "20270101T030405678Z", a part of a file name.
std::string stamp(const std::string& utc)
{
    std::string result;
    for (const char c : utc)
        if (c != '-' && c != ':' && c != '.')
            result.push_back(c);
    return result;
}

/// The number after head at the start of json, ended by ',' or '}'; 0 when there is none.
uint64_t numberAfter(const std::string& json, const std::string& head)
{
    // A text shorter than head compares as unequal, so nothing is read past its end.
    if (json.compare(0, head.size(), head) != 0)
        return 0;
    uint64_t id = 0;
    size_t at = head.size();
    // Nineteen digits are at most 9999999999999999999, which fits 64 bits, so the sum cannot
    // overflow. A twentieth digit stops the loop and then fails the check for ',' or '}', which
    // gives 0.
    for (; at < json.size() && json[at] >= '0' && json[at] <= '9' && at < head.size() + 19; ++at)
        id = id * 10 + static_cast<uint64_t>(json[at] - '0');
    if (at == head.size() || at >= json.size() || (json[at] != ',' && json[at] != '}'))
        return 0;
    return id;
}

const std::string endHead = "{\"end\":";

std::string endRecord(uint64_t lastId) { return endHead + std::to_string(lastId) + "}"; }

} // namespace

uint64_t eventIdOf(const std::string& json) { return numberAfter(json, "{\"id\":"); }

bool decodeHistory(const std::string& bytes, size_t capacity, tHistoryContent* content,
                   std::string* error)
{
    *content = tHistoryContent{};
    tJournalContent records;
    if (!decodeJournal(bytes, &records, error))
        return false;
    content->tornTail = records.tornTail;
    std::vector<tChangeEvent>& events = content->events;
    uint64_t last = 0;
    for (size_t i = 0; i < records.payloads.size(); ++i) {
        const std::string where =
            "record " + std::to_string(i + 1) + " at offset " + std::to_string(records.offsets[i]);
        const uint64_t end = numberAfter(records.payloads[i], endHead);
        // After the events 5 and 6, {"end":6} is taken and {"end":5} refused. A second {"end":6}
        // is refused as well, and so is an end before the first event, when last is still 0.
        if (end != 0) {
            if (end != last || (!content->cleanEnds.empty() && content->cleanEnds.back() == end)) {
                *error = where + ": the end " + std::to_string(end) +
                         " does not follow the event it ends";
                return false;
            }
            content->cleanEnds.push_back(end);
            continue;
        }
        const uint64_t id = eventIdOf(records.payloads[i]);
        // Ids must rise but may leave gaps: 9 after 5 is taken, 9 after 9 is damage.
        if (id == 0 || id <= last) {
            *error = where + (id == 0 ? ": it is not a change event"
                                      : ": its id " + std::to_string(id) + " does not follow " +
                                            std::to_string(last));
            return false;
        }
        last = id;
        events.push_back(tChangeEvent{id, std::move(records.payloads[i])});
    }
    // With five events and a capacity of 3 the two oldest go. This comes after the loop, so damage
    // among the records to be dropped still refuses the file.
    if (events.size() > capacity)
        events.erase(events.begin(), events.end() - static_cast<long>(capacity));
    auto& ends = content->cleanEnds;
    // Ends older than the first kept event have nothing left to follow. If 7, 8 and 9 are kept, of
    // the ends 4 and 8 only 8 stays; with no events kept, the maximum drops every end.
    const uint64_t firstKept = events.empty() ? UINT64_MAX : events.front().id;
    ends.erase(std::remove_if(ends.begin(), ends.end(),
                              [firstKept](uint64_t end) { return end < firstKept; }),
               ends.end());
    return true;
}

tHistoryContent cChangeHistory::load(const std::string& historyPath, size_t capacity,
                                     std::vector<std::string>* notes)
{
    path = historyPath;
    file.close();
    tHistoryContent content;
    std::string bytes;
    bool missing = false;
    std::string reason;
    const bool read = osReadRegularFile(path, &bytes, &missing, &reason);
    // There is nothing to rewrite or report; path stays set, so the first append opens the file.
    if (!read && missing)
        return content;
    if (!read || !decodeHistory(bytes, capacity, &content, &reason)) {
        // The events are a convenience for readers: a history that does not read never keeps
        // the service from starting, and is kept beside for a look.
        content = tHistoryContent{};
        const std::string aside = path + ".damaged-" + stamp(osUtcNow());
        std::string renameError;
        if (osRenameFile(path, aside, &renameError)) {
            notes->push_back(path + ": " + reason + "; set aside as " + aside +
                             ", the history of changes starts empty");
        } else {
            // It stays where it is: nothing is written over it.
            notes->push_back(path + ": " + reason + "; " + renameError +
                             "; the history of changes is not kept");
            // An empty path makes enabled() false and turns append, markEnd and rewrite into
            // no-ops.
            path.clear();
            return content;
        }
    } else if (content.tornTail) {
        notes->push_back(path + ": a torn last record was dropped (" +
                         std::to_string(content.events.size()) + " events kept)");
    }
    // This also removes a torn tail from the file, so that later appends do not land behind half a
    // record. After damage was set aside it writes an empty history.
    rewrite(content.events, content.cleanEnds);
    if (broken)
        notes->push_back(path + ": cannot be written; changes are kept in memory only");
    return content;
}

void cChangeHistory::append(const tChangeEvent& event) { appendRecord(event.json); }

// lastId must be the id of the event appended last, and be marked once: decodeHistory refuses the
// whole file otherwise.
void cChangeHistory::markEnd(uint64_t lastId) { appendRecord(endRecord(lastId)); }

void cChangeHistory::appendRecord(const std::string& payload)
{
    if (path.empty())
        return;
    // Counted even when not written, so that the next compaction writes the file whole again.
    ++held;
    if (broken)
        return;
    std::string error;
    // load and rewrite leave the file closed, so the first append after them opens it.
    if (!file.isOpen() && !file.open(path, &error)) {
        broken = true;
        return;
    }
    encodeRecordInto(payload, &encoded);
    // A failed write may have left part of a record, so nothing may be appended behind it.
    if (!file.write(encoded, &error)) {
        file.close();
        broken = true;
    }
}

void cChangeHistory::rewrite(const std::vector<tChangeEvent>& events,
                             const std::vector<uint64_t>& cleanEnds)
{
    if (path.empty())
        return;
    std::string bytes;
    for (const tChangeEvent& event : events) {
        // Events 7, 8 and 9 with the end 8 are written as 7, 8, end 8, 9, the order decodeHistory
        // demands. An end whose event is not in the list is left out.
        bytes += encodeRecord(event.json);
        if (std::find(cleanEnds.begin(), cleanEnds.end(), event.id) != cleanEnds.end())
            bytes += encodeRecord(endRecord(event.id));
    }
    // Closed before the file is replaced, so that the next append opens the new file and does not
    // go on in the old one.
    file.close();
    std::string error;
    // A success lifts an earlier failure and lets appends go on.
    broken = !osReplaceFile(path, bytes, false, &error);
    held = events.size();
}

} // namespace nChassisRouted
