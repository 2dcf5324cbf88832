// serviceCommands.cpp - the commands only the service knows (routes, reserve, release, watch,
// reload, web, allocate, free, lease): one table of their words, requests and printers, and
// watch following the event stream again after a drop.
#include "serviceCommands.h"

#include "helpText.h"
#include "output.h"
#include "serviceShared.h"
#include "shellCut.h"

#include <chrono>
#include <memory>
#include <thread>

namespace nChassisRoute {

namespace {

/// A service command as its line gave it.
struct tServiceCall {
    // Keeps a reference, so the options must outlive the call.
    explicit tServiceCall(const tServiceOptions& options) : options(options) {}

    const tServiceOptions& options;
    std::string name;    // as its table entry names it: "allocate", "lease new"
    std::string chassis; // --chassis, or empty
    bool json = false;   // --json
    int32_t segment = 0; // SEGMENT:LINE
    int32_t line = 0;
    int32_t source = 0; // allocate, free: SOURCE DESTINATIONS
    std::vector<int32_t> destinations;
    // Tells a --mode 0 that was given from no --mode at all; hasLines does the same for --lines.
    bool hasMode = false; // --mode N
    int32_t mode = 0;
    bool hasLines = false; // --lines 0,1,2
    std::vector<int32_t> lines;
    bool reserve = false; // --reserve
    std::string leaseId;  // lease renew, lease end: ID; else that of --lease-id or --lease
    int32_t seconds = 0;  // lease new, lease renew: SECONDS; 0: none given
};

// Selects the branch of readArguments that checks the words after the command's name and stores
// them in tServiceCall.
enum class tArgumentForm {
    none,
    segmentLine,   // SEGMENT:LINE
    segments,      // SOURCE DESTINATIONS, 'SOURCE>DESTINATIONS'
    seconds,       // SECONDS
    leaseId,       // ID
    leaseIdSeconds // ID [SECONDS]
};

/// What a service command takes besides its arguments, and what it needs.
enum : unsigned {
    // Bits, combined in the table's takes column. The first four admit an option by name; the last
    // two are checked separately in runServiceCommand.
    takesJson = 1u,
    takesMode = 2u,
    takesLines = 4u,
    takesReserve = 8u,
    underLease = 16u,   // --lease-id and --lease: what it takes is held under the lease
    needsChassis = 32u, // --chassis NAME
};

// What is passed to cServiceClient::request. path includes the query, and body is empty for a GET.
struct tServiceRequest {
    const char* method;
    std::string path;
    std::string body;
};

/// One command only the service knows: what it takes, what it asks, how it prints the answer.
struct tServiceCommand {
    const char* name;
    // An entry with an action matches two words of the line, one without matches the first alone.
    const char* action; // the word after the name ("lease new"), or null
    tArgumentForm arguments;
    unsigned takes;
    tServiceRequest (*request)(const tServiceCall& call);        // null: follows the event stream
    int (*print)(const tServiceCall& call, const tJson& answer); // the exit status
};

// The name is encoded because it becomes one component of the path.
std::string chassisPath(const tServiceCall& call, const char* action)
{
    return "/v1/chassis/" + encoded(call.chassis) + "/" + action;
}

tServiceRequest routesRequest(const tServiceCall& call)
{
    return {"GET", call.chassis.empty() ? "/v1/chassis" : "/v1/chassis/" + encoded(call.chassis),
            ""};
}

int printRoutes(const tServiceCall& call, const tJson& answer)
{
    if (call.json) {
        say(text(answer, 2));
        return 0;
    }
    // With --chassis the answer is the chassis itself; without it, a list under "chassis".
    if (!call.chassis.empty()) {
        printChassis(answer);
        return 0;
    }
    const tJson list = answer.value("chassis", tJson::array());
    if (list.empty())
        say("the service holds no chassis");
    for (const tJson& entry : list)
        printChassis(entry);
    return 0;
}

tServiceRequest lineRequest(const tServiceCall& call)
{
    tJson body = {
        {"client", userName(call.options)}, {"segment", call.segment}, {"line", call.line}};
    // force is sent for a release only and a lease for a reserve only, so the name must be set
    // before this runs.
    if (call.name == "release" && call.options.force)
        body["force"] = true;
    if (call.name == "reserve" && !call.leaseId.empty())
        body["lease"] = call.leaseId;
    return {"POST", chassisPath(call, call.name.c_str()), text(body)};
}

// Built from the call alone; the answer adds nothing to what was asked.
int printLine(const tServiceCall& call, const tJson&)
{
    say(reservedText(call.segment, call.line, call.name == "reserve", userName(call.options)));
    return 0;
}

/// One event of the stream, as a line or (--json) as its JSON.
int printEvent(const tServiceCall& call, const tJson& event)
{
    if (call.json) {
        say(text(event));
        return 0;
    }
    // follow() builds this form itself from an event of type "gap", so the kind is enough to
    // recognise it here.
    if (event.value("kind", "") == "gap") {
        say("gap: the service no longer holds every change since the last one shown; " +
            std::string("the oldest it holds is ") + textOf(event.value("oldest", tJson(0))));
        return 0;
    }
    std::string line = std::to_string(event.value("id", uint64_t(0))) + " " +
                       event.value("time", "") + " " + event.value("kind", "");
    if (event.contains("chassis"))
        line += " " + event.value("chassis", "");
    if (event.contains("client"))
        line += " by " + event.value("client", "");
    // Appends one part for each call the change sent, as in "; CALL ROUTE (undo) -> 0", where the
    // number is the code that call returned.
    for (const tJson& sent : event.value("sent", tJson::array()))
        line += "; " + sent.value("call", "") + " " + sent.value("route", "") +
                (sent.value("undo", false) ? " (undo)" : "") + " -> " +
                std::to_string(sent.value("code", 0));
    say(line);
    return 0;
}

tServiceRequest reloadRequest(const tServiceCall& call)
{
    return {"POST", "/v1/reload", text({{"client", userName(call.options)}})};
}

int printReload(const tServiceCall&, const tJson& answer)
{
    for (const tJson& entry : answer.value("chassis", tJson::array()))
        say("reloaded: chassis " + entry.value("name", "") + " " + entry.value("state", ""));
    return 0;
}

// Used by web, which needs the answer's "listen" for the page's address.
tServiceRequest healthRequest(const tServiceCall&) { return {"GET", "/v1/health", ""}; }

/// The page's address with the token, which sets the page's cookie.
int printWeb(const tServiceCall&, const tJson& answer)
{
    const std::string listen = answer.value("listen", "");
    if (listen.empty()) {
        complain("chassisroute: the service has no TCP listener for the page");
        return exitUnreachable;
    }
    // Read on this side, not taken from the answer, so web fails with exitRefused where the token
    // cannot be read, even though the service answered.
    const std::string token = serviceToken();
    if (token.empty()) {
        complain("chassisroute: the service's token cannot be read (" + defaultTokenFile() +
                 ", or " + tokenVariable + ")");
        return exitRefused;
    }
    say("http://" + listen + "/?token=" + token);
    return 0;
}

// Optional fields are sent only when given. "allocate 2 1,3 --mode 0" sends source 2, destinations
// [1,3] and mode 0, without lines, reserve or lease.
tServiceRequest allocateRequest(const tServiceCall& call)
{
    tJson body = {{"client", userName(call.options)},
                  {"source", call.source},
                  {"destinations", call.destinations}};
    if (call.hasMode)
        body["mode"] = call.mode;
    if (call.hasLines)
        body["lines"] = call.lines;
    if (call.reserve)
        body["reserve"] = true;
    if (!call.leaseId.empty())
        body["lease"] = call.leaseId;
    return {"POST", chassisPath(call, "allocate"), text(body)};
}

/// The line alone, for line=$(chassisroute allocate 1 3).
int printAllocated(const tServiceCall& call, const tJson& answer)
{
    say(call.json ? text(answer, 2) : textOf(answer.value("line", tJson(nullptr))));
    return 0;
}

// A GET carries no body, so the route goes into the query: "free 2 1,3" gives source=2 and the
// encoded text "1,3" as destinations.
tServiceRequest freeRequest(const tServiceCall& call)
{
    std::string destinations;
    for (const int32_t segment : call.destinations)
        destinations += (destinations.empty() ? "" : ",") + std::to_string(segment);
    std::string query = "?source=" + std::to_string(call.source) +
                        "&destinations=" + encoded(destinations) +
                        "&client=" + encoded(userName(call.options));
    if (call.hasMode)
        query += "&mode=" + std::to_string(call.mode);
    return {"GET", chassisPath(call, "free") + query, ""};
}

/// The free lines on one line ("1 4 7"); when none is free, why each is taken.
int printFree(const tServiceCall& call, const tJson& answer)
{
    if (call.json) {
        say(text(answer, 2));
        return 0;
    }
    std::string lines;
    for (const tJson& line : answer.value("free", tJson::array()))
        lines += (lines.empty() ? "" : " ") + textOf(line);
    // Said even when empty, so the output stays a list of lines, possibly of none; the reasons go
    // through complain instead. The status is 0 either way, so a script must test the text.
    say(lines);
    if (!lines.empty())
        return 0;
    complain("no line is free for this route:");
    // Entries that are no objects are skipped, because looking up a member with value() throws on
    // them.
    for (const tJson& taken : answer.value("taken", tJson::array()))
        if (taken.is_object())
            complain("  line " + textOf(taken.value("line", tJson(nullptr))) + ": " +
                     taken.value("reason", ""));
    return 0;
}

tServiceRequest leaseNewRequest(const tServiceCall& call)
{
    return {"POST", "/v1/leases",
            text({{"client", userName(call.options)},
                  {"chassis", call.chassis},
                  {"seconds", call.seconds}})};
}

tServiceRequest leaseRenewRequest(const tServiceCall& call)
{
    tJson body = {{"client", userName(call.options)}};
    // readArguments refuses 0 and less, so 0 can stand for "none given"; the field is then left
    // out of the request.
    if (call.seconds > 0)
        body["seconds"] = call.seconds;
    return {"POST", "/v1/leases/" + encoded(call.leaseId) + "/renew", text(body)};
}

tServiceRequest leaseEndRequest(const tServiceCall& call)
{
    return {"POST", "/v1/leases/" + encoded(call.leaseId) + "/end",
            text({{"client", userName(call.options)}})};
}

tServiceRequest leaseListRequest(const tServiceCall&) { return {"GET", "/v1/leases", ""}; }

/// The new lease's id alone, for lease=$(chassisroute lease new 60).
int printLeaseMade(const tServiceCall& call, const tJson& answer)
{
    const tJson lease = answer.value("lease", tJson::object());
    say(call.json ? text(answer, 2) : textOf(lease.value("id", tJson(""))));
    return 0;
}

int printLeaseRenewed(const tServiceCall& call, const tJson& answer)
{
    const tJson lease = answer.value("lease", tJson::object());
    // Falls back on the ID given on the line when the answer names none.
    say(call.json ? text(answer, 2)
                  : "lease " + textOf(lease.value("id", tJson(call.leaseId))) + " until " +
                        textOf(lease.value("deadline", tJson(""))));
    return 0;
}

/// What the end cleared and released, as a change prints its steps, then the lease.
int printLeaseEnded(const tServiceCall& call, const tJson& answer)
{
    if (call.json) {
        say(text(answer, 2));
        return 0;
    }
    // Prints the steps before the line that says the lease ended, in the order they took effect.
    printSteps(answer, tJson::array(), userName(call.options));
    say("lease " + call.leaseId + " ended");
    return 0;
}

int printLeases(const tServiceCall& call, const tJson& answer)
{
    if (call.json) {
        say(text(answer, 2));
        return 0;
    }
    // An answer without "leases" reads as an empty list and prints "no leases".
    const tJson leases = answer.value("leases", tJson::array());
    if (leases.empty())
        say("no leases");
    for (const tJson& lease : leases)
        if (lease.is_object())
            say("lease " + textOf(lease.value("id", tJson(""))) + "  " +
                textOf(lease.value("client", tJson(""))) + "  " +
                textOf(lease.value("chassis", tJson(""))) + "  " +
                textOf(lease.value("seconds", tJson(0))) + " s  until " +
                textOf(lease.value("deadline", tJson(""))));
    return 0;
}

// findServiceCommand returns the first match, so entries that share a name must each have an
// action; an entry without one would hide those after it. A null request makes runServiceCommand
// call follow() instead of sending a single request.
const tServiceCommand serviceCommands[] = {
    // name, action, arguments, what it takes, request, printer
    {"routes", nullptr, tArgumentForm::none, takesJson, routesRequest, printRoutes},
    {"reserve", nullptr, tArgumentForm::segmentLine, needsChassis | underLease, lineRequest,
     printLine},
    {"release", nullptr, tArgumentForm::segmentLine, needsChassis, lineRequest, printLine},
    {"watch", nullptr, tArgumentForm::none, takesJson, nullptr, printEvent},
    {"reload", nullptr, tArgumentForm::none, 0, reloadRequest, printReload},
    {"web", nullptr, tArgumentForm::none, 0, healthRequest, printWeb},
    {"allocate", nullptr, tArgumentForm::segments,
     takesJson | takesMode | takesLines | takesReserve | underLease | needsChassis, allocateRequest,
     printAllocated},
    {"free", nullptr, tArgumentForm::segments, takesJson | takesMode | needsChassis, freeRequest,
     printFree},
    {"lease", "new", tArgumentForm::seconds, takesJson | needsChassis, leaseNewRequest,
     printLeaseMade},
    {"lease", "renew", tArgumentForm::leaseIdSeconds, takesJson, leaseRenewRequest,
     printLeaseRenewed},
    {"lease", "end", tArgumentForm::leaseId, takesJson, leaseEndRequest, printLeaseEnded},
    {"lease", "list", tArgumentForm::none, takesJson, leaseListRequest, printLeases},
};

// A dropped event stream is followed again this many times in a row, this far apart, before
// watch gives up; a stream that opens again counts from the start.
constexpr int followAttempts = 10;
constexpr auto followPause = std::chrono::seconds(1);

/// Follows the event stream from the latest change, printing each event until nobody reads,
/// and following it again from the last event seen when it drops (the service sends what came
/// since, or a gap).
int follow(cServiceClient& client, const tServiceCall& call, const tServiceCommand& command)
{
    // The stream starts after the latest change, so that one dropped before its first event
    // is followed again from there too (an id above every id: no change, only "latest").
    std::string lastId;
    // A failure here is not fatal: lastId stays empty, and the stream then starts with what
    // happens next.
    const tServiceReply latest = client.request("GET", "/v1/changes?since=9999999999999999999", "");
    if (latest.reached && latest.status == 200) {
        // Parsed without exceptions: malformed text gives a discarded value, which is_object()
        // refuses.
        const tJson answer = tJson::parse(latest.body, nullptr, false);
        if (answer.is_object() && answer.value("latest", uint64_t(0)) > 0)
            lastId = std::to_string(answer.value("latest", uint64_t(0)));
    }
    // Captures lastId by reference, so each event moves the point from which a dropped stream is
    // followed again.
    const auto onEvent = [&call, &command, &lastId](const tStreamEvent& event) {
        const tJson data = tJson::parse(event.data, nullptr, false);
        // Tested before the data, so that a gap is shown even when its data cannot be parsed;
        // "oldest" is null then.
        if (event.type == "gap")
            command.print(call, {{"kind", "gap"},
                                 {"oldest", data.is_object() ? data.value("oldest", tJson(nullptr))
                                                             : tJson(nullptr)}});
        else if (!data.is_discarded() && data.is_object() && data.contains("kind"))
            command.print(call, data);
        // A gap may carry no ID; keeping the earlier one avoids losing the place in the stream.
        // Events that were not printed advance it too.
        if (!event.id.empty())
            lastId = event.id;
        return !outputFailed(); // nobody reads what follows
    };
    std::string failure;
    tFollowEnd end = client.follow(lastId, onEvent, &failure);
    // Repeats for lost and unreachable only. A refusal leaves the loop at once and is reported
    // below, since the service did answer.
    for (int attempt = 1; end == tFollowEnd::lost || end == tFollowEnd::unreachable; ++attempt) {
        if (outputFailed())
            break;
        // lost means that the stream had opened, so the count begins again. If it drops and then
        // cannot be reached, attempts 1 to 10 each follow once more, and the eleventh pass gives
        // up.
        if (end == tFollowEnd::lost)
            attempt = 1;
        if (attempt > followAttempts) {
            complain("chassisroute: " + failure + "; gave up after " +
                     std::to_string(followAttempts) + " attempts");
            return exitUnreachable;
        }
        complain("chassisroute: " + failure + "; following again in " +
                 std::to_string(followPause.count()) + " s" +
                 (lastId.empty() ? std::string() : " after event " + lastId));
        std::this_thread::sleep_for(followPause);
        end = client.follow(lastId, onEvent, &failure);
    }
    // Checked before the end of the stream, because a failed write also makes onEvent stop it,
    // which would otherwise return 0.
    if (outputFailed())
        return 1; // the exit status of a failed write (exitStatus)
    if (end != tFollowEnd::stopped) {
        complain("chassisroute: " + failure);
        return exitUnreachable;
    }
    return 0;
}

/// "'x' given to --mode is not a number".
std::string notGiven(const std::string& given, const std::string& option, const char* what)
{
    std::string text = "'" + given + "' given to ";
    return text.append(option).append(" is not ").append(what);
}

bool isHelpWord(const std::string& word) { return word == "--help" || word == "-h"; }

// "-1:5" is a segment and line; any other word starting with a dash is an option.
bool looksLikeOption(const std::string& word)
{
    // A lone "-" is an argument as well, being too short for an option.
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

/// "0,1,2" of --lines; false for a word that is not a list of numbers.
bool parseNumberList(const std::string& text, std::vector<int32_t>* numbers)
{
    // "0,1,2" is cut at the commas: start moves from 0 to 2 to 4, where no comma follows and the
    // last piece ends the list. On failure the numbers read before the bad piece stay in *numbers.
    numbers->clear();
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        int32_t number = 0;
        if (!parseInt32(text.substr(start, comma - start), &number))
            return false;
        numbers->push_back(number);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

/// SOURCE DESTINATIONS of allocate and free: "1 3", "2 1,3", "1>3", "1 > 3". The reason in
/// *error when they are not.
bool parseSegments(const std::vector<std::string>& words, tServiceCall* call, std::string* error)
{
    // Both stay empty when the words fit none of the accepted shapes, which the test below turns
    // into the message about the form.
    std::string source;
    std::string destinations;
    if (words.size() == 1 && words[0].find('>') != std::string::npos) {
        // Splits at the first '>': "1>3" gives "1" and "3", while "1>" leaves the destinations
        // empty and is refused.
        source = words[0].substr(0, words[0].find('>'));
        destinations = words[0].substr(words[0].find('>') + 1);
    } else if (words.size() == 2 || (words.size() == 3 && words[1] == ">")) {
        source = words[0];
        destinations = words.back();
    }
    // The words joined by spaces, so that messages can quote what was typed.
    std::string whole;
    for (const std::string& word : words)
        whole += (whole.empty() ? "" : " ") + word;
    const std::string form = "'" + call->name +
                             "' takes SOURCE DESTINATIONS, the segments alone (the service picks "
                             "the line), such as 1 3, 2 1,3 or '1>3'";
    if (source.empty() || destinations.empty()) {
        *error = words.empty() ? form : form + ", not '" + whole + "'";
        // An unquoted "allocate 1>3": the shell ran "allocate 1" into a new file "3".
        const std::string file = words.size() == 1 ? newFileNamedLikeARouteEnd() : std::string();
        if (!file.empty())
            *error = "'" + words[0] + "' is half of '" + words[0] + ">" + file +
                     "': the shell took its '>' for a redirection and sent the output into a new "
                     "file '" +
                     file + "' here; quote it, as in '" + words[0] + ">" + file + "'";
        return false;
    }
    // A colon means that a line was named too, as in "1:5", so the message explains the form
    // instead of just saying that it is not a number.
    if (!parseInt32(source, &call->source)) {
        *error = "'" + source + "' given as the source segment is " +
                 (source.find(':') != std::string::npos ? "a segment and a line: " + form
                                                        : std::string("not a number"));
        return false;
    }
    return parseDestinations(destinations, whole, &call->destinations, error);
}

/// The entry of the table that words name from arguments[0] on, or null; an entry's action
/// must follow its name. *error says what a name with actions needs when none follows.
const tServiceCommand* findServiceCommand(const std::vector<std::string>& arguments,
                                          std::string* error)
{
    // Gathers the actions of the entries passed over. Three results follow: an entry; null with
    // *error for a known name without a valid action, such as "lease" alone; null with *error
    // untouched for a name not in the table. arguments must not be empty.
    std::string actions;
    for (const tServiceCommand& candidate : serviceCommands) {
        if (arguments[0] != candidate.name)
            continue;
        if (candidate.action == nullptr ||
            (arguments.size() > 1 && arguments[1] == candidate.action))
            return &candidate;
        actions += (actions.empty() ? "" : ", ") + std::string(candidate.action);
    }
    if (!actions.empty())
        *error = "'" + arguments[0] + "' takes one of " + actions +
                 (arguments.size() > 1 ? ", not '" + arguments[1] + "'" : std::string());
    return nullptr;
}

/// The arguments of command into *call; false with the reason in *error.
bool readArguments(const tServiceCommand& command, const std::vector<std::string>& arguments,
                   tServiceCall* call, std::string* error)
{
    // Lets a branch set the reason and return false in one statement.
    const auto failed = [error](const std::string& message) {
        *error = message;
        return false;
    };
    const std::string form = "'" + call->name + "' takes ";
    switch (command.arguments) {
    case tArgumentForm::none:
        if (!arguments.empty())
            return failed(form + "no argument, not '" + arguments[0] + "'");
        break;
    case tArgumentForm::segmentLine: {
        const std::string given = arguments.empty() ? "" : arguments[0];
        const size_t colon = given.find(':');
        if (arguments.size() != 1 || colon == std::string::npos ||
            !parseInt32(given.substr(0, colon), &call->segment) ||
            !parseInt32(given.substr(colon + 1), &call->line))
            return failed(form + "SEGMENT:LINE, such as 2:5" +
                          (arguments.empty() ? "" : ", not " + given));
        break;
    }
    case tArgumentForm::segments: return parseSegments(arguments, call, error);
    case tArgumentForm::seconds:
    case tArgumentForm::leaseId:
    case tArgumentForm::leaseIdSeconds: {
        // With an ID the seconds are the second word, without one the first. "lease renew L 60"
        // stores "L" and 60; "lease new 60" stores 60 alone.
        const bool named = command.arguments != tArgumentForm::seconds;
        const size_t most = command.arguments == tArgumentForm::leaseIdSeconds ? 2 : 1;
        const char* shape = command.arguments == tArgumentForm::seconds ? "SECONDS"
                            : command.arguments == tArgumentForm::leaseId
                                ? "the lease's ID"
                                : "the lease's ID and, if it is to change, SECONDS";
        // Passing this means that arguments[0] exists, on which the lines below rely.
        if (arguments.empty() || arguments.size() > most)
            return failed(form + shape);
        if (named)
            call->leaseId = arguments[0];
        // For leaseId this is 1 while a single word is allowed, so no seconds are looked for.
        const size_t secondsAt = named ? 1 : 0;
        if (arguments.size() > secondsAt &&
            (!parseInt32(arguments[secondsAt], &call->seconds) || call->seconds <= 0))
            return failed("'" + arguments[secondsAt] + "' given to '" + call->name +
                          "' is not a number of seconds, a whole number from 1");
        break;
    }
    }
    return true;
}

} // namespace

// Returns false when the line is no service command, with words unchanged, so that the caller can
// parse them as another command. When it returns true, *status holds the exit status, for usage
// errors as well.
bool runServiceCommand(const std::vector<std::string>& words, const tServiceOptions& options,
                       int* status)
{
    tServiceCall call(options);
    // Comes from --lease-id; a command that takes an ID as its argument overwrites it in
    // readArguments.
    call.leaseId = options.leaseId;
    std::vector<std::string> arguments;
    std::vector<std::string> givenOptions; // as written, for the command to refuse
    // Held back, because at this point the line may still belong to a command that is not in the
    // table.
    std::string optionError;
    bool wantsHelp = false;
    bool afterOptions = false;
    // Takes the value from "--mode=2" or from the next word, and in the second case advances i so
    // that the word is not read again as an argument. False means that the line ended first.
    const auto value = [&](size_t* i, const std::string& word, std::string* text) {
        const size_t equals = word.find('=');
        if (equals != std::string::npos) {
            *text = word.substr(equals + 1);
            return true;
        }
        if (*i + 1 >= words.size())
            return false;
        *text = words[++*i];
        return true;
    };
    // Starts at 1 because words[0] is the program's name. Options are gathered wherever they
    // stand, since the command is not known until its words have been found among them.
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        const std::string option = word.substr(0, word.find('='));
        std::string given;
        if (afterOptions || !looksLikeOption(word)) {
            arguments.push_back(word);
        } else if (word == "--") {
            afterOptions = true;
        } else if (option == "--chassis" || option == "--sim") {
            // The value of --sim is consumed and dropped; left in place, it would be taken for the
            // command's name or an argument.
            if (value(&i, word, &given) && option == "--chassis")
                call.chassis = given;
        } else if (isHelpWord(word)) {
            wantsHelp = true;
        } else if (word == "--json" || word == "--reserve") {
            givenOptions.push_back(word);
            (word == "--json" ? call.json : call.reserve) = true;
        } else if (option == "--mode" || option == "--lines") {
            givenOptions.push_back(option);
            const bool read = value(&i, word, &given);
            const bool parsed = option == "--mode" ? parseInt32(given, &call.mode)
                                                   : parseNumberList(given, &call.lines);
            (option == "--mode" ? call.hasMode : call.hasLines) = true;
            // Keeps the first error. A missing value is tested first, since the empty text left by
            // it was parsed as well and would otherwise be called no number.
            if (optionError.empty() && !read)
                optionError = option + " needs a value";
            else if (optionError.empty() && !parsed)
                optionError = notGiven(given, option,
                                       option == "--mode" ? "a number" : "a list of line numbers");
        } else {
            // Recorded by name alone and refused once the command is known.
            givenOptions.push_back(option);
        }
    }
    if (arguments.empty())
        return false;
    // Only the help of a command known here is answered; a false return leaves other topics to the
    // caller.
    if (arguments[0] == "help" && arguments.size() == 2 &&
        serviceCommandHelp(arguments[1]) != nullptr) {
        say(serviceCommandHelp(arguments[1]));
        *status = 0;
        return true;
    }
    std::string error;
    const tServiceCommand* command = findServiceCommand(arguments, &error);
    // No entry and no error: the name is not in the table.
    if (command == nullptr && error.empty())
        return false;
    const auto usage = [status](const std::string& message) {
        *status = usageError(message);
        return true;
    };
    // Comes before the test for a missing action, so that "lease --help" shows the help instead of
    // a usage error.
    if (wantsHelp) {
        say(serviceCommandHelp(arguments[0]));
        *status = 0;
        return true;
    }
    if (command == nullptr)
        return usage(error);
    call.name = command->name;
    if (command->action != nullptr)
        call.name += std::string(" ") + command->action;
    // Removes the name, and the action if there is one, so that readArguments sees the command's
    // own arguments from index 0.
    arguments.erase(arguments.begin(), arguments.begin() + (command->action != nullptr ? 2 : 1));
    // Checked before the arguments are read: the value of an unknown option was counted as an
    // argument, and complaining about that would hide the real cause.
    for (const std::string& option : givenOptions) {
        const bool takes = (option == "--json" && (command->takes & takesJson) != 0) ||
                           (option == "--mode" && (command->takes & takesMode) != 0) ||
                           (option == "--lines" && (command->takes & takesLines) != 0) ||
                           (option == "--reserve" && (command->takes & takesReserve) != 0);
        if (!takes)
            return usage("'" + call.name + "' has no option " + option);
    }
    if (!optionError.empty())
        return usage(optionError);
    // Both lease options are refused where nothing could be held under the lease; --lease is named
    // when both were given.
    if ((options.leaseSeconds > 0 || !options.leaseId.empty()) &&
        (command->takes & underLease) == 0)
        return usage(std::string(options.leaseSeconds > 0 ? "--lease" : "--lease-id") +
                     " goes with set, reserve, allocate and run, not '" + call.name + "'");
    if (!readArguments(*command, arguments, &call, &error))
        return usage(error);
    if ((command->takes & needsChassis) != 0 && call.chassis.empty())
        return usage("'" + call.name + "' needs --chassis NAME");
    // The last of the usage checks, which all come before the first contact with the service.
    if (options.direct)
        return usage("'" + call.name + "' works through the service only, not with --direct");
    const std::string address = serviceAddress(options);
    if (address.empty()) {
        complain("chassisroute: '" + call.name + "' needs the service: --service URL or " +
                 serviceVariable);
        *status = exitUnreachable;
        return true;
    }
    // Held by pointer because --lease hands the client over to cServiceRoutes.
    auto client = std::make_unique<cServiceClient>(address, serviceToken());
    // The table's null request: the stream is followed until it ends, and its outcome is the exit
    // status.
    if (command->request == nullptr) {
        *status = follow(*client, call, *command);
        return true;
    }
    // --lease: the lease made first, the request under it, and the lease ended again when the
    // request was not done.
    std::unique_ptr<cServiceRoutes> leased;
    // Taken before the move below, after which client is null. The request then runs on the
    // connection that made the lease, and leased keeps it alive to the end.
    cServiceClient* connection = client.get();
    if (options.leaseSeconds > 0) {
        leased = std::make_unique<cServiceRoutes>(std::move(client), call.chassis, options);
        // A lease that could not be made ends the command here: the request is not sent and there
        // is no lease to finish.
        if ((*status = leased->beginLease()) != 0)
            return true;
        // Must precede the building of the request, which copies the ID into its body.
        call.leaseId = leased->leaseId();
    }
    const tServiceRequest request = command->request(call);
    tJson answer;
    *status =
        answerStatus(connection->request(request.method, request.path, request.body), &answer);
    // A negative status means that the answer is there to be printed; any other is already the
    // exit status, and the printer is skipped.
    if (*status < 0)
        *status = command->print(call, answer);
    // Runs after printing, so that it judges the final status, and its result replaces that
    // status.
    if (leased != nullptr)
        *status = leased->finishLease(*status);
    return true;
}

} // namespace nChassisRoute
