// changeFeedTest.cpp - the ring of changes: ids and their place in the text, the ring's wrap,
// the gap a late reader sees, and subscribers handed every event once and in order.
#include "changeFeed.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

namespace nChassisRouted {
namespace {

// Checks the feed by comparing ids: those returned by since and subscribe, and those this
// subscriber records as deliver is called. Each test picks a small capacity and a known first id,
// so the events kept or lost can be worked out by hand. The last test publishes from several
// threads and expects the same unbroken order.
class cRecordingSubscriber final : public iChangeSubscriber {
public:
    explicit cRecordingSubscriber(cChangeFeed& feed) : feed(feed) {}
    // Uses the feed, so a test must declare its feed before its subscribers, which are then
    // destroyed first.
    ~cRecordingSubscriber() { feed.unsubscribe(this); }
    void deliver(const tChangeEvent& event) override { ids.push_back(event.id); }

    std::vector<uint64_t> ids; // written under the feed's streams' lock

private:
    cChangeFeed& feed;
};

std::vector<uint64_t> idsOf(const std::vector<tChangeEvent>& events)
{
    std::vector<uint64_t> ids;
    ids.reserve(events.size());
    for (const tChangeEvent& event : events)
        ids.push_back(event.id);
    return ids;
}

TEST(changeFeedTest, IdsCountOnFromTheFirstAndLeadTheirObject)
{
    cChangeFeed feed(8, 5000);
    // Both start at 1 so that the values an empty feed reports are seen to be written: 0 for
    // oldest, and the first id less one for latest.
    uint64_t oldest = 1;
    uint64_t latest = 1;
    EXPECT_TRUE(feed.since(0, &oldest, &latest).empty());
    EXPECT_EQ(oldest, 0u);
    EXPECT_EQ(latest, 4999u);

    EXPECT_EQ(feed.publish(R"({"kind":"set"})"), 5000u);
    EXPECT_EQ(feed.publish("{}"), 5001u);
    const std::vector<tChangeEvent> events = feed.since(0, &oldest, &latest);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].json, R"({"id":5000,"kind":"set"})");
    // An empty object must get its id without a trailing comma.
    EXPECT_EQ(events[1].json, R"({"id":5001})");
    EXPECT_EQ(oldest, 5000u);
    EXPECT_EQ(latest, 5001u);
    EXPECT_EQ(idsOf(feed.since(5000, &oldest, &latest)), std::vector<uint64_t>{5001});
    EXPECT_TRUE(feed.since(5001, &oldest, &latest).empty());
    EXPECT_EQ(latest, 5001u);
}

TEST(changeFeedTest, TheRingKeepsTheNewestAndALateReaderSeesTheGap)
{
    cChangeFeed feed(4, 1);
    for (int i = 0; i < 10; ++i)
        feed.publish(R"({"n":)" + std::to_string(i) + "}");
    uint64_t oldest = 0;
    uint64_t latest = 0;
    const std::vector<tChangeEvent> events = feed.since(0, &oldest, &latest);
    // Ten events take ids 1 to 10 and four slots keep the last four. Ids start at 1 but n at 0, so
    // id 10 carries n 9.
    EXPECT_EQ(idsOf(events), (std::vector<uint64_t>{7, 8, 9, 10}));
    EXPECT_EQ(events.back().json, R"({"id":10,"n":9})");
    EXPECT_EQ(oldest, 7u);
    EXPECT_EQ(latest, 10u);
    // A reader that last saw 3 gets what is kept, and oldest > 3 + 1 tells it of the gap.
    EXPECT_EQ(idsOf(feed.since(3, &oldest, &latest)), (std::vector<uint64_t>{7, 8, 9, 10}));
    EXPECT_EQ(oldest, 7u);
    // One that saw 6 has missed nothing.
    EXPECT_EQ(idsOf(feed.since(6, &oldest, &latest)), (std::vector<uint64_t>{7, 8, 9, 10}));
    EXPECT_EQ(idsOf(feed.since(8, &oldest, &latest)), (std::vector<uint64_t>{9, 10}));
    // Another lap overwrites every slot.
    for (int i = 0; i < 5; ++i)
        feed.publish("{}");
    // Five more events bring the latest id to 15; the first of them, 11, is itself overwritten by
    // the fifth.
    EXPECT_EQ(idsOf(feed.since(0, &oldest, &latest)), (std::vector<uint64_t>{12, 13, 14, 15}));
    EXPECT_EQ(oldest, 12u);
}

TEST(changeFeedTest, ASubscriberGetsItsReplayThenEveryLiveEventOnce)
{
    cChangeFeed feed(4, 1);
    for (int i = 0; i < 6; ++i)
        feed.publish("{}");
    auto replaying = std::make_shared<cRecordingSubscriber>(feed);
    uint64_t oldest = 0;
    // The replay is the return value and does not pass through deliver, which is why
    // replaying->ids later starts at 7.
    EXPECT_EQ(idsOf(feed.subscribe(replaying, 1, &oldest)), (std::vector<uint64_t>{3, 4, 5, 6}));
    EXPECT_EQ(oldest, 3u); // above 1 + 1: events 2 are gone
    auto fresh = std::make_shared<cRecordingSubscriber>(feed);
    // No id is above UINT64_MAX, so this subscriber asks for live events only.
    EXPECT_TRUE(feed.subscribe(fresh, UINT64_MAX, &oldest).empty());
    feed.publish("{}");
    feed.publish("{}");
    EXPECT_EQ(replaying->ids, (std::vector<uint64_t>{7, 8}));
    EXPECT_EQ(fresh->ids, (std::vector<uint64_t>{7, 8}));

    // A subscriber gone stops receiving; the other goes on.
    fresh.reset();
    feed.publish("{}");
    EXPECT_EQ(replaying->ids, (std::vector<uint64_t>{7, 8, 9}));
    // A subscriber up to date replays nothing.
    auto upToDate = std::make_shared<cRecordingSubscriber>(feed);
    EXPECT_TRUE(feed.subscribe(upToDate, 9, &oldest).empty());
}

TEST(changeFeedTest, ConcurrentPublishersReachASubscriberInIdOrderEachOnce)
{
    constexpr int threadCount = 4;
    constexpr int perThread = 250;
    // The capacity equals the 1000 events published, so none is overwritten and since(0) can
    // return them all at the end.
    cChangeFeed feed(size_t{threadCount} * perThread, 100);
    auto subscriber = std::make_shared<cRecordingSubscriber>(feed);
    uint64_t oldest = 0;
    // Subscribing before any thread starts means that no event can precede the subscriber.
    feed.subscribe(subscriber, UINT64_MAX, &oldest);
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&feed] {
            for (int i = 0; i < perThread; ++i)
                feed.publish(R"({"kind":"set"})");
        });
    // Once every publisher has ended, ids can be read here without the feed's lock.
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(subscriber->ids.size(), static_cast<size_t>(threadCount * perThread));
    // Ids must run from 100 to 1099 by position, so a lost, repeated or swapped delivery fails at
    // its index.
    for (size_t i = 0; i < subscriber->ids.size(); ++i)
        ASSERT_EQ(subscriber->ids[i], 100 + i);
    uint64_t latest = 0;
    const std::vector<tChangeEvent> events = feed.since(0, &oldest, &latest);
    ASSERT_EQ(events.size(), subscriber->ids.size());
    // The id written into the text must match the event's own, even when publishers compete.
    for (const tChangeEvent& event : events)
        ASSERT_EQ(nlohmann::json::parse(event.json).at("id").get<uint64_t>(), event.id);
}

} // namespace
} // namespace nChassisRouted
