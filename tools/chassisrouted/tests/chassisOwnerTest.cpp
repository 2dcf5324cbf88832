// chassisOwnerTest.cpp - one chassis over a fake library: what is sent, what is then held, what
// the journal brings back.
#include "chassisOwner.h"
#include "fakeLibrary.h"
#include "journal.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace nChassisRouted {
namespace {

// Runs a chassis owner against a fake library that records its calls and fails on demand, then
// compares what was sent, what the owner lists as held, and what a second owner reads from the
// same journal file. Changes enter through change() and come back as a status with a JSON body,
// while snapshotJson() shows the resulting state. An owner loads its journal first; the library is
// opened later, by the first change or by openAndRestore(). Tests arm library.fail() right before
// the step under test, because its count starts from there.
class cChassisOwnerTest : public testing::Test {
protected:
    void TearDown() override { std::remove(path.c_str()); }

    std::unique_ptr<cChassisOwner> makeOwner() { return makeOwnerOf(path); }

    // Loads the journal but sends nothing: the Open shows up in library.calls with the first
    // change or openAndRestore(). Tests that load the same path again first let the earlier owner
    // go out of scope.
    std::unique_ptr<cChassisOwner> makeOwnerOf(const std::string& journalPath)
    {
        // Two attempts for a restore, one millisecond between them, and a journal rewrite once it
        // has taken more than four records. The tests count on these numbers, for example when
        // they expect "attempts" to be 2.
        auto owner = std::make_unique<cChassisOwner>(
            "Q##7730##sim##1", journalPath, library, feed, pool,
            tOwnerSettings{2, std::chrono::milliseconds(1), 4, nullptr});
        std::string error;
        std::string note;
        // EXPECT and not ASSERT, since a fatal googletest assertion returns without a value and so
        // does not compile in a function that returns one. A failed load is reported and the test
        // goes on with that owner.
        EXPECT_TRUE(owner->loadJournal(&error, &note)) << error;
        return owner;
    }

    tAnswer clear(cChassisOwner& owner, const char* client, int32_t from, int32_t to, int32_t line)
    {
        tChangeBody body;
        body.client = client;
        body.route = tRouteValues{from, line, to, line};
        return owner.change(tEndpoint::clear, body);
    }

    tAnswer set(cChassisOwner& owner, const char* client, int32_t from, int32_t to, int32_t line,
                int32_t mode = 0)
    {
        tChangeBody body;
        body.client = client;
        body.route = tRouteValues{from, line, to, line};
        body.mode = mode;
        return owner.change(tEndpoint::set, body);
    }

    // Flattens the snapshot to one text per route, such as "1:5>2:5 alice 0", with " uncertain"
    // added when a clear failed and the bridge may still carry it. The order is the snapshot's
    // own, by bridge and then line, so expected lists must be written that way.
    std::vector<std::string> held(const cChassisOwner& owner) const
    {
        std::vector<std::string> result;
        // Kept in a variable because the loop walks a reference into it; looping straight over a
        // temporary's member would leave that reference dangling.
        const tJson shown = snapshot(owner);
        for (const auto& route : shown["routes"])
            result.push_back(route["route"].get<std::string>() + " " +
                             route["client"].get<std::string>() + " " +
                             std::to_string(route["mode"].get<int>()) +
                             (route.value("uncertain", false) ? " uncertain" : ""));
        return result;
    }

    static tJson snapshot(const cChassisOwner& owner) { return tJson::parse(owner.snapshotJson()); }
    static tJson body(const tAnswer& answer) { return tJson::parse(answer.body); }

    // ctest runs each test as a process of its own, side by side: a file for each.
    const std::string path = testing::TempDir() + "chassisrouted-owner-" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                             std::to_string(getpid()) + ".journal";
    // Shared by the owners a test creates, so the recorded calls run on from one owner to the next
    // until the test clears them. Owners are locals of the test body and are gone before these
    // members are destroyed.
    cFakeLibrary library;
    cChangeFeed feed{16, 1};
    cJobPool pool{1};
};

// Both directions use the same bridge line, so the old one has to be cleared before the new one is
// set. The second change must not open the library again, which is why Open appears once in the
// four calls.
TEST_F(cChassisOwnerTest, FirstChangeOpensAndOppositeIsReplacedInOrder)
{
    auto owner = makeOwner();
    EXPECT_EQ(set(*owner, "alice", 1, 2, 5).status, 200u);
    const tAnswer replaced = set(*owner, "alice", 2, 1, 5);
    EXPECT_EQ(replaced.status, 200u);
    EXPECT_EQ(library.calls, (std::vector<std::string>{"Open", "Set 1:5>2:5 0", "Clear 1:5>2:5",
                                                       "Set 2:5>1:5 0"}));
    EXPECT_EQ(held(*owner), (std::vector<std::string>{"2:5>1:5 alice 0"}));
}

// A replacement is two library calls and can stop halfway. The old route is then gone and the new
// one absent, so nothing is held, and the message has to name both facts or the client would
// believe the old route survived.
TEST_F(cChassisOwnerTest, ReplacementWhoseSetFailsSaysBoth)
{
    auto owner = makeOwner();
    set(*owner, "alice", 1, 2, 5);
    library.fail(-8, 2); // the clear of the old direction works, the set of the new one fails
    const tAnswer answer = set(*owner, "alice", 2, 1, 5);
    EXPECT_EQ(answer.status, 502u);
    const std::string message = body(answer)["error"]["message"];
    EXPECT_NE(message.find("1:5>2:5 was cleared"), std::string::npos) << message;
    EXPECT_NE(message.find("2:5>1:5 was not set"), std::string::npos) << message;
    EXPECT_TRUE(held(*owner).empty());
}

// What the owner remembers after a failure depends on the call: a failed set leaves the earlier
// entry as it was, whereas a failed clear keeps the entry but marks it uncertain.
TEST_F(cChassisOwnerTest, StateFollowsTheLibrary)
{
    auto owner = makeOwner();
    set(*owner, "alice", 1, 2, 3);
    library.fail(-8);
    // The same route with mode 1 instead of 0. Since the set fails, the listed mode must stay 0.
    const tAnswer failedSet = set(*owner, "alice", 1, 2, 3, 1);
    EXPECT_EQ(failedSet.status, 502u);
    EXPECT_EQ(body(failedSet)["error"]["name"], "QV7730TR_ERROR_BUS_FAILURE");
    EXPECT_EQ(held(*owner), (std::vector<std::string>{"1:3>2:3 alice 0"})); // as it was
    tChangeBody clear;
    clear.client = "alice";
    clear.route = tRouteValues{1, 3, 2, 3};
    library.fail(-8);
    EXPECT_EQ(owner->change(tEndpoint::clear, clear).status, 502u);
    // The library forgot it, the bridge may still carry it.
    EXPECT_EQ(held(*owner), (std::vector<std::string>{"1:3>2:3 alice 0 uncertain"}));
    set(*owner, "alice", 1, 2, 0);
    set(*owner, "bob", 3, 2, 1);
    tChangeBody all;
    all.client = "carol";
    // Carol holds nothing, so it takes force to reach the routes of alice and bob.
    all.force = true;
    library.fail(-8);
    EXPECT_EQ(owner->change(tEndpoint::clearAll, all).status, 502u);
    // One failed clear-all turns all three routes uncertain, including 1:0>2:0 and 3:1>2:1, which
    // were certain until then.
    EXPECT_EQ(held(*owner),
              (std::vector<std::string>{"1:0>2:0 alice 0 uncertain", "1:3>2:3 alice 0 uncertain",
                                        "3:1>2:1 bob 0 uncertain"}));
    all.force = true;
    EXPECT_EQ(owner->change(tEndpoint::clearAll, all).status, 200u);
    EXPECT_TRUE(held(*owner).empty()); // a clear-all that worked lifts every guard
    const tAnswer invalid = set(*owner, "alice", 2, 2, 0); // 1 to 3 is a route of two parts
    EXPECT_EQ(invalid.status, 422u);
}

TEST_F(cChassisOwnerTest, JournalBringsBackWhatWasHeldAcrossCompaction)
{
    {
        auto owner = makeOwner();
        for (int line = 0; line < 6; ++line) // more than compactAfter: rewritten on the way
            set(*owner, "alice", 1, 2, line, line <= 3 ? line % 2 : 0);
        tChangeBody clear;
        clear.client = "alice";
        clear.route = tRouteValues{1, 2, 2, 2};
        owner->change(tEndpoint::clear, clear);
        tChangeBody reserve;
        reserve.client = "bob";
        reserve.segment = 3;
        reserve.line = 4;
        owner->change(tEndpoint::reserve, reserve);
    }
    // Loading the journal is enough to list routes and reservations again; the bridges are not
    // touched until openAndRestore() below.
    auto again = makeOwner();
    EXPECT_EQ(held(*again),
              (std::vector<std::string>{"1:0>2:0 alice 0", "1:1>2:1 alice 1", "1:3>2:3 alice 1",
                                        "1:4>2:4 alice 0", "1:5>2:5 alice 0"}));
    const auto reservations = snapshot(*again)["reservations"];
    ASSERT_EQ(reservations.size(), 1u);
    EXPECT_EQ(reservations[0]["client"], "bob");
    library.calls.clear();
    again->openAndRestore();
    EXPECT_EQ(library.calls.size(), 6u); // opened, and five routes set again
}

TEST_F(cChassisOwnerTest, WhoActedIsKeptAcrossCompactionAndOlderRecordsLoadWithoutIt)
{
    { // a journal written before "by" was kept, and before names like this one were refused
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::string bytes =
            encodeRecord(R"({"chassis":"Q##7730##sim##1","journal":"chassisrouted journal",)"
                         R"("version":1})") +
            encodeRecord(R"({"at":"t","ops":[{"at":"t","client":"\u202Ecarol","mode":0,"op":"set",)"
                         R"("route":[3,7,2,7]}]})");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    const std::string alice = R"({"uid":1000,"user":"alice"})";
    {
        auto owner = makeOwner();
        EXPECT_TRUE(snapshot(*owner)["routes"][0]["by"].is_null());
        for (int line = 0; line < 5; ++line) { // more than compactAfter: rewritten on the way
            tChangeBody setting;
            setting.client = "alice";
            // Passed as JSON text and not as an object; the answer, the snapshot and the events
            // show it parsed, hence the comparisons with tJson::parse().
            setting.by = alice;
            setting.route = tRouteValues{1, line, 2, line};
            const tJson answer = body(owner->change(tEndpoint::set, setting));
            EXPECT_EQ(answer["held"]["by"], tJson::parse(alice));
        }
        tChangeBody reserve;
        reserve.client = "page";
        reserve.by = R"({"token":true})";
        reserve.segment = 3;
        reserve.line = 4;
        owner->change(tEndpoint::reserve, reserve);
        uint64_t oldest = 0;
        uint64_t latest = 0;
        // The newest event in the feed is the one for the reservation just made, so its "by" must
        // be the token and not alice.
        const tJson event = tJson::parse(feed.since(0, &oldest, &latest).back().json);
        EXPECT_EQ(event["by"], tJson::parse(R"({"token":true})")) << event;
    }
    const tJson shown = snapshot(*makeOwner());
    std::vector<std::string> by;
    for (const auto& route : shown["routes"])
        by.push_back(route["client"].get<std::string>() + " " + route["by"].dump());
    EXPECT_EQ(by, (std::vector<std::string>{"alice {\"uid\":1000,\"user\":\"alice\"}",
                                            "alice {\"uid\":1000,\"user\":\"alice\"}",
                                            "alice {\"uid\":1000,\"user\":\"alice\"}",
                                            "alice {\"uid\":1000,\"user\":\"alice\"}",
                                            "alice {\"uid\":1000,\"user\":\"alice\"}",
                                            "\u202Ecarol null"}));
    EXPECT_EQ(shown["reservations"][0]["by"], tJson::parse(R"({"token":true})"));
}

// The first resume fails once and succeeds on its second attempt, giving 200 with two attempts.
// The next one fails on both, giving 502, and the snapshot keeps the attempt count and the
// library's code under lastResume.
TEST_F(cChassisOwnerTest, RestoreIsRetriedThenListed)
{
    auto owner = makeOwner();
    set(*owner, "alice", 1, 2, 5);
    library.fail(-8);
    const tAnswer resumed = owner->resume("test");
    EXPECT_EQ(resumed.status, 200u);
    EXPECT_EQ(body(resumed)["attempts"], 2);
    library.fail(-8, 1, true); // every attempt fails
    const tAnswer failed = owner->resume("test");
    EXPECT_EQ(failed.status, 502u);
    const auto last = snapshot(*owner)["lastResume"];
    EXPECT_EQ(last["attempts"], 2);
    EXPECT_EQ(last["result"]["code"], -8);
}

// In the service a resume runs in a job and waits for its retry on a timer of the queue: the
// job after it waits too, and runs once the resume is answered.
TEST_F(cChassisOwnerTest, QueuedResumeRetriesOnATimerAndHoldsLaterJobsBack)
{
    auto owner = makeOwner();
    set(*owner, "alice", 1, 2, 5);
    library.fail(-8);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> seen;
    // Called from the queue's jobs while the test thread waits. Notifying under the lock means the
    // waiting thread cannot wake, return and destroy the condition variable while notify_all() is
    // still running.
    const auto note = [&](std::string what) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(std::move(what));
        changed.notify_all();
    };
    owner->dispatch([&] {
        owner->resumeThen("test", {}, [&](const tAnswer& answer) {
            note("resumed " + std::to_string(answer.status) + " " +
                 body(answer)["attempts"].dump());
        });
    });
    // Queued while the resume may still be waiting for its retry. If the queue let it pass, "next"
    // would come before "resumed 200 2".
    owner->dispatch([&] { note("next"); });
    std::unique_lock<std::mutex> guard(lock);
    // Ten seconds is a limit for a hang and not a pause: the wait ends as soon as both texts are
    // in.
    ASSERT_TRUE(
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"resumed 200 2", "next"}));
}

// A restore at opening waits for its retry on a timer of the queue: the thread that opened the
// chassis goes on at once, and a job queued meanwhile runs once the route is back. The same for
// a paused chassis (a reload), whose held job waits for its resume.
TEST_F(cChassisOwnerTest, RestoreRetriesOnATimerAndHoldsLaterJobsBack)
{
    set(*makeOwner(), "alice", 1, 2, 5);
    // Both rounds load the journal written above. They add no change of their own, so the second
    // round finds the same single route as the first.
    for (const bool paused : {false, true}) {
        // Retries after 300 milliseconds instead of the fixture's one, which leaves the test
        // thread time to note "went on" before the retry restores the route.
        cChassisOwner owner("Q##7730##sim##1", path, library, feed, pool,
                            tOwnerSettings{2, std::chrono::milliseconds(300), 4, nullptr});
        std::string error;
        std::string note;
        ASSERT_TRUE(owner.loadJournal(&error, &note)) << error;
        library.calls.clear();
        // Hits the first Set and not the Open, as the expected calls show: Open, the failed Set,
        // the repeated Set. A failing Open is arranged through openCode instead.
        library.fail(-8);
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::string> seen;
        const auto mark = [&](std::string what) {
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back(std::move(what));
            changed.notify_all();
        };
        if (paused) {
            owner.pause();
            // False here means the restore was not finished on return: its first attempt failed
            // and the rest waits for the timer. The callback reports the end.
            EXPECT_FALSE(owner.openAndRestore([&] { mark("restored"); }));
        } else {
            owner.dispatch([&] { owner.openAndRestore([&] { mark("restored"); }); });
        }
        mark("went on");
        owner.dispatch([&] { mark("next"); });
        {
            // While paused, two entries are all that can arrive, "went on" and "restored", because
            // "next" is held until resumeJobs(). Without the pause all three arrive by themselves.
            std::unique_lock<std::mutex> guard(lock);
            ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10),
                                         [&] { return seen.size() == (paused ? 2u : 3u); }));
        }
        if (paused)
            owner.resumeJobs();
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(
            changed.wait_for(guard, std::chrono::seconds(10), [&] { return seen.size() == 3; }));
        EXPECT_EQ(seen, (std::vector<std::string>{"went on", "restored", "next"})) << paused;
        EXPECT_EQ(library.calls,
                  (std::vector<std::string>{"Open", "Set 1:5>2:5 0", "Set 1:5>2:5 0"}));
        EXPECT_EQ(snapshot(owner)["state"], "open");
    }
}

TEST_F(cChassisOwnerTest, FailedOpeningRefusesEveryChange)
{
    // Set before the first change, since that change is what opens the library.
    library.openCode = -52006;
    auto owner = makeOwner();
    EXPECT_EQ(set(*owner, "alice", 1, 2, 5).status, 502u);
    // The second change gets the remembered code of the first opening; the single Open in the
    // calls shows that it did not try again.
    EXPECT_EQ(body(set(*owner, "alice", 1, 2, 5))["error"]["code"], -52006);
    EXPECT_EQ(library.calls, (std::vector<std::string>{"Open"})); // never opened again by itself
    EXPECT_EQ(snapshot(*owner)["state"], "failed");
}

// A line whose clear failed may still be driven on the bridge, so letting someone else use it
// could put two drivers on it. The entry stays under alice as a guard until one of the three ways
// lifts it.
TEST_F(cChassisOwnerTest, FailedClearGuardsItsLineUntilItIsLifted)
{
    // Each way of lifting the guard: the owner's clear, a resume, a reload.
    for (const char* lift : {"clear", "resume", "reload"}) {
        auto owner = makeOwner();
        set(*owner, "alice", 1, 2, 5);
        library.fail(-8);
        EXPECT_EQ(clear(*owner, "alice", 1, 2, 5).status, 502u);
        // From here to the check for no calls, the three requests of bob must be turned down by
        // the rules alone.
        library.calls.clear();
        // Bob's route into the same segment 2 line, his opposite direction, his reservation of
        // the line: refused before any bus traffic.
        const tAnswer conflicting = set(*owner, "bob", 3, 2, 5);
        EXPECT_EQ(conflicting.status, 409u);
        EXPECT_NE(body(conflicting)["error"]["message"].get<std::string>().find("may still carry"),
                  std::string::npos);
        EXPECT_EQ(set(*owner, "bob", 2, 1, 5).status, 409u);
        tChangeBody reserve;
        reserve.client = "bob";
        reserve.segment = 2;
        reserve.line = 5;
        EXPECT_EQ(owner->change(tEndpoint::reserve, reserve).status, 409u);
        EXPECT_TRUE(library.calls.empty()) << lift;
        if (std::string(lift) == "clear") {
            EXPECT_EQ(clear(*owner, "alice", 1, 2, 5).status, 200u);
        } else if (std::string(lift) == "resume") {
            EXPECT_EQ(owner->resume("test").status, 200u);
        } else {
            owner->forgetSession();
            owner->openAndRestore();
        }
        // Lifting the guard also drops the entry: neither a resume nor a reload may set a route
        // again that its owner had asked to clear.
        EXPECT_TRUE(held(*owner).empty()) << lift;
        EXPECT_EQ(set(*owner, "bob", 3, 2, 5).status, 200u) << lift;
        // Without this the next round would load bob's 3:5>2:5, and alice's 1:5>2:5 would be
        // refused for driving the same segment 2 line.
        std::remove(path.c_str());
    }
}

#if !defined(_WIN32)
// Windows renames no folder that holds an open file.
TEST_F(cChassisOwnerTest, ChangeTheJournalRefusesIsUndoneOnTheBridges)
{
    // The journal's folder goes away after four records: the open file takes no more than
    // compactAfter (4), and the rewrite that follows fails, until the folder is back.
    const std::string folder = path + ".folder";
    const std::string away = path + ".away";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string journalPath = folder + "/chassis.journal";
    const std::vector<std::string> before = {"1:0>2:0 alice 0", "1:1>2:1 alice 0",
                                             "2:3>1:3 alice 0", "3:6>2:6 bob 0"};
    // One change that the library accepts and the journal then refuses. The expected calls list
    // the change first and its undo after it; mayCarry names the routes the answer must warn about
    // because the undo itself failed.
    struct tCase {
        const char* name;
        std::function<tAnswer(cChassisOwner&)> change;
        int failAt; // the library call that fails, 0 for none
        std::vector<std::string> calls;
        std::vector<std::string> mayCarry;
    };
    // An undo runs backwards through what was sent. For the replacement, Clear 2:3>1:3 and Set
    // 1:3>2:3 are answered by Clear 1:3>2:3 and Set 2:3>1:3. In the last case call 1 is the Set
    // and call 2 its undo, so failing at 2 leaves 1:5>2:5 on the bridge.
    const std::vector<tCase> cases = {
        {"NewRouteCleared",
         [this](cChassisOwner& o) { return set(o, "alice", 1, 2, 4); },
         0,
         {"Set 1:4>2:4 0", "Clear 1:4>2:4"},
         {}},
        {"ClearedRouteSetAgain",
         [this](cChassisOwner& o) { return clear(o, "alice", 1, 2, 0); },
         0,
         {"Clear 1:0>2:0", "Set 1:0>2:0 0"},
         {}},
        {"ModeSetBack",
         [this](cChassisOwner& o) { return set(o, "alice", 1, 2, 1, 1); },
         0,
         {"Set 1:1>2:1 1", "Set 1:1>2:1 0"},
         {}},
        {"ReplacementTurnedBack",
         [this](cChassisOwner& o) { return set(o, "alice", 1, 2, 3); },
         0,
         {"Clear 2:3>1:3", "Set 1:3>2:3 0", "Clear 1:3>2:3", "Set 2:3>1:3 0"},
         {}},
        {"UndoThatFails",
         [this](cChassisOwner& o) { return set(o, "alice", 1, 2, 5); },
         2,
         {"Set 1:5>2:5 0", "Clear 1:5>2:5"},
         {"1:5>2:5"}},
    };
    {
        auto owner = makeOwnerOf(journalPath);
        set(*owner, "alice", 1, 2, 0);
        set(*owner, "alice", 1, 2, 1);
        set(*owner, "alice", 2, 1, 3);
        set(*owner, "bob", 3, 2, 6);
        ASSERT_EQ(held(*owner), before);
        // The four sets above have used up the four records, so the next accepted change needs a
        // rewrite in a folder that no longer exists under its name.
        ASSERT_EQ(rename(folder.c_str(), away.c_str()), 0);
        for (const tCase& c : cases) {
            library.calls.clear();
            if (c.failAt != 0)
                library.fail(-8, c.failAt);
            const tAnswer answer = c.change(*owner);
            EXPECT_EQ(answer.status, 503u) << c.name;
            EXPECT_EQ(library.calls, c.calls) << c.name;
            const tJson refused = body(answer);
            EXPECT_EQ(refused["mayCarry"], tJson(c.mayCarry)) << c.name;
            // Calls made to undo the change count as sent too, and so does the undo that failed.
            EXPECT_EQ(refused["sent"].size(), c.calls.size()) << c.name;
        }
        // Nothing refused is listed; the route whose undo failed is guarded.
        std::vector<std::string> listed = before;
        listed.insert(listed.begin() + 3, "1:5>2:5 alice 0 uncertain"); // in bridge-line order
        EXPECT_EQ(held(*owner), listed);
        EXPECT_EQ(set(*owner, "bob", 3, 2, 5).status, 409u);
        // The folder back: the next change rewrites the journal whole.
        ASSERT_EQ(rename(away.c_str(), folder.c_str()), 0);
        EXPECT_EQ(set(*owner, "alice", 1, 2, 7).status, 200u);
    }
    auto again = makeOwnerOf(journalPath);
    std::vector<std::string> after = before;
    after.insert(after.begin() + 3, "1:7>2:7 alice 0");
    EXPECT_EQ(held(*again), after); // no refused change came back
    // TearDown() removes the file at the fixture's path, which this test does not use, so it
    // cleans up itself. The file goes first because rmdir() takes an empty folder only.
    std::remove(journalPath.c_str());
    rmdir(folder.c_str());
}
#endif

TEST_F(cChassisOwnerTest, DamagedJournalFailsTheChassisUntilItReadsAgain)
{
    {
        auto owner = makeOwner();
        set(*owner, "alice", 1, 2, 5);
        set(*owner, "alice", 1, 2, 6);
    }
    std::string bytes;
    {
        std::ifstream file(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), {});
    }
    std::string damaged = bytes;
    // Position of the second record: a 12 byte head plus the payload length, read from its first
    // two bytes, low byte first. Bytes 0x45 and 0x00 would give 12 + 69 = 81. The casts keep bytes
    // from 0x80 up from becoming negative.
    const size_t header =
        12 + (static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8);
    damaged[header + 1] = static_cast<char>(damaged[header + 1] ^ 0x01); // the second head
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the owner reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;

    // Built by hand because makeOwner() expects the load to succeed, and here it has to fail.
    auto owner = std::make_unique<cChassisOwner>(
        "Q##7730##sim##1", path, library, feed, pool,
        tOwnerSettings{2, std::chrono::milliseconds(1), 4, nullptr});
    std::string error;
    std::string note;
    EXPECT_FALSE(owner->loadJournal(&error, &note));
    owner->addConfiguredRoute(tRouteValues{2, 0, 3, 0}, 0); // kept for when the journal reads
    const tJson listed = snapshot(*owner);
    EXPECT_EQ(listed["state"], "failed");
    EXPECT_EQ(listed["failure"]["kind"], "journal");
    EXPECT_EQ(listed["failure"]["file"], path);
    // Record 1 is the header, so the damage sits in the first change and no route has been read
    // before it.
    EXPECT_EQ(listed["failure"]["record"], 2);
    EXPECT_EQ(listed["failure"]["offset"], header);
    EXPECT_TRUE(listed["routes"].empty());
    library.calls.clear();
    owner->openAndRestore();
    EXPECT_EQ(set(*owner, "alice", 1, 2, 7).status, 503u);
    EXPECT_TRUE(library.calls.empty()); // never opened: its bridges keep what they carry
    {
        std::ifstream file(path, std::ios::binary);
        // Neither the failed load nor the refused set may write to the file, or the chance to
        // repair it would be lost.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), damaged); // as it was
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; // repaired
    // Makes the next openAndRestore() read the journal afresh. The configured route added during
    // the failure joins the two journaled ones under the client name config.
    owner->forgetSession();                                           // a reload
    owner->openAndRestore();
    EXPECT_EQ(snapshot(*owner)["state"], "open");
    EXPECT_EQ(held(*owner),
              (std::vector<std::string>{"1:5>2:5 alice 0", "1:6>2:6 alice 0", "2:0>3:0 config 0"}));
}

} // namespace
} // namespace nChassisRouted
