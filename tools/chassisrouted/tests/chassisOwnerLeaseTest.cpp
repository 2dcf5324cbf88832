// chassisOwnerLeaseTest.cpp - the leases of one chassis over a fake library: what an end clears
// and in which order, what a start forgets, the order in which leases lapse, and a hold that
// moves a deadline past it.
#include "chassisOwner.h"
#include "fakeLibrary.h"
#include "journal.h"
#include "leaseIndex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace nChassisRouted {
namespace {

constexpr char chassis[] = "Q##7730##sim##1";
constexpr char leaseA[] = "l-00000000000000aa";
constexpr char leaseB[] = "l-00000000000000bb";

tOp leaseOp(const char* id, const char* client, int64_t deadline)
{
    return tOp{tOp::tKind::lease, {}, {}, tLease{id, client, 1, utcText(deadline), "t", ""}};
}

tOp setOp(tRouteValues route, const char* client, const char* lease, const char* group = "")
{
    return tOp{tOp::tKind::set, tHeldRoute{route, 0, client, "t", "", false, group, lease}, {}};
}

tOp reserveOp(int32_t segment, int32_t line, const char* client, const char* lease)
{
    return tOp{tOp::tKind::reserve, {}, tReservation{segment, line, client, "t", "", lease}};
}

class cChassisOwnerLeaseTest : public testing::Test {
protected:
    void TearDown() override { std::remove(path.c_str()); }

    /// A journal of one record holding ops, as an earlier run left it.
    void writeJournal(const std::vector<tOp>& ops)
    {
        cJsonText json;
        writeRecord("t", nullptr, ops, &json);
        cJournal journal;
        journal.use(path, readJournal(path));
        std::string error;
        ASSERT_TRUE(
            journal.rewrite({journalHeaderRecord(chassis), std::string(json.view())}, &error))
            << error;
    }

    std::unique_ptr<cChassisOwner> makeOwner()
    {
        tOwnerSettings settings{2, std::chrono::milliseconds(1), 4, nullptr};
        settings.leaseIndex = &index;
        auto owner = std::make_unique<cChassisOwner>(chassis, path, library, feed, pool, settings);
        std::string error;
        std::string note;
        EXPECT_TRUE(owner->loadJournal(&error, &note)) << error;
        return owner;
    }

    /// "1:5>2:5 alice l-..." for each route listed, then "reserved 1:7 alice l-...".
    static std::vector<std::string> held(const cChassisOwner& owner)
    {
        const tJson shown = tJson::parse(owner.snapshotJson());
        std::vector<std::string> result;
        for (const auto& route : shown["routes"])
            result.push_back(route["route"].get<std::string>() + " " +
                             route["client"].get<std::string>() + " " + route.value("lease", "-") +
                             (route.value("uncertain", false) ? " uncertain" : ""));
        for (const auto& line : shown["reservations"])
            result.push_back("reserved " + std::to_string(line["segment"].get<int>()) + ":" +
                             std::to_string(line["line"].get<int>()) + " " +
                             line["client"].get<std::string>() + " " + line.value("lease", "-"));
        return result;
    }

    static std::vector<std::string> leases(const cChassisOwner& owner)
    {
        std::vector<std::string> ids;
        const tJson shown = tJson::parse(owner.snapshotJson());
        for (const auto& lease : shown["leases"])
            ids.push_back(lease["id"]);
        return ids;
    }

    /// Polls until the owner holds count leases: true, or false after seconds.
    static bool waitForLeases(const cChassisOwner& owner, size_t count, int seconds = 5)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (leases(owner).size() != count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return leases(owner).size() == count;
    }

    tAnswer end(cChassisOwner& owner, const char* client, const char* lease)
    {
        tChangeBody body;
        body.client = client;
        body.lease = lease;
        return owner.change(tEndpoint::leaseEnd, body);
    }

    std::vector<tJson> events()
    {
        uint64_t oldest = 0;
        uint64_t latest = 0;
        std::vector<tJson> result;
        for (const tChangeEvent& event : feed.since(0, &oldest, &latest))
            result.push_back(tJson::parse(event.json));
        return result;
    }

    const std::string path = testing::TempDir() + "chassisrouted-lease-" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                             std::to_string(getpid()) + ".journal";
    cFakeLibrary library;
    cChangeFeed feed{16, 1};
    cJobPool pool{1};
    cLeaseIndex index;
};

TEST_F(cChassisOwnerLeaseTest, EndClearsWhatIsStillTheLeasesAsOneChange)
{
    const int64_t later = utcMilliseconds() + 600000;
    writeJournal({leaseOp(leaseA, "alice", later), setOp({1, 5, 2, 5}, "alice", leaseA, "1:5>3"),
                  setOp({2, 5, 3, 5}, "alice", leaseA, "1:5>3"),
                  setOp({3, 2, 2, 2}, "alice", leaseA),
                  setOp({1, 1, 2, 1}, "bob", leaseA), // taken over since: bob's now
                  setOp({2, 0, 1, 0}, "alice", ""),   // not under the lease
                  reserveOp(1, 7, "alice", leaseA), reserveOp(3, 3, "bob", "")});
    auto owner = makeOwner();
    owner->openAndRestore();
    library.calls.clear();

    const tAnswer refused = end(*owner, "bob", leaseA);
    EXPECT_EQ(refused.status, 403u);
    EXPECT_TRUE(library.calls.empty());
    const tAnswer ended = end(*owner, "alice", leaseA);
    ASSERT_EQ(ended.status, 200u) << ended.body;
    // The composite's parts in the reverse of the order they were set in, as one step.
    EXPECT_EQ(library.calls,
              (std::vector<std::string>{"Clear 2:5>3:5", "Clear 1:5>2:5", "Clear 3:2>2:2"}));
    const tJson answer = tJson::parse(ended.body);
    EXPECT_EQ(answer["steps"].dump(), R"([{"code":0,"kind":"clear","route":"1:5>3"},)"
                                      R"({"code":0,"kind":"clear","route":"3:2>2:2"},)"
                                      R"({"kind":"release","line":7,"segment":1}])");
    std::vector<int> stepOfCall;
    for (const auto& call : answer["sent"])
        stepOfCall.push_back(call["step"]);
    EXPECT_EQ(stepOfCall, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(answer["done"], true);
    EXPECT_EQ(answer["ended"], true);
    EXPECT_EQ(answer["lease"]["id"], leaseA);
    const std::vector<std::string> remaining = {"2:0>1:0 alice -", "1:1>2:1 bob l-00000000000000aa",
                                                "reserved 3:3 bob -"};
    EXPECT_EQ(held(*owner), remaining);
    EXPECT_TRUE(leases(*owner).empty());
    std::string found;
    EXPECT_FALSE(index.find(leaseA, &found));
    const tJson event = events().back();
    EXPECT_EQ(event["kind"], "lease-end");
    EXPECT_EQ(event["lease"], leaseA);
    EXPECT_EQ(event["steps"], answer["steps"]);

    // One record holds the end: the journal brings back what is left, and no lease.
    owner.reset();
    auto again = makeOwner();
    EXPECT_EQ(held(*again), remaining);
    EXPECT_TRUE(leases(*again).empty());
}

TEST_F(cChassisOwnerLeaseTest, EndClearsInTheOrderOfEachRoutesFirstPartsBridgeLine)
{
    // 3:5>1 begins with 3:5>2:5 on bridge 2-3; its second part, 2:5>1:5, is on bridge 1-2.
    writeJournal({leaseOp(leaseA, "alice", utcMilliseconds() + 600000),
                  setOp({3, 5, 2, 5}, "alice", leaseA, "3:5>1"),
                  setOp({2, 5, 1, 5}, "alice", leaseA, "3:5>1"),
                  setOp({1, 6, 2, 6}, "alice", leaseA)});
    auto owner = makeOwner();
    owner->openAndRestore();
    const std::string listed = tJson::parse(owner->snapshotJson())["routes"][0]["route"];
    EXPECT_EQ(listed, "1:6>2:6");
    library.calls.clear();
    const tAnswer ended = end(*owner, "alice", leaseA);
    ASSERT_EQ(ended.status, 200u) << ended.body;
    EXPECT_EQ(tJson::parse(ended.body)["steps"].dump(),
              R"([{"code":0,"kind":"clear","route":"1:6>2:6"},)"
              R"({"code":0,"kind":"clear","route":"3:5>1"}])");
    EXPECT_EQ(library.calls,
              (std::vector<std::string>{"Clear 1:6>2:6", "Clear 2:5>1:5", "Clear 3:5>2:5"}));
}

TEST_F(cChassisOwnerLeaseTest, AFailedClearUndoesTheEndAndKeepsTheLease)
{
    writeJournal({leaseOp(leaseA, "alice", utcMilliseconds() + 600000),
                  setOp({1, 5, 2, 5}, "alice", leaseA), setOp({2, 3, 3, 3}, "alice", leaseA)});
    auto owner = makeOwner();
    owner->openAndRestore();
    const std::vector<std::string> before = held(*owner);
    library.calls.clear();
    library.fail(-8, 2); // the second clear
    const tAnswer failed = end(*owner, "alice", leaseA);
    EXPECT_EQ(failed.status, 502u);
    const tJson answer = tJson::parse(failed.body);
    EXPECT_EQ(answer["done"], false);
    EXPECT_EQ(answer["undone"], true);
    EXPECT_EQ(answer["failedStep"], 1);
    EXPECT_EQ(answer["ended"], false);
    EXPECT_EQ(answer["error"]["code"], -8);
    // Whole or not at all: the first clear is undone, and the lease still holds both routes.
    EXPECT_EQ(library.calls, (std::vector<std::string>{"Clear 1:5>2:5", "Clear 2:3>3:3",
                                                       "Set 2:3>3:3 0", "Set 1:5>2:5 0"}));
    EXPECT_EQ(held(*owner), before);
    EXPECT_EQ(leases(*owner), (std::vector<std::string>{leaseA}));
    std::string found;
    EXPECT_TRUE(index.find(leaseA, &found));
    const tAnswer again = end(*owner, "alice", leaseA);
    EXPECT_EQ(again.status, 200u) << again.body;
    EXPECT_TRUE(leases(*owner).empty());
}

TEST_F(cChassisOwnerLeaseTest, ARouteAcrossBothBridgesWithOnePartLeftEndsWithItsLease)
{
    writeJournal({leaseOp(leaseA, "alice", utcMilliseconds() + 600000),
                  setOp({1, 5, 2, 5}, "alice", leaseA, "1:5>3"),
                  setOp({2, 5, 3, 5}, "alice", leaseA, "1:5>3")});
    auto owner = makeOwner();
    owner->openAndRestore();
    // The clear of the second part fails, and so does setting it again: it is left uncertain,
    // which the journal forgets, and the first part stays held.
    library.fail(-8, 1, true);
    tChangeBody clear;
    clear.client = "alice";
    clear.route = tRouteValues{1, 5, 3, 5};
    const tAnswer failed = owner->change(tEndpoint::clear, clear);
    ASSERT_EQ(failed.status, 502u) << failed.body;
    EXPECT_EQ(tJson::parse(failed.body)["mayCarry"], tJson({"2:5>3:5"}));
    library.fail(0, 0);
    owner.reset();
    // After a restart the route holds its first part alone; its lease still ends.
    auto again = makeOwner();
    again->openAndRestore();
    EXPECT_EQ(held(*again), (std::vector<std::string>{"1:5>3 alice l-00000000000000aa"}));
    library.calls.clear();
    const tAnswer ended = end(*again, "alice", leaseA);
    EXPECT_EQ(ended.status, 200u) << ended.body;
    EXPECT_EQ(library.calls, (std::vector<std::string>{"Clear 1:5>2:5"}));
    EXPECT_TRUE(held(*again).empty());
    EXPECT_TRUE(leases(*again).empty());
}

TEST_F(cChassisOwnerLeaseTest, LeasesThatLapsedBeforeTheStartEndBeforeTheRoutesAreSetAgain)
{
    const int64_t now = utcMilliseconds();
    writeJournal({leaseOp(leaseA, "alice", now - 1000), leaseOp(leaseB, "bob", now + 600000),
                  setOp({1, 5, 2, 5}, "alice", leaseA), setOp({2, 3, 3, 3}, "bob", leaseB),
                  reserveOp(1, 7, "alice", leaseA)});
    auto owner = makeOwner();
    owner->endLapsedLeases();
    owner->openAndRestore();
    EXPECT_EQ(library.calls, (std::vector<std::string>{"Open", "Set 2:3>3:3 0"}));
    EXPECT_EQ(leases(*owner), (std::vector<std::string>{leaseB}));
    EXPECT_EQ(held(*owner), (std::vector<std::string>{"2:3>3:3 bob l-00000000000000bb"}));
    const tJson event = events().back();
    EXPECT_EQ(event["kind"], "lease-expiry");
    EXPECT_EQ(event["client"], "lease-expiry");
    EXPECT_EQ(event["sent"], tJson::array());
    owner.reset();
    auto again = makeOwner();
    EXPECT_EQ(leases(*again), (std::vector<std::string>{leaseB}));
}

#if !defined(_WIN32)
TEST_F(cChassisOwnerLeaseTest, ALapsedLeaseWhoseEndTheJournalRefusesAtStartSendsNothing)
{
    // After the one record it holds the journal is written anew (compactAfter 1), in a folder
    // that is gone.
    const std::string folder = path + ".folder";
    const std::string away = path + ".away";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string journalPath = folder + "/chassis.journal";
    {
        cJsonText json;
        writeRecord("t", nullptr,
                    {leaseOp(leaseA, "alice", utcMilliseconds() - 1000),
                     setOp({1, 5, 2, 5}, "alice", leaseA)},
                    &json);
        cJournal journal;
        journal.use(journalPath, readJournal(journalPath));
        std::string error;
        ASSERT_TRUE(
            journal.rewrite({journalHeaderRecord(chassis), std::string(json.view())}, &error))
            << error;
    }
    {
        tOwnerSettings settings{2, std::chrono::milliseconds(1), 1, nullptr};
        settings.leaseIndex = &index;
        cChassisOwner owner(chassis, journalPath, library, feed, pool, settings);
        std::string error;
        std::string note;
        ASSERT_TRUE(owner.loadJournal(&error, &note)) << error;
        ASSERT_EQ(rename(folder.c_str(), away.c_str()), 0);
        owner.endLapsedLeases();
        // The chassis is not open: nothing was on its bridges to undo.
        EXPECT_TRUE(library.calls.empty());
        EXPECT_EQ(leases(owner), (std::vector<std::string>{leaseA}));
        owner.openAndRestore();
        EXPECT_EQ(library.calls, (std::vector<std::string>{"Open", "Set 1:5>2:5 0"}));
        EXPECT_EQ(held(owner), (std::vector<std::string>{"1:5>2:5 alice l-00000000000000aa"}));
        ASSERT_EQ(rename(away.c_str(), folder.c_str()), 0);
    }
    std::remove(journalPath.c_str());
    rmdir(folder.c_str());
}
#endif

TEST_F(cChassisOwnerLeaseTest, LeasesLapseInTheOrderOfTheirDeadlines)
{
    const int64_t now = utcMilliseconds();
    // The later deadline is written first: the order is the deadlines', not the table's.
    writeJournal({leaseOp(leaseA, "alice", now + 1500), leaseOp(leaseB, "bob", now + 300),
                  setOp({1, 5, 2, 5}, "alice", leaseA), setOp({2, 3, 3, 3}, "bob", leaseB)});
    auto owner = makeOwner();
    owner->openAndRestore();
    library.calls.clear(); // before the timers are armed: their jobs call the library
    owner->armExpiry();
    ASSERT_TRUE(waitForLeases(*owner, 1));
    EXPECT_EQ(leases(*owner), (std::vector<std::string>{leaseA}));
    EXPECT_EQ(held(*owner), (std::vector<std::string>{"1:5>2:5 alice l-00000000000000aa"}));
    ASSERT_TRUE(waitForLeases(*owner, 0));
    EXPECT_EQ(library.calls, (std::vector<std::string>{"Clear 2:3>3:3", "Clear 1:5>2:5"}));
    std::vector<std::string> kinds;
    for (const tJson& event : events())
        kinds.push_back(event["kind"].get<std::string>() + " " + event["lease"].get<std::string>());
    EXPECT_EQ(kinds, (std::vector<std::string>{"lease-expiry l-00000000000000bb",
                                               "lease-expiry l-00000000000000aa"}));
}

TEST_F(cChassisOwnerLeaseTest, AReloadsHoldMovesADeadlineThatFellInItPastIt)
{
    const int64_t now = utcMilliseconds();
    const int64_t farDeadline = now + 600000;
    writeJournal({leaseOp(leaseA, "alice", now + 300), leaseOp(leaseB, "bob", farDeadline),
                  setOp({1, 5, 2, 5}, "alice", leaseA)});
    auto owner = makeOwner();
    owner->openAndRestore();
    owner->armExpiry();
    // As a reload does: the leases are held first, and the chassis is paused only once the
    // chassis before it are, so the deadline passes before its pause as well as during it.
    const int64_t heldSince = utcMilliseconds();
    owner->holdLeases();
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    owner->holdLeases(); // a reload holds every chassis again before it pauses them: kept
    owner->pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const int64_t resumed = utcMilliseconds();
    owner->resumeJobs();
    const tJson shown = tJson::parse(owner->snapshotJson());
    ASSERT_EQ(shown["leases"].size(), 2u);
    int64_t moved = 0;
    ASSERT_TRUE(readUtcText(shown["leases"][0]["deadline"], &moved));
    // What was left when the hold began (about 300 ms), after its end.
    EXPECT_GE(moved, resumed + 300 - (heldSince - now));
    EXPECT_LE(moved, utcMilliseconds() + 300);
    EXPECT_EQ(shown["leases"][1]["deadline"], utcText(farDeadline)); // after the hold: kept
    EXPECT_EQ(held(*owner), (std::vector<std::string>{"1:5>2:5 alice l-00000000000000aa"}));
    {
        auto reread =
            std::make_unique<cChassisOwner>(chassis, path, library, feed, pool, tOwnerSettings{});
        std::string error;
        std::string note;
        ASSERT_TRUE(reread->loadJournal(&error, &note)) << error;
        EXPECT_EQ(tJson::parse(reread->snapshotJson())["leases"][0]["deadline"],
                  shown["leases"][0]["deadline"]); // journaled
    }
    ASSERT_TRUE(waitForLeases(*owner, 1)); // then it lapses
    EXPECT_EQ(leases(*owner), (std::vector<std::string>{leaseB}));
    EXPECT_GE(utcMilliseconds(), moved);
}

} // namespace
} // namespace nChassisRouted
