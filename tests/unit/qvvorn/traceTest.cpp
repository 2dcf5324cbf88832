// traceTest.cpp - the trace line as it reaches the debugger output: level threshold, prefix
// widths, the cut before the line end, and the bounded rule of the prefix writers.
#include "qvvorn/trace.h"

#include "support/debugOutputCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace nQV7730TriggerRouter_14_1;

namespace {

std::string caseName(const char* name) { return name; }

// The path has 26 characters, so the prefix pads it with six spaces to its width of 32. The third
// field is the line end, which trace appends after the message.
const tTraceLocation routerLocation = {"source\\cSmBusTriggerRouter", 301, "\n"};

} // namespace

// Base of the line tests. The capture is a member, so it is in place before the test body runs and
// starts anew for each test.
class TraceLine : public testing::Test {
protected:
    cDebugOutputCapture capture;
};

TEST_F(TraceLine, RestoreLineReachesTheDebuggerOutputByteForByte)
{
    trace(0x4000, &routerLocation, "Restoring Route: ");
    EXPECT_EQ(capture.text(),
              "[  qv7730tr|      source\\cSmBusTriggerRouter|0301] Restoring Route: \n");
}

TEST_F(TraceLine, FormatsTheMessageWithItsArguments)
{
    trace(0x1000, &routerLocation, "route %d->%d %s", 1, 2, "set");
    EXPECT_EQ(capture.text(),
              "[  qv7730tr|      source\\cSmBusTriggerRouter|0301] route 1->2 set\n");
}

// Four threads write 50 lines each, and every line must arrive in one piece though their order is
// open. Each thread fills its lines with its own letter, so a mixture of two lines shows up in the
// text.
TEST_F(TraceLine, LinesFromSeveralThreadsArriveWhole)
{
    constexpr int threads = 4;
    constexpr int linesEach = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            // Each line comes to 51 + 7 + 11 + 200 = 269 characters, well under the limit of 511,
            // so no line is cut.
            for (int i = 0; i < linesEach; ++i)
                trace(0x1000, &routerLocation, "thread %d line %03d %s", t, i,
                      std::string(200, static_cast<char>('a' + t)).c_str());
        });
    // The captured text is read after all workers have ended, so no line can still be on its way.
    for (std::thread& worker : workers)
        worker.join();

    const std::string text = capture.text();
    const std::string prefix = "[  qv7730tr|      source\\cSmBusTriggerRouter|0301] thread ";
    size_t lines = 0;
    for (size_t start = 0; start < text.size(); ++lines) {
        const size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        // Between the prefix and the fill stand 11 characters: one digit for the thread, " line ",
        // three digits for the line and a space. A line broken up by another would have a
        // different length.
        ASSERT_EQ(line.size(), prefix.size() + 11 + 200) << line;
        EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        // The character right after the prefix is the thread's digit, which gives the letter to
        // expect: 2 stands for 'c'.
        const char fill = static_cast<char>('a' + (line[prefix.size()] - '0'));
        EXPECT_EQ(line.substr(line.size() - 200), std::string(200, fill)) << line;
        start = end + 1;
    }
    EXPECT_EQ(lines, static_cast<size_t>(threads * linesEach));
}

struct tLevelCase {
    const char* name;
    int32_t level;
    bool written;
};

// WithParamInterface adds the parameter to a fixture that already is a Test through TraceLine;
// TestWithParam would bring in a second Test base.
class TraceLevel : public TraceLine, public testing::WithParamInterface<tLevelCase> {};

TEST_P(TraceLevel, WritesOnlyFrom0x1000Up)
{
    trace(GetParam().level, &routerLocation, "level");
    const std::string line = "[  qv7730tr|      source\\cSmBusTriggerRouter|0301] level\n";
    EXPECT_EQ(capture.text(), GetParam().written ? line : "");
}

// The threshold is inclusive: 0x0FFF writes nothing and 0x1000 does. The negative row needs a
// signed comparison, since -0x4000 read as unsigned would lie far above the threshold.
const tLevelCase levelCases[] = {
    // name, level, written
    {"Negative", -0x4000, false},   {"Zero", 0, false},
    {"JustBelow", 0x0FFF, false},   {"AtThreshold", 0x1000, true},
    {"RestoreLevel", 0x4000, true}, {"Largest", 0x7FFFFFFF, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, TraceLevel, testing::ValuesIn(levelCases),
                         [](const auto& info) { return caseName(info.param.name); });

// One file and line with the complete prefix they must produce.
struct tPrefixCase {
    const char* name;
    const char* file;
    uint32_t line;
    std::string prefix;
};

class TracePrefix : public TraceLine, public testing::WithParamInterface<tPrefixCase> {};

TEST_P(TracePrefix, IsFixedWidth)
{
    const tPrefixCase& c = GetParam();
    const tTraceLocation location = {c.file, c.line, "\n"};
    trace(0x1000, &location, "m");
    // The width adds up as 1 for the bracket, 10 for the component, 1 for the bar, 32 for the
    // file, 1 for the second bar, 4 for the line and 2 for the close. The cut cases below build on
    // this 51.
    ASSERT_EQ(c.prefix.size(), 51u); // the table's own check
    EXPECT_EQ(capture.text(), c.prefix + "m\n");
}

// Short paths are padded on the left and long ones keep their end: of 40 characters the first
// eight go, so the field starts at "89ab". The line number shows its last four digits, so 12345
// becomes 2345 and 4294967295 becomes 7295, which keeps the prefix at its width for any value.
const tPrefixCase prefixCases[] = {
    {"ShortPathLine7", "a\\b", 7, "[  qv7730tr|" + std::string(29, ' ') + "a\\b|0007] "},
    {"ThirtyCharactersLine301", "pxiewrapper\\cpxiesysmodwrapper", 301,
     "[  qv7730tr|  pxiewrapper\\cpxiesysmodwrapper|0301] "},
    {"ExactlyThirtyTwo", "abcdefghijklmnopqrstuvwxyz012345", 42,
     "[  qv7730tr|abcdefghijklmnopqrstuvwxyz012345|0042] "},
    {"FortyKeepsLastThirtyTwoLine12345", "0123456789abcdefghijklmnopqrstuvwxyzABCD", 12345,
     "[  qv7730tr|89abcdefghijklmnopqrstuvwxyzABCD|2345] "},
    {"EmptyPathLine0", "", 0, "[  qv7730tr|" + std::string(32, ' ') + "|0000] "},
    {"LargestLine", "x", 4294967295u, "[  qv7730tr|" + std::string(31, ' ') + "x|7295] "},
};
INSTANTIATE_TEST_SUITE_P(Cases, TracePrefix, testing::ValuesIn(prefixCases),
                         [](const auto& info) { return caseName(info.param.name); });

// One message length and line end, with the number of message characters that must survive.
struct tCutCase {
    const char* name;
    size_t messageLength;
    std::string lineEnd;
    size_t messageKept;
};

class TraceCut : public TraceLine, public testing::WithParamInterface<tCutCase> {};

TEST_P(TraceCut, KeepsRoomForTheWholeLineEnd)
{
    const tCutCase& c = GetParam();
    const tTraceLocation location = {"f", 1, c.lineEnd.c_str()};
    // The long text goes in as an argument, so the cut is applied to the formatted message and not
    // to the format string.
    trace(0x1000, &location, "%s", std::string(c.messageLength, 'm').c_str());
    const std::string prefix = "[  qv7730tr|" + std::string(31, ' ') + "f|0001] ";
    EXPECT_EQ(capture.text(), prefix + std::string(c.messageKept, 'm') + c.lineEnd);
}

// The message gets what the prefix and the line end leave of 511 characters. With a line end of
// one character that is 511 - 51 - 1 = 459, so 459 fits and 460 loses one; with an empty line end
// it is 460.
const tCutCase cutCases[] = {
    {"LongMessageOneCharacterEnd", 1000, "\n", 459},      // 51 + 459 + 1 = 511
    {"LongMessageThreeCharacterEnd", 1000, "\r\n>", 457}, // 51 + 457 = 508, + 3
    {"MessageThatJustFits", 459, "\n", 459},
    {"MessageOneTooLong", 460, "\n", 459},
    {"EmptyLineEnd", 1000, "", 460},
    {"ShortMessage", 5, "\r\n", 5},
};
INSTANTIATE_TEST_SUITE_P(Cases, TraceCut, testing::ValuesIn(cutCases),
                         [](const auto& info) { return caseName(info.param.name); });

// The line end has priority over everything else: 600 characters are cut to 511, which leaves no
// room for even the prefix or the message.
TEST_F(TraceLine, LineEndLongerThanTheBufferIsCutAndNothingElseFits)
{
    const std::string lineEnd(600, 'e');
    const tTraceLocation location = {"f", 1, lineEnd.c_str()};
    trace(0x1000, &location, "message");
    EXPECT_EQ(capture.text(), std::string(511, 'e'));
}

// The first argument alone fills the 511 characters, so the bar and the 7 behind it are lost.
TEST_F(TraceLine, DebugPrintfCutsAt511Characters)
{
    debugPrintf("%s|%d", std::string(600, 'x').c_str(), 7);
    EXPECT_EQ(capture.text(), std::string(511, 'x'));
}

TEST_F(TraceLine, DebugPrintfWritesShortTextUnchanged)
{
    debugPrintf("%s=%u", "count", 20u);
    EXPECT_EQ(capture.text(), "count=20");
}

// Writers called directly: position sits 8 bytes into a buffer of '#', room counts from there.
struct tWriterCase {
    const char* name;
    // Index into tracePrefixWriters, which is also the order of the parts in the prefix.
    size_t writer;
    size_t room;
    const char* written; // what stands before the returned NUL, from position on
    ptrdiff_t advance;   // returned position minus position
};

class TracePrefixWriter : public testing::TestWithParam<tWriterCase> {};

TEST_P(TracePrefixWriter, CopiesWithinRoomAndStaysTerminated)
{
    const tWriterCase& c = GetParam();
    char buffer[48];
    std::memset(buffer, '#', sizeof buffer);
    char* const position = buffer + 8;

    // The writer gets the room left from position on, counting the byte for its NUL, and returns
    // where that NUL stands, which is where the next part would begin.
    char* const result = tracePrefixWriters[c.writer](position, c.room, &routerLocation);

    EXPECT_EQ(result - position, c.advance);
    // With no room left the NUL goes into the byte before position, so the text written so far
    // stays terminated at the cost of its last character. That is why position sits inside the
    // buffer and not at its start.
    EXPECT_EQ(*result, '\0');
    // For room 0 the result lies before position; taking the smaller of the two keeps the range
    // valid and makes it empty.
    EXPECT_EQ(std::string(std::min(position, result), result), c.written);
    // Nothing before the NUL's byte or past the room changes.
    EXPECT_TRUE(std::all_of(buffer, std::min(position, result), [](char b) { return b == '#'; }));
    // The largest room in the table is 33, which ends at byte 41 of 48, so in every case some
    // filled bytes remain behind the room to be checked.
    EXPECT_TRUE(
        std::all_of(position + c.room, buffer + sizeof buffer, [](char b) { return b == '#'; }));
}

// The advance is the smaller of the part's length and the room minus one. The component has 10
// characters: room 11 gives 10, room 10 gives 9, room 4 gives 3 and room 0 gives -1. The file part
// is 32 wide including its padding, so with room 8 six spaces and one letter are left.
const tWriterCase writerCases[] = {
    {"BracketWithRoom", 0, 5, "[", 1},
    {"BracketFillingTheRoom", 0, 1, "", 0},
    {"BracketNoRoom", 0, 0, "", -1},
    {"ComponentWithRoomForNul", 1, 11, "  qv7730tr", 10},
    {"ComponentFillingTheRoom", 1, 10, "  qv7730t", 9},
    {"ComponentLittleRoom", 1, 4, "  q", 3},
    {"ComponentNoRoom", 1, 0, "", -1},
    {"BarFillingTheRoom", 2, 1, "", 0},
    {"FileLittleRoom", 3, 8, "      s", 7},
    {"FileWithRoomForNul", 3, 33, "      source\\cSmBusTriggerRouter", 32},
    {"SecondBar", 4, 2, "|", 1},
    {"LineLittleRoom", 5, 3, "03", 2},
    {"LineWithRoomForNul", 5, 5, "0301", 4},
    {"CloseFillingTheRoom", 6, 2, "]", 1},
    {"CloseWithRoom", 6, 3, "] ", 2},
    {"CloseNoRoom", 6, 0, "", -1},
};
INSTANTIATE_TEST_SUITE_P(Cases, TracePrefixWriter, testing::ValuesIn(writerCases),
                         [](const auto& info) { return caseName(info.param.name); });

// The null entry at index 7 marks the end of the table, so a loop over the writers can stop there
// without a count.
TEST(TracePrefixWriters, SevenWritersThenNull)
{
    for (size_t writer = 0; writer < 7; ++writer)
        EXPECT_NE(tracePrefixWriters[writer], nullptr) << writer;
    EXPECT_EQ(tracePrefixWriters[7], nullptr);
}
