// changeHistoryTest.cpp - the history file of the change feed: its records read back, torn
// tails and damage told apart, its compaction, and a feed that continues a history after a
// restart with ids above the old ones and a gap for ids a crash may have lost.
#include "changeHistory.h"

#include "changeFeed.h"
#include "journal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace nChassisRouted {
namespace {

// Reduces events to their ids, in order, so that one comparison checks which events came and in
// what sequence, and a failure prints plain numbers.
std::vector<uint64_t> idsOf(const std::vector<tChangeEvent>& events)
{
    std::vector<uint64_t> ids;
    ids.reserve(events.size());
    for (const tChangeEvent& event : events)
        ids.push_back(event.id);
    return ids;
}

// Gives subscribe() a receiver where a test looks at the events the call returns and at the oldest
// id it tells.
class cCountingSubscriber final : public iChangeSubscriber {
public:
    void deliver(const tChangeEvent&) override { ++count; }
    size_t count = 0;
};

// Builds an event the way the feed stores it, with the id as its first member, which eventIdOf()
// depends on. The decode test rebuilds the same text from the id alone.
std::string eventText(uint64_t id) { return "{\"id\":" + std::to_string(id) + ",\"a\":1}"; }

// 0 stands for no id. The digits must come right at the head of the object and be closed by a
// comma or a brace, so 12x, an unfinished 12 and an id in second place read as 0.
TEST(changeHistoryTest, EventIdsAreReadFromTheHeadOfTheObject)
{
    const std::vector<std::pair<std::string, uint64_t>> cases = {
        {"{\"id\":42,\"chassis\":\"x\"}", 42},
        {"{\"id\":7}", 7},
        {"{\"id\":18446744073709551}", 18446744073709551u},
        {"{\"id\":}", 0},
        {"{\"id\":12x}", 0},
        {"{\"id\":12", 0},
        {"{\"kind\":1,\"id\":3}", 0},
        {"", 0},
    };
    for (const auto& [text, id] : cases)
        EXPECT_EQ(eventIdOf(text), id) << text;
}

// One history as bytes and what decodeHistory() makes of it. ids, torn and cleanEnds are compared
// when decodes is true, damagedRecord when it is false.
struct tHistoryCase {
    const char* name;
    std::string bytes;
    bool decodes;
    std::vector<uint64_t> ids;
    bool torn;
    std::vector<uint64_t> cleanEnds = {};
    // Records count from 1. The one damaged case that breaks later than the second record,
    // AnEndTwice, gives its own text.
    const char* damagedRecord = "record 2 at offset ";
};

class cHistoryDecodeTest : public testing::TestWithParam<tHistoryCase> {};

// The ids leave out 7 and 8: a history needs rising ids, not adjacent ones.
const std::string threeEvents =
    encodeRecord(eventText(5)) + encodeRecord(eventText(6)) + encodeRecord(eventText(9));

// The ring holds 4 here, so 5, 6, 9, 10 and 11 come back as the last four. An end record goes with
// its event: of 1, 5, 6, 9 and 10 the event 1 falls out, and its end too. A record cut short at
// the very end is a torn tail and the events before it are kept; a cut record with another behind
// it is damage and fails the whole read.
INSTANTIATE_TEST_SUITE_P(
    changeHistoryTest, cHistoryDecodeTest,
    testing::Values(
        tHistoryCase{"Whole", threeEvents, true, {5, 6, 9}, false},
        tHistoryCase{"Empty", "", true, {}, false},
        tHistoryCase{"TornTail", threeEvents.substr(0, threeEvents.size() - 3), true, {5, 6}, true},
        tHistoryCase{"KeepsTheLastOfTheRing",
                     threeEvents + encodeRecord(eventText(10)) + encodeRecord(eventText(11)),
                     true,
                     {6, 9, 10, 11},
                     false},
        tHistoryCase{"DamageInTheMiddle",
                     encodeRecord(eventText(5)) + encodeRecord("{\"id\":6,\"a\":2}").substr(0, 20) +
                         encodeRecord(eventText(7)),
                     false,
                     {},
                     false},
        tHistoryCase{
            "NotAnEvent", encodeRecord(eventText(5)) + encodeRecord("{\"a\":1}"), false, {}, false},
        tHistoryCase{"IdsThatDoNotRise",
                     encodeRecord(eventText(6)) + encodeRecord(eventText(6)),
                     false,
                     {},
                     false},
        tHistoryCase{"EndsOfRuns",
                     encodeRecord(eventText(5)) + encodeRecord("{\"end\":5}") +
                         encodeRecord(eventText(9)) + encodeRecord(eventText(10)) +
                         encodeRecord("{\"end\":10}"),
                     true,
                     {5, 9, 10},
                     false,
                     {5, 10}},
        tHistoryCase{"EndsOfDroppedEventsAreDropped",
                     encodeRecord(eventText(1)) + encodeRecord("{\"end\":1}") + threeEvents +
                         encodeRecord(eventText(10)),
                     true,
                     {5, 6, 9, 10},
                     false},
        tHistoryCase{"AnEndOfAnotherEvent",
                     encodeRecord(eventText(5)) + encodeRecord("{\"end\":4}"),
                     false,
                     {},
                     false},
        tHistoryCase{"AnEndTwice",
                     encodeRecord(eventText(5)) + encodeRecord("{\"end\":5}") +
                         encodeRecord("{\"end\":5}"),
                     false,
                     {},
                     false,
                     {},
                     "record 3 at offset "}),
    [](const testing::TestParamInfo<tHistoryCase>& info) { return info.param.name; });

TEST_P(cHistoryDecodeTest, ReadsTheEventsOrSaysWhyNot)
{
    const tHistoryCase& given = GetParam();
    tHistoryContent content;
    std::string error;
    ASSERT_EQ(decodeHistory(given.bytes, 4, &content, &error), given.decodes) << error;
    if (!given.decodes) {
        // A refused history must say where it went wrong, by record number and offset; the content
        // is not looked at then.
        EXPECT_NE(error.find(given.damagedRecord), std::string::npos) << error;
        return;
    }
    EXPECT_EQ(idsOf(content.events), given.ids);
    EXPECT_EQ(content.cleanEnds, given.cleanEnds);
    EXPECT_EQ(content.tornTail, given.torn);
    for (const tChangeEvent& event : content.events)
        EXPECT_EQ(event.json, eventText(event.id));
}

class cHistoryFileTest : public testing::Test {
protected:
    void TearDown() override
    {
        for (const std::string& file : {path, path + ".new"})
            std::remove(file.c_str());
        // The name of a file set aside is known from the feed's note: it stands between the 15
        // characters of the marker and the next comma. Tests therefore keep what keepHistory()
        // returns in notes, or that file would stay behind.
        for (const std::string& note : notes) {
            const size_t in = note.find("; set aside as ");
            if (in != std::string::npos)
                std::remove(note.substr(in + 15, note.find(',', in + 15) - in - 15).c_str());
        }
    }
    // Used while a feed is still alive as well, so a test sees what publish() has already put into
    // the file, not what the end of the feed adds.
    std::string read() const
    {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    // The stream closes on return, so the bytes are in the file before a feed opens it.
    void write(const std::string& bytes) const
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << bytes;
    }
    // Decodes with room for 1000 events, far above the rings used here, so nothing is dropped on
    // reading and the ids are those in the file, not those a feed would hold.
    std::vector<uint64_t> storedIds() const
    {
        tHistoryContent content;
        std::string error;
        EXPECT_TRUE(decodeHistory(read(), 1000, &content, &error)) << error;
        EXPECT_FALSE(content.tornTail);
        return idsOf(content.events);
    }
    std::vector<std::string> notes;
    // The test name and the process id keep tests that run side by side off one another's files.
    const std::string path = testing::TempDir() + "chassisrouted-history-" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                             std::to_string(getpid());
};

// A ring of 4 lets the file grow to 8 events by appending. A rewrite leaves 4, so the next one is
// due five events later rather than at each publish.
TEST_F(cHistoryFileTest, IsCompactedWhenItHoldsTwiceTheRing)
{
    cChangeFeed feed(4, 100);
    notes = feed.keepHistory(path);
    EXPECT_TRUE(notes.empty());
    for (int i = 0; i < 8; ++i)
        feed.publish("{}");
    EXPECT_EQ(storedIds(), (std::vector<uint64_t>{100, 101, 102, 103, 104, 105, 106, 107}));
    // The ninth is one more than twice the ring: the file is written anew with the ring.
    feed.publish("{}");
    EXPECT_EQ(storedIds(), (std::vector<uint64_t>{105, 106, 107, 108}));
    feed.publish("{}");
    EXPECT_EQ(storedIds(), (std::vector<uint64_t>{105, 106, 107, 108, 109}));
}

TEST_F(cHistoryFileTest, ANewFeedContinuesTheHistoryWithIdsAboveIt)
{
    {
        // The block ends this feed before the next one opens the same file.
        cChangeFeed feed(4, 1000);
        notes = feed.keepHistory(path);
        for (int i = 0; i < 3; ++i)
            feed.publish("{\"n\":" + std::to_string(i) + "}");
    }
    // The clock went back: the ids still continue above the last one kept.
    cChangeFeed feed(4, 10);
    notes = feed.keepHistory(path);
    EXPECT_TRUE(notes.empty());
    uint64_t oldest = 0;
    uint64_t latest = 0;
    // since() gives the events above the id asked for, so 1000 is left out although it is still
    // held.
    auto events = feed.since(1000, &oldest, &latest);
    EXPECT_EQ(idsOf(events), (std::vector<uint64_t>{1001, 1002}));
    EXPECT_EQ(events[1].json, "{\"id\":1002,\"n\":2}");
    EXPECT_EQ(oldest, 1000u);
    // 1002 + 1, not the 10 this feed was built with.
    EXPECT_EQ(feed.publish("{}"), 1003u);
    EXPECT_EQ(idsOf(feed.since(999, &oldest, &latest)),
              (std::vector<uint64_t>{1000, 1001, 1002, 1003}));
    // The ring's size in all: the new event takes the room of the oldest restored one.
    feed.publish("{}");
    EXPECT_EQ(idsOf(feed.since(0, &oldest, &latest)),
              (std::vector<uint64_t>{1001, 1002, 1003, 1004}));
    // 1001 is above 0 + 1, so a reader starting from 0 is told of a gap.
    EXPECT_EQ(oldest, 1001u);
}

TEST_F(cHistoryFileTest, IdsACrashMayHaveLostAreAGap)
{
    struct tCase {
        uint64_t since;
        uint64_t toldAfterAStop; // the oldest id the reader is told: a gap when above since + 1
        uint64_t toldAfterACrash;
    };
    const std::vector<tCase> cases = {
        {99, 100, 500},  // every id up to the end of a run that did not stop may be followed by
        {100, 100, 500}, // lost ones
        {101, 100, 500}, // the last one kept
        {102, 500, 500}, // never handed out, or lost
        {499, 500, 500}, // followed by the next run's first
        {500, 100, 100}, // an id of the new run
    };
    for (const bool crash : {false, true}) {
        std::string leftByACrash;
        {
            cChangeFeed feed(8, 100);
            notes = feed.keepHistory(path);
            feed.publish("{}");
            feed.publish("{}");
            // Taken while the feed still lives: its end marks a clean stop in the file, and a
            // crash leaves no such mark.
            leftByACrash = read();
        }
        if (crash)
            write(leftByACrash);
        // Both histories hold 100 and 101, and the new run starts at 500. A reader at 101 is told
        // 100 after a stop, so no gap, but 500 after a crash, which is above 102 and so a gap.
        cChangeFeed feed(8, 500);
        notes = feed.keepHistory(path);
        EXPECT_TRUE(notes.empty());
        feed.publish("{}");
        for (const tCase& given : cases) {
            const uint64_t told = crash ? given.toldAfterACrash : given.toldAfterAStop;
            uint64_t oldest = 0;
            uint64_t latest = 0;
            const auto events = feed.since(given.since, &oldest, &latest);
            EXPECT_EQ(oldest, told) << given.since << (crash ? " after a crash" : " after a stop");
            auto subscriber = std::make_shared<cCountingSubscriber>();
            // Subscribing must answer as since() does, or a reader would learn of a gap one way
            // and miss it the other.
            EXPECT_EQ(idsOf(feed.subscribe(subscriber, given.since, &oldest)), idsOf(events));
            EXPECT_EQ(oldest, told) << given.since;
            feed.unsubscribe(subscriber.get());
        }
        // What is held comes all the same: the reader is told what may be missing.
        uint64_t oldest = 0;
        uint64_t latest = 0;
        EXPECT_EQ(idsOf(feed.since(100, &oldest, &latest)), (std::vector<uint64_t>{101, 500}));
        // Otherwise the next pass would restore 100, 101 and 500 and number its events from above
        // 500.
        std::remove(path.c_str());
    }
}

TEST_F(cHistoryFileTest, TheEndOfACleanRunOutlivesACompaction)
{
    {
        cChangeFeed feed(2, 100);
        notes = feed.keepHistory(path);
        feed.publish("{}");
    }
    {
        cChangeFeed feed(2, 500);
        notes = feed.keepHistory(path);
        for (int i = 0; i < 4; ++i)
            feed.publish("{}"); // the fifth event in the file: compacted to the ring's two
        EXPECT_EQ(storedIds(), (std::vector<uint64_t>{502, 503}));
    }
    cChangeFeed feed(2, 600);
    notes = feed.keepHistory(path);
    uint64_t oldest = 0;
    uint64_t latest = 0;
    EXPECT_TRUE(feed.since(503, &oldest, &latest).empty());
    EXPECT_EQ(oldest, 502u); // the run of 503 stopped cleanly: no gap after it
    EXPECT_EQ(feed.publish("{}"), 600u);
}

TEST_F(cHistoryFileTest, ADamagedHistoryIsSetAsideAndTheFeedStartsEmpty)
{
    // A whole record follows the garbage, so this is no torn tail, and not even event 5 is taken
    // over.
    const std::string damaged =
        encodeRecord(eventText(5)) + "garbage that is no record" + encodeRecord(eventText(6));
    write(damaged);
    cChangeFeed feed(4, 300);
    notes = feed.keepHistory(path);
    ASSERT_EQ(notes.size(), 1u);
    const size_t in = notes[0].find("; set aside as ");
    ASSERT_NE(in, std::string::npos) << notes[0];
    const std::string aside = notes[0].substr(in + 15, notes[0].find(',', in + 15) - in - 15);
    std::ifstream kept(aside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damaged);
    uint64_t oldest = 0;
    uint64_t latest = 0;
    EXPECT_TRUE(feed.since(0, &oldest, &latest).empty());
    // With nothing restored the ids start at the 300 given to the feed, and the new file at the
    // old path holds that event alone.
    EXPECT_EQ(feed.publish("{}"), 300u);
    EXPECT_EQ(storedIds(), (std::vector<uint64_t>{300}));
}

TEST_F(cHistoryFileTest, ATornTailIsDroppedAndTheFileWrittenWhole)
{
    const std::string whole = encodeRecord(eventText(5)) + encodeRecord(eventText(6));
    write(whole + encodeRecord(eventText(7)).substr(0, 9));
    cChangeFeed feed(4, 2);
    notes = feed.keepHistory(path);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("torn"), std::string::npos) << notes[0];
    // The fragment must be gone before the next append: a record written behind it would turn the
    // torn tail into damage in the middle, which costs the whole history at the next start.
    EXPECT_EQ(read(), whole);
    // 6 + 1, since the 2 given to the feed lies below the kept ids. The torn event 7 was not
    // restored, so its id is handed out here.
    EXPECT_EQ(feed.publish("{}"), 7u);
    EXPECT_EQ(storedIds(), (std::vector<uint64_t>{5, 6, 7}));
}

} // namespace
} // namespace nChassisRouted
