// requestDecoding.h - turns what a client sends (the request target with its percent-encoded
// chassis name, the JSON body) into checked values, or into one clear reason why not. No
// socket and no library here, so the fuzz target and the tests reach it directly.
#pragma once

#include "chassisRules.h"
#include "endpoints.h"
#include "serviceLimits.h"

#include <cstdint>
#include <string>

namespace nChassisRouted {

struct tTarget {
    tEndpoint endpoint = tEndpoint::unknown;
    std::string chassis; // decoded
    std::string path;    // without the query
    std::string query;   // after '?', as sent
};

/// The longest client name and chassis name accepted, in bytes.
using nLimits::longestChassisName;
using nLimits::longestClientName;

/// Splits and decodes a request target. False with the reason in *error for a chassis name
/// that is badly percent-encoded, not UTF-8, empty, too long or holds control characters.
bool decodeTarget(const std::string& target, tTarget* decoded, std::string* error);

/// True for a method that the endpoint serves.
bool endpointAllows(tEndpoint endpoint, const std::string& method);

/// True for a change (which needs application/json and a matching Origin).
bool isChange(tEndpoint endpoint);

/// True for a change that may make the service take up a chassis it does not hold yet.
bool mayOpenChassis(tEndpoint endpoint);

/// True for well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isUtf8(const std::string& text);

/// A client name: 1 to 64 bytes of UTF-8 without control characters; "config" belongs to the
/// routes of the configuration file.
bool checkClientName(const std::string& name, std::string* error);

/// A change request's body, decoded.
struct tChangeBody {
    std::string client;
    tRouteValues route;            // set, clear
    int32_t mode = 0;              // set
    int32_t segment = 0, line = 0; // reserve, release
    bool force = false;
    std::string by; // who acted, as actorJson writes it: set by the API, never read from the body
};

/// Decodes the JSON body of a change on endpoint: exactly the fields it takes, each of its
/// type, integers within 32 bits; "client" required except for resume and reload. False with
/// the reason in *error.
bool decodeChangeBody(tEndpoint endpoint, const std::string& body, tChangeBody* decoded,
                      std::string* error);

/// Reads "since=ID" from a query (missing: 0). False for anything else.
bool decodeSince(const std::string& query, uint64_t* since, std::string* error);

/// Reads "token=T" from the query of "/"; empty when absent.
std::string queryToken(const std::string& query);

/// Percent-encodes a chassis name for a path.
std::string encodePathSegment(const std::string& text);

} // namespace nChassisRouted
