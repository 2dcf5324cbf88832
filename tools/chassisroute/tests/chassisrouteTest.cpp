// chassisrouteTest.cpp - chassisroute as a person runs it: its own process over the built
// library and the simulated chassis, registered for a model of this test's own, with a
// simulation state folder of its own. Output, errors and exit status are checked as printed.
#include "testProcess.h"

#include "support/registryTree.h"

#include "qv7730sim.h"
#include "qv7730tr.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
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

// The rows alone; diagram() puts the chassis line before them and the legend after them. This is
// the picture after a reset or a power loss.
const char emptyDiagram[] = "line        0   1   2   3   4   5   6   7\n"
                            "segment 1   .   .   .   .   .   .   .   .\n"
                            "bridge 1-2  .   .   .   .   .   .   .   .\n"
                            "segment 2   .   .   .   .   .   .   .   .\n"
                            "bridge 2-3  .   .   .   .   .   .   .   .\n"
                            "segment 3   .   .   .   .   .   .   .   .\n";

// Printed below the rows of a diagram, so diagram() appends it to whatever rows a test expects.
// Warnings come after it, as ShowMarksModeOneAndBothWarnings checks.
const char legend[] =
    "segments: . not driven  M driven by a module  1-3 carried from that segment  X both "
    "bridges\n"
    "bridges:  v carries down (1>2, 2>3)  ^ carries up  * mode 1  ! asked both ways\n";

// An array and not a pointer, because ScriptThatCannotBeReadIsAUsageError takes its length with
// sizeof, which counts the terminating null as well.
const char usageHint[] = "Run 'chassisroute help' for the commands and the route notation.\n";

// Cuts each UTF-16 unit down to one char, so it is right for ASCII text only. It serves the
// generated model name, which the tool needs in narrow form.
std::string ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The opposite of ascii(), for registry keys. The input must be ASCII too: a byte above 127 would
// become a unit of its own instead of part of a character.
std::u16string ascii16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Every "{chassis}" and "{model}" of text replaced.
std::string filledIn(std::string text, const std::string& chassis, const std::string& model)
{
    // The search goes on behind the inserted value, so a value that held its own placeholder could
    // not make the loop endless. {chassis} is replaced first and {model} after it, over the same
    // text.
    for (const auto& [placeholder, value] :
         {std::pair<std::string, std::string>{"{chassis}", chassis}, {"{model}", model}})
        for (size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size()))
            text.replace(at, placeholder.size(), value);
    return text;
}

// gtest builds a new object of this class for each test, so each has its own folder, registry tree
// and model name. The tool runs as a separate process; the tests see what it did to the chassis
// through simulation functions called in this process, which work on the same state folder.
class cChassisRouteTest : public ::testing::Test {
protected:
    // The order counts: the state folder has to be named before the first call into the
    // simulation, and the chassis has to be configured before the tool can open it.
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no path is built on an empty
        // folder name.
        ASSERT_FALSE(scratch.empty());
        setEnvironment("QV7730SIM_DIR", joinPath(scratch, "sim").c_str());
        // Registers the simulation as the system-module library of this test's model. The tool
        // finds it by the manufacturer and model in the chassis name.
        registry.setLibraryValue(u"SOFTWARE\\PXISA\\Services\\System Modules\\Quorvane\\" +
                                     ascii16(model),
                                 simulationPath());
        // The four fields match the parts of the chassis name, Quorvane##MODEL##sim##1. The struct
        // holds plain pointers; model is a member and outlives the call.
        const tQV7730SimChassis configured = {"Quorvane", model.c_str(), "sim", "1"};
        ASSERT_EQ(QV7730Sim_ConfigureChassis(&configured, 1), 0);
        // Starts the test with an empty log, so that a log still empty at the end shows that the
        // tool sent nothing to the chassis.
        ASSERT_EQ(QV7730Sim_ClearLog(), 0);
    }

    // The variable goes first, so that it does not name a folder that no longer exists.
    void TearDown() override
    {
        setEnvironment("QV7730SIM_DIR", nullptr);
        removeFolder(scratch);
    }

    // Expects the simulation beside the test program; the build supplies the file name through the
    // macro.
    static std::string simulationPath() { return joinPath(programFolder(), CHASSISROUTE_SIM_FILE); }

    // In this process always: a service running on the machine changes nothing here.
    tProcessResult tool(const std::vector<std::string>& arguments, const std::string& input = "")
    {
        // The common form, with only a standard input to give; the overload below does the work
        // and takes the other process options as well.
        tProcessOptions options;
        options.input = input;
        return tool(arguments, options);
    }

    tProcessResult tool(const std::vector<std::string>& arguments, const tProcessOptions& options)
    {
        // --direct goes in front of the test's words because the service's options are taken only
        // before a "--". Behind the arguments of a case such as {"--", "set", "1:5>2"} it would be
        // one more word of the route.
        std::vector<std::string> words = {"--direct"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return runProcess(joinPath(programFolder(), CHASSISROUTE_TOOL_FILE), words, options,
                          scratch);
    }

    tProcessResult onChassis(std::vector<std::string> arguments, const std::string& input = "")
    {
        tProcessOptions options;
        options.input = input;
        return onChassis(std::move(arguments), options);
    }

    tProcessResult onChassis(std::vector<std::string> arguments, const tProcessOptions& options)
    {
        // A case may bring its own --chassis. It then comes after this one, and the later name is
        // the one used, as ShowUnknownModule and
        // FailedOpeningSaysWhereTheSystemModuleLibraryWasLookedFor rely on.
        arguments.insert(arguments.begin(), {"--chassis", chassis});
        return tool(arguments, options);
    }

    // The service's program, for what it shares with the tool: --version and its output.
    tProcessResult service(const std::vector<std::string>& arguments,
                           const tProcessOptions& options = tProcessOptions())
    {
        // Gets its arguments unchanged: --direct belongs to the tool and is not added here.
        return runProcess(joinPath(programFolder(), CHASSISROUTED_FILE), arguments, options,
                          scratch);
    }

    // Runs the script from a file; tests that pass "run -" give it on standard input instead.
    tProcessResult runScript(const std::string& script)
    {
        const std::string file = joinPath(scratch, "script.txt");
        // The unnamed stream is destroyed at the end of this statement, so the script is written
        // and closed before the tool opens it. Binary mode keeps the line ends as the test wrote
        // them.
        std::ofstream(file, std::ios::binary) << script;
        return onChassis({"run", file});
    }

    // Reads the simulated bridges from this process, without running the tool. EXPECT is used
    // because gtest's ASSERT macros need a function that returns void; on a failure the zeroed
    // state is returned and the test goes on.
    tQV7730SimDeviceState deviceState()
    {
        tQV7730SimDeviceState state = {};
        EXPECT_EQ(QV7730Sim_GetDeviceState("sim", "1", &state), 0);
        return state;
    }

    std::string simulationLog()
    {
        // A buffer of 1 MiB, zeroed by the vector. The return converts from a char pointer, so the
        // string ends at the first null and not at the buffer's size.
        std::vector<char> text(1 << 20);
        EXPECT_EQ(QV7730Sim_ReadLog(text.data(), static_cast<uint32_t>(text.size()), nullptr), 0);
        return text.data();
    }

    // The nth Write Word to the bridge device from now fails (or warns) with code.
    void armWriteFault(uint32_t nth, int32_t code)
    {
        // 0x5A is the address the log shows for the bridge writes. The opening of a chassis writes
        // too, so nth reaches into the opening or past it: in the cases below 1 strikes the
        // opening itself and 5 the command that follows.
        const tQV7730SimFault fault = {"sim", "1", 5, 0x5A, qv7730simAny, nth, code, 0};
        // ASSERT leaves this helper but not the calling test; gtest still counts the test as
        // failed.
        ASSERT_EQ(QV7730Sim_ArmFault(&fault), 0);
    }

    // Builds the whole output of show for the test's chassis from its rows, so that a test spells
    // out just the part that differs.
    std::string diagram(const std::string& rows) const
    {
        return "chassis " + chassis + "\n" + rows + legend;
    }

    // Made when the object is built, so the path exists before SetUp; TearDown removes the folder
    // with all that the test put in it.
    const std::string scratch = makeTemporaryFolder("chassisroute-test");
    // The test's own registry. Tests add keys and values to it to decide which library the tool
    // finds, or fails to find, for a model.
    cRegistryTree registry;
    // A name made for this test, so that its key meets no model registered elsewhere. Tests that
    // need a second model add a letter to it.
    const std::string model = ascii(cRegistryTree::uniqueName(u"7730"));
    // Has to stay declared after model: members are initialised in the order of their declaration,
    // and this one reads model.
    const std::string chassis = "Quorvane##" + model + "##sim##1";
};

// One invocation on the test's chassis: its standard output, standard error and exit status.
struct tOneShotCase {
    // Also becomes the end of the test's name, so it may hold only letters, digits and underscores
    // and must be unique in the table. The same goes for the other case tables of this file.
    const char* name;
    std::vector<std::string> arguments;
    uint32_t faultAt; // the Write Word that fails, counted from the opening's reset; 0: none
    int32_t faultCode;
    int exitCode;
    // Compared whole, line ends included. The errors text may hold {chassis} and {model}, which
    // the test fills in; the output text is compared as it stands.
    const char* output;
    const char* errors;
};

// One text for several causes: the cases with -52022, -52020 and -52010 all expect it, since the
// library turns these codes of a failed bridge write into -8. The list in brackets belongs to the
// code's meaning and does not say which one occurred.
const char busFailure[] = "error -8 QV7730TR_ERROR_BUS_FAILURE: a bridge write failed on the bus "
                          "(-52022, -52020, -52018, -52010, -52009, -52008 or -52006 from the "
                          "system-module library)\n";

// Each case runs behind "--direct --chassis NAME", on bridges no earlier command has touched. A
// refused value gives exit status 1 with the code on standard error and nothing on standard
// output; a warning gives 0 and text on both. The fault cases need the numbers of armWriteFault:
// -52020 at write 1 is reported as it is, at write 5 as -8.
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

// gtest finds this function through the type's namespace. It then names the case in a failure
// message instead of dumping the bytes of the struct.
void PrintTo(const tOneShotCase& testCase, std::ostream* out) { *out << testCase.name; }

class cOneShotTest : public cChassisRouteTest,
                     public ::testing::WithParamInterface<tOneShotCase> {};

TEST_P(cOneShotTest, PrintsTheOutcomeAndExitsWithItsStatus)
{
    // The case is a reference into the static table, so nothing is copied and the pointers in it
    // stay valid.
    const tOneShotCase& testCase = GetParam();
    // Armed before the tool starts, because the tool is a process of its own: the fault waits in
    // the simulation's state until the tool's writes reach it.
    if (testCase.faultAt != 0)
        armWriteFault(testCase.faultAt, testCase.faultCode);
    // The placeholders are filled in here and not in the table, because the model's name is made
    // with the fixture, long after the table.
    std::vector<std::string> arguments;
    for (const std::string& argument : testCase.arguments)
        arguments.push_back(filledIn(argument, chassis, model));
    const tProcessResult result = onChassis(arguments);
    EXPECT_EQ(result.exitCode, testCase.exitCode);
    EXPECT_EQ(result.output, testCase.output);
    // Standard error is compared whole as well, so an additional message fails the case even when
    // the exit status is right.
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
    // False for cases that need no chassis, that test its absence, or that bring the option in
    // their own words.
    bool withChassis;
    std::vector<std::string> arguments;
    // Without the program's name before it and the hint after it; the test adds both.
    const char* reason;
    const char* input = ""; // standard input, the script of "run -"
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
    {"UnknownCommand", true, {"bogus"}, "unknown command 'bogus'"},
    // A word that is no name is an unknown option or command; the one name within two edits
    // is suggested (options and commands for an option, commands for a command).
    {"UnknownOptionNearAnOption",
     false,
     {"--chasis", "Quorvane##7730##sim##1", "show"},
     "unknown option '--chasis'; did you mean '--chassis'?"},
    {"UnknownOptionWithAValue",
     false,
     {"--chasis=Quorvane##7730##sim##1", "show"},
     "unknown option '--chasis'; did you mean '--chassis'?"},
    {"UnknownOptionNearAServiceOption",
     true,
     {"--clinet", "bob", "set", "1:5>2"},
     "unknown option '--clinet'; did you mean '--client'?"},
    {"UnknownOptionNearACommand",
     true,
     {"--show"},
     "unknown option '--show'; did you mean 'show'?"},
    {"UnknownOptionOfACommand",
     true,
     {"set", "1:5>2", "--mdoe", "1"},
     "unknown option '--mdoe'; did you mean '--mode'?"},
    {"UnknownOptionNearNothing", true, {"codes", "--frob"}, "unknown option '--frob'"},
    {"UnknownOptionNearTwo", true, {"-v"}, "unknown option '-v'"}, // -h and -V, one edit each
    {"CommandOptionBeforeItsCommand",
     false,
     {"--json", "codes"},
     "--json is an option of a command: write it after the command"},
    {"UnknownCommandNearACommand", true, {"shwo"}, "unknown command 'shwo'; did you mean 'show'?"},
    {"UnknownCommandNearAServiceCommand",
     false,
     {"rotues"},
     "unknown command 'rotues'; did you mean 'routes'?"},
    {"UnknownCommandNotNearAnOption", true, {"chassis"}, "unknown command 'chassis'"},
    {"HelpOnANearCommand",
     false,
     {"help", "powercycle"},
     "unknown command 'powercycle'; did you mean 'power-cycle'?"},
    {"ScriptNearTry",
     true,
     {"run", "-"},
     "-: line 2: unknown command 'tyr'; did you mean 'try'?",
     "set 1:5>2\ntyr set 1:6>2\n"},
    {"ScriptOptionNearItsOwn",
     true,
     {"run", "-"},
     "-: line 1: unknown option '--mdoe'; did you mean '--mode'?",
     "set 1:5>2 --mdoe 1\n"},
    {"ScriptGlobalOption",
     true,
     {"run", "-"},
     "-: line 1: --sim belongs on the command line, not in a script",
     "--sim x show\n"},
    // --version and -V stand alone, beside the global options only.
    {"VersionWithAnArgument",
     false,
     {"--version", "extra"},
     "--version takes no command or argument, not 'extra'"},
    {"ShortVersionWithAnArgument",
     false,
     {"-V", "extra"},
     "-V takes no command or argument, not 'extra'"},
    {"VersionWithACommand",
     true,
     {"set", "1:5>2", "--version"},
     "--version takes no command or argument, not 'set'"},
    {"VersionBeforeOptionsEnd",
     false,
     {"--version", "--", "codes"},
     "--version takes no command or argument, not 'codes'"},
    {"VersionTwice",
     false,
     {"--version", "-V"},
     "--version takes no command or argument, not '-V'"},
    {"VersionWithAValue", false, {"--version=2"}, "--version takes no value"},
    // After "--" every word is the command or an argument, none an option.
    {"HelpAfterOptionsEnd",
     true,
     {"--", "--help"},
     "unknown command '--help'; did you mean 'help'?"},
    {"VersionAfterOptionsEnd", true, {"--", "--version"}, "unknown command '--version'"},
    {"ModeAfterOptionsEnd",
     true,
     {"set", "1:5>2", "--", "--mode", "1"},
     "'1:5>2 --mode 1' is not a route: write a route as SEGMENT:LINE>SEGMENT[:LINE], e.g. 1:5>2:5"},
    {"HelpOnUnknownCommand", false, {"help", "bogus"}, "unknown command 'bogus'"},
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
    // Destinations written as segments: one or two, no repeats, segments alone.
    {"DestinationTwice", true, {"set", "2:5>1,1"}, "'2:5>1,1' names segment 1 twice"},
    {"ThreeDestinations",
     true,
     {"set", "2:5>1,3,4"},
     "'2:5>1,3,4' names 3 destinations: a route drives one or two segments"},
    {"LineInAListOfDestinations",
     true,
     {"clear", "2:5", "1:5,3"},
     "'2:5 1:5,3' is not a route: a list of destinations names segments alone, as in 2:5>1,3"},
    {"EmptyDestination",
     true,
     {"set", "2:5>,3"},
     "'2:5>,3' is not a route: write a route as SEGMENT:LINE>SEGMENT[:LINE], e.g. 1:5>2:5"},
    {"DestinationNotANumber",
     true,
     {"set", "2:5>1,x"},
     "'x' in the route '2:5>1,x' is not a number"},
    // The library takes one bridge: two destinations only through the service.
    {"TwoDestinationsInThisProcess",
     true,
     {"set", "2:5>1,3"},
     "'2:5>1,3' drives two segments, a route only the service sets (as two library routes); the "
     "library in this process takes one bridge: SEGMENT:LINE>SEGMENT[:LINE]"},
    {"TwoDestinationsInAScript",
     true,
     {"run", "-"},
     "-: line 2: '1:5>2,3' drives two segments, a route only the service sets (as two library "
     "routes); the library in this process takes one bridge: SEGMENT:LINE>SEGMENT[:LINE]",
     "set 1:4>2\nclear 1:5>2,3\n"},
    {"ReserveInAScriptInThisProcess",
     true,
     {"run", "-"},
     "-: line 1: 'reserve' works through the service only (--service PATH|URL or "
     "QV7730TR_SERVICE), not with the library in this process",
     "reserve 2:5\nset 1:4>2\n"},
    {"ReleaseWithoutALine",
     true,
     {"run", "-"},
     "-: line 1: 'release' takes SEGMENT:LINE, such as 2:5, not 2",
     "release 2\n"},
    {"AtomicInThisProcess",
     true,
     {"run", "-", "--atomic"},
     "run --atomic sends the script to the service as one change: it needs the service "
     "(--service PATH|URL or QV7730TR_SERVICE)",
     "set 1:4>2\n"},
    {"RunJsonWithoutAtomic",
     true,
     {"run", "-", "--json"},
     "--json with run needs --atomic: a script prints more than one thing, its one change one "
     "answer"},
    {"AtomicOnSet", true, {"set", "1:5>2", "--atomic"}, "'set' has no option --atomic"},
    // The service's commands check their words before they look for the service.
    {"AllocateWithoutSegments",
     true,
     {"allocate"},
     "'allocate' takes SOURCE DESTINATIONS, the segments alone (the service picks the line), "
     "such as 1 3, 2 1,3 or '1>3'"},
    {"AllocateWithALine",
     true,
     {"allocate", "1:5", "3"},
     "'1:5' given as the source segment is a segment and a line: 'allocate' takes SOURCE "
     "DESTINATIONS, the segments alone (the service picks the line), such as 1 3, 2 1,3 or "
     "'1>3'"},
    {"AllocateThreeDestinations", true, {"allocate", "2>1,3,1"}, "'2>1,3,1' names segment 1 twice"},
    {"AllocateLinesNotNumbers",
     true,
     {"allocate", "1", "3", "--lines", "0,x"},
     "'0,x' given to --lines is not a list of line numbers"},
    {"AllocateModeWithoutValue", true, {"allocate", "1", "3", "--mode"}, "--mode needs a value"},
    {"FreeReserves", true, {"free", "1", "3", "--reserve"}, "'free' has no option --reserve"},
    {"FreeUnderALease",
     true,
     {"--lease-id", "l-0", "free", "1", "3"},
     "--lease-id goes with set, reserve, allocate and run, not 'free'"},
    {"AllocateInThisProcess",
     true,
     {"allocate", "1>3"},
     "'allocate' works through the service only, not with --direct"},
    {"FreeWithoutChassis", false, {"free", "1", "3"}, "'free' needs --chassis NAME"},
    {"LeaseWithoutAction", false, {"lease"}, "'lease' takes one of new, renew, end, list"},
    {"LeaseUnknownAction",
     false,
     {"lease", "make", "60"},
     "'lease' takes one of new, renew, end, list, not 'make'"},
    {"LeaseNewWithoutSeconds", true, {"lease", "new"}, "'lease new' takes SECONDS"},
    {"LeaseNewZeroSeconds",
     true,
     {"lease", "new", "0"},
     "'0' given to 'lease new' is not a number of seconds, a whole number from 1"},
    {"LeaseRenewTooMany",
     false,
     {"lease", "renew", "l-0", "60", "70"},
     "'lease renew' takes the lease's ID and, if it is to change, SECONDS"},
    {"LeaseEndWithoutId", false, {"lease", "end"}, "'lease end' takes the lease's ID"},
    {"LeaseOnAClear",
     true,
     {"--lease", "60", "clear", "1:5>2"},
     "--lease goes with set, reserve, allocate and run, not 'clear'"},
    {"LeaseOfNoSeconds",
     true,
     {"set", "1:5>2", "--lease", "-5"},
     "--lease takes the lease's seconds, a whole number from 1, not '-5'"},
    {"LeaseAndLeaseId",
     true,
     {"--lease", "60", "--lease-id", "l-0", "set", "1:5>2"},
     "--lease and --lease-id exclude each other: --lease makes a lease, --lease-id names one "
     "made before"},
    {"LeaseInThisProcess",
     true,
     {"--lease-id", "l-0", "set", "1:5>2"},
     "a lease is the service's: --lease and --lease-id need the service, not the library in "
     "this process"},
    {"JsonOnReload", false, {"reload", "--json"}, "'reload' has no option --json"},
};

void PrintTo(const tUsageCase& testCase, std::ostream* out) { *out << testCase.name; }

class cUsageTest : public cChassisRouteTest, public ::testing::WithParamInterface<tUsageCase> {};

TEST_P(cUsageTest, ExitsWith2AndDoesNothing)
{
    const tUsageCase& testCase = GetParam();
    // Both ways go through tool(), so --direct is in front even in the cases without a chassis.
    const tProcessResult result = testCase.withChassis
                                      ? onChassis(testCase.arguments, testCase.input)
                                      : tool(testCase.arguments, testCase.input);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    // Compares the complete text: one line of reason and the hint, nothing else.
    EXPECT_EQ(result.errors, std::string("chassisroute: ") + testCase.reason + "\n" + usageHint);
    // An opening would have left its bridge resets in the log, so an empty log shows that the
    // words were refused before the chassis was opened.
    EXPECT_EQ(simulationLog(), "");
}

INSTANTIATE_TEST_SUITE_P(ChassisRoute, cUsageTest, ::testing::ValuesIn(usageCases),
                         [](const ::testing::TestParamInfo<tUsageCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(cChassisRouteTest, ScriptSessionRestoresEveryRouteAfterAPowerCycle)
{
    // Blank lines and comments are neither run nor echoed, and a comment behind a command is
    // missing from its echo. The command echo prints its text without a "> " line of its own.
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
    // The whole script shares one session. That is why resume can program both routes again after
    // the power cycle has emptied the bridges, whereas the one-shot case ResumeInANewSession has
    // no routes to restore.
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
    // Looks for the word only, so other text on standard error does not fail the test.
    EXPECT_EQ(result.errors.find("error"), std::string::npos) << result.errors;

    const tQV7730SimDeviceState state = deviceState();
    EXPECT_EQ(state.bridge[0].enabled, 0x20);
    EXPECT_EQ(state.bridge[0].sourceHigher, 0x00);
    EXPECT_EQ(state.bridge[1].enabled, 0x04);
    EXPECT_EQ(state.bridge[1].sourceHigher, 0x04);
    EXPECT_EQ(state.bridge[1].modeOne, 0x04);
    // Shows that the power cycle reached the simulated device once, and that resume did not count
    // as another.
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
    // Both failures are reported alike; the last line, with its line number, is what tells the one
    // that stopped the script.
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
    // The folder itself is the second script: a path that exists but cannot be read as a file has
    // to fail in the same way as a missing one.
    for (const std::string& script : {joinPath(scratch, "missing.txt"), scratch}) {
        const tProcessResult result = onChassis({"run", script});
        EXPECT_EQ(result.exitCode, 2) << script;
        EXPECT_EQ(result.output, "");
        // Only the start is fixed, because the reason behind it is the system's own text and
        // differs between platforms.
        const std::string start = "chassisroute: cannot read the script " + script + ": ";
        EXPECT_EQ(result.errors.rfind(start, 0), 0u) << result.errors;
        // The errors hold start, the reason, a line end and the hint of sizeof usageHint - 1
        // characters. Their sum exceeds start.size() + sizeof usageHint exactly when the reason
        // has at least one character. The check also keeps the subtractions below from wrapping
        // around.
        ASSERT_GT(result.errors.size(), start.size() + sizeof usageHint);
        EXPECT_EQ(result.errors.substr(result.errors.size() - (sizeof usageHint - 1)), usageHint);
        // The first line end must be the one right before the hint. The hint takes up the last
        // sizeof usageHint - 1 characters, so that line end is at size - sizeof usageHint.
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
    // Skips the echoes and reports of the set commands; 7 is the length of "> show\n".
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
    // Searched for within the output, because an entry begins with a sequence number and a process
    // number that the test cannot foresee. The text in brackets is the tool's reading of the data
    // word for this route.
    EXPECT_NE(log.output.find(" sim##1 WriteWord addr 0x5A cmd 0x68 data 0x002B -> 0 (bridge 1-2 "
                              "line 5 source segment 1)\n"),
              std::string::npos)
        << log.output;
    // 12 is the length of "log cleared\n", which must come after the last entry.
    EXPECT_EQ(log.output.substr(log.output.size() - 12), "log cleared\n");
    // An empty log now shows two things: the clearing worked, and reading the log adds no entries
    // to it.
    const tProcessResult empty = onChassis({"log"});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.output, "the log is empty\n");
}

TEST_F(cChassisRouteTest, SimOptionNamesTheSimulationOfAnUnregisteredChassis)
{
    // The manufacturer Elsewhere has no key in the test's registry, while the module identifiers
    // sim and 1 are those of the configured chassis. With --sim the registry is not needed, so
    // show works and heads its diagram with the configured name, Quorvane and not Elsewhere.
    const std::string unregistered = "Elsewhere##" + model + "##sim##1";
    const tProcessResult viaOption =
        tool({"--sim", simulationPath(), "--chassis", unregistered, "show"});
    EXPECT_EQ(viaOption.exitCode, 0);
    // The simulation names the chassis of those module identifiers as it is configured.
    EXPECT_EQ(viaOption.output, diagram(emptyDiagram));

    // The same chassis without --sim has to be found through the registry and fails there; only
    // the start of the message is compared.
    const tProcessResult viaRegistry = tool({"--chassis", unregistered, "show"});
    EXPECT_EQ(viaRegistry.exitCode, 1);
    EXPECT_EQ(viaRegistry.errors.rfind("error: cannot reach the simulation: ", 0), 0u)
        << viaRegistry.errors;

    // The router library is a real library that loads, so the failure comes from the missing
    // function and not from the loading. This is how the tool tells the simulation from other
    // libraries.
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
    // The link leads to a folder with a valid entry. A reader that followed it would find the
    // simulation and succeed, so the refusal can come only from its being a link.
    ASSERT_EQ(symlink((models + "/" + model).c_str(), (models + "/" + linked).c_str()), 0);
    // Expects the message for a key that does not exist, with both the key and the folder named.
    // The same text is required for the link and for "..", so neither is reported as something
    // special.
    const auto expectNothingNamed = [&](const std::string& name) {
        const std::string key = "SOFTWARE\\PXISA\\Services\\System Modules\\Quorvane\\" + name;
        const tProcessResult result = tool({"--chassis", "Quorvane##" + name + "##sim##1", "show"});
        EXPECT_EQ(result.exitCode, 1) << name;
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors,
                  "error: cannot reach the simulation: the registry key HKEY_LOCAL_MACHINE\\" +
                      key + " (the folder " + models + "/" + name +
                      " of the registry stand-in below QV7730TR_REGISTRY_ROOT) does not exist\n");
    };
    expectNothingNamed(linked);
    expectNothingNamed("..");                                    // climbs out of the root
    EXPECT_EQ(tool({"--chassis", chassis, "show"}).exitCode, 0); // the folder itself serves
}
#endif

TEST_F(cChassisRouteTest, CodesAgreeWithThePublicHeader)
{
    // Reads a copy of the public header beside the test program, so the build has to put it there
    // under this name.
    std::ifstream file(joinPath(programFolder(), "chassisroute_tests-qv7730tr.h"));
    const std::string header((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    // A missing file would give an empty text; without this check the failure would show up later
    // as a difference in the codes.
    ASSERT_FALSE(header.empty());
    // NAME = CODE, /* meaning, perhaps over several lines */
    const std::regex entry(R"((QV7730TR_[A-Z0-9_]+)\s*=\s*(-?[0-9]+)\s*,?\s*/\*([\s\S]*?)\*/)");
    std::string expected;
    // Builds the expected listing from the header in the header's order, which thereby becomes the
    // order required of the tool.
    for (std::sregex_iterator match(header.begin(), header.end(), entry), end; match != end;
         ++match) {
        if ((*match)[2].str() == "0")
            continue; // success is no failure to explain
        // A meaning may run over several lines in the header. Each run of blanks and line ends
        // becomes one blank here, and the next step takes off the one that may be left at either
        // end.
        std::string meaning = std::regex_replace((*match)[3].str(), std::regex(R"(\s+)"), " ");
        meaning = std::regex_replace(meaning, std::regex(R"(^ | $)"), "");
        expected += (*match)[2].str() + " " + (*match)[1].str() + ": " + meaning + "\n";
    }
    // Makes sure that the expression still matches the header's layout, by asking for one known
    // entry. Otherwise a changed layout would leave expected empty or short and point at the tool.
    ASSERT_NE(expected.find("-313062 QV7730TR_ERROR_LINE_OUT_OF_RANGE: a trigger line number is "
                            "above 7\n"),
              std::string::npos);

    const tProcessResult result = tool({"codes"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, expected);

    // --json: the same codes with success, as one document.
    const tProcessResult json = tool({"codes", "--json"});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.errors, "");
    const nlohmann::json document = nlohmann::json::parse(json.output);
    std::string listed;
    // Puts the JSON document back into the form of the plain listing, so that one expected text
    // checks both outputs. The kind has to follow the sign of the code, and 0, absent from the
    // plain listing, is left out of the text.
    for (const nlohmann::json& code : document.at("codes")) {
        const int32_t value = code.at("code");
        EXPECT_EQ(code.at("kind"), value == 0 ? "success" : (value < 0 ? "error" : "warning"));
        if (value != 0)
            listed += std::to_string(value) + " " + code.at("name").get<std::string>() + ": " +
                      code.at("meaning").get<std::string>() + "\n";
    }
    EXPECT_EQ(listed, expected);
    // Success comes first in the document. The comparison is with the whole object, so a field
    // added to an entry fails here.
    EXPECT_EQ(document.at("codes").at(0), nlohmann::json({{"code", 0},
                                                          {"name", "QV7730TR_SUCCESS"},
                                                          {"meaning", "success"},
                                                          {"kind", "success"}}));
}

TEST_F(cChassisRouteTest, VersionIsTheHeadersAlsoBesideTheGlobalOptions)
{
    // The version text and its three numbers are separate macros in the header. They are compared
    // first, so that the tool is checked against a version that agrees with itself.
    ASSERT_TRUE(std::regex_match(QV7730TR_VERSION, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
    EXPECT_EQ(QV7730TR_VERSION, std::to_string(QV7730TR_VERSION_MAJOR) + "." +
                                    std::to_string(QV7730TR_VERSION_MINOR) + "." +
                                    std::to_string(QV7730TR_VERSION_PATCH));
    // The global options, the service's among them, may stand beside the version option, before it
    // or with an equals sign, and a "--" with nothing after it does no harm.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"-V"},
          std::vector<std::string>{"--chassis", chassis, "--client", "bob", "--version"},
          std::vector<std::string>{"--sim=" + simulationPath(), "--force", "-V", "--"}}) {
        const tProcessResult result = tool(arguments);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, "chassisroute " QV7730TR_VERSION "\n");
        EXPECT_EQ(result.errors, "");
    }
    EXPECT_EQ(simulationLog(), "");
    // this-> is needed because the variable has the function's name and already hides it within
    // its own initialiser.
    const tProcessResult service = this->service({"--version"});
    EXPECT_EQ(service.exitCode, 0);
    EXPECT_EQ(service.output, "chassisrouted " QV7730TR_VERSION "\n");
}

// Standard output that cannot be written: exit status 1 and one line saying why, or, when the
// reader left, 141 and nothing said. A script stops before its first line.
struct tWriteFailureCase {
    const char* name;
    // True runs chassisrouted, whose output is meant to fail in the same way as the tool's.
    bool ofService;
    std::vector<std::string> arguments; // on the test's chassis, unless ofService
    tOutputKind output;
    bool fullDisk; // standard output on /dev/full (Linux)
    // 141 is 128 + 13, the status a shell shows for a program ended by SIGPIPE on Linux; here the
    // program must return it itself.
    int exitCode;
    // Null, as opposed to an empty text, means that nothing at all may be on standard error.
    const char* errors;  // after "PROGRAM: cannot write the output: " and the reason, if any
    uint8_t bridgeLines; // bridge 1-2's enabled lines afterwards
};

const char script[] = "set 1:5>2\nset 1:6>2\n";

const tWriteFailureCase writeFailureCases[] = {
    {"Codes", false, {"codes"}, tOutputKind::readOnly, false, 1, "", 0x00},
    {"ScriptRunsNothing",
     false,
     {"run", "-"},
     tOutputKind::readOnly,
     false,
     1,
     "run: stopped at line 1 of -\n",
     0x00},
    {"CodesReaderGone", false, {"codes"}, tOutputKind::readerGone, false, 141, nullptr, 0x00},
    {"ScriptReaderGone", false, {"run", "-"}, tOutputKind::readerGone, false, 141, nullptr, 0x00},
    {"ServiceVersion", true, {"--version"}, tOutputKind::readOnly, false, 1, "", 0x00},
    {"ServiceHelpReaderGone", true, {"--help"}, tOutputKind::readerGone, false, 141, nullptr, 0x00},
#if !defined(_WIN32)
    // The route is set; only its report is lost, and the invocation fails for it.
    {"SetOnAFullDisk", false, {"set", "1:5>2"}, tOutputKind::file, true, 1, "", 0x20},
    {"ShowJsonOnAFullDisk", false, {"show", "--json"}, tOutputKind::file, true, 1, "", 0x00},
#endif
};

void PrintTo(const tWriteFailureCase& testCase, std::ostream* out) { *out << testCase.name; }

class cWriteFailureTest : public cChassisRouteTest,
                          public ::testing::WithParamInterface<tWriteFailureCase> {};

TEST_P(cWriteFailureTest, FailsTheInvocation)
{
    const tWriteFailureCase& testCase = GetParam();
    tProcessOptions options;
    options.input = script;
    options.output = testCase.output;
    // Opening /dev/full works and each write to it fails with ENOSPC, so the failure comes when
    // the output is written and not when the process starts.
    if (testCase.fullDisk)
        options.outputPath = "/dev/full";
    const tProcessResult result = testCase.ofService ? service(testCase.arguments, options)
                                                     : onChassis(testCase.arguments, options);
    EXPECT_EQ(result.exitCode, testCase.exitCode) << result.errors;
    // A status of 141 alone could hide a real SIGPIPE; signal 0 shows that the program noticed the
    // failed write and ended by itself.
    EXPECT_EQ(result.signal, 0) << "ended by a signal, not in order";
    if (testCase.errors == nullptr) {
        EXPECT_EQ(result.errors, "");
    } else {
        const std::string start =
            std::string(testCase.ofService ? "chassisrouted" : "chassisroute") +
            ": cannot write the output: ";
        EXPECT_EQ(result.errors.rfind(start, 0), 0u) << result.errors;
        const size_t reasonEnd = result.errors.find('\n');
        // Fatal, because the lines below cut the text at this position.
        ASSERT_NE(reasonEnd, std::string::npos);
        EXPECT_GT(reasonEnd, start.size()) << "a reason is given";
        // With a full disk the cause is known, so the reason can be compared exactly; for the
        // other kinds of output the test asks only that there is one.
        if (testCase.fullDisk) {
            EXPECT_EQ(result.errors.substr(start.size(), reasonEnd - start.size()),
                      std::strerror(ENOSPC));
        }
        // What is left after the first line: nothing for a single command, the line that stopped
        // the run for a script.
        EXPECT_EQ(result.errors.substr(reasonEnd + 1), testCase.errors);
    }
    EXPECT_EQ(deviceState().bridge[0].enabled, testCase.bridgeLines);
}

INSTANTIATE_TEST_SUITE_P(ChassisRoute, cWriteFailureTest, ::testing::ValuesIn(writeFailureCases),
                         [](const ::testing::TestParamInfo<tWriteFailureCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(cChassisRouteTest, ShowJsonGivesTheDiagramAsData)
{
    // The routes of ShowMarksModeOneAndBothWarnings, so that the same two situations can be
    // followed in the data. show runs as an invocation of its own afterwards.
    ASSERT_EQ(runScript("set 2:6>1\nset 1:6>2\nset 1:3>2 --mode 1\nset 3:3>2\n").exitCode, 0);
    const tProcessResult result = onChassis({"show", "--json"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, "");
    // parse throws on anything behind the document, and gtest reports the exception as a failure.
    // The warnings must therefore not be printed as text here, and errors has to be empty too;
    // they appear as bothWays and bothBridges.
    const nlohmann::json shown = nlohmann::json::parse(result.output); // one document, no more
    EXPECT_EQ(shown.at("chassis"), chassis);
    EXPECT_EQ(shown.at("powerLosses"), 0);
    const nlohmann::json& bridges = shown.at("bridges");
    ASSERT_EQ(bridges.size(), 2u);
    EXPECT_EQ(bridges[0].at("bridge"), "1-2");
    EXPECT_EQ(bridges[0].at("resetArmed"), false);
    EXPECT_EQ(bridges[0].at("lines").size(), 8u);
    // Compared as a whole object, so that no field can go missing or be added unnoticed. The
    // destination's line is written out in route, though the command gave 1:3>2 without it.
    EXPECT_EQ(bridges[0].at("lines")[3], nlohmann::json({{"line", 3},
                                                         {"carried", true},
                                                         {"route", "1:3>2:3"},
                                                         {"mode", 1},
                                                         {"bothWays", false}}));
    // 2:6>1 then 1:6>2 without a clear: the later direction is carried, the line was asked both.
    EXPECT_EQ(bridges[0].at("lines")[6].at("route"), "1:6>2:6");
    EXPECT_EQ(bridges[0].at("lines")[6].at("bothWays"), true);
    // A line that is not carried has null for route and mode and keeps all its fields, so a reader
    // can rely on the same set for each line. Mode 0 would be wrong here, because it is a real
    // mode.
    EXPECT_EQ(bridges[0].at("lines")[0], nlohmann::json({{"line", 0},
                                                         {"carried", false},
                                                         {"route", nullptr},
                                                         {"mode", nullptr},
                                                         {"bothWays", false}}));
    EXPECT_EQ(bridges[1].at("bridge"), "2-3");
    EXPECT_EQ(bridges[1].at("lines")[3].at("route"), "3:3>2:3");
    EXPECT_EQ(bridges[1].at("lines")[3].at("mode"), 0);
    const nlohmann::json& segments = shown.at("segments");
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[1].at("segment"), 2);
    EXPECT_EQ(segments[1].at("lines")[3].at("driver"), "both-bridges");
    EXPECT_EQ(segments[1].at("lines")[3].at("bothBridges"), true);
    EXPECT_EQ(segments[1].at("lines")[6], nlohmann::json({{"line", 6},
                                                          {"driver", "bridge"},
                                                          {"fromSegment", 1},
                                                          {"mode", 0},
                                                          {"bothBridges", false},
                                                          {"bothWays", true}}));
    EXPECT_EQ(segments[0].at("lines")[3].at("driver"), "module");
    EXPECT_EQ(segments[0].at("lines")[3].at("mode"), 1);
    EXPECT_EQ(segments[2].at("lines")[0].at("driver"), "none");
    EXPECT_EQ(segments[2].at("lines")[0].at("mode"), nullptr);
}

TEST_F(cChassisRouteTest, LogJsonGivesEachEntrysFields)
{
    // The fault strikes once: it fails the first set at its fifth write, and the same command then
    // succeeds. The log thus holds a failed and a good transaction to compare.
    armWriteFault(5, -52022);
    ASSERT_EQ(onChassis({"set", "1:5>2"}).exitCode, 1);
    ASSERT_EQ(onChassis({"set", "1:5>2"}).exitCode, 0);
    const tProcessResult result = onChassis({"log", "--json", "--clear"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, "");
    // One document, without "log cleared" after it.
    const nlohmann::json log = nlohmann::json::parse(result.output);
    // These point into log, which is not changed afterwards, so they stay valid to the end of the
    // test.
    const nlohmann::json* written = nullptr;
    const nlohmann::json* failed = nullptr;
    for (const nlohmann::json& entry : log.at("entries")) {
        // The text of an entry must begin with the sequence and process numbers that its own
        // fields give; for sequence 12 and process 345 that is "12 pid 345 ". This ties the
        // readable line to the data without knowing the numbers.
        EXPECT_EQ(entry.at("text").get<std::string>().rfind(
                      std::to_string(entry.at("sequence").get<uint64_t>()) + " pid " +
                          std::to_string(entry.at("process").get<uint64_t>()) + " ",
                      0),
                  0u)
            << entry;
        // The first entry that fits is kept and later ones are passed over.
        if (entry.at("meaning") == "bridge 1-2 line 5 source segment 1" && written == nullptr)
            written = &entry;
        if (entry.at("result") == -52022 && failed == nullptr)
            failed = &entry;
    }
    // Fatal, since the pointer is used right below; the whole log is printed when the entry is
    // missing.
    ASSERT_NE(written, nullptr) << log;
    EXPECT_EQ(written->at("names"), "sim##1");
    EXPECT_EQ(written->at("details"), "addr 0x5A cmd 0x68 data 0x002B");
    EXPECT_EQ(written->at("operation"), "WriteWord");
    EXPECT_EQ(written->at("address"), 0x5A);
    EXPECT_EQ(written->at("command"), 0x68);
    EXPECT_EQ(written->at("result"), 0);
    EXPECT_EQ(written->at("meaning"), "bridge 1-2 line 5 source segment 1");
    // An entry without flags has an empty list and not null or a missing field; the failed write
    // carries "fault" in the same place.
    EXPECT_EQ(written->at("flags"), nlohmann::json::array());
    ASSERT_NE(failed, nullptr) << log;
    EXPECT_EQ(failed->at("result"), -52022);
    EXPECT_EQ(failed->at("flags"), nlohmann::json::array({"fault"}));

    // The first call gave no sign in its document that it had cleared the log, so the clearing is
    // checked here. An empty log is still a document, with an empty list in place of the sentence
    // the plain form prints.
    const tProcessResult empty = onChassis({"log", "--json"});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(nlohmann::json::parse(empty.output),
              nlohmann::json({{"entries", nlohmann::json::array()}}));
    // In a script, output of several commands would follow in one stream, so --json is refused
    // when the script is checked, with the line's number.
    const tProcessResult inScript = onChassis({"run", "-"}, "show --json\n");
    EXPECT_EQ(inScript.exitCode, 2);
    EXPECT_EQ(inScript.errors,
              std::string("chassisroute: -: line 1: --json prints one document for the whole "
                          "invocation: use it on the command line, not in a script\n") +
                  usageHint);
}

// An unquoted "set 1:5>2:5" in a shell: the tool gets "1:5", and its standard output goes into
// a new empty file "2:5" of the working folder.
struct tShellCutCase {
    const char* name;
    // What the tool receives after the shell has taken away the '>' and the word behind it.
    std::vector<std::string> arguments;
    const char* file; // made in the working folder, empty unless content says otherwise
    bool isTheOutput; // the tool's standard output, as the shell makes it
    int minutesOld;   // its last write that long ago
    const char* content;
    const char* reason; // after "chassisroute: "
};

// The ordinary message for half a route, expected when no file in the folder explains the loss.
const char notARoute[] =
    "'1:5' is not a route: write a route as SEGMENT:LINE>SEGMENT[:LINE], e.g. 1:5>2:5";

// The hint needs a file that is empty, new and named like the end of a route, and the last three
// cases break one condition each. "2:5" is missing on Windows, where a colon cannot be part of a
// file's name. allocate has the same hint in its own words, and falls back on its own usage
// message when the file is too old.
const tShellCutCase shellCutCases[] = {
    {"SegmentAsFile",
     {"set", "1:5"},
     "2",
     true,
     0,
     "",
     "'1:5' is half a route: the shell took its '>' for a redirection and sent the output into a "
     "new file '2' here; quote the route, as in '1:5>2'"},
    {"WithMode",
     {"set", "1:2", "--mode", "1"},
     "2",
     true,
     0,
     "",
     "'1:2' is half a route: the shell took its '>' for a redirection and sent the output into a "
     "new file '2' here; quote the route, as in '1:2>2'"},
    {"Clear",
     {"clear", "3:1"},
     "2",
     true,
     0,
     "",
     "'3:1' is half a route: the shell took its '>' for a redirection and sent the output into a "
     "new file '2' here; quote the route, as in '3:1>2'"},
#if !defined(_WIN32)
    {"SegmentAndLineAsFile",
     {"set", "1:5"},
     "2:5",
     true,
     0,
     "",
     "'1:5' is half a route: the shell took its '>' for a redirection and sent the output into a "
     "new file '2:5' here; quote the route, as in '1:5>2:5'"},
#endif
    {"Allocate",
     {"allocate", "1"},
     "3",
     true,
     0,
     "",
     "'1' is half of '1>3': the shell took its '>' for a redirection and sent the output into a "
     "new file '3' here; quote it, as in '1>3'"},
    {"AllocateOldFileIsNoCut",
     {"allocate", "1"},
     "3",
     false,
     2,
     "",
     "'allocate' takes SOURCE DESTINATIONS, the segments alone (the service picks the line), such "
     "as 1 3, 2 1,3 or '1>3', not '1'"},
    {"OldFileIsNoCut", {"set", "1:5"}, "2", false, 2, "", notARoute},
    {"FileWithContentIsNoCut", {"set", "1:5"}, "2", false, 0, "notes", notARoute},
    {"OtherNameIsNoCut", {"set", "1:5"}, "2x", true, 0, "", notARoute},
};

void PrintTo(const tShellCutCase& testCase, std::ostream* out) { *out << testCase.name; }

class cShellCutTest : public cChassisRouteTest,
                      public ::testing::WithParamInterface<tShellCutCase> {};

TEST_P(cShellCutTest, SaysToQuoteTheRouteOnlyWhenTheShellCutIt)
{
    const tShellCutCase& testCase = GetParam();
    // A folder with nothing else in it: the tool looks through its whole working folder, and
    // another new file could give it a different hint.
    const std::string folder = joinPath(scratch, "work");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string file = joinPath(folder, testCase.file);
    // Writes and closes the file within this statement. Even with empty content the file is
    // created, as a shell would do it before starting the tool.
    std::ofstream(file, std::ios::binary) << testCase.content;
    // Set after the writing, which would make the file new again. Two minutes are outside the one
    // minute that newFileNamedLikeARouteEnd allows.
    if (testCase.minutesOld > 0)
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::minutes(testCase.minutesOld));
    tProcessOptions options;
    options.workingFolder = folder;
    // The tool then writes into the very file it examines. It still finds it empty, because usage
    // errors go to standard error.
    if (testCase.isTheOutput)
        options.outputPath = file;
    // Standard output is not compared, since in most of the cases it went into the file.
    const tProcessResult result = onChassis(testCase.arguments, options);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.errors, std::string("chassisroute: ") + testCase.reason + "\n" + usageHint);
    EXPECT_EQ(simulationLog(), "");
}

INSTANTIATE_TEST_SUITE_P(ChassisRoute, cShellCutTest, ::testing::ValuesIn(shellCutCases),
                         [](const ::testing::TestParamInfo<tShellCutCase>& info) {
                             return std::string(info.param.name);
                         });

// A failed opening names where the chassis's system-module library was looked for and what was
// found there: no key, no value, a file that does not load, a library without the functions.
TEST_F(cChassisRouteTest, FailedOpeningSaysWhereTheSystemModuleLibraryWasLookedFor)
{
    const std::string stem = "SOFTWARE\\PXISA\\Services\\System Modules\\Quorvane\\";
    // Describes the place of the lookup as the note does. The parameter hides the member model,
    // because each step below uses another name.
    const auto where = [&](const std::string& model) {
        std::string text = "the registry key HKEY_LOCAL_MACHINE\\" + stem + model;
#if !defined(_WIN32)
        // Outside Windows the registry is a tree of folders, so the note names the folder as well.
        text += " (the folder " + registry.root() + "/SOFTWARE/PXISA/Services/System Modules/" +
                "Quorvane/" + model + " of the registry stand-in below QV7730TR_REGISTRY_ROOT)";
#endif
        return text;
    };
    // The chassis given here comes after the one onChassis adds and replaces it.
    const auto opening = [&](const std::string& model) {
        return onChassis({"--chassis", "Quorvane##" + model + "##sim##1", "set", "1:5>2"});
    };
    // Splits the errors: the first line is the library's code, the rest is the note about the
    // lookup. If there were no line end, npos + 1 would wrap to 0, leaving this part empty and the
    // whole text in note.
    const auto firstLine = [](const tProcessResult& result) {
        return result.errors.substr(0, result.errors.find('\n') + 1);
    };
    const auto note = [](const tProcessResult& result) {
        return result.errors.substr(result.errors.find('\n') + 1);
    };

    // The added letter makes a name that SetUp did not register. The steps that follow each go one
    // stage further: a key without a value, a value naming no file, and a file that loads but
    // lacks the functions.
    const std::string unregistered = model + "u";
    tProcessResult result = opening(unregistered);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(firstLine(result),
              "error -52006 QV7730TR_ERROR_NOT_FOUND: nothing found: no system module counted, or "
              "a missing registry key or value (opening the chassis Quorvane##" +
                  unregistered + "##sim##1)\n");
    EXPECT_EQ(note(result), "note: looked for the system-module library in " + where(unregistered) +
                                ", which does not exist\n");

    const std::string withoutValue = model + "v";
    // Makes the key alone, so the lookup finds it and fails at the value.
    registry.createKey(ascii16(stem + withoutValue));
    result = opening(withoutValue);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(note(result), "note: looked for the system-module library in " + where(withoutValue) +
                                ", which has no value \"Library\"\n");

    const std::string missingFile = model + "m";
    const std::string missingPath = joinPath(scratch, "missing-module.so");
    registry.setLibraryValue(ascii16(stem + missingFile), missingPath);
    result = opening(missingFile);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(firstLine(result).rfind("error -52005 QV7730TR_ERROR_INVALID_PARAMETER: ", 0), 0u)
        << result.errors;
    // The part of the note that can be foreseen; the loader's own reason comes behind it and
    // depends on the system.
    const std::string cannotLoad =
        "note: cannot load " + missingPath + ", named by " + where(missingFile) + ": ";
    EXPECT_EQ(note(result).rfind(cannotLoad, 0), 0u) << result.errors;
    // The 1 stands for the line end, so the size is greater only if at least one character of
    // reason is there.
    EXPECT_GT(note(result).size(), cannotLoad.size() + 1) << "the system's reason follows";

    const std::string notAModule = model + "n";
    // The router library itself serves as the wrong module: it exists and loads, but does not
    // offer the function the opening needs first.
    const std::string library = joinPath(programFolder(), CHASSISROUTE_LIBRARY_FILE);
    registry.setLibraryValue(ascii16(stem + notAModule), library);
    result = opening(notAModule);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(note(result), "note: the system-module library " + library + ", named by " +
                                where(notAModule) +
                                ", has no function PXISA_SystemModule_SMBusOperation\n");
    // None of the four openings reached the simulated chassis, although it was configured and
    // registered under the test's own model all the time.
    EXPECT_EQ(simulationLog(), "");
}

struct tHelpCase {
    const char* name;
    std::vector<std::string> arguments;
    // Only the first line is fixed, so the wording below it can change without touching the test.
    // It is enough to tell the texts apart.
    const char* firstLine;
};

// Help works without a chassis and without the service, also for commands that need both. It also
// wins over the command's other words: "free 1 3 --help" prints the text and frees nothing. "help
// release" leads to the usage line of reserve.
const tHelpCase helpCases[] = {
    {"Overview",
     {"--help"},
     "chassisroute - sets, clears and restores the trigger routes of a 7730 chassis through the"},
    {"HelpCommand", {"help", "run"}, "usage: chassisroute --chassis NAME [--sim PATH] run FILE"},
    {"CommandOption",
     {"set", "--help"},
     "usage: chassisroute --chassis NAME set ROUTE [--mode 0|1]"},
    // The service's commands have their own texts, also without the service.
    {"ServiceCommand",
     {"help", "allocate"},
     "usage: chassisroute --chassis NAME allocate SOURCE DESTINATIONS [--mode 0|1]"},
    {"ServiceCommandOption",
     {"free", "1", "3", "--help"},
     "usage: chassisroute --chassis NAME free SOURCE DESTINATIONS [--mode 0|1] [--json]"},
    {"LeaseWithoutAction",
     {"lease", "--help"},
     "usage: chassisroute --chassis NAME lease new SECONDS"},
    {"ScriptCommandOfTheService",
     {"help", "release"},
     "usage: chassisroute --chassis NAME reserve SEGMENT:LINE"},
};

void PrintTo(const tHelpCase& testCase, std::ostream* out) { *out << testCase.name; }

class cHelpTest : public cChassisRouteTest, public ::testing::WithParamInterface<tHelpCase> {};

TEST_P(cHelpTest, PrintsTheTextAndExitsWith0)
{
    // Run through tool() and not onChassis(), so that no --chassis is given.
    const tProcessResult result = tool(GetParam().arguments);
    EXPECT_EQ(result.exitCode, 0);
    // If the output had no line end, find would give npos and the whole text would be compared.
    EXPECT_EQ(result.output.substr(0, result.output.find('\n')), GetParam().firstLine);
    EXPECT_EQ(result.errors, "");
}

INSTANTIATE_TEST_SUITE_P(ChassisRoute, cHelpTest, ::testing::ValuesIn(helpCases),
                         [](const ::testing::TestParamInfo<tHelpCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

} // namespace nChassisRouteTest
