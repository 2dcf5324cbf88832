// requestDecoding.h - turns what a client sends (the request target with its percent-encoded
// chassis name, the JSON body) into checked values, or into one clear reason why not. No
// socket and no library here, so the fuzz target and the tests reach it directly.
#pragma once

#include "chassisRules.h"
#include "endpoints.h"
#include "jsonText.h" // isUtf8
#include "serviceLimits.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nChassisRouted {

struct tTarget {
    tEndpoint endpoint = tEndpoint::unknown;
    std::string chassis; // decoded
    std::string lease;   // decoded: the lease id of /v1/leases/{lease}/...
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

/// The endpoint of the same path that serves method (GET and POST /v1/leases are two), or
/// endpoint itself when none does.
tEndpoint endpointForMethod(tEndpoint endpoint, const std::string& method);

/// "GET", "POST" or "GET, POST": what the endpoint's path serves, for Allow.
std::string allowedMethods(tEndpoint endpoint);

/// True for a change (which needs application/json and a matching Origin).
bool isChange(tEndpoint endpoint);

/// True for a change that may make the service take up a chassis it does not hold yet.
bool mayOpenChassis(tEndpoint endpoint);

/// A client name: 1 to 64 bytes of UTF-8 without control characters; "config" belongs to the
/// routes of the configuration file, "lease-expiry" to the ending of leases that lapsed.
bool checkClientName(const std::string& name, std::string* error);

/// A chassis name: 1 to 255 bytes of UTF-8 without control characters.
bool checkChassisName(const std::string& name, std::string* error);

/// A lease id: "l-" and 16 lowercase hex digits.
bool isLeaseId(const std::string& id);

/// The most steps a change takes, and the range of a lease's seconds.
constexpr size_t mostSteps = 64;
constexpr int32_t fewestLeaseSeconds = 1;
constexpr int32_t mostLeaseSeconds = 86400;

/// A change request's body, decoded.
struct tChangeBody {
    std::string client;
    tRouteValues route;            // set, clear
    int32_t mode = 0;              // set
    int32_t segment = 0, line = 0; // reserve, release
    bool force = false;
    std::string lease;                 // set, reserve, changes, allocate: a lease id
    int32_t seconds = 0;               // leaseNew, leaseRenew (0: not given)
    std::string chassis;               // leaseNew: the chassis the lease is for
    std::vector<int32_t> destinations; // set, clear (route's destinationSegment is the last),
                                       // allocate; empty when destinationSegment was given
    std::vector<int32_t> lines;        // allocate: the lines it may pick from; empty: all
    int32_t source = 0;                // allocate
    bool reserve = false;              // allocate
    std::vector<tStep> steps;          // changes: force and lease resolved from the change's
    std::string by; // who acted, as actorJson writes it: set by the API, never read from the body
};

/// Decodes the JSON body of a change on endpoint: exactly the fields it takes, each of its
/// type, integers within 32 bits; "client" required except for resume and reload. False with
/// the reason in *error.
bool decodeChangeBody(tEndpoint endpoint, const std::string& body, tChangeBody* decoded,
                      std::string* error);

/// Reads "since=ID" from a query (missing: 0). False for anything else.
bool decodeSince(const std::string& query, uint64_t* since, std::string* error);

/// The query of GET .../free: source=S&destinations=D[,D]&client=NAME&mode=M, client and mode
/// optional, each once; the client percent-decoded and checked as in a body.
struct tFreeQuery {
    int32_t source = 0;
    std::vector<int32_t> destinations;
    bool hasClient = false;
    std::string client;
    int32_t mode = 0;
};
bool decodeFreeQuery(const std::string& query, tFreeQuery* decoded, std::string* error);

/// Reads "token=T" from the query of "/"; empty when absent.
std::string queryToken(const std::string& query);

/// Percent-encodes a chassis name for a path.
std::string encodePathSegment(const std::string& text);

} // namespace nChassisRouted
