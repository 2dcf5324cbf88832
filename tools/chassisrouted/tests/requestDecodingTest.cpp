// requestDecodingTest.cpp - targets and bodies: what is accepted, and the reason for the rest.
#include "requestDecoding.h"

#include <gtest/gtest.h>

namespace nChassisRouted {
namespace {

TEST(requestDecodingTest, TargetsNameTheirEndpointAndChassis)
{
    tTarget target;
    std::string error;
    ASSERT_TRUE(
        decodeTarget("/v1/chassis/Quorvane%23%237730%23%23sim%23%231/set", &target, &error));
    EXPECT_EQ(target.endpoint, tEndpoint::set);
    EXPECT_EQ(target.chassis, "Quorvane##7730##sim##1");
    ASSERT_TRUE(decodeTarget("/v1/chassis/a%2Fb", &target, &error));
    EXPECT_EQ(target.endpoint, tEndpoint::chassisOne);
    EXPECT_EQ(target.chassis, "a/b");
    ASSERT_TRUE(decodeTarget("/v1/changes?since=12", &target, &error));
    EXPECT_EQ(target.endpoint, tEndpoint::changes);
    EXPECT_EQ(target.query, "since=12");
    ASSERT_TRUE(decodeTarget("/v1/chassis/x/explode", &target, &error));
    EXPECT_EQ(target.endpoint, tEndpoint::unknown);
    ASSERT_TRUE(decodeTarget("/index.html", &target, &error));
    EXPECT_EQ(target.endpoint, tEndpoint::page);
}

TEST(requestDecodingTest, BadChassisNamesAreRefused)
{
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
    EXPECT_FALSE(decodeTarget("/v1/chassis/" + std::string(256, 'a'), &decoded, &error));
    EXPECT_TRUE(decodeTarget("/v1/chassis/" + std::string(255, 'a'), &decoded, &error));
}

struct tBodyCase {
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
};

class cBodyTest : public testing::TestWithParam<tBodyCase> {};

TEST_P(cBodyTest, DecodesOrSaysWhy)
{
    const tBodyCase& c = GetParam();
    tChangeBody body;
    std::string error;
    const bool accepted = decodeChangeBody(c.endpoint, c.body, &body, &error);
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
    ASSERT_TRUE(decodeChangeBody(
        tEndpoint::set, R"({"client":"a","sourceSegment":3,"sourceLine":6,"destinationSegment":2})",
        &body, &error));
    EXPECT_EQ(routeText(body.route), "3:6>2:6");
    EXPECT_EQ(body.mode, 0);
}

TEST(requestDecodingTest, QueriesAndEncoding)
{
    uint64_t since = 1;
    std::string error;
    EXPECT_TRUE(decodeSince("", &since, &error));
    EXPECT_EQ(since, 0u);
    EXPECT_TRUE(decodeSince("since=42", &since, &error));
    EXPECT_EQ(since, 42u);
    EXPECT_FALSE(decodeSince("since=-1", &since, &error));
    EXPECT_FALSE(decodeSince("since=99999999999999999999", &since, &error));
    EXPECT_EQ(queryToken("a=1&token=ab%2Bc"), "ab+c");
    EXPECT_EQ(queryToken("tokens=1"), "");
    EXPECT_EQ(encodePathSegment("Q##7730/x y"), "Q%23%237730%2Fx%20y");
}

} // namespace
} // namespace nChassisRouted
