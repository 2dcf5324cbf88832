// serviceShared.cpp - where the service is, the client's name, and the service's answers read
// and printed as the host prints the library's.
#include "serviceShared.h"

#include "output.h"
#include "pathSegment.h"
#include "statusText.h"
#include "toolos.h"

#include <cstdlib>
#include <fstream>

namespace nChassisRoute {

namespace {

int32_t numberOf(const tJson& value)
{
    return value.is_number_integer() ? value.get<int32_t>() : 0;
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

} // namespace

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

/// A field's text: a string as it is, anything else as JSON.
std::string textOf(const tJson& value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string reservedText(int32_t segment, int32_t line, bool reserved, const std::string& client)
{
    return "segment " + std::to_string(segment) + " line " + std::to_string(line) +
           (reserved ? " reserved by " + client : " released");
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

std::string text(const tJson& value, int indent)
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

} // namespace nChassisRoute
