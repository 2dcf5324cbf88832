// changeFeed.h - the history of changes: a bounded ring of numbered events, and the streams
// that follow it. Numbering takes a short lock; the library calls and the journal commits of
// the chassis run outside it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nChassisRouted {

struct tChangeEvent {
    uint64_t id = 0;
    std::string json; // the event's object, with its "id"
};

/// Receives events; called under the feed's lock, so it only queues them.
class iChangeSubscriber {
public:
    virtual void deliver(const tChangeEvent& event) = 0;

protected:
    ~iChangeSubscriber() = default;
};

class cChangeFeed {
public:
    /// Ids continue after firstId - 1; the service starts them at the time in milliseconds
    /// times 1000, so that the ids of a new run are above those of the run before.
    cChangeFeed(size_t capacity, uint64_t firstId) : capacity(capacity), lastId(firstId - 1) {}

    /// Numbers the event (its JSON object text without the "id", which is added first), keeps
    /// it in the ring and hands it to every subscriber. Returns its id.
    uint64_t publish(const std::string& objectWithoutId);

    /// Events with an id above since, oldest first; *oldest receives the lowest id the ring
    /// still holds (0 when empty), *latest the last id given out.
    std::vector<tChangeEvent> since(uint64_t since, uint64_t* oldest, uint64_t* latest) const;

    /// Subscribes and, under the same lock, returns the events after since, so nothing falls
    /// between the replay and the live events.
    std::vector<tChangeEvent> subscribe(const std::shared_ptr<iChangeSubscriber>& subscriber,
                                        uint64_t since, uint64_t* oldest);
    void unsubscribe(const iChangeSubscriber* subscriber);

private:
    std::vector<tChangeEvent> sinceLocked(uint64_t since) const;

    const size_t capacity;
    mutable std::mutex lock; // guards the members below
    std::deque<tChangeEvent> ring;
    uint64_t lastId;
    std::vector<std::weak_ptr<iChangeSubscriber>> subscribers;
};

} // namespace nChassisRouted
