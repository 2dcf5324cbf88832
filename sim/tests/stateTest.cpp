// stateTest.cpp - the state folder: state and log outliving a process, writers in several
// processes and threads at once, the log's bound and its decoded lines, the chassis file,
// and files that are not the simulation's.
#include "simFixture.h"

#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace nQV7730SimTest;

namespace {

// Drives the simulation from this process, its threads and the helper program, then compares the
// device state, the log text and the files in the state folder with what the calls should have
// left. Each test counts on an empty log at its start, so sequence numbers can be expected from 1
// and the whole log can be compared. logLines cuts the log into entries for the tests that count
// them or look at their numbers. Tests that point QV7730SIM_DIR elsewhere set it back to the
// fixture's folder before they end.
class SimState : public SimFixture {
protected:
    std::vector<std::string> logLines()
    {
        std::vector<std::string> lines;
        std::istringstream text(logText());
        // getline yields no extra line after the final line feed, so an empty log gives no lines
        // and the size is the number of entries.
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }
};

TEST_F(SimState, SurvivesTheProcessThatMadeIt)
{
    tProcess helper;
    ASSERT_TRUE(startProcess(helperPath(), {"write", "sim", "1", "0x68", "0x0029", "1"}, &helper));
    ASSERT_EQ(waitProcess(&helper, 60000), 0);
    EXPECT_EQ(deviceState().bridge[0].enabled, 0x20);
    // Comparing the whole log also shows that the deviceState call before it leaves no entry.
    EXPECT_EQ(logText(), "1 pid " + std::to_string(helper.id) +
                             " sim##1 WriteWord addr 0x5A cmd 0x68 data 0x0029 -> 0 (bridge 1-2 "
                             "line 5 enable)\n");
}

TEST_F(SimState, ConcurrencyOfProcessesAndThreadsLosesNoTransaction)
{
    constexpr int helpers = 4;
    constexpr int threads = 2;
    constexpr int writesEach = 40;
    std::vector<tProcess> started(helpers);
    for (int i = 0; i < helpers; ++i) // each enables a line of its own on bridge 1-2
        ASSERT_TRUE(startProcess(
            helperPath(),
            {"write", "sim", "1", "0x68", std::to_string(i * 8 + 1), std::to_string(writesEach)},
            &started[i]));
    std::vector<std::thread> workers;
    workers.reserve(threads);
    // Each thread counts in an element of its own and the vector is never resized meanwhile, so no
    // lock is needed.
    std::vector<int> failures(threads, 0);
    // The threads write 1 and 9 to command 0x78, which is the other bridge, so they leave 0x03 in
    // bridge[1] while the helpers work on bridge[0].
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([this, t, &failures] {
            for (int i = 0; i < writesEach; ++i)
                if (writeWord(0x78, static_cast<uint16_t>(t * 8 + 1)) != 0)
                    ++failures[t];
        });
    // The threads and the helpers must all have ended before the log is read, or the count below
    // would depend on timing.
    for (std::thread& worker : workers)
        worker.join();
    for (tProcess& helper : started)
        EXPECT_EQ(waitProcess(&helper, 120000), 0);
    EXPECT_EQ(failures, std::vector<int>(threads, 0));

    const std::vector<std::string> lines = logLines();
    // (4 + 2) * 40 makes 240 entries, one for each write.
    ASSERT_EQ(lines.size(), static_cast<size_t>(helpers + threads) * writesEach);
    std::map<std::string, int> perProcess;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::istringstream fields(lines[i]);
        uint64_t sequence = 0;
        std::string pidWord, pid;
        // A line such as "17 pid 4242 sim##1 ..." splits into 17, "pid" and "4242"; the rest is
        // not needed here.
        fields >> sequence >> pidWord >> pid;
        EXPECT_EQ(sequence, i + 1) << "sequence numbers without gaps or repeats";
        ++perProcess[pid];
    }
    // Both threads log under this process's pid, so there are five pids: 80 entries for this
    // process and 40 for each helper.
    EXPECT_EQ(perProcess.size(), size_t{helpers + 1});
    EXPECT_EQ(perProcess[std::to_string(currentProcessId())], threads * writesEach);
    for (const tProcess& helper : started)
        EXPECT_EQ(perProcess[std::to_string(helper.id)], writesEach);
    const tQV7730SimDeviceState state = deviceState();
    EXPECT_EQ(state.bridge[0].enabled, 0x0F);
    EXPECT_EQ(state.bridge[1].enabled, 0x03);
}

TEST_F(SimState, LogKeepsTheLatestThousandEntries)
{
    // Past the first thousand, and past the second: the log files take turns.
    uint32_t count = 0;
    int made = 0;
    // made carries over between the rounds, so the second adds 1000 calls. After 1003 calls the
    // log holds 4 to 1003, after 2003 it holds 1004 to 2003, hence total - 999 for the first
    // number.
    for (const int total : {1003, 2003}) {
        for (; made < total; ++made)
            ASSERT_EQ(sim.getCount("Quorvane", "7730", &count), 0);
        const std::vector<std::string> lines = logLines();
        // Has to be an ASSERT, since front and back on an empty vector are undefined.
        ASSERT_EQ(lines.size(), 1000u);
        EXPECT_EQ(lines.front().substr(0, lines.front().find(' ')), std::to_string(total - 999));
        EXPECT_EQ(lines.back().substr(0, lines.back().find(' ')), std::to_string(total));
    }
    ASSERT_EQ(QV7730Sim_ClearLog(), 0);
    EXPECT_EQ(logText(), "");
    ASSERT_EQ(sim.getCount("Quorvane", "7730", &count), 0);
    EXPECT_EQ(logLines().at(0).substr(0, 5), "2004 ") << "numbers go on after a clear";
}

// Each logged call makes one line, in call order, so a call added or moved here needs the same
// change in expected.
TEST_F(SimState, DecodedLogLines)
{
    const tQV7730SimChassis chassis = {"Quorvane", "7730", "sim", "1"};
    // Configuring leaves no entry: the GetCount that follows is expected as number 1.
    ASSERT_EQ(QV7730Sim_ConfigureChassis(&chassis, 1), 0);
    uint32_t count = 0;
    ASSERT_EQ(sim.getCount("Quorvane", "7730", &count), 0);
    ASSERT_EQ(writeWord(0x66, 0x0400), 0);
    ASSERT_EQ(writeWord(0x66, 0x0004), 0);
    ASSERT_EQ(writeWord(0x78, 0x0012), 0);
    uint16_t word = 0;
    ASSERT_EQ(readWord(0x78, &word), 0);
    uint8_t data[32] = {};
    ASSERT_EQ(smBus(sysModReadByte, 0xA4, 0x69, {}, data), 0);
    char text[256] = {};
    // Attribute 201 fills a character buffer and is logged in quotes, while attribute 1 fills a
    // number and is logged as a value.
    ASSERT_EQ(sim.getInformation("sim", "1", 201, text), 0);
    uint32_t segments = 0;
    ASSERT_EQ(sim.getInformation("sim", "1", 1, &segments), 0);
    ASSERT_EQ(acquireBus(), 0);
    ASSERT_EQ(releaseBus(), 0);
    ASSERT_EQ(QV7730Sim_PowerLoss("sim", "1"), 0);
    ASSERT_EQ(QV7730Sim_ResetChassis("sim", "1"), 0);
    // A refused call is logged too. The line feed in the identifier must appear as \x0A, or the
    // entry would break into two lines.
    EXPECT_EQ(writeWord(0x68, 0x0001, "sim\n", "1"), -52006);

    const char* const expected[] = {
        "Quorvane##7730 GetCount count 1 -> 0",
        "sim##1 WriteWord addr 0x5A cmd 0x66 data 0x0400 -> 0 (bridge 1-2 reset armed)",
        "sim##1 WriteWord addr 0x5A cmd 0x66 data 0x0004 -> 0 (bridge 1-2 reset)",
        "sim##1 WriteWord addr 0x5A cmd 0x78 data 0x0012 -> 0 (bridge 2-3 line 2 source segment 3)",
        "sim##1 ReadWord addr 0x5A cmd 0x78 read 0x0400 -> 0",
        "sim##1 ReadByte addr 0xA4 cmd 0x69 read 0x43 -> 0",
        "sim##1 GetInformation attribute 201 \"7730\" -> 0",
        "sim##1 GetInformation attribute 1 value 3 -> 0",
        "sim##1 AcquireBus -> 0",
        "sim##1 ReleaseBus -> 0",
        "sim##1 PowerLoss -> 0 [power-loss]",
        "sim##1 Reset -> 0",
        "sim\\x0A##1 WriteWord addr 0x5A cmd 0x68 data 0x0001 -> -52006 [no-chassis]",
    };
    std::string wanted;
    for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i)
        wanted += std::to_string(i + 1) + " pid " + std::to_string(currentProcessId()) + " " +
                  expected[i] + "\n";
    EXPECT_EQ(logText(), wanted);
}

TEST_F(SimState, HandWrittenChassisFileIsHonoured)
{
    // Covers a comment, CRLF line ends, a blank line and an entry whose last two fields are empty.
    ASSERT_TRUE(writeFile(joinPath(folder, "chassis.cfg"),
                          "# two chassis\r\nQuorvane\t7730\tA\t1\r\n\r\nOther\t7730\t\t\r\n"));
    uint32_t count = 0;
    ASSERT_EQ(sim.getCount("Quorvane", "7730", &count), 0);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(sim.getCount("Other", "7730", &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(writeWord(0x68, 0x0001, "", ""), 0) << "empty module identifiers are a chassis too";
    // The file replaces the default chassis instead of adding to it.
    EXPECT_EQ(writeWord(0x68, 0x0001), -52006) << "the default chassis is gone";
}

TEST_F(SimState, ConfigureChassisWritesTheFileAndKeepsTheStateOfThoseThatStay)
{
    // Written before the list changes, so that sim/1 has state to keep when the new list names it
    // again; sim/2 is new and starts at 0x00.
    ASSERT_EQ(writeWord(0x68, 0x0001), 0);
    const tQV7730SimChassis chassis[] = {{"Quorvane", "7730", "sim", "1"},
                                         {"Quorvane", "7730", "sim", "2"}};
    ASSERT_EQ(QV7730Sim_ConfigureChassis(chassis, 2), 0);
    std::string file;
    ASSERT_TRUE(readFile(joinPath(folder, "chassis.cfg"), &file));
    // The leading line feed in the pattern makes the first entry start on a line of its own.
    EXPECT_NE(file.find("\nQuorvane\t7730\tsim\t1\nQuorvane\t7730\tsim\t2\n"), std::string::npos)
        << file;
    EXPECT_EQ(deviceState("sim", "1").bridge[0].enabled, 0x01);
    EXPECT_EQ(deviceState("sim", "2").bridge[0].enabled, 0x00);
}

// One refused list: count says how many elements of chassis are passed, and an unused second
// element stays zeroed.
struct tBadChassisCase {
    const char* name;
    tQV7730SimChassis chassis[2];
    uint32_t count;
};

// gtest finds this through the argument's namespace and prints the case's name instead of its raw
// bytes.
void PrintTo(const tBadChassisCase& c, std::ostream* out) { *out << c.name; }

// The last case differs in its first two fields and is still refused, because the module
// identifiers a/1 must be unique across the list.
const tBadChassisCase badChassisCases[] = {
    {"TabInField", {{"Quor\tvane", "7730", "a", "1"}, {}}, 1},
    {"LineFeedInField", {{"Quorvane", "7730", "a\n", "1"}, {}}, 1},
    {"NullField", {{"Quorvane", nullptr, "a", "1"}, {}}, 1},
    {"SameIdentifiersTwice", {{"Quorvane", "7730", "a", "1"}, {"Other", "7731", "a", "1"}}, 2},
};

// SimState already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SimBadChassis : public SimState, public testing::WithParamInterface<tBadChassisCase> {};

TEST_P(SimBadChassis, IsRefusedAndTheListStays)
{
    EXPECT_EQ(QV7730Sim_ConfigureChassis(GetParam().chassis, GetParam().count), -52005);
    EXPECT_EQ(QV7730Sim_ConfigureChassis(nullptr, 1), -52005);
    EXPECT_EQ(writeWord(0x68, 0x0001), 0) << "the default chassis is still there";
}

INSTANTIATE_TEST_SUITE_P(Chassis, SimBadChassis, testing::ValuesIn(badChassisCases),
                         [](const testing::TestParamInfo<tBadChassisCase>& info) {
                             // gtest builds the test name from this, so names must be unique and
                             // made of letters, digits or underscores.
                             return info.param.name;
                         });

TEST_F(SimState, ForeignFilesAreReportedAndLeftAlone)
{
    const std::string statePath = joinPath(folder, "state.txt");
    ASSERT_TRUE(writeFile(statePath, "not a state file\n"));
    EXPECT_EQ(writeWord(0x68, 0x0001), -52008);
    tQV7730SimDeviceState state = {};
    EXPECT_EQ(QV7730Sim_GetDeviceState("sim", "1", &state), -52008);
    std::string content;
    ASSERT_TRUE(readFile(statePath, &content));
    // Reading the file back shows that the refused calls did not overwrite it.
    EXPECT_EQ(content, "not a state file\n");

    ASSERT_EQ(QV7730Sim_ClearLog(), -52008);
    // This file has the look of a state file and fails only further in, at ZZ, so a plausible
    // first line is not enough.
    ASSERT_TRUE(
        writeFile(statePath, "qv7730sim-state 1\nnext 5\nlog 4 1 sim 1 5 90 104 0 ZZ - 0 0\n"));
    EXPECT_EQ(writeWord(0x68, 0x0001), -52008) << "bad hex digits";

    // Starts over in a new folder, as the bad state.txt would give -52008 by itself and hide the
    // result for chassis.cfg. folder is reassigned so that it goes on naming the folder in use.
    removeFolder(folder);
    folder = makeTemporaryFolder();
    setEnvironment("QV7730SIM_DIR", folder);
    ASSERT_TRUE(writeFile(joinPath(folder, "chassis.cfg"), "Quorvane\t7730\tsim\n"));
    uint32_t count = 0;
    EXPECT_EQ(sim.getCount("Quorvane", "7730", &count), -52008) << "three fields";
}

TEST_F(SimState, StateFolderIsTheVariableOrAPerUserDefault)
{
    uint32_t needed = 0;
    char path[1024] = {};
    ASSERT_EQ(QV7730Sim_GetStateFolder(path, sizeof path, &needed), 0);
    EXPECT_EQ(std::string(path), folder);
    // The size includes the terminating null: a folder name of 20 characters needs 21.
    EXPECT_EQ(needed, folder.size() + 1);

    setEnvironment("QV7730SIM_DIR", "");
    ASSERT_EQ(QV7730Sim_GetStateFolder(path, sizeof path, nullptr), 0);
    const std::string fallback = path;
    // Restored as soon as the fallback is copied, so nothing after this uses the per-user folder.
    setEnvironment("QV7730SIM_DIR", folder);
#ifdef _WIN32
    EXPECT_EQ(fallback.substr(fallback.size() - 10), "\\qv7730sim") << fallback;
#else
    EXPECT_NE(fallback.find("/qv7730sim-"), std::string::npos) << fallback;
#endif
}

TEST_F(SimState, MissingFolderIsCreated)
{
    const std::string inner = joinPath(folder, "inner");
    setEnvironment("QV7730SIM_DIR", inner);
    EXPECT_EQ(writeWord(0x68, 0x0001), 0);
    EXPECT_TRUE(fileExists(joinPath(inner, "state.txt")));
    // inner has to go first, since removeFolder does not descend into subfolders and could not
    // remove folder while inner exists.
    removeFolder(inner);
    setEnvironment("QV7730SIM_DIR", folder);
}

} // namespace
