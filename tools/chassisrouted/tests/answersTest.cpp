// answersTest.cpp - the error answers: the same bytes as the JSON documents the service used to
// build for them, and each refusal of the rules with its status.
#include "answers.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace nChassisRouted {
namespace {

using tJson = nlohmann::json;

// Holds errorAnswer to the exact bytes that jsonAnswer gives for the same error, over messages
// that strain JSON escaping. Further tests compare bodies with literal text, so a change that
// altered both builders alike would still show, and check the status and code of each listed
// refusal.
struct tMessageCase {
    const char* name;
    std::string message;
};

// 0xd0 0xb0 is one valid two-byte character; 0xff and 0xfe never occur in UTF-8, and the final
// 0xc3 lacks its second byte.
const tMessageCase messageCases[] = {
    {"Plain", "no such resource: /v1/nothing"},
    {"QuotesAndBackslashes", "route \"1:5>2:5\" of a\\b"},
    {"ControlCharacters", std::string("line\nbreak\ttab\x01\x1f\x7f end")},
    {"Utf8", "client \xd0\xb0lice"},
    {"InvalidUtf8", "bad \xff\xfe bytes \xc3"},
    {"Empty", ""},
};

class cErrorAnswerTest : public testing::TestWithParam<tMessageCase> {};

TEST_P(cErrorAnswerTest, WritesWhatTheJsonDocumentDumped)
{
    const std::string& message = GetParam().message;
    const tAnswer service = errorAnswer(409, "service", "conflict", message);
    EXPECT_EQ(service.status, 409u);
    EXPECT_EQ(service.body,
              jsonAnswer(409, {{"error",
                                {{"kind", "service"}, {"code", "conflict"}, {"message", message}}}})
                  .body);

    const tAnswer library = errorAnswer(502, "library", -8, message);
    EXPECT_EQ(library.status, 502u);
    // codeJson supplies the fields that depend on the number. Adding kind and message afterwards
    // does not disturb the order, since nlohmann::json keeps an object's keys sorted by name.
    tJson error = codeJson(-8);
    error["kind"] = "library";
    error["message"] = message;
    EXPECT_EQ(library.body, jsonAnswer(502, {{"error", error}}).body);
}

// GoogleTest builds test names from these, so each must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Messages, cErrorAnswerTest, testing::ValuesIn(messageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(answersTest, ErrorBodiesAsClientsReadThem)
{
    EXPECT_EQ(unavailableAnswer("the service is stopping").body,
              R"({"error":{"code":"unavailable","kind":"service",)"
              R"("message":"the service is stopping"}})");
    EXPECT_EQ(unavailableAnswer("x").status, 503u);
    const tAnswer library = errorAnswer(422, "library", -313062, "bad line");
    // rfind from position 0 can match only at the start, so this is a prefix test; the wording of
    // "meaning" is left open.
    EXPECT_EQ(library.body.rfind(R"({"error":{"code":-313062,"kind":"library","meaning":)", 0), 0u)
        << library.body;
    EXPECT_NE(library.body.find(R"("message":"bad line","name":)"), std::string::npos)
        << library.body;
}

TEST(answersTest, EveryRefusalHasItsStatus)
{
    const struct {
        tRefusal refusal;
        unsigned status;
        const char* code;
    } cases[] = {
        {tRefusal::conflict, 409, "conflict"},      {tRefusal::reserved, 409, "reserved"},
        {tRefusal::notOwner, 403, "not_owner"},     {tRefusal::notFound, 404, "not_found"},
        {tRefusal::badRequest, 400, "bad_request"},
    };
    for (const auto& entry : cases) {
        // "why" needs no escaping, so the expected body can be joined from plain pieces.
        const tAnswer answer = refusalAnswer(entry.refusal, "why");
        EXPECT_EQ(answer.status, entry.status) << entry.code;
        EXPECT_EQ(answer.body, std::string(R"({"error":{"code":")") + entry.code +
                                   R"(","kind":"service","message":"why"}})");
    }
}

} // namespace
} // namespace nChassisRouted
