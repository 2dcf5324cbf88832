// serviceMode.cpp - chassisroute through chassisrouted: the mode chosen as the service's
// README describes, the route commands as JSON requests (a script's as one change with
// --atomic), leases, the commands only the service knows, and the answers printed as the host
// prints the library's.
#include "serviceMode.h"

#include "output.h"
#include "pathSegment.h"
#include "statusText.h"
#include "toolos.h"

#include <nlohmann/json.hpp>

#include "helpText.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace nChassisRoute {

namespace {

using tJson = nlohmann::json;

constexpr char serviceVariable[] = "QV7730TR_SERVICE";
constexpr char tokenVariable[] = "QV7730TR_TOKEN";

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string defaultSocket()
{
#if defined(_WIN32)
    return std::string();
#else
    return "/run/qv7730tr/chassisrouted.sock";
#endif
}

std::string defaultTokenFile()
{
#if defined(_WIN32)
    const std::string data = environment("ProgramData");
    return (data.empty() ? std::string("C:\\ProgramData") : data) + "\\qv7730tr\\token";
#else
    return "/var/lib/qv7730tr/token";
#endif
}

/// QV7730TR_TOKEN, else the service's token file where this user may read it.
std::string serviceToken()
{
    std::string token = environment(tokenVariable);
    if (!token.empty())
        return token;
    std::ifstream file(defaultTokenFile());
    std::getline(file, token);
    return token;
}

bool socketFileExists(const std::string& path)
{
#if defined(_WIN32)
    (void)path;
    return false;
#else
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
#endif
}

std::string encoded(const std::string& text) { return nChassisRouted::percentEncoded(text); }

/// A usage error: said with the hint to the help; the exit status 2.
int usageError(const std::string& message)
{
    complain("chassisroute: " + message);
    complain("Run 'chassisroute help' for the commands and the route notation.");
    return 2;
}

std::string userName(const tServiceOptions& options)
{
    if (!options.client.empty())
        return options.client;
    return osLoginName();
}

std::string serviceAddress(const tServiceOptions& options)
{
    return options.named ? options.address : defaultSocket();
}

/// The answer's JSON, or the exit status of a failure (printed): 1 a library error, 2 bad
/// input, 3 a refusal, 4 not reachable. -1 when the answer is a success.
int answerStatus(const tServiceReply& reply, tJson* answer)
{
    if (!reply.reached) {
        complain("chassisroute: " + reply.failure +
                 " (is chassisrouted running? --direct uses the library in this process)");
        return exitUnreachable;
    }
    *answer = tJson::parse(reply.body, nullptr, false);
    if (answer->is_discarded() || !answer->is_object()) {
        complain("chassisroute: the service answered HTTP " + std::to_string(reply.status) +
                 " without JSON");
        return exitUnreachable;
    }
    const auto error = answer->find("error");
    if (error == answer->end() || !error->is_object()) {
        if (const auto warning = answer->find("warning");
            warning != answer->end() && warning->is_object())
            complain(describeLibraryStatus(warning->value("code", 0)));
        return -1;
    }
    const std::string message = error->value("message", "");
    if (error->value("kind", "") == "library") {
        const std::string described = describeLibraryStatus(error->value("code", 0));
        complain(described + (message.empty() || described.find(message) != std::string::npos
                                  ? ""
                                  : " (" + message + ")"));
        return 1;
    }
    const std::string code = error->value("code", "");
    complain("refused: " + code + ": " + message);
    // The reasons that come with a refusal: why each line is taken (allocate).
    for (const tJson& line : answer->value("lines", tJson::array()))
        if (line.is_object())
            complain("  line " + std::to_string(line.value("line", -1)) + ": " +
                     line.value("reason", ""));
    if (code == "bad_request" || code == "too_large")
        return 2;
    if (code == "unavailable")
        return exitUnreachable;
    return exitRefused;
}

/// A plain route in the library's four fields; one the service composes by its destinations.
tJson routeBody(const tRouteText& route)
{
    if (isComposite(route))
        return {{"sourceSegment", route.sourceSegment},
                {"sourceLine", route.sourceLine},
                {"destinations", route.destinations}};
    return {{"sourceSegment", route.sourceSegment},
            {"sourceLine", route.sourceLine},
            {"destinationSegment", route.destinationSegment},
            {"destinationLine", route.destinationLine}};
}

/// The route as the service names what it holds, else as written.
std::string heldRoute(const tJson& answer, const tRouteText& route)
{
    const auto held = answer.find("held");
    if (held != answer.end() && held->is_object() && held->contains("route") &&
        (*held)["route"].is_string())
        return (*held)["route"].get<std::string>();
    return routeText(route);
}

/// A field's text: a string as it is, anything else as JSON.
std::string textOf(const tJson& value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

int32_t numberOf(const tJson& value)
{
    return value.is_number_integer() ? value.get<int32_t>() : 0;
}

std::string reservedText(int32_t segment, int32_t line, bool reserved, const std::string& client)
{
    return "segment " + std::to_string(segment) + " line " + std::to_string(line) +
           (reserved ? " reserved by " + client : " released");
}

/// A step of a change as done: "route 1:5>3 mode 0 set", "segment 1 line 5 reserved by
/// alice"; asked is the step as sent, for what the answer leaves out.
std::string stepText(const tJson& step, const tJson& asked, const std::string& client)
{
    const auto field = [&](const char* name, const tJson& otherwise) {
        if (step.is_object() && step.contains(name))
            return step[name];
        return asked.is_object() && asked.contains(name) ? asked[name] : otherwise;
    };
    const std::string kind = textOf(field("kind", ""));
    if (kind == "set" || kind == "clear") {
        const std::string route = textOf(field("route", ""));
        return kind == "set" ? "route " + route + " mode " + textOf(field("mode", 0)) + " set"
                             : "route " + route + " cleared";
    }
    return reservedText(numberOf(field("segment", 0)), numberOf(field("line", 0)),
                        kind == "reserve", textOf(field("client", client)));
}

/// What a change of several steps did: each step done, one a line.
void printSteps(const tJson& answer, const tJson& asked, const std::string& client)
{
    const tJson steps = answer.value("steps", tJson::array());
    for (size_t i = 0; i < steps.size(); ++i)
        say(stepText(steps[i], i < asked.size() ? asked[i] : tJson::object(), client));
}

/// After a change that failed part way: whether its steps were undone, and what may still be
/// carried because an undo failed.
void explainUndo(const tJson& answer)
{
    if (answer.value("undone", false))
        complain("the steps done were undone, in reverse order");
    for (const tJson& route : answer.value("mayCarry", tJson::array()))
        if (route.is_string())
            complain("route " + route.get<std::string>() +
                     " may still be carried: its undo failed (listed uncertain)");
}

std::string text(const tJson& value, int indent = -1)
{
    return value.dump(indent, ' ', false, tJson::error_handler_t::replace);
}

void printChassis(const tJson& chassis)
{
    std::string line =
        "chassis " + chassis.value("name", "") + " (" + chassis.value("state", "") + ")";
    const auto failure = chassis.find("failure");
    // A journal that cannot be read has no library code: its message names the file.
    if (failure != chassis.end() && failure->is_object() && failure->value("kind", "") == "journal")
        line += ": " + failure->value("message", "");
    else if (failure != chassis.end() && failure->is_object())
        line += ": " + describeLibraryStatus(failure->value("code", 0)) + " at " +
                failure->value("during", "");
    say(line);
    // What is held under a lease says so; the lease ends it.
    const auto underLease = [](const tJson& entry) {
        const auto lease = entry.find("lease");
        return lease != entry.end() && lease->is_string() ? "  lease " + lease->get<std::string>()
                                                          : std::string();
    };
    for (const tJson& route : chassis.value("routes", tJson::array()))
        say("  route " + route.value("route", "") + " mode " +
            std::to_string(route.value("mode", 0)) + "  " + route.value("client", "") + "  since " +
            route.value("setAt", "") + underLease(route) +
            (route.value("uncertain", false) ? "  uncertain: its clear failed, the bridge may "
                                               "still carry it"
                                             : ""));
    for (const tJson& reserved : chassis.value("reservations", tJson::array()))
        say("  reserved segment " + std::to_string(reserved.value("segment", 0)) + " line " +
            std::to_string(reserved.value("line", 0)) + "  " + reserved.value("client", "") +
            underLease(reserved));
    for (const tJson& lease : chassis.value("leases", tJson::array()))
        if (lease.is_object())
            say("  lease " + textOf(lease.value("id", tJson(""))) + "  " +
                textOf(lease.value("client", tJson(""))) + "  until " +
                textOf(lease.value("deadline", tJson(""))));
    if (chassis.value("routes", tJson::array()).empty() &&
        chassis.value("reservations", tJson::array()).empty())
        say("  no routes, no reservations");
}

} // namespace

bool takeServiceOptions(std::vector<std::string>* words, tServiceOptions* options,
                        std::string* error)
{
    if (const std::string variable = environment(serviceVariable); !variable.empty()) {
        options->address = variable;
        options->named = true;
    }
    std::vector<std::string> rest;
    for (size_t i = 0; i < words->size(); ++i) {
        const std::string& word = (*words)[i];
        if (word == "--") {
            rest.insert(rest.end(), words->begin() + static_cast<std::ptrdiff_t>(i), words->end());
            break;
        }
        const size_t equals = word.find('=');
        const std::string option = word.substr(0, equals);
        if (word == "--direct" || word == "--force") {
            (word == "--direct" ? options->direct : options->force) = true;
            continue;
        }
        if (option != "--service" && option != "--client" && option != "--lease" &&
            option != "--lease-id") {
            rest.push_back(word);
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else if (i + 1 < words->size()) {
            value = (*words)[++i];
        } else {
            *error = option + " needs a value";
            return false;
        }
        if (option == "--service") {
            options->address = value;
            options->named = true;
        } else if (option == "--lease") {
            if (!parseInt32(value, &options->leaseSeconds) || options->leaseSeconds <= 0) {
                *error =
                    "--lease takes the lease's seconds, a whole number from 1, not '" + value + "'";
                return false;
            }
        } else if (option == "--lease-id") {
            options->leaseId = value;
        } else {
            options->client = value;
        }
    }
    if (options->direct && options->named && environment(serviceVariable) != options->address) {
        *error = "--direct and --service exclude each other";
        return false;
    }
    if (options->leaseSeconds > 0 && !options->leaseId.empty()) {
        *error = "--lease and --lease-id exclude each other: --lease makes a lease, --lease-id "
                 "names one made before";
        return false;
    }
    *words = std::move(rest);
    return true;
}

cServiceRoutes::cServiceRoutes(std::unique_ptr<cServiceClient> client, std::string chassis,
                               tServiceOptions options)
    : client(std::move(client)), chassis(std::move(chassis)), options(std::move(options))
{
}

int cServiceRoutes::execute(const tCommand& command)
{
    tJson body = {{"client", userName(options)}};
    std::string action;
    std::string done;
    switch (command.kind) {
    case tCommandKind::set:
        action = "set";
        body.update(routeBody(command.route));
        body["mode"] = command.mode;
        if (!options.leaseId.empty())
            body["lease"] = options.leaseId;
        break;
    case tCommandKind::clear:
        action = "clear";
        body.update(routeBody(command.route));
        break;
    case tCommandKind::reserve:
    case tCommandKind::release:
        action = command.kind == tCommandKind::reserve ? "reserve" : "release";
        body["segment"] = command.segment;
        body["line"] = command.line;
        if (command.kind == tCommandKind::reserve && !options.leaseId.empty())
            body["lease"] = options.leaseId;
        done = reservedText(command.segment, command.line, command.kind == tCommandKind::reserve,
                            userName(options));
        break;
    case tCommandKind::clearAll:
        action = "clear-all";
        done = options.force ? "both bridges reset, every route forgotten"
                             : "every route of " + userName(options) + " cleared";
        break;
    case tCommandKind::resume:
        action = "resume";
        done = "power resume: both bridges reset, every remembered route programmed again";
        break;
    default: return 1;
    }
    // Only a release and the route commands take over another client's.
    if (options.force && command.kind != tCommandKind::resume &&
        command.kind != tCommandKind::reserve)
        body["force"] = true;
    tJson answer;
    const int status = answerStatus(
        client->request("POST", "/v1/chassis/" + encoded(chassis) + "/" + action, text(body)),
        &answer);
    if (status >= 0)
        return status;
    if (answer.contains("replaced"))
        say("route " + textOf(answer["replaced"]) + " cleared first (the other direction)");
    if (command.kind == tCommandKind::set)
        done = "route " + heldRoute(answer, command.route) + " mode " +
               std::to_string(command.mode) + " set";
    else if (command.kind == tCommandKind::clear)
        done = "route " + routeText(command.route) + " cleared";
    say(done);
    return 0;
}

int cServiceRoutes::executeAtomic(const std::vector<tCommand>& commands, const tCommand& run)
{
    tJson steps = tJson::array();
    for (const tCommand& command : commands) {
        tJson step;
        switch (command.kind) {
        case tCommandKind::set:
            step = {{"kind", "set"}, {"mode", command.mode}};
            step.update(routeBody(command.route));
            break;
        case tCommandKind::clear:
            step = {{"kind", "clear"}};
            step.update(routeBody(command.route));
            break;
        default:
            step = {{"kind", command.kind == tCommandKind::reserve ? "reserve" : "release"},
                    {"segment", command.segment},
                    {"line", command.line}};
            break;
        }
        steps.push_back(step);
    }
    tJson body = {{"client", userName(options)}, {"steps", steps}};
    if (options.force)
        body["force"] = true;
    if (!options.leaseId.empty())
        body["lease"] = options.leaseId;
    tJson answer;
    const int status = answerStatus(
        client->request("POST", "/v1/chassis/" + encoded(chassis) + "/changes", text(body)),
        &answer);
    if (status < 0) {
        if (run.json) {
            say(text(answer, 2));
            return 0;
        }
        // The steps as asked name the routes as written when the answer does not.
        tJson asked = tJson::array();
        for (size_t i = 0; i < commands.size(); ++i) {
            asked.push_back(steps[i]);
            if (commands[i].kind == tCommandKind::set || commands[i].kind == tCommandKind::clear)
                asked.back()["route"] = routeText(commands[i].route);
        }
        printSteps(answer, asked, userName(options));
        return 0;
    }
    if (answer.is_object()) {
        explainUndo(answer);
        const auto failed = answer.find("failedStep");
        if (failed != answer.end() && failed->is_number_unsigned() &&
            failed->get<size_t>() < commands.size())
            complain("run: line " + std::to_string(commands[failed->get<size_t>()].lineNumber) +
                     " of " + run.text + " stopped the change; " +
                     (answer.value("mayCarry", tJson::array()).empty()
                          ? "nothing of it is held"
                          : "only what is named above may be left of it"));
    }
    return status;
}

int cServiceRoutes::beginLease()
{
    if (options.leaseSeconds <= 0)
        return 0;
    const tJson body = {
        {"client", userName(options)}, {"chassis", chassis}, {"seconds", options.leaseSeconds}};
    tJson answer;
    const int status = answerStatus(client->request("POST", "/v1/leases", text(body)), &answer);
    if (status >= 0)
        return status;
    options.leaseId = textOf(answer.value("lease", tJson::object()).value("id", tJson("")));
    return 0;
}

int cServiceRoutes::finishLease(int status)
{
    if (options.leaseSeconds <= 0 || options.leaseId.empty())
        return status;
    if (status == 0) {
        complain("lease " + options.leaseId);
        return status;
    }
    // Refused or failed: the lease would hold nothing, or what a failed step left.
    const tServiceReply reply =
        client->request("POST", "/v1/leases/" + encoded(options.leaseId) + "/end",
                        text({{"client", userName(options)}}));
    if (!reply.reached || reply.status != 200)
        complain("chassisroute: the lease " + options.leaseId + " made for this request could " +
                 "not be ended; it ends by itself in " + std::to_string(options.leaseSeconds) +
                 " s");
    return status;
}

int chooseMode(const tServiceOptions& options, const tInvocation& invocation,
               std::unique_ptr<cServiceRoutes>* routes)
{
    const tCommandKind kind = invocation.command.kind;
    const bool usesLibrary = kind == tCommandKind::set || kind == tCommandKind::clear ||
                             kind == tCommandKind::clearAll || kind == tCommandKind::resume ||
                             kind == tCommandKind::run;
    const bool leased = options.leaseSeconds > 0 || !options.leaseId.empty();
    if (invocation.command.wantsHelp || kind == tCommandKind::help)
        return -1;
    if (leased && kind != tCommandKind::set && kind != tCommandKind::run)
        return usageError(std::string(options.leaseSeconds > 0 ? "--lease" : "--lease-id") +
                          " goes with set, reserve, allocate and run, not '" +
                          commandInfo(kind).name + "'");
    if (!usesLibrary || !invocation.hasChassis)
        return -1;
    const std::string address = serviceAddress(options);
    auto client = std::make_unique<cServiceClient>(address, serviceToken());
    const auto inThisProcess = [&]() {
        return leased ? usageError("a lease is the service's: --lease and --lease-id need the "
                                   "service, not the library in this process")
                      : -1;
    };
    if (options.direct) {
        if (address.empty() || !client->accepts())
            return inThisProcess();
        const tServiceReply reply =
            client->request("GET", "/v1/chassis/" + encoded(invocation.chassis), "");
        if (!reply.reached || reply.status != 200 || options.force)
            return inThisProcess();
        complain("chassisroute: the service at " + address + " owns the chassis " +
                 invocation.chassis +
                 ": opening it here would reset its bridges under the service; --force opens "
                 "it all the same");
        return exitRefused;
    }
    if (address.empty())
        return inThisProcess();
    if (!client->accepts()) {
        if (options.named) {
            complain("chassisroute: the service at " + address + " does not answer");
            return exitUnreachable;
        }
        if (!socketFileExists(address))
            return inThisProcess(); // no service on this machine: the library in this process
        complain("chassisroute: the service's socket " + address +
                 " exists but nothing accepts on it (has chassisrouted died?); --direct uses "
                 "the library in this process");
        return exitUnreachable;
    }
    *routes = std::make_unique<cServiceRoutes>(std::move(client), invocation.chassis, options);
    return (*routes)->beginLease();
}

namespace {

/// A service command as its line gave it.
struct tServiceCall {
    explicit tServiceCall(const tServiceOptions& options) : options(options) {}

    const tServiceOptions& options;
    std::string name;    // as its table entry names it: "allocate", "lease new"
    std::string chassis; // --chassis, or empty
    bool json = false;   // --json
    int32_t segment = 0; // SEGMENT:LINE
    int32_t line = 0;
    int32_t source = 0; // allocate, free: SOURCE DESTINATIONS
    std::vector<int32_t> destinations;
    bool hasMode = false; // --mode N
    int32_t mode = 0;
    bool hasLines = false; // --lines 0,1,2
    std::vector<int32_t> lines;
    bool reserve = false; // --reserve
    std::string leaseId;  // lease renew, lease end: ID; else that of --lease-id or --lease
    int32_t seconds = 0;  // lease new, lease renew: SECONDS; 0: none given
};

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
    takesJson = 1u,
    takesMode = 2u,
    takesLines = 4u,
    takesReserve = 8u,
    underLease = 16u,   // --lease-id and --lease: what it takes is held under the lease
    needsChassis = 32u, // --chassis NAME
};

struct tServiceRequest {
    const char* method;
    std::string path;
    std::string body;
};

/// One command only the service knows: what it takes, what it asks, how it prints the answer.
struct tServiceCommand {
    const char* name;
    const char* action; // the word after the name ("lease new"), or null
    tArgumentForm arguments;
    unsigned takes;
    tServiceRequest (*request)(const tServiceCall& call);        // null: follows the event stream
    int (*print)(const tServiceCall& call, const tJson& answer); // the exit status
};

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
    if (call.name == "release" && call.options.force)
        body["force"] = true;
    if (call.name == "reserve" && !call.leaseId.empty())
        body["lease"] = call.leaseId;
    return {"POST", chassisPath(call, call.name.c_str()), text(body)};
}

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

tServiceRequest healthRequest(const tServiceCall&) { return {"GET", "/v1/health", ""}; }

/// The page's address with the token, which sets the page's cookie.
int printWeb(const tServiceCall&, const tJson& answer)
{
    const std::string listen = answer.value("listen", "");
    if (listen.empty()) {
        complain("chassisroute: the service has no TCP listener for the page");
        return exitUnreachable;
    }
    const std::string token = serviceToken();
    if (token.empty()) {
        complain("chassisroute: the service's token cannot be read (" + defaultTokenFile() +
                 ", or " + tokenVariable + ")");
        return exitRefused;
    }
    say("http://" + listen + "/?token=" + token);
    return 0;
}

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
    say(lines);
    if (!lines.empty())
        return 0;
    complain("no line is free for this route:");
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
    const tServiceReply latest = client.request("GET", "/v1/changes?since=9999999999999999999", "");
    if (latest.reached && latest.status == 200) {
        const tJson answer = tJson::parse(latest.body, nullptr, false);
        if (answer.is_object() && answer.value("latest", uint64_t(0)) > 0)
            lastId = std::to_string(answer.value("latest", uint64_t(0)));
    }
    const auto onEvent = [&call, &command, &lastId](const tStreamEvent& event) {
        const tJson data = tJson::parse(event.data, nullptr, false);
        if (event.type == "gap")
            command.print(call, {{"kind", "gap"},
                                 {"oldest", data.is_object() ? data.value("oldest", tJson(nullptr))
                                                             : tJson(nullptr)}});
        else if (!data.is_discarded() && data.is_object() && data.contains("kind"))
            command.print(call, data);
        if (!event.id.empty())
            lastId = event.id;
        return !outputFailed(); // nobody reads what follows
    };
    std::string failure;
    tFollowEnd end = client.follow(lastId, onEvent, &failure);
    for (int attempt = 1; end == tFollowEnd::lost || end == tFollowEnd::unreachable; ++attempt) {
        if (outputFailed())
            break;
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
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

/// "0,1,2" of --lines; false for a word that is not a list of numbers.
bool parseNumberList(const std::string& text, std::vector<int32_t>* numbers)
{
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
    std::string source;
    std::string destinations;
    if (words.size() == 1 && words[0].find('>') != std::string::npos) {
        source = words[0].substr(0, words[0].find('>'));
        destinations = words[0].substr(words[0].find('>') + 1);
    } else if (words.size() == 2 || (words.size() == 3 && words[1] == ">")) {
        source = words[0];
        destinations = words.back();
    }
    std::string whole;
    for (const std::string& word : words)
        whole += (whole.empty() ? "" : " ") + word;
    const std::string form = "'" + call->name +
                             "' takes SOURCE DESTINATIONS, the segments alone (the service picks "
                             "the line), such as 1 3, 2 1,3 or '1>3'";
    if (source.empty() || destinations.empty()) {
        *error = words.empty() ? form : form + ", not '" + whole + "'";
        return false;
    }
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

} // namespace

bool runServiceCommand(const std::vector<std::string>& words, const tServiceOptions& options,
                       int* status)
{
    tServiceCall call(options);
    call.leaseId = options.leaseId;
    std::vector<std::string> arguments;
    std::vector<std::string> givenOptions; // as written, for the command to refuse
    std::string optionError;
    bool wantsHelp = false;
    bool afterOptions = false;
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
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        const std::string option = word.substr(0, word.find('='));
        std::string given;
        if (afterOptions || !looksLikeOption(word)) {
            arguments.push_back(word);
        } else if (word == "--") {
            afterOptions = true;
        } else if (option == "--chassis" || option == "--sim") {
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
            if (optionError.empty() && !read)
                optionError = option + " needs a value";
            else if (optionError.empty() && !parsed)
                optionError = notGiven(given, option,
                                       option == "--mode" ? "a number" : "a list of line numbers");
        } else {
            givenOptions.push_back(option);
        }
    }
    if (arguments.empty())
        return false;
    if (arguments[0] == "help" && arguments.size() == 2 &&
        serviceCommandHelp(arguments[1]) != nullptr) {
        say(serviceCommandHelp(arguments[1]));
        *status = 0;
        return true;
    }
    std::string error;
    const tServiceCommand* command = findServiceCommand(arguments, &error);
    if (command == nullptr && error.empty())
        return false;
    const auto usage = [status](const std::string& message) {
        *status = usageError(message);
        return true;
    };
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
    arguments.erase(arguments.begin(), arguments.begin() + (command->action != nullptr ? 2 : 1));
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
    if ((options.leaseSeconds > 0 || !options.leaseId.empty()) &&
        (command->takes & underLease) == 0)
        return usage(std::string(options.leaseSeconds > 0 ? "--lease" : "--lease-id") +
                     " goes with set, reserve, allocate and run, not '" + call.name + "'");
    const std::string form = "'" + call.name + "' takes ";
    switch (command->arguments) {
    case tArgumentForm::none:
        if (!arguments.empty())
            return usage(form + "no argument, not '" + arguments[0] + "'");
        break;
    case tArgumentForm::segmentLine: {
        const std::string given = arguments.empty() ? "" : arguments[0];
        const size_t colon = given.find(':');
        if (arguments.size() != 1 || colon == std::string::npos ||
            !parseInt32(given.substr(0, colon), &call.segment) ||
            !parseInt32(given.substr(colon + 1), &call.line))
            return usage(form + "SEGMENT:LINE, such as 2:5" +
                         (arguments.empty() ? "" : ", not " + given));
        break;
    }
    case tArgumentForm::segments:
        if (!parseSegments(arguments, &call, &error))
            return usage(error);
        break;
    case tArgumentForm::seconds:
    case tArgumentForm::leaseId:
    case tArgumentForm::leaseIdSeconds: {
        const bool named = command->arguments != tArgumentForm::seconds;
        const size_t most = command->arguments == tArgumentForm::leaseIdSeconds ? 2 : 1;
        const char* shape = command->arguments == tArgumentForm::seconds ? "SECONDS"
                            : command->arguments == tArgumentForm::leaseId
                                ? "the lease's ID"
                                : "the lease's ID and, if it is to change, SECONDS";
        if (arguments.empty() || arguments.size() > most)
            return usage(form + shape);
        if (named)
            call.leaseId = arguments[0];
        const size_t secondsAt = named ? 1 : 0;
        if (arguments.size() > secondsAt &&
            (!parseInt32(arguments[secondsAt], &call.seconds) || call.seconds <= 0))
            return usage("'" + arguments[secondsAt] + "' given to '" + call.name +
                         "' is not a number of seconds, a whole number from 1");
        break;
    }
    }
    if ((command->takes & needsChassis) != 0 && call.chassis.empty())
        return usage("'" + call.name + "' needs --chassis NAME");
    if (options.direct)
        return usage("'" + call.name + "' works through the service only, not with --direct");
    const std::string address = serviceAddress(options);
    if (address.empty()) {
        complain("chassisroute: '" + call.name + "' needs the service: --service URL or " +
                 serviceVariable);
        *status = exitUnreachable;
        return true;
    }
    auto client = std::make_unique<cServiceClient>(address, serviceToken());
    if (command->request == nullptr) {
        *status = follow(*client, call, *command);
        return true;
    }
    // --lease: the lease made first, the request under it, and the lease ended again when the
    // request was not done.
    std::unique_ptr<cServiceRoutes> leased;
    cServiceClient* connection = client.get();
    if (options.leaseSeconds > 0) {
        leased = std::make_unique<cServiceRoutes>(std::move(client), call.chassis, options);
        if ((*status = leased->beginLease()) != 0)
            return true;
        call.leaseId = leased->leaseId();
    }
    const tServiceRequest request = command->request(call);
    tJson answer;
    *status =
        answerStatus(connection->request(request.method, request.path, request.body), &answer);
    if (*status < 0)
        *status = command->print(call, answer);
    if (leased != nullptr)
        *status = leased->finishLease(*status);
    return true;
}

} // namespace nChassisRoute
