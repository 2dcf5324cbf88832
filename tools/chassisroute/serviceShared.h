// serviceShared.h - what the service's two halves of chassisroute share (serviceMode.cpp: the
// mode and the route commands; serviceCommands.cpp: the commands only the service knows): where
// the service is, the client's name, and how its answers are read and printed.
#pragma once

#include "serviceClient.h"
#include "serviceMode.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace nChassisRoute {

using tJson = nlohmann::json;

constexpr char serviceVariable[] = "QV7730TR_SERVICE";
constexpr char tokenVariable[] = "QV7730TR_TOKEN";

/// An environment variable's value; empty when it is not set.
std::string environment(const char* name);

/// The default socket of the service; empty where there is none (Windows).
std::string defaultSocket();

/// The service's token file.
std::string defaultTokenFile();

/// QV7730TR_TOKEN, else the service's token file where this user may read it.
std::string serviceToken();

/// --service or QV7730TR_SERVICE, else the default socket.
std::string serviceAddress(const tServiceOptions& options);

/// The client name requests give: --client, else the login name of the real user.
std::string userName(const tServiceOptions& options);

/// A name as one percent-encoded segment of a request path or a query's value.
std::string encoded(const std::string& text);

/// A usage error: said with the hint to the help; returns the exit status 2.
int usageError(const std::string& message);

/// The answer's JSON, or the exit status of a failure (printed, with the reason of each line a
/// refusal names): 1 a library error, 2 bad input, 3 a refusal, 4 not reachable. -1 when the
/// answer is a success.
int answerStatus(const tServiceReply& reply, tJson* answer);

/// JSON as text: one line, or indented by indent; bytes that are not UTF-8 replaced.
std::string text(const tJson& value, int indent = -1);

/// A field's text: a string as it is, anything else as JSON.
std::string textOf(const tJson& value);

/// "segment 2 line 5 reserved by alice", or "... released".
std::string reservedText(int32_t segment, int32_t line, bool reserved, const std::string& client);

/// What a change of several steps did: each step done, one a line; asked holds the steps as
/// sent, for what the answer leaves out.
void printSteps(const tJson& answer, const tJson& asked, const std::string& client);

/// After a change that failed part way: whether its steps were undone, and what may still be
/// carried because an undo failed (on standard error).
void explainUndo(const tJson& answer);

/// One chassis of the service's listing, its routes, reservations and leases.
void printChassis(const tJson& chassis);

} // namespace nChassisRoute
