// serviceLimits.cpp - the limits the configuration file may set, each checked against its range.
#include "serviceLimits.h"

#include <nlohmann/json.hpp>

namespace nChassisRouted {

namespace {

// Turns the "limits" object of the configuration text into a tConfiguredLimits. A table pairs each
// JSON key with the member it sets and an inclusive range, so one loop in decodeLimits looks up,
// checks and stores whatever keys are given. Rules between two limits are checked after that loop,
// when both values are final whatever the order of the keys.
struct tLimitKey {
    const char* name;
    size_t tConfiguredLimits::*field;
    size_t lowest;
    size_t highest;
};

// Each connection holds a thread, each open chassis a session of the library's, and the ring
// holds its events in memory: the highest values keep a typing error from taking the machine.
constexpr tLimitKey limitKeys[] = {
    {"tcpConnections", &tConfiguredLimits::tcpConnections, 1, 4096},
    {"waitingTcpConnections", &tConfiguredLimits::waitingTcpConnections, 1, 4096},
    {"localConnections", &tConfiguredLimits::localConnections, 1, 4096},
    {"localConnectionsPerUid", &tConfiguredLimits::localConnectionsPerUid, 1, 4096},
    {"eventStreams", &tConfiguredLimits::eventStreams, 1, 4096},
    {"changeHistory", &tConfiguredLimits::changeHistory, 1, 1000000},
    {"chassis", &tConfiguredLimits::chassis, 1, 65536},
    {"failedChassis", &tConfiguredLimits::failedChassis, 1, 4096},
};

} // namespace

// Keys ahead of a bad one are already stored when this returns false, so *limits may be used only
// after true.
bool decodeLimits(const std::string& text, tConfiguredLimits* limits, std::string* error)
{
    *limits = tConfiguredLimits{};
    // With exceptions turned off, malformed text yields a discarded value, which the next test
    // refuses.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        *error = "it is not a JSON object";
        return false;
    }
    const auto given = document.find("limits");
    if (given == document.end())
        return true;
    if (!given->is_object()) {
        *error = "\"limits\" must be an object";
        return false;
    }
    for (const auto& entry : given->items()) {
        const tLimitKey* key = nullptr;
        for (const tLimitKey& candidate : limitKeys)
            if (entry.key() == candidate.name)
                key = &candidate;
        if (key == nullptr) {
            *error = "unknown field \"" + entry.key() + "\" in \"limits\"";
            return false;
        }
        const nlohmann::json& value = entry.value();
        // 16.0 is a float to the parser and is refused, as -1 is.
        const bool whole =
            value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
        const uint64_t number = whole ? value.get<uint64_t>() : 0;
        if (!whole || number < key->lowest || number > key->highest) {
            *error = "\"limits\": \"" + entry.key() + "\" must be a whole number from " +
                     std::to_string(key->lowest) + " to " + std::to_string(key->highest);
            return false;
        }
        limits->*(key->field) = static_cast<size_t>(number);
    }
    // Defaults count too: {"tcpConnections": 8} alone is refused, because waitingTcpConnections
    // stays at 16.
    if (limits->waitingTcpConnections > limits->tcpConnections) {
        *error = "\"limits\": \"waitingTcpConnections\" must not exceed \"tcpConnections\"";
        return false;
    }
    // Likewise, localConnections set to 20 needs localConnectionsPerUid lowered from its default
    // of 32.
    if (limits->localConnectionsPerUid > limits->localConnections) {
        *error = "\"limits\": \"localConnectionsPerUid\" must not exceed \"localConnections\"";
        return false;
    }
    return true;
}

} // namespace nChassisRouted
