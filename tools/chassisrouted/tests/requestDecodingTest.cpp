// requestDecodingTest.cpp - targets and bodies: what is accepted, and the reason for the rest.
#include "requestDecoding.h"

#include <gtest/gtest.h>

namespace nChassisRouted {
namespace {

TEST(requestDecodingTest, TargetsNameTheirEndpointAndChassis)
{
    tTarget target;
    std::string error;
    // A # in a name has to come as %23, since a bare one would start a URL's fragment. The target
    // holds the decoded name, while the last part of the path, set, picks the endpoint.
    ASSERT_TRUE(
        decodeTarget("/v1/chassis/Quorvane%23%237730%23%23sim%23%231/set", &target, &error));
    EXPECT_EQ(target.endpoint, tEndpoint::set);
    EXPECT_EQ(target.chassis, "Quorvane##7730##sim##1");
    // The path is split before it is decoded: %2F becomes a slash inside the name a/b and does not
    // start a further part b, which would be taken for an action, as explode is below.
    ASSERT_TRUE(decodeTarget("/v1/chassis/a%2Fb", &target, &error));
    EXPECT_EQ(target.endpoint, tEndpoint::chassisOne);
    EXPECT_EQ(target.chassis, "a/b");
    ASSERT_TRUE(decodeTarget("/v1/changes?since=12", &target, &error));
    EXPECT_EQ(target.endpoint, tEndpoint::changes);
    EXPECT_EQ(target.query, "since=12");
    // An unknown action is no decoding error: the function returns true and the endpoint value
    // alone says so. A caller has to look at both.
    ASSERT_TRUE(decodeTarget("/v1/chassis/x/explode", &target, &error));
    EXPECT_EQ(target.endpoint, tEndpoint::unknown);
    ASSERT_TRUE(decodeTarget("/index.html", &target, &error));
    EXPECT_EQ(target.endpoint, tEndpoint::page);
}

TEST(requestDecodingTest, BadChassisNamesAreRefused)
{
    // In order: a byte that never occurs in UTF-8, an overlong form of NUL, a UTF-16 surrogate, a
    // line feed, an escape with one digit, an escape without hex digits, and an empty name. Each
    // is refused with a reason.
    for (const char* target :
         {"/v1/chassis/%FF/set", "/v1/chassis/%C0%80", "/v1/chassis/%ED%A0%80", "/v1/chassis/a%0Ab",
          "/v1/chassis/%4", "/v1/chassis/%zz", "/v1/chassis//set"}) {
        tTarget decoded;
        std::string error;
        EXPECT_FALSE(decodeTarget(target, &decoded, &error)) << target;
        EXPECT_FALSE(error.empty());
    }
    tTarget decoded;
    std::string error;
    // A name of 255 letters is accepted and one of 256 is not. Both sides of the limit are tried,
    // so a shift by one in either direction fails.
    EXPECT_FALSE(decodeTarget("/v1/chassis/" + std::string(256, 'a'), &decoded, &error));
    EXPECT_TRUE(decodeTarget("/v1/chassis/" + std::string(255, 'a'), &decoded, &error));
}

struct tBodyCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores, or GoogleTest rejects it.
    const char* name;
    tEndpoint endpoint;
    const char* body;
    const char* error; // a piece of the reason; "" when accepted
};

const tBodyCase bodyCases[] = {
    {"Set", tEndpoint::set,
     R"({"client":"alice","sourceSegment":1,"sourceLine":5,"destinationSegment":2})", ""},
    {"SetAnyInt32", tEndpoint::set,
     R"({"client":"a","sourceSegment":-2147483648,"sourceLine":2147483647,"destinationSegment":2,"mode":7})",
     ""},
    {"BeyondInt32", tEndpoint::set,
     R"({"client":"a","sourceSegment":2147483648,"sourceLine":5,"destinationSegment":2})",
     "outside the 32-bit"},
    {"BelowInt32", tEndpoint::set,
     R"({"client":"a","sourceSegment":-2147483649,"sourceLine":5,"destinationSegment":2})",
     "outside the 32-bit"},
    {"Fraction", tEndpoint::set,
     R"({"client":"a","sourceSegment":1.5,"sourceLine":5,"destinationSegment":2})",
     "must be an integer"},
    {"TextNumber", tEndpoint::set,
     R"({"client":"a","sourceSegment":"1","sourceLine":5,"destinationSegment":2})",
     "must be an integer"},
    {"Missing", tEndpoint::set, R"({"client":"a","sourceSegment":1,"sourceLine":5})",
     "\"destinationSegment\" is missing"},
    {"Unknown", tEndpoint::clear,
     R"({"client":"a","sourceSegment":1,"sourceLine":5,"destinationSegment":2,"mode":0})",
     "unknown field \"mode\""},
    {"NoClient", tEndpoint::reserve, R"({"segment":1,"line":2})", "\"client\" is missing"},
    {"ClientTooLong", tEndpoint::clearAll,
     R"({"client":"12345678901234567890123456789012345678901234567890123456789012345"})",
     "longer than 64"},
    {"ClientOf64Bytes", tEndpoint::clearAll,
     R"({"client":"1234567890123456789012345678901234567890123456789012345678901234"})", ""},
    {"ClientControl", tEndpoint::clearAll, R"({"client":"a\u0007"})", "control"},
    {"ClientC1Control", tEndpoint::clearAll, R"({"client":"a\u0085"})", "control"},
    {"ClientConfig", tEndpoint::clearAll, R"({"client":"config"})", "configuration file"},
    {"ClientRightToLeftOverride", tEndpoint::clearAll, R"({"client":"al\u202Eice"})",
     "U+202E (a bidirectional control) at byte offset 2"},
    {"ClientArabicLetterMark", tEndpoint::clearAll, R"({"client":"a\u061C"})", "U+061C"},
    {"ClientLeftToRightMark", tEndpoint::clearAll, R"({"client":"\u200Ebob"})",
     "U+200E (a bidirectional control) at byte offset 0"},
    {"ClientIsolate", tEndpoint::clearAll, R"({"client":"bob\u2069"})", "U+2069"},
    {"ClientZeroWidthSpace", tEndpoint::clearAll, R"({"client":"bo\u200Bb"})",
     "U+200B (a zero-width space) at byte offset 2"},
    {"ClientByteOrderMark", tEndpoint::clearAll, R"({"client":"\uFEFFbob"})",
     "U+FEFF (a byte-order mark) at byte offset 0"},
    {"ClientWordJoiner", tEndpoint::clearAll, R"({"client":"b\u2060ob"})",
     "U+2060 (an invisible character) at byte offset 1"},
    {"ClientInvisiblePlus", tEndpoint::clearAll, R"({"client":"bob\u2064x"})", "U+2064"},
    {"ClientLeadingSpace", tEndpoint::clearAll, R"({"client":" bob"})",
     "U+0020 (white space at its start) at byte offset 0"},
    {"ClientTrailingNoBreakSpace", tEndpoint::clearAll, R"({"client":"bob\u00A0"})",
     "U+00A0 (white space at its end) at byte offset 3"},
    {"ClientTrailingIdeographicSpace", tEndpoint::clearAll, R"({"client":"bob\u3000"})",
     "U+3000 (white space at its end) at byte offset 3"},
    {"ClientOnlySpaces", tEndpoint::clearAll, R"({"client":"\u2003 "})",
     "only white space (U+2003 at byte offset 0)"},
    {"ClientInnerSpace", tEndpoint::clearAll, R"({"client":"alice smith"})", ""},
    {"ClientJoiners", tEndpoint::clearAll, R"({"client":"\u0915\u094D\u200D\u0937\u200C"})", ""},
    {"ClientOtherScripts", tEndpoint::clearAll, R"({"client":"\u0430lice"})", ""},
    {"ClientNotText", tEndpoint::clearAll, R"({"client":7})", "must be a string"},
    {"ForceNotBool", tEndpoint::clearAll, R"({"client":"a","force":1})", "true or false"},
    {"ResumeWithoutClient", tEndpoint::resume, "{}", ""},
    {"NotJson", tEndpoint::reload, "{", "not JSON"},
    {"NotAnObject", tEndpoint::reload, "[]", "JSON object"},
    {"ClientLeaseExpiry", tEndpoint::clearAll, R"({"client":"lease-expiry"})", "ending of leases"},
    {"SetDestinations", tEndpoint::set,
     R"({"client":"a","sourceSegment":2,"sourceLine":5,"destinations":[1,3],"lease":"l-0123456789abcdef"})",
     ""},
    {"DestinationsWithSegment", tEndpoint::set,
     R"({"client":"a","sourceSegment":1,"sourceLine":5,"destinationSegment":3,"destinations":[3]})",
     "does not go with"},
    {"DestinationsWithLine", tEndpoint::clear,
     R"({"client":"a","sourceSegment":1,"sourceLine":5,"destinationLine":5,"destinations":[3]})",
     "does not go with"},
    {"NoDestinations", tEndpoint::set,
     R"({"client":"a","sourceSegment":1,"sourceLine":5,"destinations":[]})", "1 or 2 segments"},
    {"ThreeDestinations", tEndpoint::set,
     R"({"client":"a","sourceSegment":1,"sourceLine":5,"destinations":[1,2,3]})",
     "1 or 2 segments"},
    {"RepeatedDestination", tEndpoint::allocate,
     R"({"client":"a","source":1,"destinations":[3,3]})", "names segment 3 twice"},
    {"DestinationNotNumber", tEndpoint::allocate,
     R"({"client":"a","source":1,"destinations":["3"]})", "array of integers"},
    {"DestinationsNotArray", tEndpoint::allocate, R"({"client":"a","source":1,"destinations":3})",
     "array of integers"},
    {"DestinationBeyondInt32", tEndpoint::allocate,
     R"({"client":"a","source":1,"destinations":[4294967296]})", "outside the 32-bit"},
    {"NestedDestination", tEndpoint::allocate, R"({"client":"a","source":1,"destinations":[[3]]})",
     "array of integers"},
    {"Allocate", tEndpoint::allocate,
     R"({"client":"a","source":1,"destinations":[3],"mode":1,"lines":[3,0],"reserve":true})", ""},
    {"NineLines", tEndpoint::allocate,
     R"({"client":"a","source":1,"destinations":[3],"lines":[0,1,2,3,4,5,6,7,0]})", "at most 8"},
    {"ReserveNotBool", tEndpoint::allocate,
     R"({"client":"a","source":1,"destinations":[3],"reserve":"yes"})", "true or false"},
    {"LeaseUppercase", tEndpoint::set,
     R"({"client":"a","sourceSegment":1,"sourceLine":5,"destinationSegment":2,"lease":"l-0123456789ABCDEF"})",
     "lease ID"},
    {"LeaseShort", tEndpoint::reserve, R"({"client":"a","segment":1,"line":2,"lease":"l-01"})",
     "lease ID"},
    {"LeaseOnClear", tEndpoint::clear,
     R"({"client":"a","sourceSegment":1,"sourceLine":5,"destinationSegment":2,"lease":"l-0123456789abcdef"})",
     "unknown field \"lease\""},
    {"LeaseNew", tEndpoint::leaseNew,
     R"({"client":"a","chassis":"Q##7730##sim##1","seconds":86400})", ""},
    {"LeaseNoSeconds", tEndpoint::leaseNew, R"({"client":"a","chassis":"Q"})",
     "\"seconds\" is missing"},
    {"LeaseZeroSeconds", tEndpoint::leaseNew, R"({"client":"a","chassis":"Q","seconds":0})",
     "1 to 86400"},
    {"LeaseTooLong", tEndpoint::leaseRenew, R"({"client":"a","seconds":86401})", "1 to 86400"},
    {"LeaseRenewDefault", tEndpoint::leaseRenew, R"({"client":"a"})", ""},
    {"LeaseChassisControl", tEndpoint::leaseNew, R"({"client":"a","chassis":"a\nb","seconds":5})",
     "control characters"},
    {"LeaseChassisEmpty", tEndpoint::leaseNew, R"({"client":"a","chassis":"","seconds":5})",
     "chassis name is empty"},
    {"LeaseEndNeedsClient", tEndpoint::leaseEnd, "{}", "\"client\" is missing"},
    {"Changes", tEndpoint::chassisChanges,
     R"({"client":"a","steps":[{"kind":"set","sourceSegment":1,"sourceLine":5,"destinationSegment":3},{"kind":"release","segment":1,"line":2,"force":true}]})",
     ""},
    {"NoSteps", tEndpoint::chassisChanges, R"({"client":"a","steps":[]})", "1 to 64 steps"},
    {"StepsMissing", tEndpoint::chassisChanges, R"({"client":"a"})", "\"steps\" is missing"},
    {"StepNotObject", tEndpoint::chassisChanges,
     R"({"client":"a","steps":[{"kind":"reserve","segment":1,"line":1},7]})",
     "step 1: a step must be a JSON object"},
    {"StepWithoutKind", tEndpoint::chassisChanges,
     R"({"client":"a","steps":[{"segment":1,"line":1}]})", "step 0: the field \"kind\" is missing"},
    {"StepOfUnknownKind", tEndpoint::chassisChanges,
     R"({"client":"a","steps":[{"kind":"clearAll"}]})", "\"set\", \"clear\", \"reserve\""},
    {"StepFieldOfAnotherKind", tEndpoint::chassisChanges,
     R"({"client":"a","steps":[{"kind":"clear","sourceSegment":1,"sourceLine":5,"destinationSegment":2,"mode":1}]})",
     "step 0: unknown field \"mode\""},
    {"StepClient", tEndpoint::chassisChanges,
     R"({"client":"a","steps":[{"kind":"reserve","client":"b","segment":1,"line":1}]})",
     "step 0: unknown field \"client\""},
    {"StepMissingField", tEndpoint::chassisChanges,
     R"({"client":"a","steps":[{"kind":"reserve","segment":1}]})",
     "step 0: the field \"line\" is missing"},
    {"StepBadDestinations", tEndpoint::chassisChanges,
     R"({"client":"a","steps":[{"kind":"set","sourceSegment":2,"sourceLine":1,"destinations":[1,1]}]})",
     "step 0: the field \"destinations\" names segment 1 twice"},
    {"StepNestedObjectIgnored", tEndpoint::chassisChanges,
     R"({"client":"a","steps":[{"kind":"reserve","segment":1,"line":{"kind":"x","segment":[1]}}]})",
     "step 0: the field \"line\" must be an integer"},
    {"StepsNotArray", tEndpoint::chassisChanges, R"({"client":"a","steps":{"kind":"set"}})",
     "array of steps"},
};

class cBodyTest : public testing::TestWithParam<tBodyCase> {};

TEST_P(cBodyTest, DecodesOrSaysWhy)
{
    const tBodyCase& c = GetParam();
    tChangeBody body;
    std::string error;
    // The decoder judges form, not hardware: SetAnyInt32 passes with segment -2147483648 and mode
    // 7, so an accepted number need not name a segment, line or mode that exists.
    const bool accepted = decodeChangeBody(c.endpoint, c.body, &body, &error);
    // An empty error in the row means accepted. If such a body is refused, this line fails and
    // prints the reason; the search below then finds the empty text at position 0 and adds no
    // second failure.
    EXPECT_EQ(accepted, c.error[0] == '\0') << error;
    if (!accepted) {
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, cBodyTest, testing::ValuesIn(bodyCases),
                         [](const testing::TestParamInfo<tBodyCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(requestDecodingTest, DestinationLineDefaultsToTheSourceLine)
{
    tChangeBody body;
    std::string error;
    // No destinationLine is given, so the route ends on the source line, 6. Nor is there a mode,
    // which then is 0. The table shows destinationLine refused beside destinations, so a set to
    // two segments uses the source line on both.
    ASSERT_TRUE(decodeChangeBody(
        tEndpoint::set, R"({"client":"a","sourceSegment":3,"sourceLine":6,"destinationSegment":2})",
        &body, &error));
    EXPECT_EQ(routeText(body.route), "3:6>2:6");
    EXPECT_EQ(body.mode, 0);
}

TEST(requestDecodingTest, StepsTakeTheChangesForceAndLease)
{
    tChangeBody body;
    std::string error;
    // The steps stand before lease, force and client in this text, so the shared values cannot be
    // filled in while the steps are read; they have to be applied once the whole body is known.
    ASSERT_TRUE(decodeChangeBody(
        tEndpoint::chassisChanges,
        R"({"steps":[{"kind":"set","sourceSegment":2,"sourceLine":4,"destinations":[3,1],"mode":1},
                     {"kind":"clear","sourceSegment":1,"sourceLine":5,"destinationSegment":2,"force":false},
                     {"kind":"reserve","segment":3,"line":6},
                     {"kind":"release","segment":2,"line":7}],
            "lease":"l-00000000000000aa","force":true,"client":"bob"})",
        &body, &error))
        << error;
    ASSERT_EQ(body.steps.size(), 4u);
    EXPECT_EQ(body.client, "bob");
    const tStep& set = body.steps[0];
    EXPECT_EQ(set.kind, tStep::tKind::set);
    EXPECT_EQ(routeText(set.route), "2:4>1:4"); // the last destination
    // The list keeps the order of the request, 3 then 1; the route names one segment and cannot
    // stand for the whole list.
    EXPECT_EQ(set.destinations, (std::vector<int32_t>{3, 1}));
    EXPECT_EQ(set.mode, 1);
    // The set step names neither field, so it takes force and lease from the change.
    EXPECT_TRUE(set.force);
    EXPECT_EQ(set.lease, "l-00000000000000aa");
    const tStep& clear = body.steps[1];
    EXPECT_EQ(clear.kind, tStep::tKind::clear);
    EXPECT_EQ(routeText(clear.route), "1:5>2:5");
    EXPECT_TRUE(clear.destinations.empty());
    // A step's own force wins over the change's even when it is false, so a false that was given
    // must be told from a field left out.
    EXPECT_FALSE(clear.force);
    // The change's lease is not handed to a clear step; a clear body does not know the field
    // either, as LeaseOnClear in the table shows.
    EXPECT_EQ(clear.lease, "");
    EXPECT_EQ(body.steps[2].kind, tStep::tKind::reserve);
    EXPECT_EQ(body.steps[2].segment, 3);
    EXPECT_EQ(body.steps[2].line, 6);
    EXPECT_EQ(body.steps[2].lease, "l-00000000000000aa");
    EXPECT_EQ(body.steps[3].kind, tStep::tKind::release);
    EXPECT_TRUE(body.steps[3].force);
}

TEST(requestDecodingTest, SixtyFourStepsAndNoMore)
{
    const std::string step = R"({"kind":"reserve","segment":1,"line":1})";
    // Starts with one step and adds 63, each with its comma: 64 steps, the most that is accepted.
    // The text in steps has 65.
    std::string sixtyFour = step;
    for (int i = 1; i < 64; ++i)
        sixtyFour += "," + step;
    const std::string steps = sixtyFour + "," + step;
    tChangeBody body;
    std::string error;
    EXPECT_TRUE(decodeChangeBody(tEndpoint::chassisChanges,
                                 R"({"client":"a","steps":[)" + sixtyFour + "]}", &body, &error))
        << error;
    EXPECT_EQ(body.steps.size(), 64u);
    EXPECT_FALSE(decodeChangeBody(tEndpoint::chassisChanges,
                                  R"({"client":"a","steps":[)" + steps + "]}", &body, &error));
    EXPECT_NE(error.find("1 to 64 steps"), std::string::npos) << error;
    // Given twice, the last steps count, as for every field.
    EXPECT_TRUE(decodeChangeBody(tEndpoint::chassisChanges,
                                 R"({"client":"a","steps":[)" + steps +
                                     R"(],"steps":[{"kind":"reserve","segment":2,"line":3}]})",
                                 &body, &error))
        << error;
    // The first list's 65 steps are not held against the body: the count is judged on the list
    // that remains. Segment 2 shows which one that is, since the first list's steps all name
    // segment 1. The body also served the calls above, and none of their steps are left in it.
    ASSERT_EQ(body.steps.size(), 1u);
    EXPECT_EQ(body.steps[0].segment, 2);
}

TEST(requestDecodingTest, DestinationsNameTheRoutesLastSegment)
{
    tChangeBody body;
    std::string error;
    // The route can hold one destination, so of [2,3] it takes the last, 3, with the source line:
    // 1:6>3:6. Code that must reach both segments has to go through body.destinations.
    ASSERT_TRUE(decodeChangeBody(
        tEndpoint::clear, R"({"client":"a","sourceSegment":1,"sourceLine":6,"destinations":[2,3]})",
        &body, &error));
    EXPECT_EQ(routeText(body.route), "1:6>3:6");
    EXPECT_EQ(body.destinations, (std::vector<int32_t>{2, 3}));
}

struct tFreeCase {
    const char* query;
    const char* error; // a piece of the reason; "" when accepted
};

TEST(requestDecodingTest, FreeQueries)
{
    // Unlike a JSON body, where the last value counts, a query that gives a parameter twice is
    // refused. 99999999999 does not fit 32 bits and gets the same reason as x. An empty
    // destinations= is a list of no segments and fails on its count, while mode without an equals
    // sign fails on its form. The client name config is refused here as in a body.
    const tFreeCase cases[] = {
        {"source=1&destinations=3", ""},
        {"destinations=3,2&source=1&client=b%C3%B6b&mode=1", ""},
        {"source=1", "needs source"},
        {"", "needs source"},
        {"source=1&destinations=3&source=2", "\"source\" twice"},
        {"source=1&destinations=3,3", "segment 3 twice"},
        {"source=1&destinations=1,2,3", "1 or 2 segments"},
        {"source=1&destinations=", "1 or 2 segments"},
        {"source=x&destinations=3", "\"source\" must be an integer"},
        {"source=99999999999&destinations=3", "\"source\" must be an integer"},
        {"source=1&destinations=3&client=config", "configuration file"},
        {"source=1&destinations=3&client=%zz", "percent-encoded"},
        {"source=1&destinations=3&line=2", "unknown query parameter \"line\""},
        {"source=1&destinations=3&mode", "needs a percent-encoded value"},
    };
    for (const tFreeCase& c : cases) {
        // Fresh for each row, so no reason left by the row before can make this one pass.
        tFreeQuery query;
        std::string error;
        const bool accepted = decodeFreeQuery(c.query, &query, &error);
        EXPECT_EQ(accepted, c.error[0] == '\0') << c.query << ": " << error;
        if (!accepted) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.query << ": " << error;
        }
    }
    tFreeQuery query;
    std::string error;
    ASSERT_TRUE(
        decodeFreeQuery("destinations=3,2&source=1&client=b%C3%B6b&mode=1", &query, &error));
    EXPECT_EQ(query.source, 1);
    EXPECT_EQ(query.destinations, (std::vector<int32_t>{3, 2}));
    // The client is optional in a query, as the table's first row shows, so hasClient tells
    // whether a name was given.
    EXPECT_TRUE(query.hasClient);
    // Split so that the b is not taken as a third hex digit of \xB6. %C3%B6 decodes to the two
    // bytes of U+00F6.
    EXPECT_EQ(query.client, "b\xC3\xB6"
                            "b");
    EXPECT_EQ(query.mode, 1);
}

TEST(requestDecodingTest, QueriesAndEncoding)
{
    // Starts at 1 so that the 0 for an empty query is seen to be written.
    uint64_t since = 1;
    std::string error;
    EXPECT_TRUE(decodeSince("", &since, &error));
    EXPECT_EQ(since, 0u);
    EXPECT_TRUE(decodeSince("since=42", &since, &error));
    EXPECT_EQ(since, 42u);
    // The minus sign is refused, where strtoull would take it and wrap -1 to the largest uint64_t.
    // The next number has 20 digits and exceeds that largest value, 18446744073709551615.
    EXPECT_FALSE(decodeSince("since=-1", &since, &error));
    EXPECT_FALSE(decodeSince("since=99999999999999999999", &since, &error));
    // The token is found behind another parameter and comes decoded, %2B as a plus sign.
    EXPECT_EQ(queryToken("a=1&token=ab%2Bc"), "ab+c");
    // The whole parameter name must match: tokens is not token. A query without the parameter
    // gives an empty text, not an error.
    EXPECT_EQ(queryToken("tokens=1"), "");
    // The reverse of what decodeTarget does to a chassis name. The slash is encoded too, so the
    // name stays one part of a path, and a space becomes %20, not the plus sign of form encoding.
    EXPECT_EQ(encodePathSegment("Q##7730/x y"), "Q%23%237730%2Fx%20y");
}

} // namespace
} // namespace nChassisRouted
