// chassisRulesTest.cpp - the service's rules on a chassis's remembered routes and reservations.
#include "chassisRules.h"

#include <gtest/gtest.h>

namespace nChassisRouted {
namespace {

tRouteValues route(int32_t from, int32_t to, int32_t line) { return {from, line, to, line}; }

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

class cSetRuleTest : public testing::TestWithParam<tSetCase> {};

TEST_P(cSetRuleTest, DecidesBeforeAnyBusTraffic)
{
    const tSetCase& c = GetParam();
    cChassisRules rules;
    rules.remember(tHeldRoute{c.held, 0, "alice", "t", {}});
    if (c.reserveTwoFour)
        rules.reserve(tReservation{2, 4, "alice", "t", {}});
    const tSetPlan plan = rules.planSet(c.wanted, c.client, c.force);
    EXPECT_STREQ(refusalName(plan.verdict.refusal), c.refusal);
    EXPECT_EQ(plan.clearsOpposite, c.clearsOpposite);
    if (plan.verdict.refusal != tRefusal::none) {
        EXPECT_NE(plan.verdict.message.find("alice"), std::string::npos) << plan.verdict.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, cSetRuleTest, testing::ValuesIn(setCases),
                         [](const testing::TestParamInfo<tSetCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(cChassisRulesTest, ClearNeedsAHeldRouteOfItsOwnOrForce)
{
    cChassisRules rules;
    rules.remember(tHeldRoute{route(1, 2, 5), 0, "alice", "t", {}});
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
    const tClearAllPlan own = rules.planClearAll("alice", false);
    ASSERT_EQ(own.routes.size(), 2u);
    EXPECT_EQ(routeText(own.routes[0]), "1:0>2:0");
    EXPECT_EQ(routeText(own.routes[1]), "2:7>3:7");
    EXPECT_FALSE(own.clearsEverything);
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
    rules.addLease(tLease{"l-00000000000000aa", "alice", 60, "2027-01-01T06:01:00.000Z", "t", ""});
    ASSERT_EQ(rules.leases().size(), 2u);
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
    ASSERT_NE(rules.findLease("l-00000000000000bb"), nullptr);
    EXPECT_EQ(rules.findLease("l-00000000000000bb")->client, "bob");
}

} // namespace
} // namespace nChassisRouted
