// traceDestinationTest.cpp - the console trace destination's operations and the static trace
// object that is bound to it.
#include "qvvorn/trace.h"

#include "support/debugOutputCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace nQV7730TriggerRouter_14_1;
using namespace nQV7730TriggerRouter_14_1::nQVVORN000;

namespace {

std::string caseName(const char* name) { return name; }

} // namespace

// One call of writeAtMost: the text, the count passed and what must reach the debugger output.
struct tWriteAtMostCase {
    const char* name;
    std::string text;
    uint32_t count;
    std::string written;
};

class ConsoleWriteAtMost : public testing::TestWithParam<tWriteAtMostCase> {};

TEST_P(ConsoleWriteAtMost, WritesAtMostCountCharacters)
{
    const tWriteAtMostCase& c = GetParam();
    tConsoleTraceDestination destination;
    cDebugOutputCapture capture;
    destination.writeAtMost(c.text.c_str(), c.count);
    EXPECT_EQ(capture.text(), c.written);
}

// The count is an upper limit, so 100 for six characters writes just those six. 4294967295 would
// become -1 if it were narrowed to a signed 32-bit number, and must still write the whole text.
// The last row meets a second limit: 550 of 600 characters are asked for, but one output carries
// at most 511.
const tWriteAtMostCase writeAtMostCases[] = {
    {"ThreeOfSix", "abcdef", 3, "abc"},
    {"Zero", "abcdef", 0, ""},
    {"TwelveOfTwenty", "abcdefghijklmnopqrst", 12, "abcdefghijkl"},
    {"MoreThanTheText", "abcdef", 100, "abcdef"},
    {"LargestCount", "abcdef", 4294967295u, "abcdef"},
    {"CountAboveTheLine", std::string(600, 'x'), 550, std::string(511, 'x')},
};
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleWriteAtMost, testing::ValuesIn(writeAtMostCases),
                         [](const auto& info) { return caseName(info.param.name); });

TEST(ConsoleTraceDestination, WritesTextWholeAndSilentOperationsWriteNothing)
{
    tConsoleTraceDestination destination;
    cDebugOutputCapture capture;
    // Both calls come before the write, so the comparison shows that they add no text and that
    // writing still works after detach.
    destination.flush();
    destination.detach();
    // The percent signs must come out as they are, which means the text is not used as a format
    // string.
    destination.write("100% plain %s");
    EXPECT_EQ(capture.text(), "100% plain %s");
}

TEST(ConsoleTraceDestination, IsAvailableAndNamedQvsdbgPrintf)
{
    tConsoleTraceDestination destination;
    iTraceDestination& asInterface = destination;
    EXPECT_TRUE(asInterface.isAvailable());
    EXPECT_STREQ(asInterface.name(), "qvsdbg_printf");
}

// One call of optionText with the buffer it gets; for a null buffer the stored and stopped columns
// are not looked at.
struct tOptionCase {
    const char* name;
    bool nullBuffer;
    uint32_t size;
    const char* stored; // the buffer's text afterwards, when it has one
    ptrdiff_t stopped;  // returned position minus the buffer
};

class ConsoleOptionText : public testing::TestWithParam<tOptionCase> {};

TEST_P(ConsoleOptionText, CopiesWithinTheBufferAndNeeds20)
{
    const tOptionCase& c = GetParam();
    char storage[40];
    // The fill makes every byte that the call writes stand out, including one past the given size.
    std::memset(storage, '#', sizeof storage);
    char* const buffer = c.nullBuffer ? nullptr : storage;
    tConsoleTraceDestination destination;

    uint32_t needed = 0;
    char* const stopped = destination.optionText(buffer, c.size, &needed);

    // The needed size is the same whatever the buffer: 19 characters of option text plus the NUL.
    // A caller can therefore ask with a null buffer first.
    EXPECT_EQ(needed, 20u);
    if (c.nullBuffer) {
        EXPECT_EQ(stopped, nullptr);
    } else {
        EXPECT_EQ(stopped - buffer, c.stopped);
        // The length is bounded by the given size, so with size 0 nothing is read and the text
        // counts as empty.
        EXPECT_EQ(std::string(storage, strnlen(storage, c.size)), c.stored);
    }
    // Bytes from the given size onwards must still hold the fill; with a null buffer that goes for
    // the whole storage.
    EXPECT_TRUE(std::all_of(storage + (c.nullBuffer ? 0 : c.size), storage + sizeof storage,
                            [](char b) { return b == '#'; }));
}

// The returned position lies just past the NUL. Size 8 gives seven characters and the NUL, so 8;
// size 19 loses the final n and gives 19; size 32 still gives 20, because the text ends there. One
// byte holds the NUL alone, and size 0 writes nothing and returns the buffer itself.
const tOptionCase optionCases[] = {
    {"EightBytes", false, 8, " --dest", 8},
    {"NineteenBytes", false, 19, " --destination vor", 19},
    {"ExactlyTwenty", false, 20, " --destination vorn", 20},
    {"Roomy", false, 32, " --destination vorn", 20},
    {"OneByte", false, 1, "", 1},
    {"SizeZero", false, 0, "", 0},
    {"NullBuffer", true, 32, "", 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleOptionText, testing::ValuesIn(optionCases),
                         [](const auto& info) { return caseName(info.param.name); });

TEST(ConsoleOptionText, NeededSizeMayBeOmitted)
{
    char buffer[8];
    tConsoleTraceDestination destination;
    // A null pointer for the needed size is accepted and changes neither the copy nor the returned
    // position.
    EXPECT_EQ(destination.optionText(buffer, sizeof buffer, nullptr), buffer + 8);
    EXPECT_STREQ(buffer, " --dest");
}

TEST(StaticTrace, IsBoundToTheStaticConsoleDestination)
{
    iTraceDestination* destination = staticTrace().destination();
    // The addresses are compared, so an equal but separate destination object would not pass.
    EXPECT_EQ(destination, &staticConsoleDestination());
    ASSERT_NE(destination, nullptr);
    EXPECT_STREQ(destination->name(), "qvsdbg_printf");
}
