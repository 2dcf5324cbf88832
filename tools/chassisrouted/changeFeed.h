// changeFeed.h - the history of changes: a bounded ring of numbered events, and the streams
// that follow it. A change takes its number from an atomic counter and writes its own slot of
// the ring, so changes on different chassis share no lock; only while event streams are open
// does a change take the streams' lock, to hand them the events in order. With a history file
// the events are also written there, in id order, under a lock of the file's.
#pragma once

#include "changeHistory.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nChassisRouted {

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
    /// With a history, marks the run's end there: its readers lost nothing.
    ~cChangeFeed();
    cChangeFeed(const cChangeFeed&) = delete;
    cChangeFeed& operator=(const cChangeFeed&) = delete;

    /// Keeps the history in the file at path from now on, after reading the events it holds
    /// (at most the ring's size): they are read as the ring's oldest, and ids continue above
    /// the last of them when that is above firstId. Called once, before the first publish;
    /// returns the lines for the log (a file set aside, a torn tail dropped).
    std::vector<std::string> keepHistory(const std::string& path);

    /// Numbers the event (its JSON object text without the "id", which is added first), keeps
    /// it in the ring and hands it to every subscriber. Returns its id.
    uint64_t publish(std::string_view objectWithoutId);

    /// Events with an id above since, oldest first; *oldest receives the lowest id the ring
    /// still holds (0 when empty); but the first id of the next run when since is between the
    /// last id kept of an earlier run and that id, or at or before the last id of a run that
    /// did not stop cleanly (ids a crash may have lost after it); *latest the last id of
    /// the events returned or passed over. An event numbered but not yet written ends the list: it
    /// and those after it come with the next call, so that a reader who continues from *latest
    /// misses nothing.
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
    /// How many of the events read from the history are no longer kept: the ring's new
    /// events take their room.
    size_t restoredDropped(uint64_t last) const;
    /// The restored events above since that are still kept, and *oldest raised as since
    /// describes it.
    void restoredSince(uint64_t since, uint64_t last, std::vector<tChangeEvent>* events,
                       uint64_t* oldest) const;
    /// Writes the written events after stored to the history, in id order, and compacts it
    /// when it holds more than twice the ring; under historyLock.
    void store();

    /// Hands the written events after delivered to the subscribers, in id order; under
    /// streamsLock. Returns the subscribers, to be released after the lock.
    std::vector<std::shared_ptr<iChangeSubscriber>> handOver();

    uint64_t firstId;        // set again only by keepHistory, before any publish
    std::vector<tSlot> ring; // the event numbered id is in ring[id % size]
    std::atomic<uint64_t> lastId;

    std::atomic<size_t> subscriberCount{0};
    std::mutex streamsLock; // guards subscribers and delivered
    std::vector<std::weak_ptr<iChangeSubscriber>> subscribers;
    uint64_t delivered; // every event up to it is handed over, or was before any subscriber

    // Read from the history at the start and never changed after: the events of earlier runs.
    std::vector<tChangeEvent> restored;
    struct tBreak {
        uint64_t last = 0;  // the last id kept of a run
        uint64_t next = 0;  // the first of the next
        bool clean = false; // the run stopped cleanly: nothing between the two was handed out
    };
    std::vector<tBreak> breaks;
    std::mutex historyLock; // guards history and stored
    cChangeHistory history;
    uint64_t stored; // every event up to it is written to the history
};

} // namespace nChassisRouted
