// serviceMode.cpp - chassisroute through chassisrouted: the mode chosen as the service's
// README describes, the route commands as JSON requests, the answers printed as the host
// prints the library's.
#include "serviceMode.h"

#include "output.h"
#include "pathSegment.h"
#include "statusText.h"
#include "toolos.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>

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
    if (code == "bad_request" || code == "too_large")
        return 2;
    if (code == "unavailable")
        return exitUnreachable;
    return exitRefused;
}

tJson routeBody(const tRouteText& route)
{
    return {{"sourceSegment", route.sourceSegment},
            {"sourceLine", route.sourceLine},
            {"destinationSegment", route.destinationSegment},
            {"destinationLine", route.destinationLine}};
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
    for (const tJson& route : chassis.value("routes", tJson::array()))
        say("  route " + route.value("route", "") + " mode " +
            std::to_string(route.value("mode", 0)) + "  " + route.value("client", "") + "  since " +
            route.value("setAt", "") +
            (route.value("uncertain", false) ? "  uncertain: its clear failed, the bridge may "
                                               "still carry it"
                                             : ""));
    for (const tJson& reserved : chassis.value("reservations", tJson::array()))
        say("  reserved segment " + std::to_string(reserved.value("segment", 0)) + " line " +
            std::to_string(reserved.value("line", 0)) + "  " + reserved.value("client", ""));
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
        if (option != "--service" && option != "--client") {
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
        } else {
            options->client = value;
        }
    }
    if (options->direct && options->named && environment(serviceVariable) != options->address) {
        *error = "--direct and --service exclude each other";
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
    const std::string route = routeText(command.route);
    switch (command.kind) {
    case tCommandKind::set:
        action = "set";
        body.update(routeBody(command.route));
        body["mode"] = command.mode;
        done = "route " + route + " mode " + std::to_string(command.mode) + " set";
        break;
    case tCommandKind::clear:
        action = "clear";
        body.update(routeBody(command.route));
        done = "route " + route + " cleared";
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
    if (options.force && command.kind != tCommandKind::resume)
        body["force"] = true;
    tJson answer;
    const int status = answerStatus(
        client->request("POST", "/v1/chassis/" + encoded(chassis) + "/" + action, text(body)),
        &answer);
    if (status >= 0)
        return status;
    if (answer.contains("replaced"))
        say("route " + answer.value("replaced", "") + " cleared first (the other direction)");
    say(done);
    return 0;
}

int chooseMode(const tServiceOptions& options, const tInvocation& invocation,
               std::unique_ptr<cServiceRoutes>* routes)
{
    const tCommandKind kind = invocation.command.kind;
    const bool usesLibrary = kind == tCommandKind::set || kind == tCommandKind::clear ||
                             kind == tCommandKind::clearAll || kind == tCommandKind::resume ||
                             kind == tCommandKind::run;
    if (!usesLibrary || invocation.command.wantsHelp || !invocation.hasChassis)
        return -1;
    const std::string address = serviceAddress(options);
    auto client = std::make_unique<cServiceClient>(address, serviceToken());
    if (options.direct) {
        if (address.empty() || !client->accepts())
            return -1;
        const tServiceReply reply =
            client->request("GET", "/v1/chassis/" + encoded(invocation.chassis), "");
        if (!reply.reached || reply.status != 200 || options.force)
            return -1;
        complain("chassisroute: the service at " + address + " owns the chassis " +
                 invocation.chassis +
                 ": opening it here would reset its bridges under the service; --force opens "
                 "it all the same");
        return exitRefused;
    }
    if (address.empty())
        return -1;
    if (!client->accepts()) {
        if (options.named) {
            complain("chassisroute: the service at " + address + " does not answer");
            return exitUnreachable;
        }
        if (!socketFileExists(address))
            return -1; // no service on this machine: the library in this process
        complain("chassisroute: the service's socket " + address +
                 " exists but nothing accepts on it (has chassisrouted died?); --direct uses "
                 "the library in this process");
        return exitUnreachable;
    }
    *routes = std::make_unique<cServiceRoutes>(std::move(client), invocation.chassis, options);
    return 0;
}

namespace {

/// A service command as its line gave it.
struct tServiceCall {
    const tServiceOptions& options;
    std::string name;
    std::string chassis; // --chassis, or empty
    bool json = false;   // --json
    int32_t segment = 0; // SEGMENT:LINE
    int32_t line = 0;
};

enum class tArgumentForm { none, segmentLine };

struct tServiceRequest {
    const char* method;
    std::string path;
    std::string body;
};

/// One command only the service knows: what it takes, what it asks, how it prints the answer.
struct tServiceCommand {
    const char* name;
    tArgumentForm arguments;
    tServiceRequest (*request)(const tServiceCall& call);        // null: follows the event stream
    int (*print)(const tServiceCall& call, const tJson& answer); // the exit status
};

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
    return {"POST", "/v1/chassis/" + encoded(call.chassis) + "/" + call.name, text(body)};
}

int printLine(const tServiceCall& call, const tJson&)
{
    say("segment " + std::to_string(call.segment) + " line " + std::to_string(call.line) +
        (call.name == "reserve" ? " reserved by " + userName(call.options) : " released"));
    return 0;
}

/// One event of the stream, as a line or (--json) as its JSON.
int printEvent(const tServiceCall& call, const tJson& event)
{
    if (call.json) {
        say(text(event));
        return 0;
    }
    std::string line = std::to_string(event.value("id", uint64_t(0))) + " " +
                       event.value("time", "") + " " + event.value("kind", "");
    if (event.contains("chassis"))
        line += " " + event.value("chassis", "");
    if (event.contains("client"))
        line += " by " + event.value("client", "");
    for (const tJson& sent : event.value("sent", tJson::array()))
        line += "; " + sent.value("call", "") + " " + sent.value("route", "") + " -> " +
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

const tServiceCommand serviceCommands[] = {
    // name, arguments, request, printer
    {"routes", tArgumentForm::none, routesRequest, printRoutes},
    {"reserve", tArgumentForm::segmentLine, lineRequest, printLine},
    {"release", tArgumentForm::segmentLine, lineRequest, printLine},
    {"watch", tArgumentForm::none, nullptr, printEvent},
    {"reload", tArgumentForm::none, reloadRequest, printReload},
    {"web", tArgumentForm::none, healthRequest, printWeb},
};

/// Follows the event stream, printing each event until the service ends it or nobody reads.
int follow(cServiceClient& client, const tServiceCall& call, const tServiceCommand& command)
{
    std::string failure;
    const bool ended = client.follow(
        [&call, &command](const std::string& data) {
            const tJson event = tJson::parse(data, nullptr, false);
            if (event.is_discarded() || !event.contains("kind"))
                return true;
            command.print(call, event);
            return !outputFailed(); // nobody reads what follows
        },
        &failure);
    if (outputFailed())
        return 1; // the exit status of a failed write (exitStatus)
    if (!ended) {
        complain("chassisroute: " + failure);
        return exitUnreachable;
    }
    return 0;
}

} // namespace

bool runServiceCommand(const std::vector<std::string>& words, const tServiceOptions& options,
                       int* status)
{
    tServiceCall call{options, {}, {}, false, 0, 0};
    std::vector<std::string> arguments;
    bool afterOptions = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!afterOptions && word == "--") {
            afterOptions = true;
        } else if (!afterOptions && (word == "--chassis" || word == "--sim")) {
            if (word == "--chassis" && i + 1 < words.size())
                call.chassis = words[i + 1];
            ++i;
        } else if (!afterOptions && word.compare(0, 10, "--chassis=") == 0) {
            call.chassis = word.substr(10);
        } else if (!afterOptions && word.compare(0, 6, "--sim=") == 0) {
        } else if (!afterOptions && word == "--json") {
            call.json = true;
        } else {
            arguments.push_back(word);
        }
    }
    if (arguments.empty())
        return false;
    const tServiceCommand* command = nullptr;
    for (const tServiceCommand& candidate : serviceCommands)
        if (arguments[0] == candidate.name)
            command = &candidate;
    if (command == nullptr)
        return false;
    call.name = command->name;
    const auto usage = [status](const std::string& message) {
        complain("chassisroute: " + message);
        complain("Run 'chassisroute help' for the commands and the route notation.");
        *status = 2;
        return true;
    };
    const bool takesLine = command->arguments == tArgumentForm::segmentLine;
    if (arguments.size() != (takesLine ? 2u : 1u))
        return usage("'" + call.name + "' takes " + (takesLine ? "SEGMENT:LINE" : "no argument"));
    if (options.direct)
        return usage("'" + call.name + "' works through the service only, not with --direct");
    if (takesLine) {
        const std::string& value = arguments[1];
        const size_t colon = value.find(':');
        if (colon == std::string::npos || !parseInt32(value.substr(0, colon), &call.segment) ||
            !parseInt32(value.substr(colon + 1), &call.line))
            return usage("'" + call.name + "' takes SEGMENT:LINE, such as 2:5, not " + value);
        if (call.chassis.empty())
            return usage("'" + call.name + "' needs --chassis NAME");
    }
    const std::string address = serviceAddress(options);
    if (address.empty()) {
        complain("chassisroute: '" + call.name + "' needs the service: --service URL or " +
                 serviceVariable);
        *status = exitUnreachable;
        return true;
    }
    cServiceClient client(address, serviceToken());
    if (command->request == nullptr) {
        *status = follow(client, call, *command);
        return true;
    }
    const tServiceRequest request = command->request(call);
    tJson answer;
    *status = answerStatus(client.request(request.method, request.path, request.body), &answer);
    if (*status < 0)
        *status = command->print(call, answer);
    return true;
}

} // namespace nChassisRoute
