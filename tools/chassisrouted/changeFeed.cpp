// changeFeed.cpp - the numbered ring of changes and its subscribers.
#include "changeFeed.h"

#include <algorithm>

namespace nChassisRouted {

uint64_t cChangeFeed::publish(const std::string& objectWithoutId)
{
    std::lock_guard<std::mutex> guard(lock);
    tChangeEvent event;
    event.id = ++lastId;
    // "{...}" becomes "{"id":N,...}".
    const bool empty = objectWithoutId.size() <= 2;
    event.json =
        "{\"id\":" + std::to_string(event.id) + (empty ? "" : ",") + objectWithoutId.substr(1);
    ring.push_back(event);
    if (ring.size() > capacity)
        ring.pop_front();
    for (auto subscriber = subscribers.begin(); subscriber != subscribers.end();) {
        if (auto alive = subscriber->lock()) {
            alive->deliver(event);
            ++subscriber;
        } else {
            subscriber = subscribers.erase(subscriber);
        }
    }
    return event.id;
}

std::vector<tChangeEvent> cChangeFeed::sinceLocked(uint64_t since) const
{
    std::vector<tChangeEvent> result;
    for (const tChangeEvent& event : ring)
        if (event.id > since)
            result.push_back(event);
    return result;
}

std::vector<tChangeEvent> cChangeFeed::since(uint64_t since, uint64_t* oldest,
                                             uint64_t* latest) const
{
    std::lock_guard<std::mutex> guard(lock);
    *oldest = ring.empty() ? 0 : ring.front().id;
    *latest = lastId;
    return sinceLocked(since);
}

std::vector<tChangeEvent>
cChangeFeed::subscribe(const std::shared_ptr<iChangeSubscriber>& subscriber, uint64_t since,
                       uint64_t* oldest)
{
    std::lock_guard<std::mutex> guard(lock);
    subscribers.push_back(subscriber);
    *oldest = ring.empty() ? 0 : ring.front().id;
    return sinceLocked(since);
}

void cChangeFeed::unsubscribe(const iChangeSubscriber* subscriber)
{
    std::lock_guard<std::mutex> guard(lock);
    subscribers.erase(std::remove_if(subscribers.begin(), subscribers.end(),
                                     [subscriber](const std::weak_ptr<iChangeSubscriber>& entry) {
                                         auto alive = entry.lock();
                                         return !alive || alive.get() == subscriber;
                                     }),
                      subscribers.end());
}

} // namespace nChassisRouted
