// changeFeed.h - the history of changes: a bounded ring of numbered events, and the streams
// that follow it. A change takes its number from an atomic counter and writes its own slot of
// the ring, so changes on different chassis share no lock; only while event streams are open
// does a change take the streams' lock, to hand them the events in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nChassisRouted {

struct tChangeEvent {
    uint64_t id = 0;
    std::string json; // the event's object, with its "id"
};

/// Receives events, in the order of their ids and each once; called under the streams' lock,
/// so it only queues them.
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
    cChangeFeed(size_t capacity, uint64_t firstId);

    /// Numbers the event (its JSON object text without the "id", which is added first), keeps
    /// it in the ring and hands it to every subscriber. Returns its id.
    uint64_t publish(std::string_view objectWithoutId);

    /// Events with an id above since, oldest first; *oldest receives the lowest id the ring
    /// still holds (0 when empty), *latest the last id of the events returned or passed over.
    /// An event numbered but not yet written ends the list: it and those after it come with
    /// the next call, so that a reader who continues from *latest misses nothing.
    std::vector<tChangeEvent> since(uint64_t since, uint64_t* oldest, uint64_t* latest) const;

    /// Subscribes and returns the events after since that the subscriber will not be handed,
    /// so nothing falls between the replay and the live events.
    std::vector<tChangeEvent> subscribe(const std::shared_ptr<iChangeSubscriber>& subscriber,
                                        uint64_t since, uint64_t* oldest);
    void unsubscribe(const iChangeSubscriber* subscriber);

private:
    struct tSlot {
        mutable std::mutex lock; // guards the event
        tChangeEvent event;      // id 0: never written
    };

    enum class tSlotState { written, notYet, gone };
    /// What the slot of id holds: id (copied to *event when given), an older event (id is
    /// numbered but not yet written), or a newer one (id was overwritten).
    tSlotState slotState(uint64_t id, tChangeEvent* event) const;
    /// The oldest id that may still be in the ring, and the oldest it holds (0: none).
    uint64_t firstKept(uint64_t last) const;
    uint64_t oldestWritten(uint64_t last) const;
    /// Hands the written events after delivered to the subscribers, in id order; under
    /// streamsLock. Returns the subscribers, to be released after the lock.
    std::vector<std::shared_ptr<iChangeSubscriber>> handOver();

    const uint64_t firstId;
    std::vector<tSlot> ring; // the event numbered id is in ring[id % size]
    std::atomic<uint64_t> lastId;

    std::atomic<size_t> subscriberCount{0};
    std::mutex streamsLock; // guards subscribers and delivered
    std::vector<std::weak_ptr<iChangeSubscriber>> subscribers;
    uint64_t delivered; // every event up to it is handed over, or was before any subscriber
};

} // namespace nChassisRouted
