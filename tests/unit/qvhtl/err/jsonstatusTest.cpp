// jsonstatusTest.cpp - the error-detail JSON status: the text it writes byte for byte, the
// buffer layout, growth by doubling, refusal by the callback, and the copy into a record.
#include "qvhtl/err/jsonstatus.h"

#include "qvhtl/err/jsonreader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace nQV7730TriggerRouter_14_1;

namespace {

// The members are file, line, component and error constant, in that order; the written text puts
// the constant first. The backslash in the file name makes the escaping show in the result.
const tErrorLocation exampleLocation{"src\\a.h", 7, "qv7730tr", "qvvornerr_memoryFull"};
// 91 characters, well inside a first buffer of 512 bytes. Tests use sizeof exampleText - 2, which
// is 90, as the offset of the closing brace: one off for the terminator, one for the brace.
const char exampleText[] = "{\"error_constant\":\"qvvornerr_memoryFull\",\"file\":\"src\\\\a.h\","
                           "\"line\":7,\"component\":\"qv7730tr\"}";

// What the recording callback saw and how it answers; one fixture at a time sets it.
struct tReallocateLog {
    std::vector<uint32_t> requests; // every capacity asked for except 0
    // No 32-bit capacity is above this default, so nothing is refused until a test lowers it.
    uint32_t refuseAbove = UINT32_MAX;
    bool claimWithoutGrowing = false; // says yes to growth but keeps the buffer as it is
};
// The callback receives only the status and a capacity, so a global is its way to reach the
// current fixture's log. It must point to a log whenever a nonzero capacity can be requested.
tReallocateLog* reallocateLog = nullptr;

// Capacity 0 asks for the buffer to be freed. It goes straight through, unlogged and unrefused, so
// cleanup works even in tests that refuse every allocation.
bool recordingReallocate(tJsonStatus* status, uint32_t capacity)
{
    if (capacity != 0) {
        // Logged before the refusal check, so refused requests show up in the expected lists too.
        reallocateLog->requests.push_back(capacity);
        if (capacity > reallocateLog->refuseAbove)
            return false;
        // The first allocation still takes place, because without a buffer there would be no text
        // to run out of room.
        if (reallocateLog->claimWithoutGrowing && status->json != nullptr)
            return true;
    }
    return defaultJsonReallocate(status, capacity);
}

// Text, its terminator, zero bytes up to capacity - 2, 'J' at capacity - 1.
testing::AssertionResult keepsLayout(const tJsonStatus& status)
{
    // Also protects the unsigned arithmetic below: with capacity 0, capacity - 1 would wrap to the
    // largest 32-bit value.
    if (status.json == nullptr || status.capacity < 2)
        return testing::AssertionFailure() << "no buffer";
    const uint32_t capacity = status.capacity;
    uint32_t terminator = 0;
    while (terminator < capacity - 1 && status.json[terminator] != '\0')
        ++terminator;
    // The last byte is reserved for the 'J', so a text may have at most capacity - 2 characters.
    if (terminator >= capacity - 1)
        return testing::AssertionFailure() << "no terminator before the last byte";
    // Leftovers of an earlier, longer text or a 'J' from a smaller buffer would be caught here.
    // The loop is empty when the text fills the buffer.
    for (uint32_t i = terminator + 1; i < capacity - 1; ++i) {
        if (status.json[i] != '\0')
            return testing::AssertionFailure() << "byte " << i << " after the text is not zero";
    }
    if (status.json[capacity - 1] != 'J')
        return testing::AssertionFailure() << "last byte is not 'J'";
    return testing::AssertionSuccess();
}

// Gives each test a fresh status wired to a fresh log. Tests set the log's switches before their
// first write, since that is when the first request is made.
class JsonStatus : public testing::Test {
protected:
    void SetUp() override
    {
        reallocateLog = &log;
        status.reallocate = recordingReallocate;
    }
    void TearDown() override
    {
        // Release comes before the log pointer is cleared, so a callback made on the way still
        // finds its log.
        releaseJsonStatus(&status);
        EXPECT_EQ(status.json, nullptr);
        EXPECT_EQ(status.capacity, 0u);
        reallocateLog = nullptr;
    }
    std::string text() const { return status.json != nullptr ? status.json : "<no text>"; }

    tJsonStatus status = makeJsonStatus();
    tReallocateLog log;
};

TEST(JsonStatusNew, HoldsNoTextAndTheDefaultCallback)
{
    tJsonStatus status = makeJsonStatus();
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.capacity, 0u);
    EXPECT_EQ(status.reallocate, &defaultJsonReallocate);
    EXPECT_EQ(status.json, nullptr);
    releaseJsonStatus(&status); // nothing to free
    EXPECT_EQ(status.json, nullptr);
}

// ---- setErrorWithDetails ----

TEST_F(JsonStatus, FirstErrorWritesTheDetailObjectByteForByte)
{
    // The return value tells that the code was recorded. The single request is for 4 bytes, enough
    // for "{}", its terminator and the 'J'; the default callback rounds it up to 512, and the 91
    // characters then fit without growth.
    EXPECT_TRUE(setErrorWithDetails(&status, -52000, exampleLocation));
    EXPECT_EQ(status.code, -52000);
    EXPECT_EQ(status.capacity, 512u);
    EXPECT_EQ(text(), exampleText);
    EXPECT_TRUE(keepsLayout(status));
    EXPECT_EQ(log.requests, std::vector<uint32_t>({4}));
}

TEST_F(JsonStatus, SecondErrorLeavesCodeAndTextAlone)
{
    setErrorWithDetails(&status, -52000, exampleLocation);
    const tErrorLocation other{"other.c", 9, "other", "qvvornerr_invalidParameter"};
    // The first error wins: neither another error (negative) nor a warning (positive) may replace
    // it, and the details stay those of the recorded code.
    EXPECT_FALSE(setErrorWithDetails(&status, -52005, other));
    EXPECT_FALSE(setErrorWithDetails(&status, 52011, other));
    EXPECT_EQ(status.code, -52000);
    EXPECT_EQ(text(), exampleText);
}

TEST_F(JsonStatus, ErrorAfterAWarningRewritesTheTextFromEmpty)
{
    const tErrorLocation warning{"w\\warn.c", 1, "warner", "pending"};
    EXPECT_TRUE(setErrorWithDetails(&status, 52011, warning));
    // Warnings do not replace one another either; only an error outranks a recorded warning.
    EXPECT_FALSE(setErrorWithDetails(&status, 52012, exampleLocation)); // warning on warning
    EXPECT_EQ(status.code, 52011);

    // A null component leaves its member out entirely instead of writing an empty one, and the
    // line is written as a signed number.
    const tErrorLocation noComponent{"b.c", -3, nullptr, "qvvornerr_invalidParameter"};
    EXPECT_TRUE(setErrorWithDetails(&status, -52005, noComponent));
    EXPECT_EQ(status.code, -52005);
    EXPECT_EQ(text(), "{\"error_constant\":\"qvvornerr_invalidParameter\",\"file\":\"b.c\","
                      "\"line\":-3}");
    EXPECT_TRUE(keepsLayout(status));
}

TEST_F(JsonStatus, ZeroIsNeverRecorded)
{
    // Refused before anything is requested, so a success code costs no allocation.
    EXPECT_FALSE(setErrorWithDetails(&status, 0, exampleLocation));
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.json, nullptr);
    EXPECT_TRUE(log.requests.empty());
}

TEST_F(JsonStatus, LongDetailGrowsTheBufferAndKeepsEveryMember)
{
    // The complete text is 684 characters and a buffer of 512 holds 510, so one doubling is
    // needed. The request is twice the capacity less 2, 2 * 512 - 2 = 1022, which the default
    // callback rounds up to 1024.
    const std::string longFile(600, 'f');
    const tErrorLocation location{longFile.c_str(), 12, "qv7730tr", "qvvornerr_memoryFull"};
    EXPECT_TRUE(setErrorWithDetails(&status, -52000, location));
    EXPECT_EQ(text(), "{\"error_constant\":\"qvvornerr_memoryFull\",\"file\":\"" + longFile +
                          "\",\"line\":12,\"component\":\"qv7730tr\"}");
    EXPECT_EQ(status.capacity, 1024u);
    EXPECT_EQ(log.requests, std::vector<uint32_t>({4, 1022}));
    EXPECT_TRUE(keepsLayout(status));
}

// ---- refusal ----

TEST_F(JsonStatus, RefusedGrowthStopsWritingAndKeepsTheCodeAndAWellFormedText)
{
    // The initial request for 4 passes and the one for 1022 fails, so the refusal hits the file
    // member, the first that does not fit.
    log.refuseAbove = 512;
    const std::string longFile(600, 'f');
    const tErrorLocation location{longFile.c_str(), 12, "qv7730tr", "qvvornerr_memoryFull"};
    // Still true: the result reports that the code was recorded, not that all details found room.
    EXPECT_TRUE(setErrorWithDetails(&status, -52000, location));
    EXPECT_EQ(status.code, -52000);
    // "line" and "component" would fit, but writing stops at the first refusal.
    EXPECT_EQ(text(), "{\"error_constant\":\"qvvornerr_memoryFull\"}");
    EXPECT_NE(findJsonEnd(status.json), nullptr);
    EXPECT_EQ(status.capacity, 512u);
    EXPECT_EQ(log.requests, std::vector<uint32_t>({4, 1022}));
    EXPECT_TRUE(keepsLayout(status));
}

TEST_F(JsonStatus, CallbackClaimingGrowthWithoutRoomEndsTheWriting)
{
    // The callback's word is not enough: the room has to be measured again after it returns. The
    // request list ending at 1022 shows that a false yes is not answered with another request,
    // which could repeat forever.
    log.claimWithoutGrowing = true;
    const std::string longFile(600, 'f');
    const tErrorLocation location{longFile.c_str(), 12, "qv7730tr", "qvvornerr_memoryFull"};
    EXPECT_TRUE(setErrorWithDetails(&status, -52000, location));
    EXPECT_EQ(text(), "{\"error_constant\":\"qvvornerr_memoryFull\"}");
    EXPECT_EQ(log.requests, std::vector<uint32_t>({4, 1022}));
    EXPECT_TRUE(keepsLayout(status));
}

TEST_F(JsonStatus, RefusedTextLeavesTheCodeWithoutDetails)
{
    // Every nonzero request exceeds 0, so not even the empty object gets a buffer.
    log.refuseAbove = 0;
    EXPECT_TRUE(setErrorWithDetails(&status, -52000, exampleLocation));
    EXPECT_EQ(status.code, -52000);
    EXPECT_EQ(status.json, nullptr);
    // Both ways to start a text report the lack of a buffer with null, which the member writers
    // accept as a position.
    EXPECT_EQ(resetJsonText(&status), nullptr);
    EXPECT_EQ(makeJsonCursor(&status).position, nullptr);

    // Without details the copy still carries the code; strings stay empty and the line is 0.
    tStatusRecord record = makeStatusRecord();
    copyJsonStatusToStatus(&status, &record);
    EXPECT_EQ(record.code, -52000);
    EXPECT_STREQ(record.component, "");
    EXPECT_STREQ(record.file, "");
    EXPECT_EQ(record.line, 0u);
}

// ---- escaping ----

struct tEscapeCase {
    const char* name;
    const char* text;
    const char* escaped;
};

class JsonStatusEscape : public testing::TestWithParam<tEscapeCase> {};

// Room is reserved from the computed length before the bytes are written, so the two functions
// must agree exactly: a shorter count would let the writer overrun its room.
TEST_P(JsonStatusEscape, LengthAndWrittenBytesAgree)
{
    const tEscapeCase& c = GetParam();
    const size_t expectedLength = std::strlen(c.escaped);
    EXPECT_EQ(escapedJsonLength(c.text), expectedLength);
    // Eight spare bytes catch a writer that goes too far. The writer adds no terminator, which the
    // check on the byte after the text relies on.
    std::vector<char> out(expectedLength + 8, '#');
    char* end = escapeJsonText(out.data(), c.text);
    EXPECT_EQ(end - out.data(), static_cast<std::ptrdiff_t>(expectedLength));
    EXPECT_EQ(std::string(out.data(), expectedLength), c.escaped);
    EXPECT_EQ(out[expectedLength], '#'); // nothing written past the escaped bytes
}

// Control bytes with a short form take two bytes, the others and 0x7F take six with lower-case hex
// digits. Bytes from 0x80 up pass through unchecked, even when they are not valid UTF-8. "Mixed"
// grows from 6 bytes to 1 + 2 + 2 + 1 + 2 + 2 = 10.
const tEscapeCase escapeCases[] = {
    {"Backspace", "\b", "\\b"},
    {"Tab", "a\tb", "a\\tb"},
    {"LineFeed", "\n", "\\n"},
    {"FormFeed", "\f", "\\f"},
    {"CarriageReturn", "\r", "\\r"},
    {"DoubleQuote", "\"", "\\\""},
    {"Backslash", "C:\\x", "C:\\\\x"},
    {"Byte01", "\x01", "\\u0001"},
    {"Byte1F", "\x1F", "\\u001f"},
    {"Byte0B", "\x0B", "\\u000b"},
    {"Delete", "\x7F", "\\u007f"},
    {"SlashUnchanged", "a/b", "a/b"},
    {"Utf8Unchanged", "\xC3\xA9", "\xC3\xA9"},
    {"HighBytesUnchanged", "\x80\xFF", "\x80\xFF"},
    {"Mixed", "t\t\"q\"\\", "t\\t\\\"q\\\"\\\\"},
    {"Empty", "", ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, JsonStatusEscape, testing::ValuesIn(escapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- member writers ----

TEST_F(JsonStatus, MembersGetCommasExceptTheFirstAndCloseReturnsToTheEnclosingObject)
{
    // On a status without text this also creates the buffer and the empty object, leaving the
    // cursor on the closing brace. Members are inserted in front of that brace, so the text is
    // complete JSON after each call.
    tJsonCursor cursor = makeJsonCursor(&status);
    ASSERT_NE(cursor.position, nullptr);
    EXPECT_EQ(text(), "{}");
    EXPECT_EQ(status.capacity, 512u);

    addJsonObject(cursor, "outer");
    EXPECT_EQ(text(), "{\"outer\":{}}");
    // Adding an object moves the cursor inside it, so the members that follow land there until the
    // object is closed.
    EXPECT_EQ(*cursor.position, '}');
    addJsonString(cursor, "s", "v");
    EXPECT_EQ(text(), "{\"outer\":{\"s\":\"v\"}}");
    addJsonUnsigned(cursor, "max", 4294967295u);
    EXPECT_EQ(text(), "{\"outer\":{\"s\":\"v\",\"max\":4294967295}}");
    // Writes nothing: the inner brace is already in place, and the cursor only steps over it to
    // the enclosing one.
    closeJsonObject(cursor);
    // Keys are escaped like values, and the comma is put in because the outer object already has a
    // member.
    addJsonUnsigned(cursor, "k\"ey", 0);
    EXPECT_EQ(text(), "{\"outer\":{\"s\":\"v\",\"max\":4294967295},\"k\\\"ey\":0}");
    EXPECT_EQ(*cursor.position, '}');
    EXPECT_NE(findJsonEnd(status.json), nullptr);
    EXPECT_TRUE(keepsLayout(status));
}

TEST_F(JsonStatus, NullKeysWriteBareArrayElements)
{
    ASSERT_NE(resetJsonText(&status), nullptr);
    // Swapping the two brackets keeps the length, so the terminator and the zero bytes behind it
    // still fit the layout.
    status.json[0] = '[';
    status.json[1] = ']';
    tJsonCursor cursor = makeJsonCursor(&status);
    addJsonString(cursor, nullptr, "v\n");
    addJsonUnsigned(cursor, nullptr, 0);
    addJsonObject(cursor, nullptr);
    addJsonUnsigned(cursor, "n", 5);
    closeJsonObject(cursor);
    // Left open on purpose for the check: the closing bracket is already written, so an unclosed
    // object does not spoil the text.
    addJsonObject(cursor, nullptr);
    EXPECT_EQ(text(), "[\"v\\n\",0,{\"n\":5},{}]");
    EXPECT_TRUE(keepsLayout(status));
}

TEST_F(JsonStatus, CursorOnTheDetailsAppendsToTheirObject)
{
    setErrorWithDetails(&status, -52005, exampleLocation);
    // On a status that already has details the cursor goes to their closing brace instead of
    // starting over.
    tJsonCursor cursor = makeJsonCursor(&status);
    addJsonUnsigned(cursor, "win32_code", 126);
    addJsonObject(cursor, "library");
    addJsonString(cursor, "path", "C:\\lib.dll");
    // Takes the first 90 characters, everything but the closing brace, since new members now stand
    // between the old ones and that brace.
    EXPECT_EQ(text(), std::string(exampleText, sizeof exampleText - 2) +
                          ",\"win32_code\":126,\"library\":{\"path\":\"C:\\\\lib.dll\"}}");
    EXPECT_TRUE(keepsLayout(status));
}

TEST_F(JsonStatus, NullPositionWritesNothingAndStaysNull)
{
    // A growth function is supplied, yet the empty request list shows that a null position ends
    // each call before growth is tried.
    tJsonCursor cursor{nullptr, growJsonWithStatus, &status};
    addJsonObject(cursor, "a");
    addJsonString(cursor, "b", "c");
    addJsonUnsigned(cursor, "d", 1);
    closeJsonObject(cursor);
    EXPECT_EQ(cursor.position, nullptr);
    EXPECT_EQ(status.json, nullptr);
    EXPECT_TRUE(log.requests.empty());
}

TEST_F(JsonStatus, MissingRoomWithoutGrowNullsThePosition)
{
    tJsonCursor cursor = makeJsonCursor(&status);
    cursor.grow = nullptr;
    // 600 characters cannot fit 512 bytes, and with no growth function the member is given up
    // before a byte of it is written.
    addJsonString(cursor, "big", std::string(600, 'x').c_str());
    EXPECT_EQ(cursor.position, nullptr);
    // Would fit, but the null position is final. Members after a lost one are dropped, so a caller
    // can make a row of calls and test the position once at the end.
    addJsonUnsigned(cursor, "small", 1);
    EXPECT_EQ(text(), "{}");
    EXPECT_TRUE(keepsLayout(status));
}

struct tGrowthCase {
    const char* name;
    size_t valueLength; // the text becomes {"k":"..."}: valueLength + 8 bytes
    // The initial request for 4 included, in the order the callback received them.
    std::vector<uint32_t> requests;
    uint32_t capacity;
};

class JsonStatusGrowth : public testing::TestWithParam<tGrowthCase> {
protected:
    void SetUp() override { reallocateLog = &log; }
    void TearDown() override { reallocateLog = nullptr; }
    tReallocateLog log;
};

// A member may need several doublings in a row, each going through the callback, and the cursor
// must still stand on the closing brace in the final buffer.
TEST_P(JsonStatusGrowth, DoublesAsOftenAsTheMemberNeeds)
{
    const tGrowthCase& c = GetParam();
    tJsonStatus status = makeJsonStatus();
    status.reallocate = recordingReallocate;
    tJsonCursor cursor = makeJsonCursor(&status);
    const std::string value(c.valueLength, 'v');
    addJsonString(cursor, "k", value.c_str());
    ASSERT_NE(cursor.position, nullptr);
    EXPECT_EQ(std::string(status.json), "{\"k\":\"" + value + "\"}");
    EXPECT_EQ(*cursor.position, '}');
    EXPECT_EQ(log.requests, c.requests);
    EXPECT_EQ(status.capacity, c.capacity);
    EXPECT_TRUE(keepsLayout(status));
    releaseJsonStatus(&status);
}

// A capacity holds two characters fewer than its size. 502 + 8 = 510 just fits 512, while 511
// needs 1024. 1014 + 8 = 1022 just fits 1024, while 1023 needs 2048. 5008 exceeds the 4094 of a
// 4096-byte buffer and ends at 8192. Every request is twice the previous capacity less 2.
const tGrowthCase growthCases[] = {
    {"FillsFreeRoomExactly", 502, {4}, 512},
    {"OneByteMoreNeeds1024", 503, {4, 1022}, 1024},
    {"Fills1024Exactly", 1014, {4, 1022}, 1024},
    {"NeedsTwoDoublings", 1015, {4, 1022, 2046}, 2048},
    {"NeedsFourDoublings", 5000, {4, 1022, 2046, 4094, 8190}, 8192},
};
INSTANTIATE_TEST_SUITE_P(Cases, JsonStatusGrowth, testing::ValuesIn(growthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- reserveJsonRoom ----

struct tRoomCase {
    const char* name;
    const char* text;
    size_t position;
    // Excludes the comma, which the function adds by itself and which takes one more byte.
    size_t count;
    int writeAt;       // -1: no room
    const char* after; // the text with the count bytes written as '#'
};

class JsonStatusRoom : public testing::TestWithParam<tRoomCase> {};

// The function gets no capacity, only a place and a count, so it has to find the free room from
// the bytes: zeros after the text, up to the 'J'. That is why the zero tail and the marker are
// checked after success and failure alike.
TEST_P(JsonStatusRoom, OpensRoomWithACommaWhereNeeded)
{
    const tRoomCase& c = GetParam();
    constexpr size_t capacity = 16; // holds at most 14 characters
    char buffer[capacity] = {};
    // Copied without a terminator; the zero-filled buffer supplies it.
    std::memcpy(buffer, c.text, std::strlen(c.text));
    buffer[capacity - 1] = 'J';

    char* at = reserveJsonRoom(buffer + c.position, c.count);
    if (c.writeAt < 0) {
        EXPECT_EQ(at, nullptr);
    } else {
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(at - buffer, c.writeAt);
        // Overwrites the opened gap before the comparison, since what it holds until the caller
        // fills it is not part of the contract.
        std::memset(at, '#', c.count);
    }
    EXPECT_STREQ(buffer, c.after);
    for (size_t i = std::strlen(buffer) + 1; i < capacity - 1; ++i)
        EXPECT_EQ(buffer[i], '\0') << "byte " << i;
    EXPECT_EQ(buffer[capacity - 1], 'J');
}

// A comma is needed only when a value precedes the place; whitespace after an opening bracket does
// not count as one. In "FilledObject" the comma takes offset 6, so writing starts at 7. With 14
// characters at most, 2 + 12 fits and 2 + 13 does not. "CommaMakesItShort" has 7 + 7 = 14, but its
// comma makes 15, and the text must then stay untouched.
const tRoomCase roomCases[] = {
    {"EmptyObject", "{}", 1, 3, 1, "{###}"},
    {"EmptyObjectWithWhitespace", "{ \t\r\n}", 5, 1, 5, "{ \t\r\n#}"},
    {"EmptyArray", "[ ]", 2, 2, 2, "[ ##]"},
    {"FilledObject", "{\"a\":1}", 6, 2, 7, "{\"a\":1,##}"},
    {"FilledArrayWithSpace", "[1 ]", 3, 1, 4, "[1 ,#]"},
    {"InnerEmptyObject", "{\"a\":{}}", 6, 1, 6, "{\"a\":{#}}"},
    {"AtTheTerminator", "{}", 2, 2, 2, "{}##"},
    {"FillsToTheMarker", "{}", 1, 12, 1, "{############}"},
    {"OneByteShort", "{}", 1, 13, -1, "{}"},
    {"CommaMakesItShort", "{\"a\":1}", 6, 7, -1, "{\"a\":1}"},
};
INSTANTIATE_TEST_SUITE_P(Cases, JsonStatusRoom, testing::ValuesIn(roomCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- buffer management ----

TEST(JsonStatusReallocate, RoundsUpTo512OrAPowerOfTwoAndStartsWithAnEmptyObject)
{
    // Pairs of requested and resulting capacity, chosen around the steps: 512 stays, 513 goes to
    // 1024, and 70000 goes to 131072, the next power of two.
    const std::pair<uint32_t, uint32_t> sizes[] = {
        {1, 512}, {4, 512}, {512, 512}, {513, 1024}, {1024, 1024}, {1025, 2048}, {70000, 131072}};
    for (const auto& [request, size] : sizes) {
        tJsonStatus status = makeJsonStatus();
        ASSERT_TRUE(defaultJsonReallocate(&status, request)) << request;
        EXPECT_EQ(status.capacity, size) << request;
        EXPECT_STREQ(status.json, "{}");
        EXPECT_TRUE(keepsLayout(status)) << request;
        releaseJsonStatus(&status);
    }
}

TEST(JsonStatusReallocate, KeepsTheTextRefusesHugeRequestsAndFrees)
{
    tJsonStatus status = makeJsonStatus();
    setErrorWithDetails(&status, -52000, exampleLocation);
    const char* before = status.json;
    // A request the buffer already satisfies succeeds without moving it, so pointers into the text
    // stay valid.
    EXPECT_TRUE(defaultJsonReallocate(&status, 100)); // not above the capacity
    EXPECT_EQ(status.json, before);
    EXPECT_EQ(status.capacity, 512u);

    // A refusal must leave the old buffer and its text in use.
    EXPECT_FALSE(defaultJsonReallocate(&status, 0x80000000u));
    EXPECT_EQ(status.capacity, 512u);
    EXPECT_STREQ(status.json, exampleText);

    // The 'J' has to move from byte 511 to byte 1023 and the old one has to become zero, or it
    // would look like the end of the free room.
    EXPECT_TRUE(defaultJsonReallocate(&status, 600));
    EXPECT_EQ(status.capacity, 1024u);
    EXPECT_STREQ(status.json, exampleText);
    EXPECT_TRUE(keepsLayout(status));

    EXPECT_TRUE(defaultJsonReallocate(&status, 0));
    EXPECT_EQ(status.json, nullptr);
    EXPECT_EQ(status.capacity, 0u);
}

TEST_F(JsonStatus, ResetEmptiesTheTextAndClearsItsTail)
{
    setErrorWithDetails(&status, -52000, exampleLocation);
    // The new text is 2 characters where 91 stood, so the rest of the old text must be zeroed for
    // the layout to hold.
    char* position = resetJsonText(&status);
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position, status.json + 1);
    EXPECT_EQ(text(), "{}");
    EXPECT_TRUE(keepsLayout(status));
}

TEST_F(JsonStatus, GrowthDoublesAndReturnsTheSamePlaceInTheNewText)
{
    setErrorWithDetails(&status, -52000, exampleLocation);
    char* end = status.json + std::strlen(status.json) - 1;
    // The buffer may move, which makes the old pointer useless afterwards. The place is therefore
    // compared by its offset, 90, in the new text.
    char* moved = growJsonWithStatus(end, &status);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved - status.json, static_cast<std::ptrdiff_t>(sizeof exampleText - 2));
    EXPECT_EQ(*moved, '}');
    EXPECT_EQ(status.capacity, 1024u);
    EXPECT_EQ(text(), exampleText);
    EXPECT_TRUE(keepsLayout(status));
}

TEST_F(JsonStatus, GrowthRefusesAMalformedText)
{
    ASSERT_NE(resetJsonText(&status), nullptr);
    // Leaves an opening brace with no end to it.
    status.json[1] = '\0'; // "{" alone
    EXPECT_EQ(growJsonWithStatus(status.json + 1, &status), nullptr);
    // The 1022 shows that the callback was asked before the text was turned down, so null here
    // does not mean that the buffer kept its old size.
    EXPECT_EQ(log.requests, std::vector<uint32_t>({4, 1022}));
}

TEST(JsonStatusGrowthLimits, RefusesCapacitiesBelow2AndAbove0x40000000WithoutReallocating)
{
    tReallocateLog log;
    reallocateLog = &log;
    // The values lie outside the range that can be doubled. By the rule of twice the capacity less
    // 2, a capacity of 1 would request 0, which means freeing the buffer, and 0 would wrap around.
    for (uint32_t capacity : {0u, 1u, 0x40000001u, 0x80000000u, 0xFFFFFFFFu}) {
        // A stack array must not reach the default callback, which could try to resize or free it;
        // the empty log proves that it did not.
        char buffer[4] = {'{', '}', '\0', 'J'};
        tJsonStatus status{0, capacity, recordingReallocate, buffer};
        EXPECT_EQ(growJsonWithStatus(buffer + 1, &status), nullptr) << capacity;
        EXPECT_EQ(status.json, buffer);
    }
    EXPECT_TRUE(log.requests.empty());
    reallocateLog = nullptr;
}

// ---- copyJsonStatusToStatus ----

TEST_F(JsonStatus, CopyCarriesCodeComponentFileAndLine)
{
    setErrorWithDetails(&status, -52000, exampleLocation);
    tStatusRecord record = makeStatusRecord();
    copyJsonStatusToStatus(&status, &record);
    EXPECT_EQ(record.code, -52000);
    EXPECT_STREQ(record.component, "qv7730tr");
    // The text holds the backslash doubled; the copy undoes the escaping.
    EXPECT_STREQ(record.file, "src\\a.h");
    EXPECT_EQ(record.line, 7u);
}

TEST_F(JsonStatus, CopyFollowsTheRecordsPrecedence)
{
    tStatusRecord record = makeStatusRecord();
    copyJsonStatusToStatus(&status, &record); // code 0: nothing
    EXPECT_EQ(record.code, 0);

    setErrorWithDetails(&status, -52000, exampleLocation);
    // Negative, so the record already holds an error when the copy is made.
    setStatus(&record, -1, "first", "first.c", 1);
    copyJsonStatusToStatus(&status, &record); // the record's error stays
    EXPECT_EQ(record.code, -1);
    EXPECT_STREQ(record.file, "first.c");

    record = makeStatusRecord();
    setStatus(&record, 52011, "warn", "warn.c", 2);
    copyJsonStatusToStatus(&status, &record); // an error replaces a warning
    EXPECT_EQ(record.code, -52000);
    EXPECT_STREQ(record.file, "src\\a.h");
}

struct tCopyCase {
    const char* name;
    std::string file;
    const char* component;
    std::string expectedFile;
    const char* expectedComponent;
};

class JsonStatusCopy : public testing::TestWithParam<tCopyCase> {};

// The file keeps its last 100 bytes and the component its first nine, both measured on the escaped
// text before unescaping. An escape can therefore be cut in half at the start of the file or at
// the end of the component.
TEST_P(JsonStatusCopy, KeepsTheFileTailAndTheComponentHead)
{
    const tCopyCase& c = GetParam();
    tJsonStatus status = makeJsonStatus();
    const tErrorLocation location{c.file.c_str(), 42, c.component, "qvvornerr_invalidParameter"};
    setErrorWithDetails(&status, -52005, location);
    tStatusRecord record = makeStatusRecord();
    copyJsonStatusToStatus(&status, &record);
    EXPECT_EQ(record.code, -52005);
    EXPECT_EQ(std::string(record.file), c.expectedFile);
    EXPECT_STREQ(record.component, c.expectedComponent);
    EXPECT_EQ(record.line, 42u);
    releaseJsonStatus(&status);
}

// In the second case the raw name is 19 + 2 + 99 = 120 bytes, so the tail is one stray backslash
// and 99 letters. In the third it is 20 + 4 + 96, so the tail opens with four backslashes, all
// dropped. For the component a"bcdefghij the nine raw bytes are a, the two-byte escape and bcdefg.
// In "ComponentCutInsideEscape" the ninth byte is a lone backslash, where unescaping stops.
const tCopyCase copyCases[] = {
    // 120 raw bytes: the last 100 survive.
    {"File120KeepsLast100", std::string(20, 'x') + std::string(100, 'y'), "twelve-bytes",
     std::string(100, 'y'), "twelve-by"},
    // The tail begins inside an escaped backslash: its stray half is dropped.
    {"FileTailCutInsideAnEscape", std::string(19, 'a') + "\\" + std::string(99, 'b'), "qv7730tr",
     std::string(99, 'b'), "qv7730tr"},
    // Whole escaped backslashes at the start of the tail are dropped as well.
    {"FileTailStartingWithBackslashes", std::string(20, 'a') + "\\\\" + std::string(96, 'b'),
     "qv7730tr", std::string(96, 'b'), "qv7730tr"},
    {"File100KeptWhole", "d\\" + std::string(97, 'e'), "qv7730tr", "d\\" + std::string(97, 'e'),
     "qv7730tr"},
    // Nine raw bytes of the component: an escape counts as its two bytes.
    {"ComponentWithEscape", "f.c", "a\"bcdefghij", "f.c", "a\"bcdefg"},
    {"ComponentCutInsideEscape", "f.c", "abcdefgh\"", "f.c", "abcdefgh"},
    {"NoComponent", "f.c", nullptr, "f.c", ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, JsonStatusCopy, testing::ValuesIn(copyCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
