// commandLine.h - the words of chassisroute: the command line and the lines of a script, and
// the route notation "1:5>2:5" (through the service also "1:5>3" and "2:5>1,3").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nChassisRoute {

enum class tCommandKind {
    set,
    clear,
    clearAll,
    resume,
    show,
    log,
    powerCycle,
    echo,
    reserve, // through the service only: a script's line; on the command line serviceMode.cpp
    release,
    run,
    codes,
    help
};

/// A route as the user wrote it; every value goes to the library unchanged.
struct tRouteText {
    int32_t sourceSegment = 0;
    int32_t sourceLine = 0;
    int32_t destinationSegment = 0;
    int32_t destinationLine = 0;
    /// The destination written as segments alone ("1:5>3", "2:5>1,3"), one or two of them;
    /// empty when written with its line. The service composes a route across both bridges or
    /// to both neighbours from them.
    std::vector<int32_t> destinations;
};

/// A route the service composes of library routes: two destinations, or one that is no
/// neighbour of the source ("1:5>3").
bool isComposite(const tRouteText& route);

struct tCommand {
    tCommandKind kind = tCommandKind::help;
    tRouteText route;
    int32_t mode = 0;
    int32_t segment = 0; // reserve, release: SEGMENT:LINE
    int32_t line = 0;
    bool clearLog = false;  // log --clear
    bool atomic = false;    // run --atomic: the script's routes as one change of the service
    bool json = false;      // codes, show, log --json: one JSON document
    bool wantsHelp = false; // COMMAND --help
    bool tolerated = false; // "try" in a script: a failure is printed and the script goes on
    std::string text;       // echo: its text; run: the file; help: the topic, if any
    std::string written;    // the script line as written, without its comment
    int lineNumber = 0;     // in its script
};

/// What the command line asks for.
struct tInvocation {
    std::string chassis;
    bool hasChassis = false;
    std::string simulationPath;
    bool hasSimulationPath = false;
    tCommand command;
};

/// Facts about each command.
struct tCommandInfo {
    const char* name;
    tCommandKind kind;
    bool usesLibrary;    // opens a session on the chassis
    bool usesSimulation; // needs the simulation's control functions
    bool namesChassis;   // works on one chassis of the simulation
    bool inScript;       // allowed in a script
    bool onCommandLine;  // allowed as the command of an invocation
    bool serviceOnly;    // only the service carries it out
};

const tCommandInfo& commandInfo(tCommandKind kind);

/// Finds a command by name; null when there is none.
const tCommandInfo* findCommand(const std::string& name);

/// A decimal 32-bit integer with an optional sign and nothing else.
bool parseInt32(const std::string& text, int32_t* value);

/// Reads a route from one to three words: "1:5>2:5", "1:5>2" (same line), "1:5 2:5" or
/// "1:5 > 2:5", and the destinations as segments ("1:5>3", "2:5>1,3", "2:5 1,3"). False with
/// the reason in *error.
bool parseRoute(const std::vector<std::string>& words, tRouteText* route, std::string* error);

/// The destination segments of "1,3" (one or two, no repeats) for the route or request whole
/// (named in errors). False with the reason in *error.
bool parseDestinations(const std::string& text, const std::string& whole,
                       std::vector<int32_t>* destinations, std::string* error);

/// "1:5>2:5"; a composite route as the service names it: "1:5>3", "2:5>1,3".
std::string routeText(const tRouteText& route);

/// Whether argv asks for the version.
enum class tVersionRequest {
    none,      // no --version or -V before a "--"
    print,     // --version or -V, alone beside the global options and their values
    usageError // beside a command or another word, or --version=VALUE
};

/// Looks for --version and -V in argv (the program's name first). The global options
/// (--chassis, --sim, --service, --client, --direct, --force, --lease, --lease-id) may stand
/// beside them; anything else makes a usage error, with the reason in *error.
tVersionRequest versionRequest(const std::vector<std::string>& argv, std::string* error);

/// Reads argv. False with the reason in *error for a usage error.
bool parseArguments(int argc, const char* const* argv, tInvocation* invocation, std::string* error);

/// Reads a script: commands, one per line, "#" comments, blank lines. False with
/// "LINE: reason" in *error at the first bad line; nothing of a bad script is run.
bool parseScript(const std::string& content, std::vector<tCommand>* commands, std::string* error);

} // namespace nChassisRoute
