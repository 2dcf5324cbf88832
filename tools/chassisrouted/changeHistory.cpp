// changeHistory.cpp - the history file of the change feed: read, set aside, appended, rewritten.
#include "changeHistory.h"

#include "changeFeed.h"
#include "journal.h"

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

} // namespace

uint64_t eventIdOf(const std::string& json)
{
    static const std::string head = "{\"id\":";
    if (json.compare(0, head.size(), head) != 0)
        return 0;
    uint64_t id = 0;
    size_t at = head.size();
    for (; at < json.size() && json[at] >= '0' && json[at] <= '9' && at < head.size() + 19; ++at)
        id = id * 10 + static_cast<uint64_t>(json[at] - '0');
    if (at == head.size() || at >= json.size() || (json[at] != ',' && json[at] != '}'))
        return 0;
    return id;
}

bool decodeHistory(const std::string& bytes, size_t capacity, std::vector<tChangeEvent>* events,
                   bool* tornTail, std::string* error)
{
    events->clear();
    tJournalContent content;
    if (!decodeJournal(bytes, &content, error))
        return false;
    *tornTail = content.tornTail;
    uint64_t last = 0;
    for (size_t i = 0; i < content.payloads.size(); ++i) {
        const uint64_t id = eventIdOf(content.payloads[i]);
        if (id == 0 || id <= last) {
            *error = "record " + std::to_string(i + 1) + " at offset " +
                     std::to_string(content.offsets[i]) +
                     (id == 0 ? ": it is not a change event"
                              : ": its id " + std::to_string(id) + " does not follow " +
                                    std::to_string(last));
            return false;
        }
        last = id;
        events->push_back(tChangeEvent{id, std::move(content.payloads[i])});
    }
    if (events->size() > capacity)
        events->erase(events->begin(), events->end() - static_cast<long>(capacity));
    return true;
}

std::vector<tChangeEvent> cChangeHistory::load(const std::string& historyPath, size_t capacity,
                                               std::vector<std::string>* notes)
{
    path = historyPath;
    file.close();
    std::vector<tChangeEvent> events;
    std::string bytes;
    bool missing = false;
    bool torn = false;
    std::string reason;
    const bool read = osReadRegularFile(path, &bytes, &missing, &reason);
    if (!read && missing)
        return events;
    if (!read || !decodeHistory(bytes, capacity, &events, &torn, &reason)) {
        // The events are a convenience for readers: a history that does not read never keeps
        // the service from starting, and is kept beside for a look.
        events.clear();
        const std::string aside = path + ".damaged-" + stamp(osUtcNow());
        std::string renameError;
        if (osRenameFile(path, aside, &renameError)) {
            notes->push_back(path + ": " + reason + "; set aside as " + aside +
                             ", the history of changes starts empty");
        } else {
            // It stays where it is: nothing is written over it.
            notes->push_back(path + ": " + reason + "; " + renameError +
                             "; the history of changes is not kept");
            path.clear();
            return events;
        }
    } else if (torn) {
        notes->push_back(path + ": a torn last record was dropped (" +
                         std::to_string(events.size()) + " events kept)");
    }
    rewrite(events);
    if (broken)
        notes->push_back(path + ": cannot be written; changes are kept in memory only");
    return events;
}

void cChangeHistory::append(const tChangeEvent& event)
{
    if (path.empty())
        return;
    // Counted even when not written, so that the next compaction writes the file whole again.
    ++held;
    if (broken)
        return;
    std::string error;
    if (!file.isOpen() && !file.open(path, &error)) {
        broken = true;
        return;
    }
    encodeRecordInto(event.json, &encoded);
    if (!file.write(encoded, &error)) {
        file.close();
        broken = true;
    }
}

void cChangeHistory::rewrite(const std::vector<tChangeEvent>& events)
{
    if (path.empty())
        return;
    std::string bytes;
    for (const tChangeEvent& event : events)
        bytes += encodeRecord(event.json);
    file.close();
    std::string error;
    broken = !osReplaceFile(path, bytes, false, &error);
    held = events.size();
}

} // namespace nChassisRouted
