// journalRecordsTest.cpp - the journal's records byte for byte as journals on disk hold them,
// read back and replayed, and the record at fault named.
#include "journalRecords.h"

#include <gtest/gtest.h>

namespace nChassisRouted {
namespace {

// JSON text that is already serialized: the writer puts it into the record as an object, not as a
// quoted string.
const std::string alice = R"({"uid":1000,"user":"alice"})";

// The time is fixed so that the expected records can be written out in full. Group, lease and the
// uncertain flag keep their defaults.
tHeldRoute held(tRouteValues route, int32_t mode, const char* owner, const std::string& by)
{
    return tHeldRoute{route, mode, owner, "2027-01-01T03:04:05.678Z", by};
}

// A step and the exact text it must become inside "ops".
struct tRecordCase {
    const char* name;
    tOp op;
    const char* step; // as written in "ops"
};

// The expected texts hold their keys in alphabetical order, and an empty "by", "group" or "lease"
// is left out rather than written as "". Forget and release carry only what identifies the route
// or the line. An uncertain route is written as "forget", so a replay of the journal does not
// bring it back as held.
const tRecordCase recordCases[] = {
    {"SetWithBy", tOp{tOp::tKind::set, held({1, 5, 2, 5}, 1, "alice", alice), {}},
     R"({"at":"2027-01-01T03:04:05.678Z","by":{"uid":1000,"user":"alice"},"client":"alice",)"
     R"("mode":1,"op":"set","route":[1,5,2,5]})"},
    {"SetWithoutBy", tOp{tOp::tKind::set, held({3, 7, 2, 7}, 0, "config", ""), {}},
     R"({"at":"2027-01-01T03:04:05.678Z","client":"config","mode":0,"op":"set",)"
     R"("route":[3,7,2,7]})"},
    {"Forget", tOp{tOp::tKind::forget, held({1, 5, 2, 5}, 0, "", ""), {}},
     R"({"op":"forget","route":[1,5,2,5]})"},
    {"UncertainIsForgotten", tOp{tOp::tKind::uncertain, held({2, 4, 1, 4}, 0, "bob", alice), {}},
     R"({"op":"forget","route":[2,4,1,4]})"},
    {"ForgetAll", tOp{tOp::tKind::forgetAll, {}, {}}, R"({"op":"forgetAll"})"},
    {"Reserve", tOp{tOp::tKind::reserve, {}, tReservation{3, 4, "page", "t", R"({"token":true})"}},
     R"({"at":"t","by":{"token":true},"client":"page","line":4,"op":"reserve","segment":3})"},
    {"Release", tOp{tOp::tKind::release, {}, tReservation{3, 4, {}, {}, {}}},
     R"({"line":4,"op":"release","segment":3})"},
    {"SetOfAGroupUnderALease",
     tOp{tOp::tKind::set,
         tHeldRoute{{2, 5, 3, 5}, 0, "alice", "t", "", false, "1:5>3", "l-00000000000000aa"},
         {}},
     R"({"at":"t","client":"alice","group":"1:5>3","lease":"l-00000000000000aa","mode":0,)"
     R"("op":"set","route":[2,5,3,5]})"},
    {"ReserveUnderALease",
     tOp{tOp::tKind::reserve, {}, tReservation{2, 5, "alice", "t", "", "l-00000000000000aa"}},
     R"({"at":"t","client":"alice","lease":"l-00000000000000aa","line":5,"op":"reserve",)"
     R"("segment":2})"},
};

class cJournalRecordTest : public testing::TestWithParam<tRecordCase> {};

TEST_P(cJournalRecordTest, WritesTheStepAsJournalsHoldIt)
{
    // One buffer serves both calls: each writeRecord replaces what it held, or the second
    // comparison would see two records.
    cJsonText json;
    // The actor of the record is separate from the "by" inside a step. A null pointer leaves the
    // outer one out and doesn't touch the step's own.
    writeRecord("t0", &alice, {GetParam().op}, &json);
    EXPECT_EQ(json.view(), std::string(R"({"at":"t0","by":{"uid":1000,"user":"alice"},"ops":[)") +
                               GetParam().step + "]}");
    writeRecord("t0", nullptr, {GetParam().op}, &json);
    EXPECT_EQ(json.view(), std::string(R"({"at":"t0","ops":[)") + GetParam().step + "]}");
}

INSTANTIATE_TEST_SUITE_P(Steps, cJournalRecordTest, testing::ValuesIn(recordCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(journalRecordsTest, HeaderNamesItsChassis)
{
    const std::string header = journalHeaderRecord("Q##7730##sim##1");
    EXPECT_EQ(header,
              R"({"chassis":"Q##7730##sim##1","journal":"chassisrouted journal","version":1})");
    EXPECT_EQ(chassisOfHeader(header), "Q##7730##sim##1");
    // A record that is valid JSON but no header gives the same empty name as text that isn't JSON
    // at all, without throwing.
    EXPECT_EQ(chassisOfHeader(R"({"at":"t","ops":[]})"), "");
    EXPECT_EQ(chassisOfHeader("not json"), "");
}

TEST(journalRecordsTest, ReplayBringsBackWhatTheRecordsAndTheCompactionSay)
{
    // The header has to be the first payload, since replay checks the chassis name in it before it
    // takes any change.
    std::vector<std::string> payloads = {journalHeaderRecord("Q")};
    cJsonText json;
    // The view is copied into a string of its own because the next call writes over the buffer.
    const auto add = [&](const std::vector<tOp>& ops) {
        writeRecord("t", &alice, ops, &json);
        payloads.emplace_back(json.view());
    };
    add({tOp{tOp::tKind::set, held({1, 0, 2, 0}, 0, "alice", alice), {}},
         tOp{tOp::tKind::set, held({1, 1, 2, 1}, 1, "alice", ""), {}}});
    add({tOp{tOp::tKind::forget, held({1, 0, 2, 0}, 0, "", ""), {}},
         tOp{tOp::tKind::reserve, {}, tReservation{3, 4, "bob", "t", alice}}});
    // Neither step may make the replay fail or add to the counts checked below.
    payloads.emplace_back(
        R"({"at":"t","ops":[{"op":"unknown"},{"op":"set","route":[1,2,3,2]}]})"); // skipped
    cChassisRules rules;
    size_t record = 0;
    std::string what;
    ASSERT_TRUE(replayJournal(payloads, "Q", &rules, &record, &what)) << what;
    ASSERT_EQ(rules.routes().size(), 1u);
    EXPECT_EQ(routeText(rules.routes()[0].route), "1:1>2:1");
    EXPECT_EQ(rules.routes()[0].mode, 1);
    ASSERT_EQ(rules.reservations().size(), 1u);
    // The actor comes back as the same JSON text that was written, so it can go into later records
    // unchanged.
    EXPECT_EQ(rules.reservations()[0].by, alice);

    // An uncertain route is not written by a compaction: only this run guards its line.
    rules.rememberUncertain(held({2, 6, 3, 6}, 0, "carol", ""));
    writeCompactedRecord("t1", rules, &json);
    // The compaction becomes one record without an outer "by". Each step keeps its own time,
    // client and actor: "t1" appears only at the head, and the route set without an actor still
    // has none.
    EXPECT_EQ(json.view(), R"({"at":"t1","ops":[{"at":"2027-01-01T03:04:05.678Z","client":"alice",)"
                           R"("mode":1,"op":"set","route":[1,1,2,1]},{"at":"t","by":)"
                           R"({"uid":1000,"user":"alice"},"client":"bob","line":4,"op":"reserve",)"
                           R"("segment":3}]})");
    // Replayed into empty rules, the header and the compaction alone must give the same counts as
    // the whole history.
    cChassisRules again;
    ASSERT_TRUE(replayJournal({journalHeaderRecord("Q"), std::string(json.view())}, "Q", &again,
                              &record, &what));
    EXPECT_EQ(again.routes().size(), 1u);
    EXPECT_EQ(again.reservations().size(), 1u);
}

TEST(journalRecordsTest, GroupsAndLeasesSurviveReplayAndCompaction)
{
    const std::string lease = "l-00000000000000aa";
    cJsonText json;
    // Two routes, 1:5>2:5 and 2:5>3:5, belong to the one group "1:5>3", and a reservation stands
    // under the same lease. The group and the lease are stored on each part, so each part has to
    // bring them back.
    writeRecord("t", &alice,
                {tOp{tOp::tKind::set,
                     tHeldRoute{{1, 5, 2, 5}, 1, "alice", "t", alice, false, "1:5>3", lease},
                     {}},
                 tOp{tOp::tKind::set,
                     tHeldRoute{{2, 5, 3, 5}, 1, "alice", "t", alice, false, "1:5>3", lease},
                     {}},
                 tOp{tOp::tKind::reserve, {}, tReservation{3, 5, "alice", "t", alice, lease}}},
                &json);
    // The record is copied before the loop, which writes its compactions into the same buffer.
    const std::vector<std::string> payloads = {journalHeaderRecord("Q"), std::string(json.view())};
    // The first pass replays the record as written and the second the compaction made from it, so
    // a field lost by either writer shows up, and the pass number in the message tells which.
    for (int pass = 0; pass < 2; ++pass) {
        cChassisRules rules;
        size_t record = 0;
        std::string what;
        ASSERT_TRUE(replayJournal(
            pass == 0 ? payloads : std::vector<std::string>{payloads[0], std::string(json.view())},
            "Q", &rules, &record, &what))
            << what;
        ASSERT_EQ(rules.routes().size(), 2u) << "pass " << pass;
        for (const tHeldRoute& part : rules.routes()) {
            EXPECT_EQ(part.group, "1:5>3");
            EXPECT_EQ(part.lease, lease);
        }
        ASSERT_EQ(rules.reservations().size(), 1u);
        EXPECT_EQ(rules.reservations()[0].lease, lease);
        writeCompactedRecord("t1", rules, &json); // the second pass reads the compaction
    }
}

// A failed replay has to give the number of the record, the reason in exact words, and rules that
// hold no route.
TEST(journalRecordsTest, ReplayNamesTheRecordAtFaultAndHoldsNothing)
{
    const std::string header = journalHeaderRecord("Q");
    const std::string good = R"({"at":"t","ops":[{"op":"set","route":[1,0,2,0]}]})";
    // Records are counted from 1 with the header included: in a journal of header, good record and
    // bad record the fault is in record 3.
    const struct {
        std::vector<std::string> payloads;
        size_t record;
        const char* what;
    } cases[] = {
        {{"[1]"}, 1, "its CRC matches but it is not a JSON object"},
        {{journalHeaderRecord("R")}, 1, "it is not the header of the journal of Q"},
        {{R"({"chassis":"Q","journal":"chassisrouted journal","version":2})"},
         1,
         "it is not the header of the journal of Q"},
        {{header, good, R"({"at":"t"})"}, 3, "it holds no list of changes (\"ops\")"},
        {{header, good, R"({"at":"t","ops":[1]})"}, 3, "a change in it is not a JSON object"},
        {{header, "{"}, 2, "its CRC matches but it is not a JSON object"},
        // Fields of the wrong type are damage, not a failed start.
        {{R"({"chassis":5,"journal":"chassisrouted journal","version":1})"},
         1,
         "its CRC matches but a field in it has the wrong type"},
        {{header, good, R"({"at":"t","ops":[{"op":"set","route":[1,0,2,0],"mode":"x"}]})"},
         3,
         "its CRC matches but a field in it has the wrong type"},
    };
    for (const auto& entry : cases) {
        // Fresh rules for each case, so that the check for emptiness speaks of this replay alone.
        cChassisRules rules;
        size_t record = 0;
        std::string what;
        EXPECT_FALSE(replayJournal(entry.payloads, "Q", &rules, &record, &what)) << entry.what;
        EXPECT_EQ(record, entry.record) << entry.what;
        EXPECT_EQ(what, entry.what);
        // This holds also where a good record comes before the bad one: a journal is taken whole
        // or not at all, and the caller never sees the state of its first half.
        EXPECT_TRUE(rules.routes().empty()) << entry.what;
    }
}

} // namespace
} // namespace nChassisRouted
