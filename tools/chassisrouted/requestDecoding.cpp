// requestDecoding.cpp - request targets, and bodies checked field by field as nlohmann/json
// reads them.
#include "requestDecoding.h"

#include "pathSegment.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <limits>
#include <string_view>

namespace nChassisRouted {

namespace {

constexpr char apiPrefix[] = "/v1/";
constexpr std::string_view chassisPattern = "{chassis}";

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

bool percentDecode(std::string_view text, std::string* decoded)
{
    decoded->clear();
    decoded->reserve(text.size());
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

using tJson = nlohmann::json;

const char* fieldName(tBodyField field)
{
    switch (field) {
    case tBodyField::client: return "client";
    case tBodyField::force: return "force";
    case tBodyField::sourceSegment: return "sourceSegment";
    case tBodyField::sourceLine: return "sourceLine";
    case tBodyField::destinationSegment: return "destinationSegment";
    case tBodyField::destinationLine: return "destinationLine";
    case tBodyField::mode: return "mode";
    case tBodyField::segment: return "segment";
    case tBodyField::line: return "line";
    }
    return "";
}

/// The fields a body on endpoint takes: none but on a change.
tFieldList bodyFields(tEndpoint endpoint)
{
    return endpoint == tEndpoint::unknown ? tFieldList{} : endpointRow(endpoint).fields;
}

/// A field of a change's body as the body gave it (the last time, when given twice).
struct tField {
    enum class tKind { missing, string, boolean, signedInteger, unsignedInteger, other };
    tKind kind = tKind::missing;
    std::string text;
    bool flag = false;
    int64_t signedValue = 0;
    uint64_t unsignedValue = 0;
};

/// The fields a change may have, as nlohmann's parser hands them over: the body is read once,
/// without a document. Values that are objects or arrays are of no use to any field.
class cBodyFields {
public:
    explicit cBodyFields(tEndpoint endpoint) : endpoint(endpoint) {}

    const tField& operator[](tBodyField field) const { return values[static_cast<size_t>(field)]; }
    tField& operator[](tBodyField field) { return values[static_cast<size_t>(field)]; }

    bool object = false;
    std::string firstUnknown; // the unknown field first in sorted order, as a document lists it

    // nlohmann's SAX interface.
    bool null()
    {
        value(tField::tKind::other);
        return true;
    }
    bool boolean(bool flag)
    {
        value(tField::tKind::boolean).flag = flag;
        return true;
    }
    bool number_integer(int64_t number)
    {
        value(tField::tKind::signedInteger).signedValue = number;
        return true;
    }
    bool number_unsigned(uint64_t number)
    {
        value(tField::tKind::unsignedInteger).unsignedValue = number;
        return true;
    }
    bool number_float(double, const std::string&)
    {
        value(tField::tKind::other);
        return true;
    }
    bool string(std::string& text)
    {
        value(tField::tKind::string).text = std::move(text);
        return true;
    }
    bool binary(tJson::binary_t&)
    {
        value(tField::tKind::other);
        return true;
    }
    bool start_object(size_t)
    {
        if (depth == 0)
            object = true;
        else
            value(tField::tKind::other);
        ++depth;
        return true;
    }
    bool end_object()
    {
        --depth;
        return true;
    }
    bool start_array(size_t)
    {
        value(tField::tKind::other);
        ++depth;
        return true;
    }
    bool end_array()
    {
        --depth;
        return true;
    }
    bool key(std::string& name)
    {
        if (depth != 1)
            return true;
        current = fieldNamed(name);
        if (current == nullptr && (!unknownSeen || name < firstUnknown)) {
            firstUnknown = name;
            unknownSeen = true;
        }
        return true;
    }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&)
    {
        return false;
    }

    bool hasUnknown() const { return unknownSeen; }

private:
    /// Where a value goes: the current field's, when it is one of a field; else a scratch
    /// field (a value at the top level, in a nested value, or of an unknown field).
    tField& value(tField::tKind kind)
    {
        tField& field = depth == 1 && current != nullptr ? *current : ignored;
        field = tField{};
        field.kind = kind;
        return field;
    }

    tField* fieldNamed(std::string_view name)
    {
        for (const tFieldRule& rule : bodyFields(endpoint))
            if (name == fieldName(rule.field))
                return &(*this)[rule.field];
        return nullptr;
    }

    const tEndpoint endpoint;
    int depth = 0;
    tField* current = nullptr;
    tField ignored;
    bool unknownSeen = false;
    tField values[static_cast<size_t>(tBodyField::line) + 1];
};

/// A given field's integer, within 32 bits.
bool readInt32(const tField& field, const char* name, int32_t* value, std::string* error)
{
    switch (field.kind) {
    case tField::tKind::unsignedInteger:
        if (field.unsignedValue > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
            *error = std::string("the field \"") + name + "\" is outside the 32-bit integers";
            return false;
        }
        *value = static_cast<int32_t>(field.unsignedValue);
        return true;
    case tField::tKind::signedInteger:
        if (field.signedValue < std::numeric_limits<int32_t>::min() ||
            field.signedValue > std::numeric_limits<int32_t>::max()) {
            *error = std::string("the field \"") + name + "\" is outside the 32-bit integers";
            return false;
        }
        *value = static_cast<int32_t>(field.signedValue);
        return true;
    default: *error = std::string("the field \"") + name + "\" must be an integer"; return false;
    }
}

/// Where a field's value goes in a decoded body.
int32_t* integerOf(tBodyField field, tChangeBody* body)
{
    switch (field) {
    case tBodyField::sourceSegment: return &body->route.sourceSegment;
    case tBodyField::sourceLine: return &body->route.sourceLine;
    case tBodyField::destinationSegment: return &body->route.destinationSegment;
    case tBodyField::destinationLine: return &body->route.destinationLine;
    case tBodyField::mode: return &body->mode;
    case tBodyField::segment: return &body->segment;
    case tBodyField::line: return &body->line;
    case tBodyField::client:
    case tBodyField::force: return nullptr;
    }
    return nullptr;
}

/// Checks one field against its rule and stores it in *decoded.
bool readField(const tFieldRule& rule, tField& field, tChangeBody* decoded, std::string* error)
{
    const char* name = fieldName(rule.field);
    if (field.kind == tField::tKind::missing) {
        if (rule.required)
            *error = std::string("the field \"") + name + "\" is missing";
        return !rule.required;
    }
    switch (rule.type) {
    case tFieldType::clientName:
        if (field.kind != tField::tKind::string) {
            *error = std::string("the field \"") + name + "\" must be a string";
            return false;
        }
        decoded->client = std::move(field.text);
        return checkClientName(decoded->client, error);
    case tFieldType::boolean:
        if (field.kind != tField::tKind::boolean) {
            *error = std::string("the field \"") + name + "\" must be true or false";
            return false;
        }
        decoded->force = field.flag;
        return true;
    case tFieldType::int32: return readInt32(field, name, integerOf(rule.field, decoded), error);
    }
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
    const std::string_view path = decoded->path;
    if (path.compare(0, sizeof apiPrefix - 1, apiPrefix) != 0) {
        decoded->endpoint = path == "/v1" ? tEndpoint::unknown : tEndpoint::page;
        return true;
    }
    // A pattern with "{chassis}" takes one segment there: the name's "/" is percent-encoded.
    std::string_view encoded;
    tEndpoint endpoint = tEndpoint::unknown;
    for (const tEndpointRow& row : endpointTable) {
        const std::string_view pattern = row.path;
        const size_t hole = pattern.find(chassisPattern);
        if (hole == std::string_view::npos) {
            if (path == pattern) {
                decoded->endpoint = row.endpoint;
                return true;
            }
            continue;
        }
        const std::string_view before = pattern.substr(0, hole);
        const std::string_view after = pattern.substr(hole + chassisPattern.size());
        if (path.compare(0, before.size(), before) != 0)
            continue;
        const std::string_view rest = path.substr(before.size());
        const size_t slash = std::min(rest.find('/'), rest.size());
        if (rest.substr(slash) == after) {
            endpoint = row.endpoint;
            encoded = rest.substr(0, slash);
            break;
        }
    }
    if (endpoint == tEndpoint::unknown)
        return true;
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
    if (endpoint == tEndpoint::unknown)
        return false;
    switch (endpointRow(endpoint).method) {
    case tMethod::get: return method == "GET" || method == "HEAD";
    case tMethod::post: return method == "POST";
    }
    return false;
}

bool isChange(tEndpoint endpoint)
{
    return endpoint != tEndpoint::unknown && endpointRow(endpoint).changes;
}

bool mayOpenChassis(tEndpoint endpoint)
{
    return endpoint != tEndpoint::unknown && endpointRow(endpoint).mayOpenChassis;
}

namespace {

/// The code point at text[i] of well-formed UTF-8, and its length in *length.
uint32_t codePointAt(const std::string& text, size_t i, size_t* length)
{
    const auto byte = static_cast<unsigned char>(text[i]);
    *length = byte < 0x80 ? 1 : (byte < 0xE0 ? 2 : (byte < 0xF0 ? 3 : 4));
    uint32_t point = *length == 1 ? byte : byte & (0x7F >> *length);
    for (size_t k = 1; k < *length; ++k)
        point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return point;
}

/// Unicode's White_Space outside the control characters, which are refused already.
bool isWhiteSpace(uint32_t point)
{
    return point == 0x20 || point == 0xA0 || point == 0x1680 ||
           (point >= 0x2000 && point <= 0x200A) || point == 0x2028 || point == 0x2029 ||
           point == 0x202F || point == 0x205F || point == 0x3000;
}

/// What makes a code point unfit for a name shown beside others, or null: characters that
/// reorder or hide what follows, so that one name can pass for another.
const char* hiddenCharacter(uint32_t point)
{
    if (point == 0x061C || point == 0x200E || point == 0x200F ||
        (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069))
        return "a bidirectional control";
    if (point == 0x200B)
        return "a zero-width space";
    if (point == 0xFEFF)
        return "a byte-order mark";
    if (point >= 0x2060 && point <= 0x2064)
        return "an invisible character";
    return nullptr;
}

std::string codePointText(uint32_t point)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(point));
    return text;
}

} // namespace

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
    bool onlyWhiteSpace = true;
    for (size_t i = 0, length = 0; i < name.size() && onlyWhiteSpace; i += length)
        onlyWhiteSpace = isWhiteSpace(codePointAt(name, i, &length));
    if (onlyWhiteSpace) {
        size_t length = 0;
        *error = "the client name is only white space (" +
                 codePointText(codePointAt(name, 0, &length)) + " at byte offset 0)";
        return false;
    }
    for (size_t i = 0, length = 0; i < name.size(); i += length) {
        const uint32_t point = codePointAt(name, i, &length);
        const char* what = hiddenCharacter(point);
        if (what == nullptr && isWhiteSpace(point) && i == 0)
            what = "white space at its start";
        if (what == nullptr && isWhiteSpace(point) && i + length == name.size())
            what = "white space at its end";
        if (what != nullptr) {
            *error = "the client name holds " + codePointText(point) + " (" + what +
                     ") at byte offset " + std::to_string(i);
            return false;
        }
    }
    return true;
}

bool decodeChangeBody(tEndpoint endpoint, const std::string& body, tChangeBody* decoded,
                      std::string* error)
{
    *decoded = tChangeBody{};
    cBodyFields fields(endpoint);
    if (!tJson::sax_parse(body, &fields)) {
        *error = "the body is not JSON";
        return false;
    }
    if (!fields.object) {
        *error = "the body must be a JSON object";
        return false;
    }
    if (fields.hasUnknown()) {
        *error = "unknown field \"" + fields.firstUnknown + "\"";
        return false;
    }
    for (const tFieldRule& rule : bodyFields(endpoint))
        if (!readField(rule, fields[rule.field], decoded, error))
            return false;
    // A route without destinationLine keeps its line.
    if (fields[tBodyField::destinationLine].kind == tField::tKind::missing)
        decoded->route.destinationLine = decoded->route.sourceLine;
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
