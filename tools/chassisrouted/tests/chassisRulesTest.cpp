// chassisRulesTest.cpp - the service's rules on a chassis's remembered routes and reservations.
#include "chassisRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nChassisRouted {
namespace {

// Checks the decisions of cChassisRules without a library or a journal: tests fill it with
// remember(), reserve() and addLease(), then ask the plan functions, which answer with a verdict
// and leave the held state alone. Larger sets of situations are tables, with one fresh rules
// object for each row where state is needed. Free functions that validate routes and split them
// into parts are tested beside it. The helper here builds a route with the same line at both ends,
// so route(1, 2, 5) is 1:5>2:5.
tRouteValues route(int32_t from, int32_t to, int32_t line) { return {from, line, to, line}; }

// One held route, one optional reservation and one request, with the refusal expected and whether
// the plan must clear the opposite direction first.
struct tSetCase {
    const char* name;
    tRouteValues held;   // alice's route
    bool reserveTwoFour; // alice reserved segment 2 line 4
    const char* client;  // who sets
    tRouteValues wanted;
    bool force;
    const char* refusal; // "" when accepted
    bool clearsOpposite;
};

const tSetCase setCases[] = {
    {"NewRoute", route(1, 2, 5), false, "bob", route(2, 3, 6), false, "", false},
    {"DoubleDriveSegmentTwo", route(1, 2, 5), false, "bob", route(3, 2, 5), false, "conflict",
     false},
    {"DoubleDriveEvenForTheOwner", route(1, 2, 5), false, "alice", route(3, 2, 5), false,
     "conflict", false},
    {"ChainThroughSegmentTwo", route(1, 2, 5), false, "bob", route(2, 3, 5), false, "", false},
    {"OppositeOfAnother", route(1, 2, 5), false, "bob", route(2, 1, 5), false, "conflict", false},
    {"OppositeOfAnotherEvenWithForce", route(1, 2, 5), false, "bob", route(2, 1, 5), true,
     "conflict", false},
    {"OwnOppositeIsReplaced", route(1, 2, 5), false, "alice", route(2, 1, 5), false, "", true},
    {"SameRouteOfAnother", route(1, 2, 5), false, "bob", route(1, 2, 5), false, "not_owner", false},
    {"SameRouteOfAnotherForced", route(1, 2, 5), false, "bob", route(1, 2, 5), true, "", false},
    {"SameRouteOfItsOwner", route(1, 2, 5), false, "alice", route(1, 2, 5), false, "", false},
    {"IntoAnotherReservation", route(1, 2, 5), true, "bob", route(1, 2, 4), false, "reserved",
     false},
    {"IntoOwnReservation", route(1, 2, 5), true, "alice", route(3, 2, 4), false, "", false},
    {"FromAReservedLine", route(1, 2, 5), true, "bob", route(2, 3, 4), false, "", false},
};

// Empty because the state is built inside the test; googletest needs the class to hand over the
// rows.
class cSetRuleTest : public testing::TestWithParam<tSetCase> {};

TEST_P(cSetRuleTest, DecidesBeforeAnyBusTraffic)
{
    const tSetCase& c = GetParam();
    cChassisRules rules;
    rules.remember(tHeldRoute{c.held, 0, "alice", "t", {}});
    if (c.reserveTwoFour)
        rules.reserve(tReservation{2, 4, "alice", "t", {}});
    const tSetPlan plan = rules.planSet(c.wanted, c.client, c.force);
    // Compares the characters of the two names; EXPECT_EQ on C strings would compare their
    // addresses.
    EXPECT_STREQ(refusalName(plan.verdict.refusal), c.refusal);
    EXPECT_EQ(plan.clearsOpposite, c.clearsOpposite);
    if (plan.verdict.refusal != tRefusal::none) {
        // In these rows alice is the one standing in the way, so a refusal has to tell the caller
        // her name, even when the caller is alice herself.
        EXPECT_NE(plan.verdict.message.find("alice"), std::string::npos) << plan.verdict.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, cSetRuleTest, testing::ValuesIn(setCases),
                         [](const testing::TestParamInfo<tSetCase>& info) {
                             // Ends up in the test's name, so each row needs a unique name of
                             // letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(cChassisRulesTest, ClearNeedsAHeldRouteOfItsOwnOrForce)
{
    cChassisRules rules;
    rules.remember(tHeldRoute{route(1, 2, 5), 0, "alice", "t", {}});
    // The opposite direction shares the bridge line but is another route, so it is not found.
    // Force sets aside ownership and does not help when nothing is held.
    EXPECT_EQ(rules.planClear(route(2, 1, 5), "alice", true).refusal, tRefusal::notFound);
    EXPECT_EQ(rules.planClear(route(1, 2, 4), "alice", false).refusal, tRefusal::notFound);
    EXPECT_EQ(rules.planClear(route(1, 2, 5), "bob", false).refusal, tRefusal::notOwner);
    EXPECT_EQ(rules.planClear(route(1, 2, 5), "bob", true).refusal, tRefusal::none);
    EXPECT_EQ(rules.planClear(route(1, 2, 5), "alice", false).refusal, tRefusal::none);
}

TEST(cChassisRulesTest, ClearAllTakesTheClientsRoutesOrEverythingWithForce)
{
    cChassisRules rules;
    rules.remember(tHeldRoute{route(1, 2, 0), 0, "alice", "t", {}});
    rules.remember(tHeldRoute{route(3, 2, 1), 0, "bob", "t", {}});
    rules.remember(tHeldRoute{route(2, 3, 7), 0, "alice", "t", {}});
    // Without force the plan picks alice's two routes and leaves bob's 3:1>2:1 out, so the
    // library's clear-all cannot be used for it.
    const tClearAllPlan own = rules.planClearAll("alice", false);
    ASSERT_EQ(own.routes.size(), 2u);
    EXPECT_EQ(routeText(own.routes[0]), "1:0>2:0");
    EXPECT_EQ(routeText(own.routes[1]), "2:7>3:7");
    EXPECT_FALSE(own.clearsEverything);
    // Force makes it a clear of the whole chassis, even for a client that holds no route here.
    EXPECT_TRUE(rules.planClearAll("carol", true).clearsEverything);
}

TEST(cChassisRulesTest, ReservationsConflictWithOthersOnly)
{
    cChassisRules rules;
    rules.remember(tHeldRoute{route(1, 2, 5), 0, "alice", "t", {}});
    EXPECT_EQ(rules.planReserve(2, 5, "bob").refusal, tRefusal::conflict); // driven
    EXPECT_EQ(rules.planReserve(2, 5, "alice").refusal, tRefusal::none);   // her own route
    EXPECT_EQ(rules.planReserve(1, 5, "bob").refusal, tRefusal::none);     // the source side
    EXPECT_EQ(rules.planReserve(4, 0, "bob").refusal, tRefusal::badRequest);
    EXPECT_EQ(rules.planReserve(1, 8, "bob").refusal, tRefusal::badRequest);
    // The plans above reserved nothing; this call does, and the ones below are judged against it.
    rules.reserve(tReservation{3, 3, "bob", "t", {}});
    EXPECT_EQ(rules.planReserve(3, 3, "alice").refusal, tRefusal::conflict);
    EXPECT_EQ(rules.planRelease(3, 3, "alice", false).refusal, tRefusal::notOwner);
    EXPECT_EQ(rules.planRelease(3, 3, "alice", true).refusal, tRefusal::none);
    EXPECT_EQ(rules.planRelease(3, 4, "bob", false).refusal, tRefusal::notFound);
}

TEST(cChassisRulesTest, RouteValuesTheLibraryTakes)
{
    EXPECT_TRUE(isValidRoute(route(3, 2, 7)));
    EXPECT_FALSE(isValidRoute(route(1, 3, 0))); // not neighbours
    EXPECT_FALSE(isValidRoute(route(2, 2, 0))); // the same segment
    EXPECT_FALSE(isValidRoute(route(0, 1, 0)));
    EXPECT_FALSE(isValidRoute(route(1, 2, 8)));
    EXPECT_FALSE(isValidRoute(tRouteValues{1, 5, 2, 6})); // lines differ
    EXPECT_EQ(bridgeLineKey(route(2, 1, 5)), bridgeLineKey(route(1, 2, 5)));
    EXPECT_NE(bridgeLineKey(route(2, 3, 5)), bridgeLineKey(route(1, 2, 5)));
}

TEST(cChassisRulesTest, LeasesAreUsedByTheirOwnClientOnly)
{
    cChassisRules rules;
    rules.addLease(tLease{"l-00000000000000bb", "bob", 30, "2027-01-01T06:00:00.000Z", "t", ""});
    rules.addLease(tLease{"l-00000000000000aa", "alice", 30, "2027-01-01T06:00:00.000Z", "t", ""});
    // Same id as the lease before, so it takes its place: two leases remain and alice's now has 60
    // seconds instead of 30.
    rules.addLease(tLease{"l-00000000000000aa", "alice", 60, "2027-01-01T06:01:00.000Z", "t", ""});
    ASSERT_EQ(rules.leases().size(), 2u);
    // Bob's lease was added first, yet alice's is listed first, since the order follows the id and
    // not the time of adding.
    EXPECT_EQ(rules.leases()[0].id, "l-00000000000000aa"); // by id
    EXPECT_EQ(rules.leases()[0].seconds, 60);              // replaced
    EXPECT_EQ(rules.planUseLease("", "carol").refusal, tRefusal::none);
    EXPECT_EQ(rules.planUseLease("l-00000000000000aa", "alice").refusal, tRefusal::none);
    const tVerdict other = rules.planUseLease("l-00000000000000aa", "bob");
    EXPECT_EQ(other.refusal, tRefusal::notOwner);
    EXPECT_EQ(other.message, "lease l-00000000000000aa belongs to alice");
    const tVerdict unknown = rules.planUseLease("l-00000000000000cc", "alice");
    EXPECT_EQ(unknown.refusal, tRefusal::notFound);
    EXPECT_EQ(unknown.message, "lease l-00000000000000cc is not held on this chassis");
    rules.endLease("l-00000000000000aa");
    EXPECT_EQ(rules.findLease("l-00000000000000aa"), nullptr);
    // Ending one lease must leave the other in place. ASSERT stops the test here on null, because
    // the next check dereferences the pointer.
    ASSERT_NE(rules.findLease("l-00000000000000bb"), nullptr);
    EXPECT_EQ(rules.findLease("l-00000000000000bb")->client, "bob");
}

// A request, its optional list of destinations, the expected group text and the library routes it
// breaks down to.
struct tPartsCase {
    tRouteValues route;
    std::vector<int32_t> destinations;
    const char* group;
    std::vector<std::string> parts;
};

TEST(cChassisRulesTest, RoutesOfTwoPartsAreTheirLibraryRoutesInOrder)
{
    // Segments 1 and 3 are joined through 2, so 1 to 3 becomes 1>2 and then 2>3. Naming 2 as well
    // changes nothing, as it is on the way. From 2, the destinations 3 and 1 give two separate
    // routes, sorted to 1,3. Requests for one library route get no group.
    const tPartsCase cases[] = {
        {route(1, 3, 5), {}, "1:5>3", {"1:5>2:5", "2:5>3:5"}},
        {route(3, 1, 0), {1}, "3:0>1", {"3:0>2:0", "2:0>1:0"}},
        {route(1, 3, 7), {2, 3}, "1:7>3", {"1:7>2:7", "2:7>3:7"}},
        {route(3, 1, 4), {2, 1}, "3:4>1", {"3:4>2:4", "2:4>1:4"}},
        {route(2, 1, 6), {3, 1}, "2:6>1,3", {"2:6>1:6", "2:6>3:6"}},
        {route(1, 2, 5), {}, "", {"1:5>2:5"}},
        {route(2, 3, 1), {3}, "", {"2:1>3:1"}},
    };
    for (const tPartsCase& c : cases) {
        const tRouteParts parts = routeParts(c.route, c.destinations);
        SCOPED_TRACE(routeText(c.route));
        EXPECT_EQ(validationCode(c.route, c.destinations, nullptr), 0);
        EXPECT_EQ(parts.group, c.group);
        std::vector<std::string> texts;
        for (const tRouteValues& part : parts.parts)
            texts.push_back(routeText(part));
        EXPECT_EQ(texts, c.parts);
        tRouteParts again;
        // Reads the group text back. It must succeed exactly for the rows that have a group, and
        // yield the same destinations that routeParts() chose, so the text alone is enough to find
        // the parts again.
        EXPECT_EQ(groupParts(c.group, &again), c.group[0] != '\0');
        if (c.group[0] != '\0') {
            EXPECT_EQ(again.group, c.group);
            EXPECT_EQ(again.destinations, parts.destinations);
        }
    }
    tRouteParts none;
    for (const char* text : {"1:5>1", "2:5>1,2", "1:8>3", "1:5>3,", "1:5>3x", "4:5>2,3", "1:5>2"})
        EXPECT_FALSE(groupParts(text, &none)) << text;
    EXPECT_TRUE(isCompositeRequest(route(1, 3, 5), {}));
    // The question is about the shape of the request and not its validity: two destinations count,
    // although 2 is also the source. A list with one neighbour, as in the next check, does not.
    EXPECT_TRUE(isCompositeRequest(route(2, 2, 5), {1, 2}));
    EXPECT_FALSE(isCompositeRequest(route(1, 2, 5), {2}));
    EXPECT_FALSE(isCompositeRequest(route(1, 4, 5), {})); // the library's own refusal
}

// What is held and reserved, the request, the lines that must come out free, and the reason given
// for the lowest one that is not.
struct tLineCase {
    const char* name;
    std::vector<tHeldRoute> held;
    std::vector<tReservation> reserved;
    int32_t source;
    std::vector<int32_t> destinations;
    int32_t mode;
    const char* client; // null: for nobody in particular
    std::vector<int32_t> free;
    const char* reason; // of the lowest line taken, when there is one
};

tHeldRoute heldBy(const char* owner, tRouteValues held) { return {held, 0, owner, "t", ""}; }

TEST(cChassisRulesTest, FreeLinesForEachConstraint)
{
    const std::vector<int32_t> every = {0, 1, 2, 3, 4, 5, 6, 7};
    // Bob drives into segment 2 on all eight lines. A route from 1 to 3 passes through segment 2,
    // so its first part is blocked everywhere.
    std::vector<tHeldRoute> allTaken;
    allTaken.reserve(8);
    for (int32_t line = 0; line < 8; ++line)
        allTaken.push_back(heldBy("bob", route(3, 2, line)));
    // The search for free lines is stricter than planSet(): a source driven by another client's
    // route counts as taken, although setting such a chain is accepted. One blocked part or
    // destination rules the line out for the whole request. With mode 1 the lowest line refused is
    // 4.
    const tLineCase cases[] = {
        {"AnothersRouteOnTheBridgeLine",
         {heldBy("bob", route(2, 3, 0))},
         {},
         1,
         {3},
         0,
         "alice",
         {1, 2, 3, 4, 5, 6, 7},
         "segment 3 line 0 is driven already by route 2:0>3:0 of bob"},
        {"OwnRouteTheOtherWay",
         {heldBy("alice", route(2, 1, 0))},
         {},
         1,
         {2},
         0,
         "alice",
         {1, 2, 3, 4, 5, 6, 7},
         "the bridge line of 1:0>2:0 carries route 2:0>1:0 of alice"},
        {"DriveIntoSegmentTwoFromTheOtherSide",
         {heldBy("bob", route(3, 2, 0))},
         {},
         1,
         {3},
         0,
         "alice",
         {1, 2, 3, 4, 5, 6, 7},
         "segment 2 line 0 is driven already by route 3:0>2:0 of bob"},
        {"AnothersRouteDrivesTheSource",
         {heldBy("bob", route(1, 2, 0))},
         {},
         2,
         {3},
         0,
         "alice",
         {1, 2, 3, 4, 5, 6, 7},
         "segment 2 line 0 is driven by route 1:0>2:0 of bob"},
        {"OwnRouteIntoTheSourceIsNoHindrance",
         {heldBy("alice", route(1, 2, 0))},
         {},
         2,
         {3},
         0,
         "alice",
         every,
         ""},
        {"AnothersReservationOfTheMiddle",
         {},
         {tReservation{2, 0, "bob", "t", ""}},
         1,
         {3},
         0,
         "alice",
         {1, 2, 3, 4, 5, 6, 7},
         "segment 2 line 0 is reserved by bob"},
        {"OwnReservation",
         {},
         {tReservation{3, 0, "alice", "t", ""}},
         1,
         {3},
         0,
         "alice",
         every,
         ""},
        {"EveryReservationForNobody",
         {},
         {tReservation{3, 0, "alice", "t", ""}},
         1,
         {3},
         0,
         nullptr,
         {1, 2, 3, 4, 5, 6, 7},
         "segment 3 line 0 is reserved by alice"},
        {"ModeOneOnLinesZeroToThree",
         {},
         {},
         1,
         {2},
         1,
         "alice",
         {0, 1, 2, 3},
         "mode 1 takes lines 0 to 3 only"},
        {"BothDestinationsFromTwo",
         {heldBy("bob", route(2, 3, 1))},
         {},
         2,
         {1, 3},
         0,
         "alice",
         {0, 2, 3, 4, 5, 6, 7},
         "segment 3 line 1 is driven already by route 2:1>3:1 of bob"},
        {"AllEightTaken",
         allTaken,
         {},
         1,
         {3},
         0,
         "alice",
         {},
         "segment 2 line 0 is driven already by route 3:0>2:0 of bob"},
    };
    for (const tLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        cChassisRules rules;
        for (const tHeldRoute& held : c.held)
            rules.remember(held);
        for (const tReservation& reservation : c.reserved)
            rules.reserve(reservation);
        // A named copy, since lineVerdicts() gets its address and the string has to outlive the
        // call. A row without a client passes null, and then alice's reservation blocks too.
        const std::string client = c.client != nullptr ? c.client : "";
        const std::vector<tLineVerdict> verdicts = rules.lineVerdicts(
            c.source, c.destinations, c.mode, every, c.client != nullptr ? &client : nullptr);
        ASSERT_EQ(verdicts.size(), 8u);
        std::vector<int32_t> free;
        std::string firstReason;
        for (const tLineVerdict& verdict : verdicts) {
            // A verdict without a reason means the line is free. The lines were asked for in
            // rising order, so the first reason met belongs to the lowest line taken.
            if (verdict.reason.empty())
                free.push_back(verdict.line);
            else if (firstReason.empty())
                firstReason = verdict.reason;
        }
        EXPECT_EQ(free, c.free);
        EXPECT_EQ(firstReason, c.reason);
    }
}

} // namespace
} // namespace nChassisRouted
