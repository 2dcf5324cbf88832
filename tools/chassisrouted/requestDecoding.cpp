// requestDecoding.cpp - request targets and bodies checked field by field with nlohmann/json.
#include "requestDecoding.h"

#include "pathSegment.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace nChassisRouted {

namespace {

constexpr char apiPrefix[] = "/v1/";
constexpr char chassisPrefix[] = "/v1/chassis/";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool percentDecode(const std::string& text, std::string* decoded)
{
    decoded->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded->push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        decoded->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

bool hasControlCharacter(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        // U+0080 to U+009F are C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

struct tAction {
    const char* name;
    tEndpoint endpoint;
};

const tAction chassisActions[] = {
    {"set", tEndpoint::set},
    {"clear", tEndpoint::clear},
    {"clear-all", tEndpoint::clearAll},
    {"resume", tEndpoint::resume},
    {"reserve", tEndpoint::reserve},
    {"release", tEndpoint::release},
};

using tJson = nlohmann::json;

bool readInt32(const tJson& object, const char* name, bool required, int32_t* value,
               std::string* error)
{
    const auto found = object.find(name);
    if (found == object.end()) {
        if (required)
            *error = std::string("the field \"") + name + "\" is missing";
        return !required;
    }
    if (found->is_number_unsigned()) {
        const auto number = found->get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
            *error = std::string("the field \"") + name + "\" is outside the 32-bit integers";
            return false;
        }
        *value = static_cast<int32_t>(number);
        return true;
    }
    if (found->is_number_integer()) {
        const auto number = found->get<int64_t>();
        if (number < std::numeric_limits<int32_t>::min() ||
            number > std::numeric_limits<int32_t>::max()) {
            *error = std::string("the field \"") + name + "\" is outside the 32-bit integers";
            return false;
        }
        *value = static_cast<int32_t>(number);
        return true;
    }
    *error = std::string("the field \"") + name + "\" must be an integer";
    return false;
}

} // namespace

bool isUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t point = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        }
        if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2;
            point = byte & 0x1F;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
            point = byte & 0x0F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
            point = byte & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

bool decodeTarget(const std::string& target, tTarget* decoded, std::string* error)
{
    *decoded = tTarget{};
    const size_t question = target.find('?');
    decoded->path = target.substr(0, question);
    if (question != std::string::npos)
        decoded->query = target.substr(question + 1);
    const std::string& path = decoded->path;
    if (path.compare(0, sizeof apiPrefix - 1, apiPrefix) != 0) {
        decoded->endpoint = path == "/v1" ? tEndpoint::unknown : tEndpoint::page;
        return true;
    }
    if (path == "/v1/health")
        decoded->endpoint = tEndpoint::health;
    else if (path == "/v1/chassis")
        decoded->endpoint = tEndpoint::chassisAll;
    else if (path == "/v1/reload")
        decoded->endpoint = tEndpoint::reload;
    else if (path == "/v1/changes")
        decoded->endpoint = tEndpoint::changes;
    else if (path == "/v1/events")
        decoded->endpoint = tEndpoint::events;
    if (decoded->endpoint != tEndpoint::unknown ||
        path.compare(0, sizeof chassisPrefix - 1, chassisPrefix) != 0)
        return true;

    // /v1/chassis/{name} or /v1/chassis/{name}/{action}: the name is one segment, its "/"
    // percent-encoded.
    const std::string rest = path.substr(sizeof chassisPrefix - 1);
    const size_t slash = rest.find('/');
    const std::string encoded = rest.substr(0, slash);
    tEndpoint endpoint = tEndpoint::chassisOne;
    if (slash != std::string::npos) {
        const std::string action = rest.substr(slash + 1);
        endpoint = tEndpoint::unknown;
        for (const tAction& candidate : chassisActions)
            if (action == candidate.name)
                endpoint = candidate.endpoint;
        if (endpoint == tEndpoint::unknown)
            return true;
    }
    std::string name;
    if (!percentDecode(encoded, &name)) {
        *error = "the chassis name in the path is not percent-encoded correctly";
        return false;
    }
    if (name.empty()) {
        *error = "the chassis name in the path is empty";
        return false;
    }
    if (name.size() > longestChassisName) {
        *error = "the chassis name is longer than " + std::to_string(longestChassisName) + " bytes";
        return false;
    }
    if (!isUtf8(name)) {
        *error = "the chassis name is not UTF-8";
        return false;
    }
    if (hasControlCharacter(name)) {
        *error = "the chassis name holds control characters";
        return false;
    }
    decoded->endpoint = endpoint;
    decoded->chassis = std::move(name);
    return true;
}

bool endpointAllows(tEndpoint endpoint, const std::string& method)
{
    switch (endpoint) {
    case tEndpoint::health:
    case tEndpoint::chassisAll:
    case tEndpoint::chassisOne:
    case tEndpoint::changes:
    case tEndpoint::events:
    case tEndpoint::page: return method == "GET" || method == "HEAD";
    case tEndpoint::unknown: return false;
    default: return method == "POST";
    }
}

bool isChange(tEndpoint endpoint)
{
    switch (endpoint) {
    case tEndpoint::set:
    case tEndpoint::clear:
    case tEndpoint::clearAll:
    case tEndpoint::resume:
    case tEndpoint::reserve:
    case tEndpoint::release:
    case tEndpoint::reload: return true;
    default: return false;
    }
}

bool checkClientName(const std::string& name, std::string* error)
{
    if (name.empty()) {
        *error = "the client name is empty";
        return false;
    }
    if (name.size() > longestClientName) {
        *error = "the client name is longer than " + std::to_string(longestClientName) + " bytes";
        return false;
    }
    if (!isUtf8(name)) {
        *error = "the client name is not UTF-8";
        return false;
    }
    if (hasControlCharacter(name)) {
        *error = "the client name holds control characters";
        return false;
    }
    if (name == "config") {
        *error = "the client name \"config\" belongs to the routes of the configuration file";
        return false;
    }
    return true;
}

bool decodeChangeBody(tEndpoint endpoint, const std::string& body, tChangeBody* decoded,
                      std::string* error)
{
    *decoded = tChangeBody{};
    const tJson document = tJson::parse(body, nullptr, false);
    if (document.is_discarded()) {
        *error = "the body is not JSON";
        return false;
    }
    if (!document.is_object()) {
        *error = "the body must be a JSON object";
        return false;
    }
    const bool routeFields = endpoint == tEndpoint::set || endpoint == tEndpoint::clear;
    const bool lineFields = endpoint == tEndpoint::reserve || endpoint == tEndpoint::release;
    const bool clientOptional = endpoint == tEndpoint::resume || endpoint == tEndpoint::reload;
    const bool takesForce = endpoint == tEndpoint::set || endpoint == tEndpoint::clear ||
                            endpoint == tEndpoint::clearAll || endpoint == tEndpoint::release;
    for (const auto& field : document.items()) {
        const std::string& key = field.key();
        const bool known =
            key == "client" || (takesForce && key == "force") ||
            (routeFields && (key == "sourceSegment" || key == "sourceLine" ||
                             key == "destinationSegment" || key == "destinationLine")) ||
            (endpoint == tEndpoint::set && key == "mode") ||
            (lineFields && (key == "segment" || key == "line"));
        if (!known) {
            *error = "unknown field \"" + key + "\"";
            return false;
        }
    }
    const auto client = document.find("client");
    if (client == document.end()) {
        if (!clientOptional) {
            *error = "the field \"client\" is missing";
            return false;
        }
    } else {
        if (!client->is_string()) {
            *error = "the field \"client\" must be a string";
            return false;
        }
        decoded->client = client->get<std::string>();
        if (!checkClientName(decoded->client, error))
            return false;
    }
    const auto force = document.find("force");
    if (force != document.end()) {
        if (!force->is_boolean()) {
            *error = "the field \"force\" must be true or false";
            return false;
        }
        decoded->force = force->get<bool>();
    }
    if (routeFields) {
        tRouteValues& route = decoded->route;
        if (!readInt32(document, "sourceSegment", true, &route.sourceSegment, error) ||
            !readInt32(document, "sourceLine", true, &route.sourceLine, error) ||
            !readInt32(document, "destinationSegment", true, &route.destinationSegment, error))
            return false;
        route.destinationLine = route.sourceLine; // the same line unless given
        if (!readInt32(document, "destinationLine", false, &route.destinationLine, error))
            return false;
    }
    if (endpoint == tEndpoint::set && !readInt32(document, "mode", false, &decoded->mode, error))
        return false;
    if (lineFields && (!readInt32(document, "segment", true, &decoded->segment, error) ||
                       !readInt32(document, "line", true, &decoded->line, error)))
        return false;
    return true;
}

bool decodeSince(const std::string& query, uint64_t* since, std::string* error)
{
    *since = 0;
    if (query.empty())
        return true;
    constexpr char prefix[] = "since=";
    const std::string digits = query.substr(0, sizeof prefix - 1) == prefix
                                   ? query.substr(sizeof prefix - 1)
                                   : std::string();
    if (digits.empty() || digits.size() > 19 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        *error = "the query must be since=ID with a decimal event id";
        return false;
    }
    *since = std::stoull(digits);
    return true;
}

std::string queryToken(const std::string& query)
{
    size_t start = 0;
    while (start <= query.size()) {
        const size_t end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        if (pair.compare(0, 6, "token=") == 0) {
            std::string token;
            return percentDecode(pair.substr(6), &token) ? token : std::string();
        }
        start = end + 1;
    }
    return std::string();
}

std::string encodePathSegment(const std::string& text) { return percentEncoded(text); }

} // namespace nChassisRouted
