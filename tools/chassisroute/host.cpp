// host.cpp - running commands. Successes go to standard output, failures and warnings to
// standard error (output.h), standard output flushed first so that both keep their order in a
// terminal.
#include "host.h"

#include "helpText.h"
#include "jsonDocuments.h"
#include "libraryLookup.h"
#include "output.h"
#include "serviceMode.h"
#include "statusText.h"
#include "toolos.h"

#include <cstdio>

namespace nChassisRoute {

namespace {

// The text printable: control characters and DEL as \xNN.
std::string printable(const std::string& text)
{
    std::string result;
    for (const char c : text) {
        // char may be signed, and then a UTF-8 byte such as 0xC3 would be negative, count as below
        // 0x20 and be escaped. As an unsigned value it passes unchanged, while a tab, 0x09,
        // becomes \x09.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            result += c;
            continue;
        }
        // The longest result is a backslash, an x, two hex digits and the terminating null, five
        // characters in all.
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02X", byte);
        result += code;
    }
    return result;
}

// Turns a code of the simulation into an exit status. Success prints nothing. Any other code is
// described on standard error, but only a negative one fails the command; a positive one is a
// warning and leaves the status at 0.
int simulationResult(int32_t code)
{
    if (code == qv7730simSuccess)
        return exitSuccess;
    complain(describeSimulationStatus(code));
    return code < 0 ? exitFailure : exitSuccess;
}

} // namespace

// Only prints. The caller returns exitUsage itself, and does so before any command has run.
void reportUsageError(const std::string& message)
{
    complain("chassisroute: " + message);
    complain("Run 'chassisroute help' for the commands and the route notation.");
}

// Keeps a reference to the invocation, not a copy, so the invocation must outlive the host. The
// session is given the chassis name here but opened later, by openSession.
cHost::cHost(const tInvocation& invocation) : invocation(invocation), session(invocation.chassis)
{
    // Quorvane##7730##sim##1 splits into "Quorvane", "7730", "sim" and "1": the first two find the
    // registered simulation, the last two name the simulated chassis in it. The flag stays false
    // both without --chassis and for a name of another form; missingNeeds tells the two apart.
    hasChassisFields = invocation.hasChassis && splitChassisName(invocation.chassis, chassisFields);
}

int cHost::run()
{
    const tCommand& command = invocation.command;
    if (command.kind == tCommandKind::help) {
        const tCommandInfo* topic = findCommand(command.text);
        // An unknown topic, no topic and help --help all end in the overview, with status 0.
        say(topic != nullptr && !command.wantsHelp ? commandHelp(topic->kind) : overviewHelp());
        return exitSuccess;
    }
    // Answered before any needs are checked, so COMMAND --help works without --chassis.
    if (command.wantsHelp) {
        say(commandHelp(command.kind));
        return exitSuccess;
    }
    // Branches off before missingNeeds, because a script's needs are those of its lines, which
    // runScript checks one by one.
    if (command.kind == tCommandKind::run)
        return runScript(command);
    const std::string missing = missingNeeds(command);
    if (!missing.empty()) {
        reportUsageError(missing);
        return exitUsage;
    }
    // execute uses the simulation without testing whether it is loaded, so it has to be reached
    // here first.
    if (commandInfo(command.kind).usesSimulation && !reachSimulation())
        return exitFailure;
    return execute(command, false);
}

// Reports the first need that is not met, from the most basic on. The later tests rely on the
// earlier ones: a malformed name is reported only once a name is known to be there.
std::string cHost::missingNeeds(const tCommand& command) const
{
    const tCommandInfo& info = commandInfo(command.kind);
    const std::string name = info.name;
    if ((info.usesLibrary || info.namesChassis) && !invocation.hasChassis)
        return "'" + name + "' needs --chassis NAME";
    // With --sim PATH the library file is known, so the manufacturer and model fields are not
    // needed to find it.
    const bool findsSimulationByChassis = info.usesSimulation && !invocation.hasSimulationPath;
    if (findsSimulationByChassis && !invocation.hasChassis)
        return "'" + name + "' needs --sim PATH or --chassis NAME to find the simulation";
    // A command that only usesLibrary is not held to this form: its chassis name goes to the
    // library as written, and the library answers for it.
    if ((info.namesChassis || findsSimulationByChassis) && !hasChassisFields)
        return "'" + name + "' needs a chassis name of the form " +
               "manufacturer##model##moduleId1##moduleId2";
    if (service == nullptr && info.serviceOnly)
        return "'" + name + "' works through the service only (--service PATH|URL or " +
               "QV7730TR_SERVICE), not with the library in this process";
    // The library takes one bridge a route; only the service composes two destinations.
    if (service == nullptr && command.route.destinations.size() > 1)
        return "'" + std::to_string(command.route.sourceSegment) + ":" +
               std::to_string(command.route.sourceLine) + ">" +
               std::to_string(command.route.destinations[0]) + "," +
               std::to_string(command.route.destinations[1]) +
               "' drives two segments, a route only the " +
               "service sets (as two library routes); the library in this process takes one " +
               "bridge: SEGMENT:LINE>SEGMENT[:LINE]";
    return std::string();
}

// Returns the first reason found. An empty result also tells runScript that service is not null,
// which it relies on when it calls executeAtomic.
std::string cHost::notInOneChange(const tCommand& run, const std::vector<tCommand>& commands)
{
    if (service == nullptr)
        return "run --atomic sends the script to the service as one change: it needs the "
               "service (--service PATH|URL or QV7730TR_SERVICE)";
    for (const tCommand& line : commands) {
        const tCommandKind kind = line.kind;
        const bool step = kind == tCommandKind::set || kind == tCommandKind::clear ||
                          kind == tCommandKind::reserve || kind == tCommandKind::release;
        // A step under try is refused too, since going on after a failure contradicts a change
        // that is done whole or not at all.
        if (step && !line.tolerated)
            continue;
        return run.text + ": line " + std::to_string(line.lineNumber) + ": '" +
               (line.tolerated ? "try" : commandInfo(kind).name) +
               "' cannot be part of one change: run --atomic takes set, clear, reserve and "
               "release only";
    }
    // An empty script passes the loop above without complaint, so it needs its own test.
    if (commands.empty())
        return run.text + ": the script holds no command, and a change at least one";
    return std::string();
}

// Loads the library once and then answers true at once, so it may be called again. Without --sim
// it reads the first two chassisFields, which are filled only for a well-formed name, so
// missingNeeds must have passed first.
bool cHost::reachSimulation()
{
    if (simulation.isLoaded())
        return true;
    std::string error;
    const bool loaded = invocation.hasSimulationPath
                            ? simulation.loadFile(invocation.simulationPath, &error)
                            : simulation.loadRegistered(chassisFields[0], chassisFields[1], &error);
    if (!loaded)
        complain("error: cannot reach the simulation: " + error);
    return loaded;
}

// Works in stages: read, parse, check every line, reach the simulation, then run. Every usage
// error is found before the first command runs, so exit status 2 means that nothing was done.
int cHost::runScript(const tCommand& command)
{
    std::string content;
    std::string reason;
    if (!osReadFile(command.text, &content, &reason)) {
        reportUsageError("cannot read the script " +
                         (command.text == "-" ? std::string("from standard input") : command.text) +
                         ": " + reason);
        return exitUsage;
    }
    std::vector<tCommand> commands;
    std::string error;
    if (!parseScript(content, &commands, &error)) {
        reportUsageError(command.text + ": " + error);
        return exitUsage;
    }
    bool needsSimulation = false;
    // Checks all lines before running any. A script whose tenth line lacks something it needs is
    // refused without its first nine having touched the chassis.
    for (const tCommand& line : commands) {
        const std::string missing = missingNeeds(line);
        if (!missing.empty()) {
            reportUsageError(command.text + ": line " + std::to_string(line.lineNumber) + ": " +
                             missing);
            return exitUsage;
        }
        needsSimulation = needsSimulation || commandInfo(line.kind).usesSimulation;
    }
    // The list goes to the service as a whole and the loop below is skipped, so no session is
    // opened and no line is printed with "> " here.
    if (command.atomic) {
        const std::string refused = notInOneChange(command, commands);
        if (!refused.empty()) {
            reportUsageError(refused);
            return exitUsage;
        }
        return service->executeAtomic(commands, command);
    }
    // Reached before the first line runs, so a script never stops halfway for want of it.
    if (needsSimulation && !reachSimulation())
        return exitFailure;
    for (const tCommand& line : commands) {
        // echo is not announced, so its text appears once and not a second time as a command.
        if (line.kind != tCommandKind::echo)
            say("> " + line.written);
        // Lost output stops the script, before the command when its line could not be shown,
        // and quietly when the reader left.
        int status = outputFailed() ? exitFailure : execute(line, true);
        // Lost output outranks try: even a tolerated command stops the script here, and a command
        // that succeeded counts as failed because its result could not be shown. A failure status
        // the command already had is kept.
        if (outputFailed())
            status = status == exitSuccess ? exitFailure : status;
        else if (status == exitSuccess || line.tolerated)
            continue;
        if (!readerLeft())
            complain("run: stopped at line " + std::to_string(line.lineNumber) + " of " +
                     command.text);
        return status; // a refusal of the service stays 3, an unreachable service 4
    }
    return exitSuccess;
}

// Zero prints doneText alone. A positive code prints doneText and then the warning, still with
// status 0. A negative code, such as -313065, prints only the error, so the output never claims
// that something was done when it was not.
int cHost::libraryResult(int32_t code, const std::string& doneText)
{
    if (code < 0) {
        complain(describeLibraryStatus(code));
        return exitFailure;
    }
    say(doneText);
    if (code > 0)
        complain(describeLibraryStatus(code));
    return exitSuccess;
}

// Opens the session at the first command that needs it and reuses it afterwards. This matters
// because opening resets both bridges: a second opening would undo what earlier lines of a script
// had set.
int cHost::openSession()
{
    if (session.isOpen())
        return exitSuccess;
    const int32_t code = session.open();
    // Covers warnings as well as errors; only a negative code goes on to fail below. The chassis
    // name comes from the command line, so control characters in it are escaped before it reaches
    // the terminal.
    if (code != 0)
        complain(describeLibraryStatus(code) + " (opening the chassis " +
                 printable(invocation.chassis) + ")");
    if (code >= 0)
        return exitSuccess;
    const std::string note = systemModuleLookupNote(invocation.chassis, code);
    if (!note.empty())
        complain("note: " + printable(note));
    return exitFailure;
}

// Carries out one command whose needs were already checked by missingNeeds. inScript changes only
// the wording for resume.
int cHost::execute(const tCommand& command, bool inScript)
{
    const std::string route = routeText(command.route);
    // Comes before openSession, so with a service these commands do not open the chassis in this
    // process, which would reset its bridges.
    if (service != nullptr && commandInfo(command.kind).usesLibrary)
        return service->execute(command);
    if (commandInfo(command.kind).usesLibrary && openSession() != exitSuccess)
        return exitFailure;
    switch (command.kind) {
    case tCommandKind::set:
        return libraryResult(session.setRoute(command.route, command.mode),
                             "route " + route + " mode " + std::to_string(command.mode) + " set");
    case tCommandKind::clear:
        return libraryResult(session.clearRoute(command.route), "route " + route + " cleared");
    case tCommandKind::clearAll:
        return libraryResult(session.clearAllRoutes(), "both bridges reset, every route forgotten");
    case tCommandKind::resume: {
        const std::string done = inScript ? "power resume: both bridges reset, every remembered "
                                            "route programmed again"
                                          : "power resume: both bridges reset (this new session "
                                            "remembers no routes; use resume in a run script)";
        return libraryResult(session.notifyPowerResume(), done);
    }
    case tCommandKind::show: {
        std::string diagram;
        // Formatted for --json too, because viewDocument takes the chassis name from the diagram's
        // first line.
        int32_t code = simulation.formatView(chassisFields[2], chassisFields[3], &diagram);
        if (code < 0 || !command.json) {
            if (code >= 0)
                say(diagram);
            return simulationResult(code);
        }
        tQV7730SimLineView lines[qv7730simViewEntries] = {};
        tQV7730SimDeviceState state = {};
        // Each step runs only if the one before it did not fail, and the document is printed last,
        // so standard output holds either the whole document or nothing.
        code = simulation.view(chassisFields[2], chassisFields[3], lines);
        if (code >= 0)
            code = simulation.deviceState(chassisFields[2], chassisFields[3], &state);
        if (code >= 0)
            say(viewDocument(diagram, lines, state));
        return simulationResult(code);
    }
    case tCommandKind::log: {
        std::string text;
        const int32_t code = simulation.readLog(&text);
        // Returns before the clearing below, so a log that could not be read is not emptied.
        if (code < 0)
            return simulationResult(code);
        // An empty log still goes through logDocument, so a script receives JSON and not the
        // sentence meant for a person.
        if (command.json)
            say(logDocument(text));
        else
            say(text.empty() ? "the log is empty" : text);
        if (!command.clearLog)
            return exitSuccess;
        const int32_t cleared = simulation.clearLog();
        // One document on standard output: with --json the clearing says nothing there.
        if (cleared >= 0 && !command.json)
            say("log cleared");
        return simulationResult(cleared);
    }
    case tCommandKind::powerCycle: {
        // Acts on the simulation alone and does not inform the session, so the remembered routes
        // stay in the library for a later resume.
        const int32_t code = simulation.powerLoss(chassisFields[2], chassisFields[3]);
        if (code >= 0)
            say("power cycle: both bridges are back at their power-on state, every line "
                "disabled");
        return simulationResult(code);
    }
    case tCommandKind::echo: say(command.text); return exitSuccess;
    case tCommandKind::codes: {
        if (command.json) {
            say(codesDocument());
            return exitSuccess;
        }
        for (const tCodeText& entry : libraryCodes())
            say(std::to_string(entry.code) + ' ' + entry.name + ": " + entry.meaning);
        return exitSuccess;
    }
    case tCommandKind::reserve: // the service's (missingNeeds)
    case tCommandKind::release:
    case tCommandKind::run:
    case tCommandKind::help: break;
    }
    // Reached by the kinds that break above. For help and run given on the command line,
    // cHost::run has already returned before execute is called.
    return exitSuccess;
}

} // namespace nChassisRoute
