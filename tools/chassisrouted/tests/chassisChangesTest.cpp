// chassisChangesTest.cpp - changes of several steps on one chassis over a fake library: routes
// across both bridges, refusals before any call, the undo of a call that fails part way, and
// what the journal brings back.
#include "chassisOwner.h"
#include "fakeLibrary.h"
#include "journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace nChassisRouted {
namespace {

// Builds a set step whose route carries the last destination, with the full list beside it:
// setStep(2, 6, {1, 3}) has the route 2:6>3:6 and both destinations. The list must not be empty,
// since its last element is read, and that has to happen before the list is moved away.
tStep setStep(int32_t from, int32_t line, std::vector<int32_t> destinations, int32_t mode = 0,
              bool force = false)
{
    tStep step;
    step.route = tRouteValues{from, line, destinations.back(), line};
    step.destinations = std::move(destinations);
    step.mode = mode;
    step.force = force;
    return step;
}

// Goes through setStep(), so a set and a clear with the same arguments describe the same route.
tStep clearStep(int32_t from, int32_t line, std::vector<int32_t> destinations)
{
    tStep step = setStep(from, line, std::move(destinations));
    step.kind = tStep::tKind::clear;
    return step;
}

// For reserve and release, which name one line of one segment and have no route.
tStep lineStep(tStep::tKind kind, int32_t segment, int32_t line)
{
    tStep step;
    step.kind = kind;
    step.segment = segment;
    step.line = line;
    return step;
}

// Runs a real owner over a fake library that logs its calls, with a journal file of its own for
// each test. The tests compare the calls, the answer and the snapshot, since a change has to agree
// in all three.
class cChassisChangesTest : public testing::Test {
protected:
    void SetUp() override { owner = makeOwner(); }
    // The owner goes before its journal file is removed, so it no longer uses the file by then.
    void TearDown() override
    {
        owner.reset();
        std::remove(path.c_str());
    }

    // Also plays a restart: an owner made after owner.reset() loads what the former one left in
    // the same journal, while library, feed and pool stay the same.
    std::unique_ptr<cChassisOwner> makeOwner()
    {
        // The third setting is the number of records after which the journal is written anew. At
        // 1000 the tests stay below it, so the records in the file can be counted.
        auto made = std::make_unique<cChassisOwner>(
            "Q##7730##sim##1", path, library, feed, pool,
            tOwnerSettings{2, std::chrono::milliseconds(1), 1000, nullptr});
        std::string error;
        std::string note;
        EXPECT_TRUE(made->loadJournal(&error, &note)) << error;
        return made;
    }

    /// Opens the chassis and holds what each body sets, then forgets the calls so far.
    void hold(const std::vector<tChangeBody>& bodies)
    {
        // Each route is a change of its own, so a later one has to be allowed beside those already
        // held.
        for (const tChangeBody& body : bodies)
            EXPECT_EQ(owner->change(tEndpoint::set, body).status, 200u) << routeText(body.route);
        library.calls.clear();
    }

    // Both ends use the same line. A route between segments 1 and 3 is named by its ends alone,
    // and the owner splits it into two parts over segment 2.
    static tChangeBody route(const char* client, int32_t from, int32_t line, int32_t to,
                             int32_t mode = 0)
    {
        tChangeBody body;
        body.client = client;
        body.route = tRouteValues{from, line, to, line};
        body.mode = mode;
        return body;
    }

    // Sends the steps as one change, which takes effect as a whole or is refused or undone as a
    // whole.
    tAnswer steps(const char* client, std::vector<tStep> list)
    {
        tChangeBody body;
        body.client = client;
        body.steps = std::move(list);
        return owner->change(tEndpoint::chassisChanges, body);
    }

    /// "1:5>3 alice 0 [1:5>2:5 2:5>3:5]" for each listed route.
    std::vector<std::string> listed() const
    {
        std::vector<std::string> result;
        // Reads the owner's snapshot rather than the answer to a change, so it shows what is held
        // now, in the snapshot's own order.
        const tJson shown = tJson::parse(owner->snapshotJson());
        for (const auto& entry : shown["routes"]) {
            std::string text = entry["route"].get<std::string>() + " " +
                               entry["client"].get<std::string>() + " " +
                               std::to_string(entry["mode"].get<int>());
            // The member may be absent, which counts as certain.
            if (entry.value("uncertain", false))
                text += " uncertain";
            if (entry.contains("parts")) {
                text += " [";
                // The first part gets no space before it: the text still ends in the bracket at
                // that point.
                for (const auto& part : entry["parts"])
                    text += (text.back() == '[' ? "" : " ") + part["route"].get<std::string>();
                text += "]";
            }
            result.push_back(text);
        }
        return result;
    }

    /// "Set 1:5>2:5 0 step 0" and "undo" for each call an answer lists.
    static std::vector<std::string> sentOf(const tJson& answer)
    {
        // Steps count from 0. A call made by the undo carries the number of the step it takes
        // back, so one step can show up on the way forward and again on the way back.
        std::vector<std::string> result;
        for (const auto& entry : answer["sent"])
            result.push_back(entry["call"].get<std::string>() + " " +
                             entry["route"].get<std::string>() + " " +
                             std::to_string(entry["code"].get<int>()) + " step " +
                             std::to_string(entry["step"].get<int>()) +
                             (entry["undo"].get<bool>() ? " undo" : ""));
        return result;
    }

    // A test with a parameter is named like Test/Case, and the slash would make the journal's path
    // point into a folder that does not exist.
    static std::string fileName()
    {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-'); // a parameter's name
        return name;
    }

    const std::string path = testing::TempDir() + "chassisrouted-changes-" + fileName() + "-" +
                             std::to_string(getpid()) + ".journal";
    // The owner is built on library, feed and pool, so it is declared after them and destroyed
    // before them.
    cFakeLibrary library;
    cChangeFeed feed{16, 1};
    cJobPool pool{1};
    std::unique_ptr<cChassisOwner> owner;
};

// A route of two parts: how it is asked for, the text it is listed under, and the library calls
// that set and clear it.
struct tCompositeCase {
    const char* name;
    int32_t from;
    std::vector<int32_t> destinations;
    const char* text;
    std::vector<std::string> setCalls;
    std::vector<std::string> clearCalls;
};

// A route between 1 and 3 runs over segment 2, so naming 2 as a further destination changes
// nothing: {3} and {2, 3} from 1 give the same text and the same calls. From 2 to both sides the
// order asked for does not count either: {3, 1} is set towards 1 first, then towards 3, and listed
// as 1,3.
const tCompositeCase compositeCases[] = {
    {"OneToThree",
     1,
     {3},
     "1:5>3",
     {"Set 1:5>2:5 0", "Set 2:5>3:5 0"},
     {"Clear 2:5>3:5", "Clear 1:5>2:5"}},
    {"ThreeToOne",
     3,
     {1},
     "3:5>1",
     {"Set 3:5>2:5 0", "Set 2:5>1:5 0"},
     {"Clear 2:5>1:5", "Clear 3:5>2:5"}},
    {"OneToTwoAndThree",
     1,
     {2, 3},
     "1:5>3",
     {"Set 1:5>2:5 0", "Set 2:5>3:5 0"},
     {"Clear 2:5>3:5", "Clear 1:5>2:5"}},
    {"TwoToBoth",
     2,
     {3, 1},
     "2:5>1,3",
     {"Set 2:5>1:5 0", "Set 2:5>3:5 0"},
     {"Clear 2:5>3:5", "Clear 2:5>1:5"}},
};

class cCompositeTest : public cChassisChangesTest,
                       public testing::WithParamInterface<tCompositeCase> {};

TEST_P(cCompositeTest, SetPartByPartListedAsOneClearedInReverse)
{
    const tCompositeCase& c = GetParam();
    hold({route("bob", 1, 0, 2)});
    tChangeBody body;
    body.client = "alice";
    body.route = tRouteValues{c.from, 5, c.destinations.back(), 5};
    body.destinations = c.destinations;
    const tAnswer set = owner->change(tEndpoint::set, body);
    ASSERT_EQ(set.status, 200u) << set.body;
    EXPECT_EQ(library.calls, c.setCalls);
    const tJson answer = tJson::parse(set.body);
    EXPECT_EQ(answer["held"]["route"], c.text);
    EXPECT_EQ(answer["held"]["parts"].size(), 2u);
    EXPECT_TRUE(answer["done"].get<bool>());
    // A call such as "Set 1:5>2:5 0" has its route in the 7 characters from position 4.
    const std::vector<std::string> parts = {c.setCalls[0].substr(4, 7), c.setCalls[1].substr(4, 7)};
    EXPECT_EQ(listed(),
              (std::vector<std::string>{"1:0>2:0 bob 0", std::string(c.text) + " alice 0 [" +
                                                             parts[0] + " " + parts[1] + "]"}));
    const tJson entry = tJson::parse(owner->snapshotJson())["routes"][1];
    // With two destinations the snapshot gives segment 3, even where the list asked for ended in
    // 1.
    EXPECT_EQ(entry["destinationSegment"], c.destinations.size() == 2 ? 3 : c.destinations.back());
    EXPECT_EQ(entry["sourceSegment"], c.from);
    EXPECT_EQ(tJson::parse(owner->snapshotJson())["routes"][0]["destinations"], tJson({2}));

    // Each part alone is part of the whole: refused, nothing sent.
    library.calls.clear();
    // From segment 2 the part asked for is 2:5>1:5; from 1 or 3 it is the one into segment 2.
    // Clearing it alone would leave half a route listed as a whole.
    const tAnswer part =
        owner->change(tEndpoint::clear, route("alice", c.from, 5, 2 == c.from ? 1 : 2));
    EXPECT_EQ(part.status, 409u) << part.body;
    EXPECT_NE(part.body.find("clear it whole"), std::string::npos) << part.body;
    EXPECT_TRUE(library.calls.empty());

    // The same route set again by its owner is taken: an identical re-set.
    EXPECT_EQ(owner->change(tEndpoint::set, body).status, 200u);
    // Drops whatever the set before it sent, so that the calls of the clear stand alone.
    library.calls.clear();
    const tAnswer cleared = owner->change(tEndpoint::clear, body);
    ASSERT_EQ(cleared.status, 200u) << cleared.body;
    EXPECT_EQ(library.calls, c.clearCalls);
    // A part's clear step is its whole route's.
    ASSERT_EQ(owner->change(tEndpoint::set, body).status, 200u);
    library.calls.clear();
    const tJson heldPart = tJson::parse(owner->snapshotJson())["routes"][1]["parts"][1];
    // The part is rebuilt from the snapshot together with its group, which ties it to the whole
    // route. From that clearStepFor() makes a step that clears both parts, where a plain clear of
    // one part was refused above.
    tHeldRoute secondPart;
    secondPart.route = tRouteValues{heldPart["sourceSegment"], heldPart["sourceLine"],
                                    heldPart["destinationSegment"], heldPart["destinationLine"]};
    secondPart.group = heldPart["group"];
    const tAnswer whole = owner->applySteps("changes", "alice", "", {clearStepFor(secondPart)});
    EXPECT_EQ(whole.status, 200u) << whole.body;
    EXPECT_EQ(library.calls, c.clearCalls);
    EXPECT_EQ(listed(), (std::vector<std::string>{"1:0>2:0 bob 0"}));
}

INSTANTIATE_TEST_SUITE_P(Routes, cCompositeTest, testing::ValuesIn(compositeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(cChassisChangesTest, ARefusedPartRefusesTheWholeBeforeAnyCall)
{
    struct tCase {
        const char* name;
        std::vector<tChangeBody> held;
        tChangeBody asked;
        unsigned status;
        const char* message;
    };
    // These two changes carry force to show its limit: it lets a client take over a route of the
    // same direction, but not one that runs the other way, nor a part of another client's whole.
    tChangeBody forced = route("alice", 1, 5, 3);
    forced.force = true;
    tChangeBody both = route("alice", 2, 5, 3);
    both.destinations = {1, 3};
    both.force = true;
    const std::vector<tCase> cases = {
        {"SecondPartOfAnother",
         {route("bob", 2, 5, 3)},
         route("alice", 1, 5, 3),
         403,
         "route 1:5>3 (part 2:5>3:5): route 2:5>3:5 belongs to bob"},
        {"OwnRouteOnAPartsLine",
         {route("alice", 1, 5, 2)},
         route("alice", 1, 5, 3),
         409,
         "not a part of route 1:5>3; clear it first"},
        {"ForceTakesOverOnlyTheSameDirection",
         {route("bob", 2, 5, 1)},
         forced,
         409,
         "the other way"},
        {"AnotherGroupOnTheLine",
         {route("bob", 3, 5, 1)},
         both,
         409,
         "a part of route 3:5>1; clear that whole first"},
        {"DriveIntoSegmentTwoFromTheOtherSide",
         {route("bob", 3, 5, 2)},
         route("alice", 1, 5, 3),
         409,
         "route 1:5>3 (part 1:5>2:5): segment 2 line 5 is driven already"},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.name);
        library.calls.clear();
        for (const tChangeBody& held : c.held)
            ASSERT_EQ(owner->change(tEndpoint::set, held).status, 200u);
        const std::vector<std::string> before = listed();
        // The calls that set up the held routes are in the log too, so a refusal before any call
        // shows as a count that does not move.
        const size_t callsBefore = library.calls.size();
        const tAnswer refused = owner->change(tEndpoint::set, c.asked);
        EXPECT_EQ(refused.status, c.status) << refused.body;
        const tJson answer = tJson::parse(refused.body);
        EXPECT_NE(answer["error"]["message"].get<std::string>().find(c.message), std::string::npos)
            << refused.body;
        EXPECT_TRUE(answer["sent"].empty());
        EXPECT_EQ(library.calls.size(), callsBefore); // nothing sent
        EXPECT_EQ(listed(), before);
        // A forced clear frees bob's and alice's routes alike, so the next case starts on free
        // lines.
        tChangeBody all;
        all.client = "admin";
        all.force = true;
        ASSERT_EQ(owner->change(tEndpoint::clearAll, all).status, 200u);
    }
}

// A failed write leaves open whether the bridge took the route, so the undo clears the second part
// as well, and it does so before the first: the reverse of the order in which they were set.
TEST_F(cChassisChangesTest, BusFailureOnTheSecondPartClearsTheFirstAgain)
{
    hold({route("bob", 1, 0, 2)});
    library.fail(-8, 2); // the second part's set
    const tAnswer failed = owner->change(tEndpoint::set, route("alice", 1, 5, 3));
    EXPECT_EQ(failed.status, 502u) << failed.body;
    const tJson answer = tJson::parse(failed.body);
    EXPECT_EQ(sentOf(answer),
              (std::vector<std::string>{"SetRoute 1:5>2:5 0 step 0", "SetRoute 2:5>3:5 -8 step 0",
                                        "ClearRoute 2:5>3:5 0 step 0 undo",
                                        "ClearRoute 1:5>2:5 0 step 0 undo"}));
    EXPECT_TRUE(answer["undone"].get<bool>());
    EXPECT_FALSE(answer["done"].get<bool>());
    EXPECT_EQ(answer["error"]["code"], -8);
    EXPECT_TRUE(answer["held"].is_null());
    // Both clears of the undo went through, so no line is left in doubt.
    EXPECT_TRUE(answer["mayCarry"].empty());
    EXPECT_EQ(answer["routes"].size(), 1u);
    EXPECT_EQ(listed(), (std::vector<std::string>{"1:0>2:0 bob 0"}));
}

TEST_F(cChassisChangesTest, FourthStepFailsAndEveryStepIsUndoneInReverse)
{
    // Three held routes for three kinds of undo: alice's 2:4>3:4 is cleared, bob's 1:2>2:2 in mode
    // 1 is taken over by force, and alice's 3:1>2:1 is the opposite of what the fourth step sets.
    hold({route("alice", 2, 4, 3), route("bob", 1, 2, 2, 1), route("alice", 3, 1, 2)});
    const std::vector<std::string> before = listed();
    // Steps 0 to 2 make one call each; step 3 clears 3:1>2:1 as call 4 and sets 2:1>3:1 as call 5.
    library.fail(-8, 5); // the fourth step's set, after its own opposite's clear
    const tAnswer failed =
        steps("alice", {setStep(1, 0, {2}), clearStep(2, 4, {3}), setStep(1, 2, {2}, 0, true),
                        setStep(2, 1, {3}), lineStep(tStep::tKind::reserve, 3, 7)});
    EXPECT_EQ(failed.status, 502u) << failed.body;
    // Five calls forward and five back. A set is undone by a clear, a clear or a takeover by a set
    // of what was held before, which is why 1:2>2:2 returns in mode 1 and not in the mode 0 of the
    // step.
    EXPECT_EQ(library.calls,
              (std::vector<std::string>{"Set 1:0>2:0 0", "Clear 2:4>3:4", "Set 1:2>2:2 0",
                                        "Clear 3:1>2:1", "Set 2:1>3:1 0",
                                        // the fourth step's line, then the others in reverse
                                        "Clear 2:1>3:1", "Set 3:1>2:1 0", "Set 1:2>2:2 1",
                                        "Set 2:4>3:4 0", "Clear 1:0>2:0"}));
    const tJson answer = tJson::parse(failed.body);
    EXPECT_EQ(answer["failedStep"], 3);
    EXPECT_TRUE(answer["undone"].get<bool>());
    const std::vector<std::string> sent = sentOf(answer);
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(sent[4], "SetRoute 2:1>3:1 -8 step 3");
    EXPECT_EQ(sent[7], "SetRoute 1:2>2:2 0 step 2 undo");
    EXPECT_EQ(sent[9], "ClearRoute 1:0>2:0 0 step 0 undo");
    EXPECT_EQ(answer["steps"][3]["code"], -8);
    EXPECT_FALSE(answer["steps"][4].contains("code")); // never reached
    EXPECT_EQ(listed(), before);                       // bob's route given back with its mode
    // The reservation was the fifth step, behind the one that failed.
    EXPECT_TRUE(tJson::parse(owner->snapshotJson())["reservations"].empty());
    EXPECT_NE(answer["error"]["message"].get<std::string>().find("step 3 (set 2:1>3:1)"),
              std::string::npos);
}

// An uncertain entry is a route whose clear failed: its owner gave it up, but the bridge may still
// carry it. An undo brings back that doubt and not the route itself.
TEST_F(cChassisChangesTest, AnUndoDoesNotSetAgainAnOppositeWhoseClearHadFailed)
{
    hold({route("alice", 2, 5, 1)});
    library.fail(-8, 1); // alice clears it; the write fails, and it is kept uncertain
    ASSERT_EQ(owner->change(tEndpoint::clear, route("alice", 2, 5, 1)).status, 502u);
    ASSERT_EQ(listed(), (std::vector<std::string>{"2:5>1:5 alice 0 uncertain"}));
    library.calls.clear();
    library.fail(-8, 3); // the second step's set
    // Step 0 meets the uncertain 2:5>1:5 and clears it as call 1, then sets 1:5>2:5 as call 2. The
    // set of 1:6>2:6 is call 3 and fails.
    const tAnswer failed = steps("alice", {setStep(1, 5, {2}), setStep(1, 6, {2})});
    EXPECT_EQ(failed.status, 502u) << failed.body;
    // The route alice cleared is not put on the bridge again by the undo; its guard stays.
    EXPECT_EQ(library.calls,
              (std::vector<std::string>{"Clear 2:5>1:5", "Set 1:5>2:5 0", "Set 1:6>2:6 0",
                                        "Clear 1:6>2:6", "Clear 1:5>2:5"}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"2:5>1:5 alice 0 uncertain"}));
}

TEST_F(cChassisChangesTest, AnUndoThatFailsIsNamedAndGuardsItsLine)
{
    hold({});
    library.fail(-8, 2, true); // the second part's set and every call after it
    const tAnswer failed = steps("alice", {setStep(1, 5, {3})});
    EXPECT_EQ(failed.status, 502u);
    const tJson answer = tJson::parse(failed.body);
    // In the order the undo tried them: first the part whose set had failed, then the part whose
    // set had worked but could not be cleared.
    EXPECT_EQ(answer["mayCarry"], tJson({"2:5>3:5", "1:5>2:5"}));
    EXPECT_NE(answer["error"]["message"].get<std::string>().find("mayCarry"), std::string::npos);
    EXPECT_EQ(listed(), (std::vector<std::string>{"1:5>3 alice 0 uncertain [1:5>2:5 2:5>3:5]"}));
    // Ends the failing, so the refusal that follows comes from the guard and not from the library.
    library.fail(0, 0);
    library.calls.clear();
    // Bob's 3:5>2:5 runs against 2:5>3:5, which may still be on the bridge.
    const tAnswer guarded = owner->change(tEndpoint::set, route("bob", 3, 5, 2));
    EXPECT_EQ(guarded.status, 409u) << guarded.body;
    EXPECT_TRUE(library.calls.empty());
    // Nothing of it is in the journal: a restart, which resets the bridges, sets nothing.
    owner.reset();
    owner = makeOwner();
    EXPECT_TRUE(listed().empty());
}

#if !defined(_WIN32)
// The bridges are set first and the journal is written afterwards. When the record cannot be
// written, the calls have to be taken back, or the bridges would carry a route that the journal
// does not know.
TEST_F(cChassisChangesTest, AChangeTheJournalRefusesIsUndoneOnTheBridges)
{
    // After one record the journal is written anew (compactAfter 1), in a folder that is gone.
    const std::string folder = path + ".folder";
    const std::string away = path + ".away";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string journalPath = folder + "/chassis.journal";
    {
        cChassisOwner refusing("Q##7730##sim##1", journalPath, library, feed, pool,
                               tOwnerSettings{2, std::chrono::milliseconds(1), 1, nullptr});
        std::string error;
        std::string note;
        ASSERT_TRUE(refusing.loadJournal(&error, &note)) << error;
        ASSERT_EQ(refusing.change(tEndpoint::set, route("bob", 3, 0, 2)).status, 200u);
        // From here the library still takes the calls; it is the journal's rewrite that fails.
        ASSERT_EQ(rename(folder.c_str(), away.c_str()), 0);
        library.calls.clear();
        tChangeBody body;
        body.client = "alice";
        body.steps = {setStep(1, 5, {3}), lineStep(tStep::tKind::reserve, 1, 1)};
        const tAnswer refused = refusing.change(tEndpoint::chassisChanges, body);
        EXPECT_EQ(refused.status, 503u) << refused.body;
        // Both parts are set and then cleared from the first to the last, not in reverse as after
        // a failed library call.
        EXPECT_EQ(library.calls, (std::vector<std::string>{"Set 1:5>2:5 0", "Set 2:5>3:5 0",
                                                           "Clear 1:5>2:5", "Clear 2:5>3:5"}));
        const tJson answer = tJson::parse(refused.body);
        EXPECT_EQ(answer["error"]["code"], "unavailable");
        EXPECT_TRUE(answer["undone"].get<bool>());
        EXPECT_FALSE(answer["done"].get<bool>());
        EXPECT_EQ(sentOf(answer)[3], "ClearRoute 2:5>3:5 0 step 0 undo");
        EXPECT_EQ(answer["routes"].size(), 1u);
        // The reserve step makes no library call, yet it is dropped with the rest, since the
        // change counts as a whole.
        EXPECT_TRUE(answer["reservations"].empty());
        const tJson shown = tJson::parse(refusing.snapshotJson());
        EXPECT_EQ(shown["routes"].size(), 1u);
        EXPECT_TRUE(shown["reservations"].empty());
        // Puts the folder back under its first name, so that the removals below find the journal
        // and then an empty folder; TearDown() knows nothing of either.
        ASSERT_EQ(rename(away.c_str(), folder.c_str()), 0);
    }
    std::remove(journalPath.c_str());
    rmdir(folder.c_str());
}

// Two failures in one change: the library fails from its second call on, and the journal cannot be
// written. The answer is the journal's 503, not the 502 of a failed call, and it still has to name
// the lines in doubt.
TEST_F(cChassisChangesTest, AFailedUndoOfAChangeTheJournalRefusesStillGuardsItsLine)
{
    const std::string folder = path + ".folder";
    const std::string away = path + ".away";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string journalPath = folder + "/chassis.journal";
    {
        cChassisOwner refusing("Q##7730##sim##1", journalPath, library, feed, pool,
                               tOwnerSettings{2, std::chrono::milliseconds(1), 1, nullptr});
        std::string error;
        std::string note;
        ASSERT_TRUE(refusing.loadJournal(&error, &note)) << error;
        ASSERT_EQ(refusing.change(tEndpoint::set, route("bob", 3, 0, 2)).status, 200u);
        ASSERT_EQ(rename(folder.c_str(), away.c_str()), 0);
        library.calls.clear();
        library.fail(-8, 2, true); // the second part's set and every undo
        tChangeBody body;
        body.client = "alice";
        body.steps = {setStep(1, 5, {3})};
        const tAnswer failed = refusing.change(tEndpoint::chassisChanges, body);
        EXPECT_EQ(failed.status, 503u) << failed.body;
        const tJson answer = tJson::parse(failed.body);
        EXPECT_EQ(answer["mayCarry"], tJson({"2:5>3:5", "1:5>2:5"}));
        // The journal refused the record of the uncertain routes; the bridges may carry them
        // all the same, so their lines stay guarded.
        EXPECT_EQ(answer["routes"].size(), 2u) << failed.body;
        library.fail(0, 0);
        library.calls.clear();
        const tAnswer guarded = refusing.change(tEndpoint::set, route("bob", 3, 5, 2));
        EXPECT_EQ(guarded.status, 409u) << guarded.body;
        EXPECT_TRUE(library.calls.empty());
        ASSERT_EQ(rename(away.c_str(), folder.c_str()), 0);
    }
    std::remove(journalPath.c_str());
    rmdir(folder.c_str());
}
#endif

TEST_F(cChassisChangesTest, RouteValuesTheLibraryRefusesRefuseTheWholeUpFront)
{
    struct tCase {
        const char* name;
        tStep step;
        int32_t code;
    };
    // With the list empty the step's own route counts, and its lines can differ: 5 at the source
    // and 4 at the destination. setStep() alone cannot say this, since it uses one line for both
    // ends.
    tStep linesDiffer = setStep(1, 5, {2});
    linesDiffer.destinations.clear();
    linesDiffer.route.destinationLine = 4;
    const tStep everything = setStep(4, 9, {2}, 2);
    const tCase cases[] = {
        {"LineAboveSeven", setStep(1, 8, {2}), -313062},
        {"LineFirstOfAll", everything, -313062},
        {"LinesDiffer", linesDiffer, -313063},
        {"SegmentFour", setStep(1, 5, {4}), -313064},
        {"SameSegment", setStep(2, 5, {2}), -313065},
        {"SourceAmongDestinations", setStep(1, 5, {1, 3}), -313065},
        {"ModeOneOnLineFive", setStep(1, 5, {3}, 1), -313069},
        {"ModeTwo", setStep(1, 3, {2}, 2), -313066},
        {"ClearOfSegmentFour", clearStep(3, 5, {4}), -313064},
    };
    hold({route("bob", 1, 7, 2)});
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The refused step stands behind a good one: failedStep 1 with nothing sent shows that the
        // whole list is checked before the first call goes out.
        const tAnswer refused = steps("alice", {setStep(1, 0, {2}), c.step});
        EXPECT_EQ(refused.status, 422u) << refused.body;
        const tJson answer = tJson::parse(refused.body);
        EXPECT_EQ(answer["error"]["code"], c.code);
        EXPECT_EQ(answer["failedStep"], 1);
        EXPECT_TRUE(answer["sent"].empty());
        EXPECT_TRUE(library.calls.empty());
    }
    EXPECT_EQ(listed(), (std::vector<std::string>{"1:7>2:7 bob 0"}));
}

TEST_F(cChassisChangesTest, LaterStepsSeeWhatEarlierOnesLeave)
{
    hold({route("bob", 1, 3, 2)});
    // A reservation the same change released, a route it cleared: planned on what is left.
    const tAnswer done = steps("alice", {lineStep(tStep::tKind::reserve, 3, 6), setStep(1, 6, {3}),
                                         clearStep(1, 6, {3}), setStep(3, 6, {1}),
                                         lineStep(tStep::tKind::release, 3, 6)});
    // Step 3 sets 3:6>1 on lines that step 1 took and step 2 freed. Each step is thus planned on
    // the result of those before it, not on what was held when the change came in.
    EXPECT_EQ(done.status, 200u) << done.body;
    EXPECT_EQ(listed(),
              (std::vector<std::string>{"1:3>2:3 bob 0", "3:6>1 alice 0 [3:6>2:6 2:6>1:6]"}));
    // A step refused on what the earlier ones leave: bob's route cleared by force first.
    const tAnswer refused = steps("alice", {setStep(2, 3, {3}), clearStep(1, 3, {2})});
    // Step 0 would be allowed, as 2:3>3:3 starts where bob's 1:3>2:3 ends. Step 1 clears bob's
    // route without force, and that refuses both steps.
    EXPECT_EQ(refused.status, 403u) << refused.body;
    EXPECT_NE(refused.body.find("step 1 (clear 1:3>2:3): route 1:3>2:3 belongs to bob"),
              std::string::npos)
        << refused.body;
    tStep forcedClear = clearStep(1, 3, {2});
    forcedClear.force = true;
    library.calls.clear();
    // With bob's route cleared first, 2:3>1:3 no longer runs against it, so force on that one step
    // is enough and the set needs none.
    EXPECT_EQ(steps("alice", {forcedClear, setStep(2, 3, {1, 3})}).status, 200u);
    EXPECT_EQ(library.calls,
              (std::vector<std::string>{"Clear 1:3>2:3", "Set 2:3>1:3 0", "Set 2:3>3:3 0"}));
}

TEST_F(cChassisChangesTest, JournalBringsBackACompositeAndAChange)
{
    hold({route("alice", 3, 2, 1, 1)});
    ASSERT_EQ(steps("bob", {setStep(2, 6, {1, 3}), lineStep(tStep::tKind::reserve, 1, 6)}).status,
              200u);
    const std::vector<std::string> before = listed();
    const std::string reservations = tJson::parse(owner->snapshotJson())["reservations"].dump();
    // The owner is let go before the file is read, so the journal is seen as a restart would find
    // it.
    owner.reset();
    // Two records after the header: the composite's set, the change of two steps.
    const tJournalRead read = readJournal(path);
    ASSERT_TRUE(read.ok);
    // A change is one record however many steps it has, so a restart brings back both of bob's
    // steps or neither.
    EXPECT_EQ(read.payloads.size(), 3u);
    // The group in the record is what joins 3:2>2:2 and 2:2>1:2 into one route again after a
    // restart.
    EXPECT_NE(read.payloads[1].find("\"group\":\"3:2>1\""), std::string::npos) << read.payloads[1];
    owner = makeOwner();
    EXPECT_EQ(listed(), before);
    EXPECT_EQ(tJson::parse(owner->snapshotJson())["reservations"].dump(), reservations);
    // In the order of their first part's bridge line: 2:6>1:6 on bridge 1-2 comes first.
    EXPECT_EQ(before, (std::vector<std::string>{"2:6>1,3 bob 0 [2:6>1:6 2:6>3:6]",
                                                "3:2>1 alice 1 [3:2>2:2 2:2>1:2]"}));
}

TEST_F(cChassisChangesTest, AllocatePicksTheLowestFreeLineOrSaysWhyNone)
{
    hold({route("bob", 3, 0, 2), route("bob", 1, 1, 2)});
    ASSERT_EQ(owner
                  ->change(tEndpoint::reserve,
                           [] {
                               tChangeBody body;
                               body.client = "carol";
                               body.segment = 3;
                               body.line = 2;
                               return body;
                           }())
                  .status,
              200u);
    tChangeBody body;
    body.client = "alice";
    // An allocation names the segments and leaves the line to the owner, which gives it back in
    // the answer.
    body.source = 1;
    body.destinations = {3};
    body.reserve = true;
    library.calls.clear();
    const tAnswer allocated = owner->change(tEndpoint::allocate, body);
    ASSERT_EQ(allocated.status, 200u) << allocated.body;
    const tJson answer = tJson::parse(allocated.body);
    EXPECT_EQ(answer["line"], 3);
    EXPECT_EQ(answer["route"], "1:3>3");
    EXPECT_EQ(answer["held"]["route"], "1:3>3");
    // Carol's, and the one that came with the allocated route because reserve was set.
    EXPECT_EQ(answer["reservations"].size(), 2u);
    EXPECT_EQ(library.calls, (std::vector<std::string>{"Set 1:3>2:3 0", "Set 2:3>3:3 0"}));

    body.mode = 1; // lines 0 to 3 only, and all are taken now
    const tAnswer none = owner->change(tEndpoint::allocate, body);
    EXPECT_EQ(none.status, 409u) << none.body;
    const tJson reasons = tJson::parse(none.body)["lines"];
    ASSERT_EQ(reasons.size(), 4u);
    // A reason names what blocks the line and who holds it, so the client knows whom to ask.
    EXPECT_EQ(reasons[0]["reason"], "segment 2 line 0 is driven already by route 3:0>2:0 of bob");
    EXPECT_EQ(reasons[2]["reason"], "segment 3 line 2 is reserved by carol");
}

} // namespace
} // namespace nChassisRouted
