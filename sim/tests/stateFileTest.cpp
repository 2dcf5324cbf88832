// stateFileTest.cpp - the state files under damage: a state file cut short gives way to its
// copy or is refused, a version 1 file is read and carried over, and a writer killed at any
// moment leaves a state that reads and agrees with its log.
#include "simFixture.h"

#include <random>
#include <sstream>

using namespace nQV7730SimTest;

namespace {

// Damages or replaces the files in the state folder by hand and then checks, through ordinary
// calls, what the simulation makes of them. makeState and expectState work as a pair: the first
// builds a known state, the second proves that it is still there, whichever file it was read from.
// Where a file must be refused, the tests expect -52008 and compare the files with what was
// written. The last test makes its damage by killing a helper in the middle of its writes.
constexpr int readyTimeoutMilliseconds = 60000;

class SimStateFile : public SimFixture {
protected:
    std::string statePath() const { return joinPath(folder, "state.txt"); }
    std::string copyPath() const { return joinPath(folder, "state-copy.txt"); }

    std::string content(const std::string& path)
    {
        std::string text;
        EXPECT_TRUE(readFile(path, &text)) << path;
        return text;
    }

    // A state worth losing: line 5 routed 1 to 2, a fault armed, three log entries.
    void makeState()
    {
        for (const uint16_t word : {0x002B, 0x002E, 0x0029})
            ASSERT_EQ(writeWord(0x68, word), 0);
        // Meets the Read Word of command 0x78 that expectState makes. Arming it adds no log entry,
        // so the log still ends at number 3.
        const tQV7730SimFault fault = {"sim", "1", 6, 0x5A, 0x78, 1, -52010, 0};
        ASSERT_EQ(QV7730Sim_ArmFault(&fault), 0);
    }

    // What makeState made, still there: the route, the fault, the log.
    void expectState()
    {
        EXPECT_EQ(deviceState().bridge[0].enabled, 0x20);
        uint16_t word = 0;
        // Uses up the armed fault: this read gets -52010 and the next one succeeds. expectState
        // can therefore pass once for each makeState.
        EXPECT_EQ(smBus(sysModReadWord, 0x5A, 0x78, {}, nullptr), -52010) << "the armed fault";
        EXPECT_EQ(readWord(0x78, &word), 0) << "fired once";
        // makeState's writes are entries 1 to 3 and the two reads above are 4 and 5, the failed
        // one included, so the log must start at 1 and reach 5.
        const std::string log = logText();
        EXPECT_EQ(log.substr(0, 2), "1 ") << log;
        EXPECT_NE(log.find("\n5 pid "), std::string::npos) << log;
    }
};

// The first lines of text, each with its line feed.
std::string firstLines(const std::string& text, int count)
{
    // The text must hold at least count line feeds. Past the last one, find returns npos, and npos
    // + 1 wraps to 0, which starts again at the beginning. A count of 0 gives an empty string.
    size_t end = 0;
    for (int i = 0; i < count; ++i)
        end = text.find('\n', end) + 1;
    return text.substr(0, end);
}

struct tCutCase {
    const char* name;
    int lines; // kept of a state file of header, next, log-files, chassis, fault and end
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of its
// raw bytes.
void PrintTo(const tCutCase& c, std::ostream* out) { *out << c.name; }

const tCutCase cutCases[] = {
    {"Empty", 0},     {"HeaderOnly", 1}, {"NoLogFiles", 2},
    {"NoChassis", 3}, {"NoFault", 4},    {"NoEndLine", 5},
};

class SimCutState : public SimStateFile, public testing::WithParamInterface<tCutCase> {};

TEST_P(SimCutState, GivesWayToTheCopy)
{
    makeState();
    const std::string whole = content(statePath());
    // Holds for exactly six lines: a longer file would give a shorter prefix, and with five lines
    // the sixth search wraps to 0 and gives an empty string. The counts in cutCases rest on this
    // layout.
    ASSERT_EQ(firstLines(whole, 6), whole) << "six lines: " << whole;
    ASSERT_TRUE(writeFile(statePath(), firstLines(whole, GetParam().lines)));
    expectState();
    // expectState's reads were logged, which made the simulation write the state again. The header
    // with its line feed is 18 characters long.
    const std::string written = content(statePath());
    EXPECT_EQ(written.substr(0, 18), "qv7730sim-state 2\n") << "written whole again";
    EXPECT_NE(written.find("\nend "), std::string::npos) << written;
}

TEST_P(SimCutState, WithoutACopyIsRefusedAndLeftAlone)
{
    makeState();
    const std::string cut = firstLines(content(statePath()), GetParam().lines);
    ASSERT_TRUE(writeFile(statePath(), cut));
    // The copy is cut down to its header as well, so neither file can stand in for the other.
    ASSERT_TRUE(writeFile(copyPath(), "qv7730sim-state 2\n"));
    EXPECT_EQ(writeWord(0x68, 0x0001), -52008);
    tQV7730SimDeviceState state = {};
    EXPECT_EQ(QV7730Sim_GetDeviceState("sim", "1", &state), -52008);
    uint32_t needed = 0;
    EXPECT_EQ(QV7730Sim_ReadLog(nullptr, 0, &needed), -52008);
    // Both files must be byte for byte as the test left them, after a write and two queries were
    // refused.
    EXPECT_EQ(content(statePath()), cut);
    EXPECT_EQ(content(copyPath()), "qv7730sim-state 2\n");
}

INSTANTIATE_TEST_SUITE_P(State, SimCutState, testing::ValuesIn(cutCases),
                         [](const testing::TestParamInfo<tCutCase>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and made of letters, digits or underscores.
                             return info.param.name;
                         });

TEST_F(SimStateFile, ChangedTextFailsItsChecksum)
{
    makeState();
    std::string text = content(statePath());
    text.replace(text.find(" 32 "), 4, " 33 "); // bridge 1-2 enables line 0 as well
    ASSERT_TRUE(writeFile(statePath(), text));
    expectState();
}

TEST_F(SimStateFile, LogFileShorterThanTheStateSaysIsRefusedAndLeftAlone)
{
    makeState();
    // Keeps two of the three entries makeState logged, while state.txt stays untouched.
    const std::string cut = firstLines(content(joinPath(folder, "log-0.txt")), 2);
    ASSERT_TRUE(writeFile(joinPath(folder, "log-0.txt"), cut));
    uint32_t needed = 0;
    EXPECT_EQ(QV7730Sim_ReadLog(nullptr, 0, &needed), -52008);
    EXPECT_EQ(writeWord(0x68, 0x0001), -52008);
    EXPECT_EQ(deviceState().bridge[0].enabled, 0x20) << "the refused write changed nothing";
    EXPECT_EQ(content(joinPath(folder, "log-0.txt")), cut);
}

struct tLegacyCase {
    const char* name;
    const char* chassisFile; // null: none, the default chassis
    const char* state;
};

void PrintTo(const tLegacyCase& c, std::ostream* out) { *out << c.name; }

// Each text starts as a version 1 file and stops too early. In the last case the chassis file
// lists two chassis but the state has a line for one, so completeness is judged against that list.
const tLegacyCase cutLegacyCases[] = {
    {"HeaderOnly", nullptr, "qv7730sim-state 1\n"},
    {"NoChassis", nullptr, "qv7730sim-state 1\nnext 3\n"},
    {"OneOfTwoChassis", "Quorvane\t7730\tsim\t1\nQuorvane\t7730\tsim\t2\n",
     "qv7730sim-state 1\nnext 3\nchassis sim 1 0 0 0 32 0 0 0 0 0 0 0 0\n"},
};

class SimCutLegacyState : public SimStateFile, public testing::WithParamInterface<tLegacyCase> {};

TEST_P(SimCutLegacyState, IsRefusedAndLeftAlone)
{
    if (GetParam().chassisFile != nullptr) {
        // Must be in place before the first call, which reads it together with the state.
        ASSERT_TRUE(writeFile(joinPath(folder, "chassis.cfg"), GetParam().chassisFile));
    }
    ASSERT_TRUE(writeFile(statePath(), GetParam().state));
    EXPECT_EQ(writeWord(0x68, 0x0001), -52008);
    uint32_t count = 0;
    EXPECT_EQ(sim.getCount("Quorvane", "7730", &count), -52008);
    EXPECT_EQ(content(statePath()), GetParam().state);
}

INSTANTIATE_TEST_SUITE_P(State, SimCutLegacyState, testing::ValuesIn(cutLegacyCases),
                         [](const testing::TestParamInfo<tLegacyCase>& info) {
                             return info.param.name;
                         });

TEST_F(SimStateFile, VersionOneFileIsReadAndCarriedOver)
{
    // The numbers are decimal: 90 and 104 are 0x5A and 0x68, and 32 is the enabled mask 0x20. The
    // log data 2900 is two hex bytes, low byte first, and so is shown as 0x0029.
    ASSERT_TRUE(writeFile(statePath(), "qv7730sim-state 1\n"
                                       "next 8\n"
                                       "chassis sim 1 2 0 0 32 0 0 0 0 0 0 0 0\n"
                                       "fault sim 1 6 90 120 1 -52010 0\n"
                                       "log 7 4711 sim 1 5 90 104 0 2900 - 0 0\n"));
    EXPECT_EQ(deviceState().bridge[0].enabled, 0x20);
    EXPECT_EQ(deviceState().powerLosses, 2u);
    // The two deviceState calls above added no entry, so the old entry 7 still stands alone.
    EXPECT_EQ(logText(), "7 pid 4711 sim##1 WriteWord addr 0x5A cmd 0x68 data 0x0029 -> 0 "
                         "(bridge 1-2 line 5 enable)\n");
    uint16_t word = 0;
    EXPECT_EQ(readWord(0x78, &word), -52010) << "the fault of the old file";
    // The read above was logged, and with that the file was rewritten as version 2.
    EXPECT_EQ(content(statePath()).substr(0, 18), "qv7730sim-state 2\n");
    // The old entry must come through the rewrite unchanged, followed by the read as number 8, the
    // value of the old file's next line.
    const std::string log = logText();
    EXPECT_EQ(log.substr(0, log.find('\n') + 1),
              "7 pid 4711 sim##1 WriteWord addr 0x5A cmd 0x68 data 0x0029 -> 0 "
              "(bridge 1-2 line 5 enable)\n");
    EXPECT_NE(log.find("\n8 pid "), std::string::npos) << "numbers go on: " << log;
}

// Bridge 1-2 line 0, enabled and disabled in turn by a helper that is killed at random moments:
// after each kill the state reads, the log's numbers run without a gap, the line is as the last
// logged write left it, and the next write takes the next number.
TEST_F(SimStateFile, KilledWriterLeavesAWholeStateThatAgreesWithTheLog)
{
    constexpr int rounds = 16;
    // The trace shows the seed when a check fails. It repeats the pauses, though not the exact
    // moment at which a kill lands.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(0, 20);
    const std::string ready = joinPath(folder, "helper-ready");
    // The number the next helper's first write must get; it is carried from round to round.
    uint64_t nextSequence = 1;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        tProcess writer;
        ASSERT_TRUE(startProcess(
            helperPath(), {"alternate", "sim", "1", "0x68", "0x0001", "0x0000", ready}, &writer));
        // The helper creates this file after its first write, so from here on the round has at
        // least one new log entry.
        for (int waited = 0; !fileExists(ready); waited += 1) {
            ASSERT_LT(waited, readyTimeoutMilliseconds) << "the helper never wrote";
            sleepMilliseconds(1);
        }
        sleepMilliseconds(pause(random));
        killProcess(&writer);
        // Waiting for the end makes sure that no write of the helper is still under way when the
        // state is read. A killed helper gives 137, not -1.
        ASSERT_NE(waitProcess(&writer, readyTimeoutMilliseconds), -1);
        // Left in place, the file would make the next round believe that its helper had already
        // written.
        std::remove(ready.c_str());

        tQV7730SimDeviceState state = {};
        ASSERT_EQ(QV7730Sim_GetDeviceState("sim", "1", &state), 0);
        std::istringstream log(logText());
        uint64_t sequence = 0;
        std::string lastWrite;
        for (std::string line; std::getline(log, line);) {
            const uint64_t number = std::stoull(line);
            // The first line may carry any number, because older entries drop out of the log. From
            // there each number must be one more than the last.
            ASSERT_TRUE(sequence == 0 || number == sequence + 1) << line;
            // Bounds how old a kept entry may be: with nextSequence at 1500 nothing below 500 may
            // appear. Up to 1000 the limit is 1, which also keeps the unsigned subtraction from
            // wrapping.
            ASSERT_GE(number, nextSequence > 1000 ? nextSequence - 1000 : 1) << line;
            sequence = number;
            // " data " is six characters and the value after it another six, such as 0x0001.
            const size_t data = line.find(" data 0x");
            if (data != std::string::npos)
                lastWrite = line.substr(data + 6, 6);
        }
        ASSERT_GE(sequence, nextSequence) << "the helper's first write at least";
        EXPECT_EQ(state.bridge[0].enabled, lastWrite == "0x0001" ? 0x01 : 0x00) << lastWrite;
        ASSERT_EQ(writeWord(0x68, 0x0000), 0);
        std::istringstream after(logText());
        std::string line;
        // Skips the entries already seen and stops with line holding the first newer one, which
        // should be the write just made.
        while (std::getline(after, line) && std::stoull(line) <= sequence) {
        }
        EXPECT_EQ(std::stoull(line), sequence + 1) << line;
        // If the helper's last entry was 40, the test's own write took 41 and the next helper
        // starts at 42.
        nextSequence = sequence + 2;
    }
}

} // namespace
