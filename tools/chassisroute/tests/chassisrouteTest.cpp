// chassisrouteTest.cpp - chassisroute as a person runs it: its own process over the built
// library and the simulated chassis, registered for a model of this test's own, with a
// simulation state folder of its own. Output, errors and exit status are checked as printed.
#include "testProcess.h"

#include "support/registryTree.h"

#include "qv7730sim.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace nChassisRouteTest {

namespace {

using nQV7730TriggerRouter_14_1::cRegistryTree;

const char emptyDiagram[] = "line        0   1   2   3   4   5   6   7\n"
                            "segment 1   .   .   .   .   .   .   .   .\n"
                            "bridge 1-2  .   .   .   .   .   .   .   .\n"
                            "segment 2   .   .   .   .   .   .   .   .\n"
                            "bridge 2-3  .   .   .   .   .   .   .   .\n"
                            "segment 3   .   .   .   .   .   .   .   .\n";

const char legend[] =
    "segments: . not driven  M driven by a module  1-3 carried from that segment  X both "
    "bridges\n"
    "bridges:  v carries down (1>2, 2>3)  ^ carries up  * mode 1  ! asked both ways\n";

const char usageHint[] = "Run 'chassisroute help' for the commands and the route notation.\n";

std::string ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

std::u16string ascii16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Every "{chassis}" and "{model}" of text replaced.
std::string filledIn(std::string text, const std::string& chassis, const std::string& model)
{
    for (const auto& [placeholder, value] :
         {std::pair<std::string, std::string>{"{chassis}", chassis}, {"{model}", model}})
        for (size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size()))
            text.replace(at, placeholder.size(), value);
    return text;
}

class cChassisRouteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.empty());
        setEnvironment("QV7730SIM_DIR", joinPath(scratch, "sim").c_str());
        registry.setLibraryValue(u"SOFTWARE\\PXISA\\Services\\System Modules\\Quorvane\\" +
                                     ascii16(model),
                                 simulationPath());
        const tQV7730SimChassis configured = {"Quorvane", model.c_str(), "sim", "1"};
        ASSERT_EQ(QV7730Sim_ConfigureChassis(&configured, 1), 0);
        ASSERT_EQ(QV7730Sim_ClearLog(), 0);
    }

    void TearDown() override
    {
        setEnvironment("QV7730SIM_DIR", nullptr);
        removeFolder(scratch);
    }

    static std::string simulationPath() { return joinPath(programFolder(), CHASSISROUTE_SIM_FILE); }

    // In this process always: a service running on the machine changes nothing here.
    tProcessResult tool(const std::vector<std::string>& arguments, const std::string& input = "")
    {
        std::vector<std::string> words = {"--direct"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return runProcess(joinPath(programFolder(), CHASSISROUTE_TOOL_FILE), words, input, scratch);
    }

    tProcessResult onChassis(std::vector<std::string> arguments, const std::string& input = "")
    {
        arguments.insert(arguments.begin(), {"--chassis", chassis});
        return tool(arguments, input);
    }

    tProcessResult runScript(const std::string& script)
    {
        const std::string file = joinPath(scratch, "script.txt");
        std::ofstream(file, std::ios::binary) << script;
        return onChassis({"run", file});
    }

    tQV7730SimDeviceState deviceState()
    {
        tQV7730SimDeviceState state = {};
        EXPECT_EQ(QV7730Sim_GetDeviceState("sim", "1", &state), 0);
        return state;
    }

    std::string simulationLog()
    {
        std::vector<char> text(1 << 20);
        EXPECT_EQ(QV7730Sim_ReadLog(text.data(), static_cast<uint32_t>(text.size()), nullptr), 0);
        return text.data();
    }

    // The nth Write Word to the bridge device from now fails (or warns) with code.
    void armWriteFault(uint32_t nth, int32_t code)
    {
        const tQV7730SimFault fault = {"sim", "1", 5, 0x5A, qv7730simAny, nth, code, 0};
        ASSERT_EQ(QV7730Sim_ArmFault(&fault), 0);
    }

    std::string diagram(const std::string& rows) const
    {
        return "chassis " + chassis + "\n" + rows + legend;
    }

    const std::string scratch = makeTemporaryFolder("chassisroute-test");
    cRegistryTree registry;
    const std::string model = ascii(cRegistryTree::uniqueName(u"7730"));
    const std::string chassis = "Quorvane##" + model + "##sim##1";
};

// One invocation on the test's chassis: its standard output, standard error and exit status.
struct tOneShotCase {
    const char* name;
    std::vector<std::string> arguments;
    uint32_t faultAt; // the Write Word that fails, counted from the opening's reset; 0: none
    int32_t faultCode;
    int exitCode;
    const char* output;
    const char* errors;
};

const char busFailure[] = "error -8 QV7730TR_ERROR_BUS_FAILURE: a bridge write failed on the bus "
                          "(-52022, -52020, -52018, -52010, -52009, -52008 or -52006 from the "
                          "system-module library)\n";

const tOneShotCase oneShotCases[] = {
    {"Set", {"set", "1:5>2:5"}, 0, 0, 0, "route 1:5>2:5 mode 0 set\n", ""},
    {"SetTwoWordsSameLineMode1",
     {"set", "3:2", "2", "--mode", "1"},
     0,
     0,
     0,
     "route 3:2>2:2 mode 1 set\n",
     ""},
    {"SetSpacedArrow", {"set", "1:0", ">", "2:0"}, 0, 0, 0, "route 1:0>2:0 mode 0 set\n", ""},
    {"OptionsEndBeforeTheCommand",
     {"--", "set", "1:5>2"},
     0,
     0,
     0,
     "route 1:5>2:5 mode 0 set\n",
     ""},
    {"Clear", {"clear", "1:5>2"}, 0, 0, 0, "route 1:5>2:5 cleared\n", ""},
    {"ClearAll", {"clear-all"}, 0, 0, 0, "both bridges reset, every route forgotten\n", ""},
    {"ResumeInANewSession",
     {"resume"},
     0,
     0,
     0,
     "power resume: both bridges reset (this new session remembers no routes; use resume in a "
     "run script)\n",
     ""},
    {"PowerCycle",
     {"power-cycle"},
     0,
     0,
     0,
     "power cycle: both bridges are back at their power-on state, every line disabled\n",
     ""},
    // Values the library refuses reach it unchanged, and its own code answers.
    {"LineAbove7",
     {"set", "1:8>2"},
     0,
     0,
     1,
     "",
     "error -313062 QV7730TR_ERROR_LINE_OUT_OF_RANGE: a trigger line number is above 7\n"},
    {"NegativeLine",
     {"set", "1:-1>2"},
     0,
     0,
     1,
     "",
     "error -313062 QV7730TR_ERROR_LINE_OUT_OF_RANGE: a trigger line number is above 7\n"},
    {"Int32Extremes",
     {"set", "-2147483648:2147483647>2"},
     0,
     0,
     1,
     "",
     "error -313062 QV7730TR_ERROR_LINE_OUT_OF_RANGE: a trigger line number is above 7\n"},
    {"LinesDiffer",
     {"set", "1:1>2:2"},
     0,
     0,
     1,
     "",
     "error -313063 QV7730TR_ERROR_LINES_DIFFER: source and destination lines differ\n"},
    {"SegmentFour",
     {"set", "3:0>4"},
     0,
     0,
     1,
     "",
     "error -313064 QV7730TR_ERROR_SEGMENT_OUT_OF_RANGE: a segment number is outside 1 to 3\n"},
    {"SegmentsNotNeighbours",
     {"set", "1:0>3"},
     0,
     0,
     1,
     "",
     "error -313065 QV7730TR_ERROR_SEGMENTS_NOT_ADJACENT: segments are equal or not neighbours\n"},
    {"ModeTwo",
     {"set", "1:0>2", "--mode", "2"},
     0,
     0,
     1,
     "",
     "error -313066 QV7730TR_ERROR_INVALID_MODE: the route mode is neither 0 nor 1\n"},
    {"Mode1OnLine4",
     {"set", "1:4>2", "--mode=1"},
     0,
     0,
     1,
     "",
     "error -313069 QV7730TR_ERROR_MODE_NOT_ON_LINE: mode 1 requested on a line above 3\n"},
    {"ClearSameSegment",
     {"clear", "2:0>2"},
     0,
     0,
     1,
     "",
     "error -313065 QV7730TR_ERROR_SEGMENTS_NOT_ADJACENT: segments are equal or not neighbours\n"},
    {"SetBusFailure", {"set", "1:5>2"}, 5, -52022, 1, "", busFailure},
    {"ClearAllBusFailure", {"clear-all"}, 5, -52020, 1, "", busFailure},
    {"ResumeBusFailure", {"resume"}, 5, -52010, 1, "", busFailure},
    {"CodeOfTheSystemModuleLibrary",
     {"clear", "1:5>2"},
     5,
     -52099,
     1,
     "",
     "error -52099: a code of the system-module library, passed on unchanged (qv7730tr.h does "
     "not list it)\n"},
    // The bridge reset of the opening is not remapped to -8.
    {"OpeningFails",
     {"set", "1:5>2"},
     1,
     -52020,
     1,
     "",
     "error -52020 QV7730TR_ERROR_DEVICE_REMOVED: the system reports a removed device (opening "
     "the chassis {chassis})\n"},
    {"Warning",
     {"set", "1:5>2"},
     5,
     52011,
     0,
     "route 1:5>2:5 mode 0 set\n",
     "warning 52011 QV7730TR_WARNING_IO_PENDING: the system reports pending I/O\n"},
    {"ShowUnknownModule",
     {"--chassis", "Quorvane##{model}##sim##2", "show"},
     0,
     0,
     1,
     "",
     "simulation error -52006 qv7730simErrorNoChassis: no configured chassis has these "
     "identifiers\n"},
    {"PowerCycleUnknownModule",
     {"--chassis", "Quorvane##{model}##sim##2", "power-cycle"},
     0,
     0,
     1,
     "",
     "simulation error -52006 qv7730simErrorNoChassis: no configured chassis has these "
     "identifiers\n"},
};

void PrintTo(const tOneShotCase& testCase, std::ostream* out) { *out << testCase.name; }

class cOneShotTest : public cChassisRouteTest,
                     public ::testing::WithParamInterface<tOneShotCase> {};

TEST_P(cOneShotTest, PrintsTheOutcomeAndExitsWithItsStatus)
{
    const tOneShotCase& testCase = GetParam();
    if (testCase.faultAt != 0)
        armWriteFault(testCase.faultAt, testCase.faultCode);
    std::vector<std::string> arguments;
    for (const std::string& argument : testCase.arguments)
        arguments.push_back(filledIn(argument, chassis, model));
    const tProcessResult result = onChassis(arguments);
    EXPECT_EQ(result.exitCode, testCase.exitCode);
    EXPECT_EQ(result.output, testCase.output);
    EXPECT_EQ(result.errors, filledIn(testCase.errors, chassis, model));
}

INSTANTIATE_TEST_SUITE_P(ChassisRoute, cOneShotTest, ::testing::ValuesIn(oneShotCases),
                         [](const ::testing::TestParamInfo<tOneShotCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(cChassisRouteTest, OneShotSetProgramsTheBridgeFromResetBridges)
{
    ASSERT_EQ(onChassis({"set", "1:5>2"}).exitCode, 0);
    ASSERT_EQ(onChassis({"set", "3:2>2", "--mode", "1"}).exitCode, 0);

    // The second invocation's opening reset both bridges: only its own route remains.
    const tQV7730SimDeviceState state = deviceState();
    EXPECT_EQ(state.bridge[0].enabled, 0x00);
    EXPECT_EQ(state.bridge[1].enabled, 0x04);
    EXPECT_EQ(state.bridge[1].sourceHigher, 0x04);
    EXPECT_EQ(state.bridge[1].modeOne, 0x04);
    const tProcessResult shown = onChassis({"show"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(shown.output, diagram("line        0   1   2   3   4   5   6   7\n"
                                    "segment 1   .   .   .   .   .   .   .   .\n"
                                    "bridge 1-2  .   .   .   .   .   .   .   .\n"
                                    "segment 2   .   .   3   .   .   .   .   .\n"
                                    "bridge 2-3  .   .   ^*  .   .   .   .   .\n"
                                    "segment 3   .   .   M   .   .   .   .   .\n"));
    EXPECT_EQ(shown.errors, "");
}

// A usage error: exit status 2, the reason and the hint, and nothing reaches the chassis.
struct tUsageCase {
    const char* name;
    bool withChassis;
    std::vector<std::string> arguments;
    const char* reason;
};

const tUsageCase usageCases[] = {
    {"NotANumber", true, {"set", "1:x>2"}, "'x' in the route '1:x>2' is not a number"},
    {"HexIsNotANumber", true, {"set", "0x1:5>2"}, "'0x1' in the route '0x1:5>2' is not a number"},
    {"OutsideInt32",
     true,
     {"set", "1:2147483648>2"},
     "'2147483648' in the route '1:2147483648>2' is outside the 32-bit integers"},
    {"MissingDestination",
     true,
     {"set", "1:5>"},
     "'1:5>' is not a route: write a route as SEGMENT:LINE>SEGMENT[:LINE], e.g. 1:5>2:5"},
    {"SourceWithoutLine",
     true,
     {"clear", "1", "2"},
     "'1 2' is not a route: write a route as SEGMENT:LINE>SEGMENT[:LINE], e.g. 1:5>2:5"},
    {"ModeNotANumber",
     true,
     {"set", "1:5>2", "--mode", "one"},
     "'one' given to --mode is not a number"},
    {"ModeOnClear", true, {"clear", "1:5>2", "--mode", "1"}, "'clear' has no option --mode"},
    {"ExtraArgument", true, {"clear-all", "now"}, "'clear-all' takes no arguments, not 'now'"},
    {"UnknownCommand", true, {"frob"}, "unknown command 'frob'"},
    // After "--" every word is the command or an argument, none an option.
    {"HelpAfterOptionsEnd", true, {"--", "--help"}, "unknown command '--help'"},
    {"ModeAfterOptionsEnd",
     true,
     {"set", "1:5>2", "--", "--mode", "1"},
     "'1:5>2 --mode 1' is not a route: write a route as SEGMENT:LINE>SEGMENT[:LINE], e.g. 1:5>2:5"},
    {"HelpOnUnknownCommand", false, {"help", "frob"}, "unknown command 'frob'"},
    {"NoCommand", true, {}, "no command given"},
    {"NoChassis", false, {"set", "1:5>2"}, "'set' needs --chassis NAME"},
    {"EchoOnTheCommandLine", true, {"echo", "hello"}, "'echo' works only in a script"},
    {"ShowNeedsFourFields",
     true,
     {"--chassis", "Quorvane##7730", "show"},
     "'show' needs a chassis name of the form manufacturer##model##moduleId1##moduleId2"},
    {"LogNeedsAWayToTheSimulation",
     false,
     {"log"},
     "'log' needs --sim PATH or --chassis NAME to find the simulation"},
};

void PrintTo(const tUsageCase& testCase, std::ostream* out) { *out << testCase.name; }

class cUsageTest : public cChassisRouteTest, public ::testing::WithParamInterface<tUsageCase> {};

TEST_P(cUsageTest, ExitsWith2AndDoesNothing)
{
    const tUsageCase& testCase = GetParam();
    const tProcessResult result =
        testCase.withChassis ? onChassis(testCase.arguments) : tool(testCase.arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, std::string("chassisroute: ") + testCase.reason + "\n" + usageHint);
    EXPECT_EQ(simulationLog(), "");
}

INSTANTIATE_TEST_SUITE_P(ChassisRoute, cUsageTest, ::testing::ValuesIn(usageCases),
                         [](const ::testing::TestParamInfo<tUsageCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(cChassisRouteTest, ScriptSessionRestoresEveryRouteAfterAPowerCycle)
{
    const tProcessResult result = runScript("# two routes, a power loss and the restore\n"
                                            "echo Routes:\n"
                                            "set 1:5>2:5\n"
                                            "\n"
                                            "set 3:2>2 --mode 1   # mode 1 on line 2\n"
                                            "power-cycle\n"
                                            "show\n"
                                            "resume\n"
                                            "show\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output,
              "Routes:\n"
              "> set 1:5>2:5\n"
              "route 1:5>2:5 mode 0 set\n"
              "> set 3:2>2 --mode 1\n"
              "route 3:2>2:2 mode 1 set\n"
              "> power-cycle\n"
              "power cycle: both bridges are back at their power-on state, every line disabled\n"
              "> show\n" +
                  diagram(emptyDiagram) +
                  "> resume\n"
                  "power resume: both bridges reset, every remembered route programmed again\n"
                  "> show\n" +
                  diagram("line        0   1   2   3   4   5   6   7\n"
                          "segment 1   .   .   .   .   .   M   .   .\n"
                          "bridge 1-2  .   .   .   .   .   v   .   .\n"
                          "segment 2   .   .   3   .   .   1   .   .\n"
                          "bridge 2-3  .   .   ^*  .   .   .   .   .\n"
                          "segment 3   .   .   M   .   .   .   .   .\n"));
    EXPECT_EQ(result.errors.find("error"), std::string::npos) << result.errors;

    const tQV7730SimDeviceState state = deviceState();
    EXPECT_EQ(state.bridge[0].enabled, 0x20);
    EXPECT_EQ(state.bridge[0].sourceHigher, 0x00);
    EXPECT_EQ(state.bridge[1].enabled, 0x04);
    EXPECT_EQ(state.bridge[1].sourceHigher, 0x04);
    EXPECT_EQ(state.bridge[1].modeOne, 0x04);
    EXPECT_EQ(state.powerLosses, 1u);
}

TEST_F(cChassisRouteTest, ScriptGoesOnAfterATriedFailureAndStopsAtAnUntriedOne)
{
    const tProcessResult result = onChassis({"run", "-"}, "try set 1:5>3\r\n"
                                                          "set 1:1>2\r\n"
                                                          "set 1:9>2\r\n"
                                                          "set 1:2>2\r\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "> try set 1:5>3\n"
                             "> set 1:1>2\n"
                             "route 1:1>2:1 mode 0 set\n"
                             "> set 1:9>2\n");
    EXPECT_EQ(
        result.errors,
        "error -313065 QV7730TR_ERROR_SEGMENTS_NOT_ADJACENT: segments are equal or not neighbours\n"
        "error -313062 QV7730TR_ERROR_LINE_OUT_OF_RANGE: a trigger line number is above 7\n"
        "run: stopped at line 3 of -\n");
    EXPECT_EQ(deviceState().bridge[0].enabled, 0x02);
}

TEST_F(cChassisRouteTest, ScriptWithABadLineRunsNothing)
{
    const tProcessResult result = onChassis({"run", "-"}, "set 1:5>2\nshow\n  frob 3\n");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors,
              std::string("chassisroute: -: line 3: unknown command 'frob'\n") + usageHint);
    EXPECT_EQ(simulationLog(), "");
}

// A script that is missing or a folder: a usage error naming the file and the system's reason.
TEST_F(cChassisRouteTest, ScriptThatCannotBeReadIsAUsageError)
{
    for (const std::string& script : {joinPath(scratch, "missing.txt"), scratch}) {
        const tProcessResult result = onChassis({"run", script});
        EXPECT_EQ(result.exitCode, 2) << script;
        EXPECT_EQ(result.output, "");
        const std::string start = "chassisroute: cannot read the script " + script + ": ";
        EXPECT_EQ(result.errors.rfind(start, 0), 0u) << result.errors;
        ASSERT_GT(result.errors.size(), start.size() + sizeof usageHint);
        EXPECT_EQ(result.errors.substr(result.errors.size() - (sizeof usageHint - 1)), usageHint);
        EXPECT_EQ(result.errors.find('\n'), result.errors.size() - sizeof usageHint)
            << "one line of reason: " << result.errors;
    }
    EXPECT_EQ(simulationLog(), "");
}

TEST_F(cChassisRouteTest, ShowMarksModeOneAndBothWarnings)
{
    const tProcessResult result = runScript("set 2:6>1\n"
                                            "set 1:6>2\n"
                                            "set 1:3>2 --mode 1\n"
                                            "set 3:3>2\n"
                                            "show\n");
    EXPECT_EQ(result.exitCode, 0);
    const std::string shown = result.output.substr(result.output.find("> show\n") + 7);
    EXPECT_EQ(shown, diagram("line        0   1   2   3   4   5   6   7\n"
                             "segment 1   .   .   .   M   .   .   M   .\n"
                             "bridge 1-2  .   .   .   v*  .   .   v!  .\n"
                             "segment 2   .   .   .   X   .   .   1   .\n"
                             "bridge 2-3  .   .   .   ^   .   .   .   .\n"
                             "segment 3   .   .   .   M   .   .   .   .\n") +
                         "warning: segment 2 line 3 is driven by both bridges at once\n"
                         "warning: bridge 1-2 line 6 was asked to carry the line both ways; "
                         "only 1>2 is in effect\n");
}

TEST_F(cChassisRouteTest, LogShowsTheDecodedWritesAndClears)
{
    ASSERT_EQ(onChassis({"set", "1:5>2"}).exitCode, 0);
    const tProcessResult log = onChassis({"log", "--clear"});
    EXPECT_EQ(log.exitCode, 0);
    EXPECT_NE(log.output.find(" sim##1 WriteWord addr 0x5A cmd 0x68 data 0x002B -> 0 (bridge 1-2 "
                              "line 5 source segment 1)\n"),
              std::string::npos)
        << log.output;
    EXPECT_EQ(log.output.substr(log.output.size() - 12), "log cleared\n");
    const tProcessResult empty = onChassis({"log"});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.output, "the log is empty\n");
}

TEST_F(cChassisRouteTest, SimOptionNamesTheSimulationOfAnUnregisteredChassis)
{
    const std::string unregistered = "Elsewhere##" + model + "##sim##1";
    const tProcessResult viaOption =
        tool({"--sim", simulationPath(), "--chassis", unregistered, "show"});
    EXPECT_EQ(viaOption.exitCode, 0);
    // The simulation names the chassis of those module identifiers as it is configured.
    EXPECT_EQ(viaOption.output, diagram(emptyDiagram));

    const tProcessResult viaRegistry = tool({"--chassis", unregistered, "show"});
    EXPECT_EQ(viaRegistry.exitCode, 1);
    EXPECT_EQ(viaRegistry.errors.rfind("error: cannot reach the simulation: ", 0), 0u)
        << viaRegistry.errors;

    const std::string library = joinPath(programFolder(), CHASSISROUTE_LIBRARY_FILE);
    const tProcessResult notTheSimulation = tool({"--sim", library, "log"});
    EXPECT_EQ(notTheSimulation.exitCode, 1);
    EXPECT_EQ(notTheSimulation.errors, "error: cannot reach the simulation: " + library +
                                           " is not the simulated system module: it has no "
                                           "QV7730Sim_FormatView\n");
}

#if !defined(_WIN32)
// The tool finds the simulation through the library's own reader of the stand-in registry: a
// model folder that is a symbolic link, or a name that climbs out of the root, names nothing.
TEST_F(cChassisRouteTest, RegistryLookupFollowsNoLinkAndStaysBelowTheRoot)
{
    const std::string models = registry.root() + "/SOFTWARE/PXISA/Services/System Modules/Quorvane";
    const std::string linked = model + "-link";
    ASSERT_EQ(symlink((models + "/" + model).c_str(), (models + "/" + linked).c_str()), 0);
    const std::string climbing = "..";
    for (const std::string& name : {linked, climbing}) {
        const std::string key = "SOFTWARE\\PXISA\\Services\\System Modules\\Quorvane\\" + name;
        const tProcessResult result = tool({"--chassis", "Quorvane##" + name + "##sim##1", "show"});
        EXPECT_EQ(result.exitCode, 1) << name;
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, "error: cannot reach the simulation: the registry entry \"" + key +
                                     "\" below " + registry.root() + " does not exist\n");
    }
    EXPECT_EQ(tool({"--chassis", chassis, "show"}).exitCode, 0); // the folder itself serves
}
#endif

TEST_F(cChassisRouteTest, CodesAgreeWithThePublicHeader)
{
    std::ifstream file(joinPath(programFolder(), "chassisroute_tests-qv7730tr.h"));
    const std::string header((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    ASSERT_FALSE(header.empty());
    // NAME = CODE, /* meaning, perhaps over several lines */
    const std::regex entry(R"((QV7730TR_[A-Z0-9_]+)\s*=\s*(-?[0-9]+)\s*,?\s*/\*([\s\S]*?)\*/)");
    std::string expected;
    for (std::sregex_iterator match(header.begin(), header.end(), entry), end; match != end;
         ++match) {
        if ((*match)[2].str() == "0")
            continue; // success is no failure to explain
        std::string meaning = std::regex_replace((*match)[3].str(), std::regex(R"(\s+)"), " ");
        meaning = std::regex_replace(meaning, std::regex(R"(^ | $)"), "");
        expected += (*match)[2].str() + " " + (*match)[1].str() + ": " + meaning + "\n";
    }
    ASSERT_NE(expected.find("-313062 QV7730TR_ERROR_LINE_OUT_OF_RANGE: a trigger line number is "
                            "above 7\n"),
              std::string::npos);

    const tProcessResult result = tool({"codes"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, expected);
}

struct tHelpCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* firstLine;
};

const tHelpCase helpCases[] = {
    {"Overview",
     {"--help"},
     "chassisroute - sets, clears and restores the trigger routes of a 7730 chassis through the"},
    {"HelpCommand", {"help", "run"}, "usage: chassisroute --chassis NAME [--sim PATH] run FILE"},
    {"CommandOption",
     {"set", "--help"},
     "usage: chassisroute --chassis NAME set ROUTE [--mode 0|1]"},
};

void PrintTo(const tHelpCase& testCase, std::ostream* out) { *out << testCase.name; }

class cHelpTest : public cChassisRouteTest, public ::testing::WithParamInterface<tHelpCase> {};

TEST_P(cHelpTest, PrintsTheTextAndExitsWith0)
{
    const tProcessResult result = tool(GetParam().arguments);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output.substr(0, result.output.find('\n')), GetParam().firstLine);
    EXPECT_EQ(result.errors, "");
}

INSTANTIATE_TEST_SUITE_P(ChassisRoute, cHelpTest, ::testing::ValuesIn(helpCases),
                         [](const ::testing::TestParamInfo<tHelpCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

} // namespace nChassisRouteTest
