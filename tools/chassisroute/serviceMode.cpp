// serviceMode.cpp - chassisroute through chassisrouted: the mode chosen as the service's
// README describes, the route commands as JSON requests (a script's as one change with
// --atomic) and leases made for one invocation, the answers printed as the host prints the
// library's.
#include "serviceMode.h"

#include "output.h"
#include "serviceShared.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace nChassisRoute {

namespace {

// Tells a service that was never started from one that left its socket behind. lstat looks at the
// name itself and does not follow a symbolic link, and the type of the file is not checked.
// chooseMode asks this only for the default address, which is a plain path.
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

/// The route a clear cleared as the service names it: the one step of a route across both
/// bridges ("2:5>1,3" for 2:5>3,1), else as written.
std::string clearedRoute(const tJson& answer, const tRouteText& route)
{
    const tJson steps = answer.value("steps", tJson::array());
    if (steps.is_array() && steps.size() == 1 && steps[0].is_object() &&
        steps[0].contains("route") && steps[0]["route"].is_string())
        return steps[0]["route"].get<std::string>();
    return routeText(route);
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
        done = "route " + clearedRoute(answer, command.route) + " cleared";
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

int cServiceRoutes::finishLease(int status, bool wholeOrNothing)
{
    if (options.leaseSeconds <= 0 || options.leaseId.empty())
        return status;
    if (status == 0 || !wholeOrNothing) {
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

} // namespace nChassisRoute
