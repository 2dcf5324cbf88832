// serviceRequests.cpp - libFuzzer target for the service's request decoding: the request
// target with its percent-encoded chassis name, and the JSON body of every kind of change. The
// input is the target, a newline, then the body; what is accepted must keep its promises.
#include "requestDecoding.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Splits the fuzzer's bytes at the first newline, gives the first part to the target and query
// decoders and the second to the body decoder, once for each endpoint in a list. Accepted results
// are held against size limits and validators, while a refused target, free query or body must
// leave an error text. A broken promise ends in an abort, which libFuzzer reports as a crash. One
// error string serves all the decoders, so it is emptied before a later refusal is judged by it.
void require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

bool hasControl(const std::string& text)
{
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would count
    // as below 0x20 without the cast.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace nChassisRouted;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string target = input.substr(0, newline);
    // Without a newline the whole input is the target. The npos case needs its own branch because
    // npos + 1 wraps to 0, which would make the whole input the body as well.
    const std::string body = newline == std::string::npos ? "" : input.substr(newline + 1);

    tTarget decoded;
    std::string error;
    if (decodeTarget(target, &decoded, &error)) {
        if (!decoded.chassis.empty()) {
            require(isUtf8(decoded.chassis), "an accepted chassis name is UTF-8");
            require(decoded.chassis.size() <= longestChassisName, "the chassis name's length");
            require(!hasControl(decoded.chassis), "no control characters in a chassis name");
            tTarget again;
            require(
                decodeTarget("/v1/chassis/" + encodePathSegment(decoded.chassis), &again, &error) &&
                    again.chassis == decoded.chassis,
                "an encoded chassis name decodes to itself");
        }
    } else {
        require(!error.empty(), "a refused target says why");
    }
    // Runs after a refusal too, so a lease left in decoded by a failed decoding must also be well
    // formed.
    if (!decoded.lease.empty())
        require(isLeaseId(decoded.lease), "a lease id of a path has its form");
    uint64_t since = 0;
    decodeSince(decoded.query, &since, &error);
    tFreeQuery free;
    error.clear();
    if (decodeFreeQuery(decoded.query, &free, &error))
        require(!free.destinations.empty() && free.destinations.size() <= 2,
                "an accepted query names 1 or 2 destinations");
    else
        require(!error.empty(), "a refused query says why");
    (void)queryToken(decoded.query);

    for (const tEndpoint endpoint :
         {tEndpoint::set, tEndpoint::clear, tEndpoint::clearAll, tEndpoint::resume,
          tEndpoint::reserve, tEndpoint::release, tEndpoint::reload, tEndpoint::chassisChanges,
          tEndpoint::allocate, tEndpoint::leaseNew, tEndpoint::leaseRenew, tEndpoint::leaseEnd}) {
        // A new object for each endpoint keeps fields decoded for one from being checked under the
        // next.
        tChangeBody change;
        error.clear();
        if (!decodeChangeBody(endpoint, body, &change, &error)) {
            require(!error.empty(), "a refused body says why");
            continue;
        }
        // Only resume and reload may be accepted with an empty client; for the others an empty
        // name goes to checkClientName and must pass.
        if (!change.client.empty() ||
            (endpoint != tEndpoint::resume && endpoint != tEndpoint::reload))
            require(checkClientName(change.client, &error), "an accepted client name is valid");
        if (endpoint == tEndpoint::set || endpoint == tEndpoint::clear)
            (void)routeText(change.route);
        require(change.destinations.size() <= 2, "at most 2 destinations");
        require(change.lines.size() <= 8, "at most 8 lines");
        require(change.steps.size() <= mostSteps, "at most 64 steps");
        require(change.lease.empty() || isLeaseId(change.lease), "a lease id has its form");
        if (endpoint == tEndpoint::leaseNew)
            require(checkChassisName(change.chassis, &error), "an accepted chassis is valid");
        for (const tStep& step : change.steps)
            require(step.destinations.size() <= 2, "a step has at most 2 destinations");
    }
    return 0;
}
