// responseHeadTest.cpp - the head writer of answers and event streams against Beast's own
// serialiser, for the same fields: statuses, media types, extra headers, kept and closed
// connections on HTTP/1.1 and 1.0, and an event stream's head without a length.
#include "responseHead.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nChassisRouted {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;

/// The head Beast writes for a message: its serialiser run until the head is done.
template <class tBody>
std::string beastHead(http::response<tBody>& message)
{
    http::response_serializer<tBody> serializer(message);
    // Split makes Beast hand over the head and the body in separate steps. Without it both may
    // come in one buffer sequence, and the body's bytes would end up in the returned text.
    serializer.split(true);
    std::string out;
    beast::error_code error;
    // Each piece is appended and then consumed, since unconsumed bytes would be handed over again
    // by the next call. The bound of 16 ends the loop if the head never completes, and the checks
    // after it then fail the test.
    for (int step = 0; step < 16 && !error && !serializer.is_header_done(); ++step)
        serializer.next(error, [&](beast::error_code&, const auto& buffers) {
            out += beast::buffers_to_string(buffers);
            serializer.consume(beast::buffer_bytes(buffers));
        });
    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(serializer.is_header_done());
    return out;
}

/// The same fields, set on a Beast message in the order the server gives them.
template <class tBody>
void fillBeastHead(http::response<tBody>& message, const tHttpResponse& response, unsigned version)
{
    message.result(response.status);
    // The version goes in before the caller sets keep_alive, which reads it to decide whether a
    // Connection field is needed.
    message.version(version);
    message.set(http::field::server, "chassisrouted");
    message.set(http::field::content_type, response.contentType);
    message.set("X-Content-Type-Options", "nosniff");
    // insert keeps fields that share a name, so two Vary entries give two lines; set would leave
    // only the last one.
    for (const auto& header : response.headers)
        message.insert(header.first, header.second);
}

// version uses Beast's numbering, major times ten plus minor: 11 is HTTP/1.1 and 10 is HTTP/1.0.
// The size of body becomes the Content-Length.
struct tCase {
    const char* what;
    unsigned status;
    const char* contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned version;
    bool keepAlive;
};

TEST(ResponseHead, AnAnswersHeadIsBeastsForTheSameFields)
{
    const std::vector<tCase> cases = {
        {"a kept answer", 200, "application/json", "{\"status\":\"ok\"}\n", {}, 11, true},
        {"a closed refusal", 400, "application/json", "{\"error\":{}}\n", {}, 11, false},
        {"too large", 413, "application/json", "{}", {}, 11, false},
        {"not implemented", 501, "application/json", "{}", {}, 11, false},
        {"unavailable with its pause",
         503,
         "application/json",
         "{}",
         {{"Retry-After", "1"}},
         11,
         true},
        {"the page's redirect with a cookie",
         303,
         "text/plain",
         "",
         {{"Location", "/"},
          {"Set-Cookie", "qv7730tr-token-7730=ab; HttpOnly"},
          {"Cache-Control", "no-store"}},
         11,
         true},
        {"two headers of one name",
         200,
         "text/html; charset=utf-8",
         "<p>",
         {{"Vary", "Cookie"}, {"Vary", "Origin"}},
         11,
         true},
        {"HTTP/1.0 kept", 200, "text/css", "p{}", {}, 10, true},
        {"HTTP/1.0 closed", 404, "application/json", "{}", {}, 10, false},
        {"an empty body", 200, "application/json", "", {}, 11, true},
    };
    for (const tCase& each : cases) {
        tHttpResponse response;
        response.status = each.status;
        response.contentType = each.contentType;
        response.body = each.body;
        response.headers = each.headers;
        std::string ours;
        appendResponseHead(response, each.version, response.body.size(), each.keepAlive, &ours);

        http::response<http::string_body> message;
        fillBeastHead(message, response, each.version);
        message.body() = each.body;
        // Beast writes fields in the order they were added, so length and connection come last.
        // keep_alive adds a Connection field only where the version's default differs: close for a
        // closed 1.1 answer, keep-alive for a kept 1.0 one.
        message.content_length(each.body.size());
        message.keep_alive(each.keepAlive);
        EXPECT_EQ(ours, beastHead(message)) << each.what;
    }
}

TEST(ResponseHead, AnEventStreamsHeadHasNoLengthAndClosesAsBeastWritesIt)
{
    for (const unsigned version : {11u, 10u}) {
        tHttpResponse response;
        response.contentType = "text/event-stream";
        response.headers = {{"Cache-Control", "no-store"}};
        std::string ours;
        // nullopt leaves the length out, where 0 would write one. The Beast message below matches
        // this by having no content_length call.
        appendResponseHead(response, version, std::nullopt, false, &ours);

        http::response<http::empty_body> message;
        fillBeastHead(message, response, version);
        message.keep_alive(false);
        EXPECT_EQ(ours, beastHead(message)) << "HTTP/1." << version % 10;
        EXPECT_EQ(ours.find("Content-Length"), std::string::npos);
    }
}

TEST(ResponseHead, AppendsAfterWhatTheBufferHolds)
{
    tHttpResponse response;
    response.status = 204;
    std::string out = "before";
    // The expected text is spelt out here, not taken from Beast. It shows that a length of 0 is
    // still written, that a kept HTTP/1.1 answer has no Connection line, and that application/json
    // is the media type when none is set.
    appendResponseHead(response, 11, 0, true, &out);
    EXPECT_EQ(out, "beforeHTTP/1.1 204 No Content\r\nServer: chassisrouted\r\n"
                   "Content-Type: application/json\r\nX-Content-Type-Options: nosniff\r\n"
                   "Content-Length: 0\r\n\r\n");
}

} // namespace
} // namespace nChassisRouted
