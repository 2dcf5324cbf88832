// viewTest.cpp - the derived per-line view: what drives each line of each segment, the
// warnings for a line driven by both bridges and for a line routed both ways, the diagram.
#include "simFixture.h"

using namespace nQV7730SimTest;

namespace {

// Table-driven and fixed-sequence tests that write words to the bridges and then read the result
// back through the exported functions. Each tViewCase lists its writes in order and the expected
// picture as strings of eight characters, one string per segment. SimView replays the writes,
// fetches the 24 entries once and rebuilds the same strings from them. SimViewText shares one
// routing, set up before each test, to check modes, error codes and the complete diagram text. The
// order of the writes matters, because a later direction replaces an earlier one and can leave a
// warning behind.
struct tLineWrite {
    // Selects the bridge: 0x68 goes to the one between segments 1 and 2, 0x78 to the one between 2
    // and 3.
    uint32_t command; // 0x68 or 0x78
    int line;
    int subCommand;
};

struct tViewCase {
    const char* name;
    std::vector<tLineWrite> writes;
    // Per segment, per line: '.' none, 'M' module, '1'-'3' bridge from that segment, 'X' both.
    const char* drivers[3];
    // Per segment, per line: '.' none, 'B' both bridges, 'W' both ways.
    const char* warnings[3];
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures; without
// it the struct would be shown as raw bytes.
void PrintTo(const tViewCase& c, std::ostream* out) { *out << c.name; }

// Sub-commands: 0 disable, 1 enable, 2 source higher, 3 source lower, 6 mode 0, 7 mode 1.
const tViewCase viewCases[] = {
    {"Nothing", {}, {"........", "........", "........"}, {"........", "........", "........"}},
    {"Route12Line0",
     {{0x68, 0, 3}, {0x68, 0, 6}, {0x68, 0, 1}},
     {"M.......", "1.......", "........"},
     {"........", "........", "........"}},
    {"Route21Line3",
     {{0x68, 3, 2}, {0x68, 3, 6}, {0x68, 3, 1}},
     {"...2....", "...M....", "........"},
     {"........", "........", "........"}},
    {"DirectionWithoutEnableDrivesNothing",
     {{0x78, 6, 2}, {0x78, 6, 7}},
     {"........", "........", "........"},
     {"........", "........", "........"}},
    {"Chain123Line5",
     {{0x68, 5, 3}, {0x68, 5, 1}, {0x78, 5, 3}, {0x78, 5, 1}},
     {".....M..", ".....1..", ".....2.."},
     {"........", "........", "........"}},
    {"Segment2SendsBothWaysLine7",
     {{0x68, 7, 2}, {0x68, 7, 1}, {0x78, 7, 3}, {0x78, 7, 1}},
     {".......2", ".......M", ".......2"},
     {"........", "........", "........"}},
    {"BothBridgesIntoSegment2Line4",
     {{0x68, 4, 3}, {0x68, 4, 1}, {0x78, 4, 2}, {0x78, 4, 1}},
     {"....M...", "....X...", "....M..."},
     {"........", "....B...", "........"}},
    {"BothWaysOverBridge12Line6",
     {{0x68, 6, 3}, {0x68, 6, 1}, {0x68, 6, 2}, {0x68, 6, 1}},
     {"......2.", "......M.", "........"},
     {"......W.", "......W.", "........"}},
    {"DisableClearsBothWays",
     {{0x68, 6, 3}, {0x68, 6, 1}, {0x68, 6, 2}, {0x68, 6, 0}},
     {"........", "........", "........"},
     {"........", "........", "........"}},
    {"ReversedWhileDisabledIsNoWarning",
     {{0x78, 1, 3}, {0x78, 1, 1}, {0x78, 1, 0}, {0x78, 1, 2}, {0x78, 1, 1}},
     {"........", ".3......", ".M......"},
     {"........", "........", "........"}},
};

class SimView : public SimFixture, public testing::WithParamInterface<tViewCase> {};

TEST_P(SimView, DriversAndWarningsPerSegmentAndLine)
{
    const tViewCase& c = GetParam();
    // ASSERT ends the test at the first refused write, since the picture after an incomplete
    // sequence would say nothing about the case.
    for (const tLineWrite& write : c.writes)
        ASSERT_EQ(
            writeWord(write.command, static_cast<uint16_t>(write.line * 8 + write.subCommand)), 0);
    tQV7730SimLineView view[24] = {};
    ASSERT_EQ(QV7730Sim_GetView("sim", "1", view, 24), 0);
    for (int segment = 1; segment <= 3; ++segment) {
        std::string drivers;
        std::string warnings;
        for (int line = 0; line < 8; ++line) {
            const tQV7730SimLineView& entry = view[(segment - 1) * 8 + line];
            EXPECT_EQ(entry.segment, segment);
            EXPECT_EQ(entry.line, line);
            // Indexed by the driver value, so 2 yields the digit of the source segment; the range
            // check below keeps an unexpected value from reading past the array.
            const char driver[] = {'.', 'M', static_cast<char>('0' + entry.fromSegment), 'X'};
            drivers += entry.driver >= 0 && entry.driver <= 3 ? driver[entry.driver] : '?';
            // Compares whole values rather than bits: both warnings on one entry (3) would come
            // out as '?' and fail the comparison.
            warnings += entry.warnings == 0   ? '.'
                        : entry.warnings == 1 ? 'B'
                        : entry.warnings == 2 ? 'W'
                                              : '?';
        }
        // Comparing a whole row shows all eight lines in one failure message, with the segment
        // added since the row does not name it.
        EXPECT_EQ(drivers, c.drivers[segment - 1]) << "segment " << segment;
        EXPECT_EQ(warnings, c.warnings[segment - 1]) << "segment " << segment;
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, SimView, testing::ValuesIn(viewCases),
                         [](const testing::TestParamInfo<tViewCase>& info) {
                             // Becomes part of the test's name, so a case name must be unique and
                             // hold only letters, digits and underscores.
                             return info.param.name;
                         });

class SimViewText : public SimFixture {
protected:
    void SetUp() override
    {
        // The override replaces the base version, so that one has to be called by hand, before the
        // first write.
        SimFixture::SetUp();
        // Line 2 from 3 to 2 in mode 1; line 4 into segment 2 from both sides; line 6 over
        // bridge 1-2 first upwards, then downwards.
        for (const uint16_t word : {0x0012, 0x0017, 0x0011, 0x0022, 0x0021})
            ASSERT_EQ(writeWord(0x78, word), 0);
        for (const uint16_t word : {0x0023, 0x0021, 0x0033, 0x0031, 0x0032})
            ASSERT_EQ(writeWord(0x68, word), 0);
    }
};

TEST_F(SimViewText, ModeOfTheDrivingBridgeLine)
{
    tQV7730SimLineView view[24] = {};
    ASSERT_EQ(QV7730Sim_GetView("sim", "1", view, 24), 0);
    EXPECT_EQ(view[8 + 2].driver, qv7730simDriverBridge);
    EXPECT_EQ(view[8 + 2].fromSegment, 3);
    EXPECT_EQ(view[8 + 2].mode, 1);
    EXPECT_EQ(view[16 + 2].driver, qv7730simDriverModule);
    // The source segment reports the mode of the bridge line it feeds, although a module drives
    // it.
    EXPECT_EQ(view[16 + 2].mode, 1);
    EXPECT_EQ(view[8 + 4].mode, -1) << "both bridges: no one mode";
    EXPECT_EQ(view[0].mode, -1);
    // One entry short of 3 * 8 is refused with an error instead of giving a partial view.
    EXPECT_EQ(QV7730Sim_GetView("sim", "1", view, 23), -52019);
    EXPECT_EQ(QV7730Sim_GetView("sim", "5", view, 24), -52006);
}

TEST_F(SimViewText, DiagramWithBothWarningsAndAnArmedReset)
{
    // Only the first of the two reset words is sent, so the routes stay in place and the diagram
    // gains its closing note.
    ASSERT_EQ(writeWord(0x76, 0x0400), 0);
    uint32_t needed = 0;
    char small[16];
    // A non-zero start value makes the later check meaningful: the call itself must have emptied
    // the buffer.
    small[0] = 'x';
    // Too small a buffer fails, yet still reports the size needed for the second call.
    ASSERT_EQ(QV7730Sim_FormatView("sim", "1", small, sizeof small, &needed), -52019);
    EXPECT_EQ(small[0], '\0');
    // The reported size counts the terminating zero, so a string of exactly that length is enough;
    // the zero is dropped again before the comparison.
    std::string text(needed, '\0');
    ASSERT_EQ(QV7730Sim_FormatView("sim", "1", &text[0], needed, nullptr), 0);
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
    EXPECT_EQ(text,
              "chassis Quorvane##7730##sim##1\n"
              "line        0   1   2   3   4   5   6   7\n"
              "segment 1   .   .   .   .   M   .   2   .\n"
              "bridge 1-2  .   .   .   .   v   .   ^!  .\n"
              "segment 2   .   .   3   .   X   .   M   .\n"
              "bridge 2-3  .   .   ^*  .   ^   .   .   .\n"
              "segment 3   .   .   M   .   M   .   .   .\n"
              "segments: . not driven  M driven by a module  1-3 carried from that segment  X both "
              "bridges\n"
              "bridges:  v carries down (1>2, 2>3)  ^ carries up  * mode 1  ! asked both ways\n"
              "warning: segment 2 line 4 is driven by both bridges at once\n"
              "warning: bridge 1-2 line 6 was asked to carry the line both ways; only 2>1 is in "
              "effect\n"
              "note: bridge 2-3 has a reset armed (0x0400 written, 0x0004 not yet)\n");
}

TEST_F(SimViewText, DiagramIsTitledWithTheConfiguredNameEscaped)
{
    const tQV7730SimChassis chassis = {"Other\\", "77\x01", "sim", "1"};
    ASSERT_EQ(QV7730Sim_ConfigureChassis(&chassis, 1), 0);
    char text[2048] = {};
    ASSERT_EQ(QV7730Sim_FormatView("sim", "1", text, sizeof text, nullptr), 0);
    const std::string diagram = text;
    // The backslash turns into \x5C and the byte 0x01 into \x01, so the title stays on one line;
    // only the part before the first line break is compared.
    EXPECT_EQ(diagram.substr(0, diagram.find('\n')), "chassis Other\\x5C##77\\x01##sim##1");
    EXPECT_EQ(QV7730Sim_FormatView("sim", "2", text, sizeof text, nullptr), -52006);
}

} // namespace
