// endpoints.h - every endpoint of the API in one table: its path, its method, whether it changes
// state or may open a chassis, and the fields its body takes. Target decoding, the method check,
// the body decoder, the API's dispatch and the service read it, and a test holds it to
// openapi.yaml.
#pragma once

#include <cstddef>

namespace nChassisRouted {

/// What a request target names; endpointTable has one row per value after unknown, in this
/// order.
enum class tEndpoint {
    unknown,
    health,
    chassisAll,
    chassisOne,
    set,
    clear,
    clearAll,
    resume,
    reserve,
    release,
    reload,
    changes,
    events,
    chassisChanges, // a change of several steps
    allocate,
    freeLines,
    leases,
    leaseNew,
    leaseRenew,
    leaseEnd,
    page // anything outside /v1/: the page's files
};

/// GET serves HEAD too, as HTTP has it.
enum class tMethod { get, post };

/// A field a change's body may hold.
enum class tBodyField {
    client,
    force,
    sourceSegment,
    sourceLine,
    destinationSegment,
    destinationLine,
    mode,
    segment,
    line,
    lease,
    seconds,
    chassis,
    destinations,
    lines,
    source,
    reserve,
    steps,
    kind // of a step
};

/// The JSON type of a field, and with it its limits.
enum class tFieldType {
    clientName, // a string that checkClientName accepts: 1 to 64 bytes of UTF-8, and more
    boolean,
    int32,       // an integer within 32 bits
    leaseId,     // "l-" and 16 lowercase hex digits
    chassisName, // checked as a chassis name in a path is
    int32List,   // an array of int32 (destinations: 1 or 2, no repeats; lines: at most 8)
    stepList,    // an array of 1 to 64 objects, each a step decoded by the rules of its kind
    stepKind     // "set", "clear", "reserve" or "release"
};

struct tFieldRule {
    tBodyField field;
    tFieldType type;
    bool required;
};

/// The fields of one body, in the order the decoder checks them.
struct tFieldList {
    const tFieldRule* rules = nullptr;
    size_t count = 0;
    constexpr const tFieldRule* begin() const { return rules; }
    constexpr const tFieldRule* end() const { return rules + count; }
};

template <size_t count>
constexpr tFieldList fieldsOf(const tFieldRule (&rules)[count])
{
    return tFieldList{rules, count};
}

struct tEndpointRow {
    tEndpoint endpoint;
    const char* path; // as openapi.yaml writes it; "{chassis}" and "{lease}" are one
                      // percent-encoded segment each
    tMethod method;
    bool changes;        // needs application/json and a matching Origin
    bool mayOpenChassis; // may make the service take up a chassis it does not hold yet
    tFieldList fields;
};

namespace nEndpointFields {
constexpr tFieldRule client{tBodyField::client, tFieldType::clientName, true};
constexpr tFieldRule optionalClient{tBodyField::client, tFieldType::clientName, false};
constexpr tFieldRule force{tBodyField::force, tFieldType::boolean, false};
constexpr tFieldRule segment{tBodyField::segment, tFieldType::int32, true};
constexpr tFieldRule line{tBodyField::line, tFieldType::int32, true};
constexpr tFieldRule lease{tBodyField::lease, tFieldType::leaseId, false};
constexpr tFieldRule mode{tBodyField::mode, tFieldType::int32, false};
constexpr tFieldRule destinations{tBodyField::destinations, tFieldType::int32List, false};
constexpr tFieldRule seconds{tBodyField::seconds, tFieldType::int32, true}; // 1 to 86,400
// destinationSegment is required unless destinations names the route's destinations; the
// two do not go together.
constexpr tFieldRule routeFields[] = {
    client,
    force,
    {tBodyField::sourceSegment, tFieldType::int32, true},
    {tBodyField::sourceLine, tFieldType::int32, true},
    {tBodyField::destinationSegment, tFieldType::int32, true},
    {tBodyField::destinationLine, tFieldType::int32, false}, // missing: sourceLine's
    destinations,
};
constexpr tFieldRule setFields[] = {
    routeFields[0], routeFields[1], routeFields[2], routeFields[3], routeFields[4],
    routeFields[5], routeFields[6], mode,           lease,
};
constexpr tFieldRule clearAllFields[] = {client, force};
constexpr tFieldRule onlyClientFields[] = {optionalClient};
constexpr tFieldRule reserveFields[] = {client, segment, line, lease};
constexpr tFieldRule releaseFields[] = {client, force, segment, line};
constexpr tFieldRule changesFields[] = {
    client,
    force,
    lease,
    {tBodyField::steps, tFieldType::stepList, true},
};
constexpr tFieldRule allocateFields[] = {
    client,
    {tBodyField::source, tFieldType::int32, true},
    {tBodyField::destinations, tFieldType::int32List, true},
    mode,
    {tBodyField::lines, tFieldType::int32List, false},
    {tBodyField::reserve, tFieldType::boolean, false},
    lease,
};
constexpr tFieldRule leaseNewFields[] = {
    client,
    {tBodyField::chassis, tFieldType::chassisName, true},
    seconds,
};
constexpr tFieldRule leaseRenewFields[] = {
    client, {tBodyField::seconds, tFieldType::int32, false}, // missing: the lease's own
};
constexpr tFieldRule onlyNamedClientFields[] = {client};
// A step takes the fields of the endpoint of its kind but the client and the lease, which
// are the change's; these are all of them, and its kind.
constexpr tFieldRule stepFields[] = {
    {tBodyField::kind, tFieldType::stepKind, true},
    force,
    routeFields[2],
    routeFields[3],
    routeFields[4],
    routeFields[5],
    destinations,
    mode,
    segment,
    line,
};
} // namespace nEndpointFields

// clang-format off
inline constexpr tEndpointRow endpointTable[] = {
    // endpoint, path, method, changes, may open a chassis, body fields
    {tEndpoint::health, "/v1/health", tMethod::get, false, false, {}},
    {tEndpoint::chassisAll, "/v1/chassis", tMethod::get, false, false, {}},
    {tEndpoint::chassisOne, "/v1/chassis/{chassis}", tMethod::get, false, false, {}},
    {tEndpoint::set, "/v1/chassis/{chassis}/set", tMethod::post, true, true,
     fieldsOf(nEndpointFields::setFields)},
    {tEndpoint::clear, "/v1/chassis/{chassis}/clear", tMethod::post, true, false,
     fieldsOf(nEndpointFields::routeFields)},
    {tEndpoint::clearAll, "/v1/chassis/{chassis}/clear-all", tMethod::post, true, false,
     fieldsOf(nEndpointFields::clearAllFields)},
    {tEndpoint::resume, "/v1/chassis/{chassis}/resume", tMethod::post, true, false,
     fieldsOf(nEndpointFields::onlyClientFields)},
    {tEndpoint::reserve, "/v1/chassis/{chassis}/reserve", tMethod::post, true, true,
     fieldsOf(nEndpointFields::reserveFields)},
    {tEndpoint::release, "/v1/chassis/{chassis}/release", tMethod::post, true, false,
     fieldsOf(nEndpointFields::releaseFields)},
    {tEndpoint::reload, "/v1/reload", tMethod::post, true, false,
     fieldsOf(nEndpointFields::onlyClientFields)},
    {tEndpoint::changes, "/v1/changes", tMethod::get, false, false, {}}, // ?since=ID
    {tEndpoint::events, "/v1/events", tMethod::get, false, false, {}},
    {tEndpoint::chassisChanges, "/v1/chassis/{chassis}/changes", tMethod::post, true, true,
     fieldsOf(nEndpointFields::changesFields)},
    {tEndpoint::allocate, "/v1/chassis/{chassis}/allocate", tMethod::post, true, true,
     fieldsOf(nEndpointFields::allocateFields)},
    // ?source=S&destinations=D[,D]&client=NAME&mode=M
    {tEndpoint::freeLines, "/v1/chassis/{chassis}/free", tMethod::get, false, false, {}},
    {tEndpoint::leases, "/v1/leases", tMethod::get, false, false, {}},
    {tEndpoint::leaseNew, "/v1/leases", tMethod::post, true, false,
     fieldsOf(nEndpointFields::leaseNewFields)},
    {tEndpoint::leaseRenew, "/v1/leases/{lease}/renew", tMethod::post, true, false,
     fieldsOf(nEndpointFields::leaseRenewFields)},
    {tEndpoint::leaseEnd, "/v1/leases/{lease}/end", tMethod::post, true, false,
     fieldsOf(nEndpointFields::onlyNamedClientFields)},
    {tEndpoint::page, "/", tMethod::get, false, false, {}}, // and every path outside /v1/
};
// clang-format on

/// The row of an endpoint other than unknown.
constexpr const tEndpointRow& endpointRow(tEndpoint endpoint)
{
    return endpointTable[static_cast<size_t>(endpoint) - 1];
}

namespace nEndpointChecks {
/// The one type each field has, whatever endpoint takes it.
constexpr tFieldType typeOf(tBodyField field)
{
    switch (field) {
    case tBodyField::client: return tFieldType::clientName;
    case tBodyField::force:
    case tBodyField::reserve: return tFieldType::boolean;
    case tBodyField::lease: return tFieldType::leaseId;
    case tBodyField::chassis: return tFieldType::chassisName;
    case tBodyField::destinations:
    case tBodyField::lines: return tFieldType::int32List;
    case tBodyField::steps: return tFieldType::stepList;
    case tBodyField::kind: return tFieldType::stepKind;
    case tBodyField::sourceSegment:
    case tBodyField::sourceLine:
    case tBodyField::destinationSegment:
    case tBodyField::destinationLine:
    case tBodyField::mode:
    case tBodyField::segment:
    case tBodyField::line:
    case tBodyField::seconds:
    case tBodyField::source: return tFieldType::int32;
    }
    return tFieldType::int32;
}

constexpr bool typesHold(tFieldList fields)
{
    for (const tFieldRule& rule : fields)
        if (rule.type != typeOf(rule.field))
            return false;
    return true;
}

constexpr bool inOrder()
{
    size_t index = 1;
    for (const tEndpointRow& row : endpointTable) {
        if (static_cast<size_t>(row.endpoint) != index++)
            return false;
        // Only a change has a body, and every change is a POST.
        if (row.changes != (row.method == tMethod::post) || (!row.changes && row.fields.count))
            return false;
        if (!typesHold(row.fields))
            return false;
    }
    return typesHold(fieldsOf(nEndpointFields::stepFields));
}
} // namespace nEndpointChecks

static_assert(nEndpointChecks::inOrder(),
              "endpointTable: one row per endpoint in its order, each field of its own type");
static_assert(sizeof endpointTable / sizeof endpointTable[0] ==
                  static_cast<size_t>(tEndpoint::page),
              "endpointTable: a row for every endpoint");

} // namespace nChassisRouted
