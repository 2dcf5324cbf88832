// changeFeed.cpp - the numbered ring of changes and its subscribers.
#include "changeFeed.h"

#include <algorithm>
#include <charconv>

namespace nChassisRouted {

cChangeFeed::cChangeFeed(size_t capacity, uint64_t firstId)
    : firstId(firstId), ring(std::max<size_t>(capacity, 1)), lastId(firstId - 1),
      delivered(firstId - 1), stored(firstId - 1)
{
}

cChangeFeed::~cChangeFeed()
{
    std::lock_guard<std::mutex> guard(historyLock);
    // A run that handed out no id leaves the file as its start wrote it.
    if (history.enabled() && stored >= firstId && stored == lastId.load())
        history.markEnd(stored);
}

std::vector<std::string> cChangeFeed::keepHistory(const std::string& path)
{
    std::vector<std::string> notes;
    tHistoryContent content = history.load(path, ring.size(), &notes);
    restored = std::move(content.events);
    // Ids stay above every id handed out before, whatever the clock says now.
    if (!restored.empty() && restored.back().id >= firstId)
        firstId = restored.back().id + 1;
    lastId = firstId - 1;
    delivered = firstId - 1;
    stored = firstId - 1;
    // Between runs the ids jump; what a crash lost lies in such a jump.
    breaks.clear();
    for (size_t i = 0; i < restored.size(); ++i) {
        const uint64_t next = i + 1 < restored.size() ? restored[i + 1].id : firstId;
        const bool clean = std::find(content.cleanEnds.begin(), content.cleanEnds.end(),
                                     restored[i].id) != content.cleanEnds.end();
        if (next != restored[i].id + 1 || clean || i + 1 == restored.size())
            breaks.push_back(tBreak{restored[i].id, next, clean});
    }
    return notes;
}

size_t cChangeFeed::restoredDropped(uint64_t last) const
{
    const uint64_t size = ring.size();
    const uint64_t fresh = last >= firstId ? std::min(size, last - firstId + 1) : 0;
    const uint64_t room = size - fresh;
    return restored.size() > room ? restored.size() - static_cast<size_t>(room) : 0;
}

void cChangeFeed::restoredSince(uint64_t since, uint64_t last, std::vector<tChangeEvent>* events,
                                uint64_t* oldest) const
{
    const size_t dropped = restoredDropped(last);
    if (dropped < restored.size())
        *oldest = restored[dropped].id;
    for (size_t i = dropped; i < restored.size(); ++i)
        if (restored[i].id > since)
            events->push_back(restored[i]);
    // An id inside a jump, or any id before the end of a run that did not stop cleanly, may be
    // followed by ids the history lost: the reader is told that it continues only from the
    // next run's first id, which is a gap unless that follows on from since.
    for (const tBreak& jump : breaks)
        if (since < jump.next && (jump.last < since || !jump.clean))
            *oldest = std::max(*oldest, jump.next);
}

void cChangeFeed::store()
{
    const uint64_t last = lastId.load();
    tChangeEvent event;
    for (uint64_t next = std::max(stored + 1, firstKept(last)); next <= last; ++next) {
        const tSlotState state = slotState(next, &event);
        if (state == tSlotState::notYet)
            break;
        if (state == tSlotState::written)
            history.append(event);
        stored = next;
    }
    if (history.records() <= 2 * ring.size())
        return;
    // Written anew with what the ring holds, as the journal is compacted.
    uint64_t oldest = 0;
    uint64_t latest = 0;
    std::vector<tChangeEvent> events = since(0, &oldest, &latest);
    while (!events.empty() && events.back().id > stored)
        events.pop_back();
    std::vector<uint64_t> cleanEnds;
    for (const tBreak& jump : breaks)
        if (jump.clean)
            cleanEnds.push_back(jump.last);
    history.rewrite(events, cleanEnds);
}

uint64_t cChangeFeed::firstKept(uint64_t last) const
{
    const uint64_t size = ring.size();
    return std::max(firstId, last + 1 > size ? last + 1 - size : 0);
}

cChangeFeed::tSlotState cChangeFeed::slotState(uint64_t id, tChangeEvent* event) const
{
    const tSlot& slot = ring[id % ring.size()];
    std::lock_guard<std::mutex> guard(slot.lock);
    if (slot.event.id == id) {
        if (event != nullptr)
            *event = slot.event;
        return tSlotState::written;
    }
    return slot.event.id < id ? tSlotState::notYet : tSlotState::gone;
}

uint64_t cChangeFeed::publish(std::string_view objectWithoutId)
{
    const uint64_t id = lastId.fetch_add(1) + 1;
    char number[24];
    const size_t digits =
        static_cast<size_t>(std::to_chars(number, number + sizeof number, id).ptr - number);
    tSlot& slot = ring[id % ring.size()];
    {
        std::lock_guard<std::mutex> guard(slot.lock);
        // A slot overtaken by an event a whole ring later keeps that one.
        if (slot.event.id < id) {
            slot.event.id = id;
            // "{...}" becomes "{"id":N,...}"; the slot's text keeps its room from lap to lap.
            std::string& json = slot.event.json;
            json.assign("{\"id\":");
            json.append(number, digits);
            if (objectWithoutId.size() > 2)
                json.push_back(',');
            json.append(objectWithoutId.substr(std::min<size_t>(1, objectWithoutId.size())));
        }
    }
    if (history.enabled()) {
        std::lock_guard<std::mutex> guard(historyLock);
        store();
    }
    // The count is read and a subscriber counts itself with read-modify-writes, which take
    // their turns on the one counter: the later sees the earlier, so either this sees the new
    // subscriber or the subscriber, reading the ring after its turn, sees the write above.
    if (subscriberCount.fetch_add(0) == 0)
        return id;
    std::vector<std::shared_ptr<iChangeSubscriber>> alive;
    {
        std::lock_guard<std::mutex> guard(streamsLock);
        alive = handOver();
    }
    // A subscriber released here may unsubscribe, which takes the lock.
    alive.clear();
    return id;
}

std::vector<std::shared_ptr<iChangeSubscriber>> cChangeFeed::handOver()
{
    std::vector<std::shared_ptr<iChangeSubscriber>> alive;
    for (const auto& subscriber : subscribers)
        if (auto strong = subscriber.lock())
            alive.push_back(std::move(strong));
    // In id order: an event numbered earlier but written later is handed over, with the
    // written ones after it, by whoever writes it.
    const uint64_t last = lastId.load();
    tChangeEvent event;
    for (uint64_t next = std::max(delivered + 1, firstKept(last)); next <= last; ++next) {
        const tSlotState state = slotState(next, &event);
        if (state == tSlotState::notYet)
            break;
        if (state == tSlotState::written)
            for (const auto& subscriber : alive)
                subscriber->deliver(event);
        delivered = next;
    }
    return alive;
}

uint64_t cChangeFeed::oldestWritten(uint64_t last) const
{
    for (uint64_t id = firstKept(last); id <= last; ++id) {
        const tSlotState state = slotState(id, nullptr);
        if (state == tSlotState::written)
            return id;
        if (state == tSlotState::notYet)
            return 0;
    }
    return 0;
}

std::vector<tChangeEvent> cChangeFeed::since(uint64_t since, uint64_t* oldest,
                                             uint64_t* latest) const
{
    const uint64_t last = lastId.load();
    *oldest = oldestWritten(last);
    *latest = last;
    std::vector<tChangeEvent> result;
    restoredSince(since, last, &result, oldest);
    tChangeEvent event;
    const uint64_t first = std::max(firstKept(last), since);
    for (uint64_t id = first == since ? since + 1 : first; id <= last && id > since; ++id) {
        const tSlotState state = slotState(id, &event);
        if (state == tSlotState::notYet) {
            *latest = id - 1;
            break;
        }
        if (state == tSlotState::written)
            result.push_back(event);
    }
    return result;
}

std::vector<tChangeEvent>
cChangeFeed::subscribe(const std::shared_ptr<iChangeSubscriber>& subscriber, uint64_t since,
                       uint64_t* oldest)
{
    std::vector<std::shared_ptr<iChangeSubscriber>> alive;
    std::vector<tChangeEvent> backlog;
    {
        std::lock_guard<std::mutex> guard(streamsLock);
        subscriberCount.exchange(subscribers.size() + 1);
        // What is written now goes to the other subscribers as a change would hand it over
        // (without subscribers nobody did), and to this one as its replay; the rest comes live.
        alive = handOver();
        subscribers.push_back(subscriber);
        const uint64_t last = lastId.load();
        *oldest = oldestWritten(last);
        restoredSince(since, last, &backlog, oldest);
        tChangeEvent event;
        const uint64_t first = std::max(firstKept(last), since);
        for (uint64_t id = first == since ? since + 1 : first; id <= delivered && id > since; ++id)
            if (slotState(id, &event) == tSlotState::written)
                backlog.push_back(event);
    }
    alive.clear();
    return backlog;
}

void cChangeFeed::unsubscribe(const iChangeSubscriber*)
{
    // The subscriber that leaves is in its destructor: its entry has expired with it.
    std::lock_guard<std::mutex> guard(streamsLock);
    subscribers.erase(std::remove_if(subscribers.begin(), subscribers.end(),
                                     [](const std::weak_ptr<iChangeSubscriber>& entry) {
                                         return entry.expired();
                                     }),
                      subscribers.end());
    subscriberCount = subscribers.size();
}

} // namespace nChassisRouted
