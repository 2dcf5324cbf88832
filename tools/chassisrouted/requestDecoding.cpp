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

// Turns the text of a request into checked values: the target into an endpoint with its chassis
// name or lease ID, a query into its parameters, a JSON body into a tChangeBody. A target is
// matched by path alone, and endpointForMethod picks among rows that share a path. A body takes
// two stages: nlohmann's parser feeds cBodyFields, which files values by field without judging
// them, then readField holds each field against the endpoint's rules, with steps decoded like
// small bodies of their own. Defaults that depend on other fields are settled last. The decode and
// check functions return false with a sentence in *error, and their output may then be partly
// filled.
constexpr char apiPrefix[] = "/v1/";
constexpr std::string_view chassisPattern = "{chassis}";
constexpr std::string_view leasePattern = "{lease}";

// Takes both letter cases and gives -1 for anything else, which percentDecode uses to refuse a bad
// escape.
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

// Undoes %XX escapes and copies all other bytes as they are, so a "+" stays a plus. The result can
// hold any byte, NUL and broken UTF-8 included, so callers check the decoded text, not the encoded
// one. *decoded is cleared first, so text must not be a view into it.
bool percentDecode(std::string_view text, std::string* decoded)
{
    decoded->clear();
    decoded->reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded->push_back(text[i]);
            continue;
        }
        // An escape needs two more characters: "%4" has size 2, and 0 + 2 >= 2 refuses it before
        // text[i + 2] is read.
        if (i + 2 >= text.size())
            return false;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        // "%2F" gives 2 * 16 + 15 = 47, the "/" that can't stand unescaped inside one path
        // segment.
        decoded->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

// Finds the controls below U+0020, U+007F, and the two-byte ones. It expects well-formed UTF-8,
// where C2 occurs only as the first byte of a character, so the callers run isUtf8 before it.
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

// The JSON spelling of each field. cBodyFields matches keys against it and the error messages
// quote it, so a new field needs its case here: with the empty string at the end, its key would be
// reported as unknown.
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
    case tBodyField::lease: return "lease";
    case tBodyField::seconds: return "seconds";
    case tBodyField::chassis: return "chassis";
    case tBodyField::destinations: return "destinations";
    case tBodyField::lines: return "lines";
    case tBodyField::source: return "source";
    case tBodyField::reserve: return "reserve";
    case tBodyField::steps: return "steps";
    case tBodyField::kind: return "kind";
    }
    return "";
}

/// The fields a body on endpoint takes: none but on a change.
tFieldList bodyFields(tEndpoint endpoint)
{
    // The unknown endpoint is answered before endpointRow is asked, as in the other lookups below.
    return endpoint == tEndpoint::unknown ? tFieldList{} : endpointRow(endpoint).fields;
}

// The fields that a step of some kind may have. Keys in a step are matched against this wider list
// while parsing, because "kind" may come after them; readStep narrows it once the kind is known.
constexpr tFieldList stepFieldList = fieldsOf(nEndpointFields::stepFields);

// Only these fields may open an array in cBodyFields. An array given to another field is filed as
// kind other, and that field's own type check then refuses it.
bool isListField(tBodyField field)
{
    using nEndpointChecks::typeOf;
    return typeOf(field) == tFieldType::int32List || typeOf(field) == tFieldType::stepList;
}

/// A field of a change's body as the body gave it (the last time, when given twice).
struct tField {
    // Only the member that belongs to the kind is meaningful; the rest keep their defaults. A
    // field given as null is other, not missing, so it fails its type check instead of counting as
    // left out.
    enum class tKind {
        missing,
        string,
        boolean,
        signedInteger,
        unsignedInteger,
        array,  // of a list field: its items follow
        object, // an item of the steps: its fields are a step's
        other
    };
    tKind kind = tKind::missing;
    std::string text;
    bool flag = false;
    int64_t signedValue = 0;
    uint64_t unsignedValue = 0;
    // Goes on counting past mostItems, so the length checks see the true length although items
    // stops growing.
    size_t count = 0;          // array: its items
    std::vector<tField> items; // array: the first of them (mostItems)
};

/// Items kept of an array: enough to say that it holds too many.
constexpr size_t mostItems = mostSteps + 1;

/// The fields of one object, the body's or a step's.
struct tFieldSet {
    // Indexed by the value of tBodyField, so kind must stay the enumerator with the largest value,
    // or the array is too short for the fields behind it.
    tField values[static_cast<size_t>(tBodyField::kind) + 1];
    bool unknownSeen = false;
    std::string firstUnknown; // the unknown field first in sorted order, as a document lists it

    const tField& operator[](tBodyField field) const { return values[static_cast<size_t>(field)]; }
    tField& operator[](tBodyField field) { return values[static_cast<size_t>(field)]; }

    void unknown(const std::string& name)
    {
        // Keeps the smallest name whatever order the body has: "zeta" and then "alpha" reports
        // "alpha", and so does the reverse.
        if (!unknownSeen || name < firstUnknown)
            firstUnknown = name;
        unknownSeen = true;
    }
};

/// The fields a change may have, as nlohmann's parser hands them over: the body is read once,
/// without a document. The steps of a change are objects in an array, their destinations an
/// array in them; other objects and arrays are of no use to any field.
class cBodyFields {
public:
    explicit cBodyFields(tEndpoint endpoint) : endpoint(endpoint) {}

    // Stays false when the outermost value is an array or a plain value, which is valid JSON but
    // no change; decodeChangeBody refuses it.
    bool object = false;
    tFieldSet top;
    std::vector<tFieldSet> steps; // the first mostItems objects of "steps"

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
        // nlohmann sends negative integers here and the others to number_unsigned, so readInt32
        // has to handle both kinds.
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
        // Receives numbers with a fraction or an exponent, and integers too large for 64 bits.
        // None counts as an integer here, so 1.0 is refused for an integer field.
        value(tField::tKind::other);
        return true;
    }
    bool string(std::string& text)
    {
        // The parser hands the string over by a mutable reference, so it can be moved out instead
        // of copied.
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
        if (depth == 0) {
            // An object becomes a step only as a direct item of the top-level "steps" array,
            // outside another step. For {"steps":[{...}]} the body is depth 0, the array's items
            // are depth 2, and the step's own fields are depth 3.
            object = true;
        } else if (stepDepth == 0 && !arrays.empty() && depth == arrays.back().itemDepth &&
                   arrays.back().field == &top[tBodyField::steps]) {
            // Must run before stepDepth changes: at this point the object is still an item of the
            // array and is counted there.
            value(tField::tKind::object);
            if (steps.size() < mostItems) {
                // Growing the vector may move earlier steps, which is harmless since only the
                // newest one is pointed at.
                steps.emplace_back();
                step = &steps.back();
            } else {
                step = &ignoredStep; // too many: refused whatever it holds
            }
            stepDepth = depth + 1;
            // Until the step's first key, current would still point at the top-level "steps"
            // field, which lies outside the step's set.
            current = nullptr;
        } else {
            value(tField::tKind::other);
        }
        ++depth;
        return true;
    }
    bool end_object()
    {
        --depth;
        // True only for the brace that closes the step itself; objects nested inside it close at
        // greater depths. Afterwards keys at depth 1 belong to the body again.
        if (stepDepth != 0 && depth == stepDepth - 1) {
            stepDepth = 0;
            current = nullptr;
            step = nullptr;
        }
        return true;
    }
    bool start_array(size_t)
    {
        // current counts only at the depth of the members. Deeper down it still names the outer
        // field, and an array there must not be taken for that field's value.
        tField* field = depth == memberDepth() ? current : nullptr;
        if (field != nullptr && isListField(fieldOf(field))) {
            *field = tField{};
            field->kind = tField::tKind::array;
            // When "steps" is given twice, the objects of the first array must go too, or they
            // would be paired with the items of the second.
            if (field == &top[tBodyField::steps])
                steps.clear();
            // The items lie one level below the bracket. An array that is not a field's list is
            // not pushed, so what it holds goes to the scratch field.
            arrays.push_back(tArray{field, depth + 1});
        } else {
            value(tField::tKind::other);
        }
        ++depth;
        return true;
    }
    bool end_array()
    {
        --depth;
        // Pops only when the closing bracket belongs to the innermost recorded array. In
        // "destinations":[[1]] the inner array was never recorded: closing it leaves depth at 2,
        // and the item depth 2 is not 3.
        if (!arrays.empty() && arrays.back().itemDepth == depth + 1)
            arrays.pop_back();
        return true;
    }
    bool key(std::string& name)
    {
        // Keys of nested objects are skipped and current keeps the outer field. For
        // {"mode":{"x":1}} mode is already filed as other, and "x" is not reported as unknown.
        if (depth != memberDepth())
            return true;
        tFieldSet& set = stepDepth != 0 ? *step : top;
        current = fieldNamed(set, stepDepth != 0 ? stepFieldList : bodyFields(endpoint), name);
        // current is now null, so the value that follows this unknown key lands in the scratch
        // field. The name itself is refused after parsing.
        if (current == nullptr)
            set.unknown(name);
        return true;
    }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&)
    {
        // Returning false ends the parse and makes sax_parse return false, which decodeChangeBody
        // reports as a body that is not JSON.
        return false;
    }

private:
    struct tArray {
        tField* field;
        int itemDepth; // the depth of its items
    };

    // The depth at which keys and their values are read: 1 for the body's own fields, 3 inside a
    // step.
    int memberDepth() const { return stepDepth != 0 ? stepDepth : 1; }

    /// Which field of its set a field is.
    tBodyField fieldOf(const tField* field) const
    {
        // The subtraction holds only for a pointer into the set chosen here. key() takes current
        // from that same set, and current is cleared on entering and leaving a step, which keeps
        // the two in agreement.
        const tFieldSet& set = stepDepth != 0 ? *step : top;
        return static_cast<tBodyField>(field - set.values);
    }

    /// Where a value goes: an item of the array being read, the current field's, or a scratch
    /// field (a value at the top level, in a nested value, or of an unknown field).
    tField& value(tField::tKind kind)
    {
        // Checked before the current field, since inside an array current still points at the
        // array itself.
        if (!arrays.empty() && depth == arrays.back().itemDepth) {
            tField& array = *arrays.back().field;
            ++array.count;
            std::vector<tField>& items = array.items;
            // Items past the limit share the scratch field, which bounds the memory a long array
            // takes while count stays exact.
            tField& item = items.size() < mostItems ? items.emplace_back() : ignored;
            item = tField{};
            item.kind = kind;
            return item;
        }
        tField& field = depth == memberDepth() && current != nullptr ? *current : ignored;
        // Wipes what an earlier value left, so a field given twice holds only its last value:
        // {"mode":1,"mode":"x"} ends as a string with signedValue 0.
        field = tField{};
        field.kind = kind;
        return field;
    }

    static tField* fieldNamed(tFieldSet& set, tFieldList rules, std::string_view name)
    {
        for (const tFieldRule& rule : rules)
            if (name == fieldName(rule.field))
                return &set[rule.field];
        return nullptr;
    }

    const tEndpoint endpoint;
    // Counts the objects and arrays now open. The start and end callbacks must keep it balanced on
    // each path, since all decisions about where a value belongs rest on it.
    int depth = 0;
    int stepDepth = 0;          // inside a step: the depth of its fields; else 0
    tFieldSet* step = nullptr;  // the step being read
    tField* current = nullptr;  // the field whose value comes next
    std::vector<tArray> arrays; // the arrays being read, innermost last
    // Takes values that belong to no field. It is written but never read back for a check, so its
    // content does not matter.
    tField ignored;
    tFieldSet ignoredStep;
};

bool isInteger(const tField& field)
{
    return field.kind == tField::tKind::signedInteger ||
           field.kind == tField::tKind::unsignedInteger;
}

/// A given field's integer, within 32 bits.
bool readInt32(const tField& field, const char* name, int32_t* value, std::string* error)
{
    switch (field.kind) {
    case tField::tKind::unsignedInteger:
        // Compared as unsigned before the cast: 2147483647 passes, while 2147483648 is refused
        // instead of turning negative.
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
    // Covers the remaining kinds: strings, booleans, null, fractions, arrays and objects. Callers
    // deal with missing fields earlier.
    default: *error = std::string("the field \"") + name + "\" must be an integer"; return false;
    }
}

/// Where a field's value goes in a decoded body.
int32_t* integerOf(tBodyField field, tChangeBody* body)
{
    // Gives a place only for fields whose value is one 32-bit integer and null for the rest.
    // readField passes the pointer on to readInt32, which writes through it unchecked, so a field
    // whose rule has type int32 needs its case here.
    switch (field) {
    case tBodyField::sourceSegment: return &body->route.sourceSegment;
    case tBodyField::sourceLine: return &body->route.sourceLine;
    case tBodyField::destinationSegment: return &body->route.destinationSegment;
    case tBodyField::destinationLine: return &body->route.destinationLine;
    case tBodyField::mode: return &body->mode;
    case tBodyField::segment: return &body->segment;
    case tBodyField::line: return &body->line;
    case tBodyField::seconds: return &body->seconds;
    case tBodyField::source: return &body->source;
    case tBodyField::client:
    case tBodyField::force:
    case tBodyField::lease:
    case tBodyField::chassis:
    case tBodyField::destinations:
    case tBodyField::lines:
    case tBodyField::reserve:
    case tBodyField::steps:
    case tBodyField::kind: return nullptr;
    }
    return nullptr;
}

/// An array of integers: destinations (1 or 2 segments, no repeats) or lines (at most 8, no
/// repeats).
bool readIntegerList(tBodyField field, const tField& given, const tFieldSet& set,
                     std::vector<int32_t>* values, std::string* error)
{
    const std::string name = std::string("the field \"") + fieldName(field) + "\"";
    // Any other kind is refused, a single number included: "destinations":3 is an error, not a
    // list of one.
    if (given.kind != tField::tKind::array) {
        *error = name + " must be an array of integers";
        return false;
    }
    const bool destinations = field == tBodyField::destinations;
    // Destinations and the single destination's fields are two ways to say the same thing; naming
    // both is refused rather than letting one win.
    if (destinations && (set[tBodyField::destinationSegment].kind != tField::tKind::missing ||
                         set[tBodyField::destinationLine].kind != tField::tKind::missing)) {
        *error = name + " does not go with \"destinationSegment\" or \"destinationLine\"";
        return false;
    }
    const size_t fewest = destinations ? 1 : 0;
    const size_t most = destinations ? 2 : 8;
    // Uses count, not items.size(), because items may have been cut short.
    if (given.count < fewest || given.count > most) {
        *error = name + (destinations ? " names 1 or 2 segments" : " names at most 8 lines");
        return false;
    }
    values->clear();
    for (const tField& item : given.items) {
        int32_t value = 0;
        if (!isInteger(item)) {
            *error = name + " must be an array of integers";
            return false;
        }
        if (!readInt32(item, fieldName(field), &value, error))
            return false;
        // The list holds at most 8 values, so comparing each with all the earlier ones costs
        // little. In [3, 3] the second 3 meets the first and is refused.
        for (const int32_t earlier : *values) {
            if (earlier == value) {
                *error = name + (destinations ? " names segment " : " names line ") +
                         std::to_string(value) + " twice";
                return false;
            }
        }
        values->push_back(value);
    }
    return true;
}

bool readSteps(const tField& given, const std::vector<tFieldSet>& steps, tChangeBody* decoded,
               std::string* error);

/// Checks one field against its rule and stores it in *decoded.
bool readField(const tFieldRule& rule, tField& field, const tFieldSet& set,
               const std::vector<tFieldSet>& steps, tChangeBody* decoded, std::string* error)
{
    // Handles absence first, then the kind of the value, then its range or form. Strings are moved
    // out of field, so a field can be read only once; its kind stays and can still be asked for
    // afterwards.
    const char* name = fieldName(rule.field);
    if (field.kind == tField::tKind::missing) {
        // A route names its destinations in one of two ways.
        const bool required =
            rule.required && !(rule.field == tBodyField::destinationSegment &&
                               set[tBodyField::destinations].kind != tField::tKind::missing);
        // Only a missing required field is an error. An optional one returns true without touching
        // *decoded, which keeps its default.
        if (required)
            *error = std::string("the field \"") + name + "\" is missing";
        return !required;
    }
    switch (rule.type) {
    case tFieldType::clientName:
        if (field.kind != tField::tKind::string) {
            *error = std::string("the field \"") + name + "\" must be a string";
            return false;
        }
        // Stored before the check so that no copy is needed; on failure *decoded holds the refused
        // name, and the caller must go by the return value.
        decoded->client = std::move(field.text);
        return checkClientName(decoded->client, error);
    case tFieldType::boolean:
        if (field.kind != tField::tKind::boolean) {
            *error = std::string("the field \"") + name + "\" must be true or false";
            return false;
        }
        (rule.field == tBodyField::reserve ? decoded->reserve : decoded->force) = field.flag;
        return true;
    case tFieldType::int32: {
        int32_t* value = integerOf(rule.field, decoded);
        if (!readInt32(field, name, value, error))
            return false;
        // A lease's duration is the one integer with a narrower range here, and both limits are
        // themselves allowed.
        if (rule.field == tBodyField::seconds &&
            (*value < fewestLeaseSeconds || *value > mostLeaseSeconds)) {
            *error = "the field \"seconds\" must be " + std::to_string(fewestLeaseSeconds) +
                     " to " + std::to_string(mostLeaseSeconds);
            return false;
        }
        return true;
    }
    case tFieldType::leaseId:
        if (field.kind != tField::tKind::string || !isLeaseId(field.text)) {
            *error = std::string("the field \"") + name +
                     "\" must be a lease ID: \"l-\" and 16 lowercase hex digits";
            return false;
        }
        decoded->lease = std::move(field.text);
        return true;
    case tFieldType::chassisName:
        if (field.kind != tField::tKind::string) {
            *error = std::string("the field \"") + name + "\" must be a string";
            return false;
        }
        decoded->chassis = std::move(field.text);
        return checkChassisName(decoded->chassis, error);
    case tFieldType::int32List:
        return readIntegerList(
            rule.field, field, set,
            rule.field == tBodyField::lines ? &decoded->lines : &decoded->destinations, error);
    case tFieldType::stepList: return readSteps(field, steps, decoded, error);
    case tFieldType::stepKind:
        if (field.kind != tField::tKind::string ||
            (field.text != "set" && field.text != "clear" && field.text != "reserve" &&
             field.text != "release")) {
            *error = std::string("the field \"") + name +
                     "\" must be \"set\", \"clear\", \"reserve\" or \"release\"";
            return false;
        }
        // Leaves the text in the field and never touches decoded, which readStep passes as null
        // for this rule.
        return true; // readStep reads it
    }
    return false;
}

/// The endpoint whose body a step of this kind is decoded as, and the step's kind.
tEndpoint stepEndpoint(const std::string& kind, tStep::tKind* stepKind)
{
    // The last return stands for "set": readField has already refused strings other than the four
    // kinds, so nothing else needs an error here.
    if (kind == "clear") {
        *stepKind = tStep::tKind::clear;
        return tEndpoint::clear;
    }
    if (kind == "reserve") {
        *stepKind = tStep::tKind::reserve;
        return tEndpoint::reserve;
    }
    if (kind == "release") {
        *stepKind = tStep::tKind::release;
        return tEndpoint::release;
    }
    *stepKind = tStep::tKind::set;
    return tEndpoint::set;
}

/// A route's destination line defaults to its source line; with destinations, its last is the
/// route's destination segment.
void completeRoute(const tFieldSet& set, tChangeBody* decoded)
{
    if (set[tBodyField::destinationLine].kind == tField::tKind::missing)
        decoded->route.destinationLine = decoded->route.sourceLine;
    if (!decoded->destinations.empty())
        decoded->route.destinationSegment = decoded->destinations.back();
}

/// One step: its kind, then the fields of the endpoint of that kind but the client and the
/// lease, which are the change's.
bool readStep(tFieldSet& set, tStep* step, std::string* error)
{
    tField& kind = set[tBodyField::kind];
    // Relies on the first entry of stepFields being the rule for kind. The kind has to be known
    // before the other fields can be judged.
    if (!readField(nEndpointFields::stepFields[0], kind, set, {}, nullptr, error))
        return false;
    const tEndpoint endpoint = stepEndpoint(kind.text, &step->kind);
    // Refuses client and lease even where the endpoint's own body has them, because a step may not
    // differ from its change in either.
    const auto takes = [endpoint](tBodyField field) {
        if (field == tBodyField::client || field == tBodyField::lease)
            return false;
        for (const tFieldRule& rule : bodyFields(endpoint))
            if (rule.field == field)
                return true;
        return false;
    };
    // Fields of another kind's steps are unknown here, as they are on its endpoint.
    bool unknownSeen = set.unknownSeen;
    std::string firstUnknown = set.firstUnknown;
    // Merges fields that exist for other kinds with names unknown to all of them, so that one
    // message gives the alphabetically first of both groups, just as the top level does.
    for (const tFieldRule& rule : stepFieldList) {
        const std::string name = fieldName(rule.field);
        if (rule.field != tBodyField::kind && set[rule.field].kind != tField::tKind::missing &&
            !takes(rule.field) && (!unknownSeen || name < firstUnknown)) {
            firstUnknown = name;
            unknownSeen = true;
        }
    }
    if (unknownSeen) {
        *error = "unknown field \"" + firstUnknown + "\"";
        return false;
    }
    // The step is decoded into a change body of its own, so the same rules and messages serve
    // both, and then the parts that a step has are copied out.
    tChangeBody values;
    for (const tFieldRule& rule : bodyFields(endpoint))
        if (takes(rule.field) && !readField(rule, set[rule.field], set, {}, &values, error))
            return false;
    completeRoute(set, &values);
    step->route = values.route;
    step->destinations = std::move(values.destinations);
    step->mode = values.mode;
    step->segment = values.segment;
    step->line = values.line;
    step->force = values.force;
    return true;
}

bool readSteps(const tField& given, const std::vector<tFieldSet>& steps, tChangeBody* decoded,
               std::string* error)
{
    if (given.kind != tField::tKind::array) {
        *error = "the field \"steps\" must be an array of steps";
        return false;
    }
    // The upper limit also guards the loop below: mostItems is one more than mostSteps, so a count
    // that passes here means no item was dropped and items[i] exists.
    if (given.count < 1 || given.count > mostSteps) {
        *error = "the field \"steps\" holds 1 to " + std::to_string(mostSteps) + " steps";
        return false;
    }
    decoded->steps.assign(given.count, tStep{});
    // object counts the entries of steps, which holds only objects. Since any other item ends the
    // loop, it stays equal to i, and decodeChangeBody relies on that pairing.
    for (size_t i = 0, object = 0; i < given.count; ++i) {
        const std::string which = "step " + std::to_string(i) + ": ";
        if (given.items[i].kind != tField::tKind::object) {
            *error = which + "a step must be a JSON object";
            return false;
        }
        // Works on a copy, because readStep moves text out of its set while the originals are
        // const and looked at again later for "force".
        tFieldSet set = steps[object++];
        // The index counts from 0, so the second step's errors begin with "step 1: ".
        if (!readStep(set, &decoded->steps[i], error)) {
            *error = which + *error;
            return false;
        }
    }
    return true;
}

} // namespace

bool isLeaseId(const std::string& id)
{
    // 18 is the "l-" prefix and 16 digits. Uppercase digits are refused, so an ID has one spelling
    // and can be compared as plain text.
    if (id.size() != 18 || id.compare(0, 2, "l-") != 0)
        return false;
    for (size_t i = 2; i < id.size(); ++i)
        if (!((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')))
            return false;
    return true;
}

// The order matters: the size is bounded first, and hasControlCharacter needs text that isUtf8 has
// accepted.
bool checkChassisName(const std::string& name, std::string* error)
{
    if (name.empty()) {
        *error = "the chassis name is empty";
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
    return true;
}

// Returns true also for paths that match no row, with the endpoint left as page or unknown; false
// is kept for a path that fits a pattern but carries a bad name or ID. Where rows share a path the
// first one is reported.
bool decodeTarget(const std::string& target, tTarget* decoded, std::string* error)
{
    *decoded = tTarget{};
    const size_t question = target.find('?');
    decoded->path = target.substr(0, question);
    if (question != std::string::npos)
        decoded->query = target.substr(question + 1);
    // A view into decoded->path, as encoded is below, so that string must not change until the
    // name is decoded.
    const std::string_view path = decoded->path;
    if (path.compare(0, sizeof apiPrefix - 1, apiPrefix) != 0) {
        // Paths outside the prefix count as pages, but "/v1" without its slash belongs to the API
        // and is unknown.
        decoded->endpoint = path == "/v1" ? tEndpoint::unknown : tEndpoint::page;
        return true;
    }
    // A pattern with "{chassis}" or "{lease}" takes one segment there: a name's "/" is
    // percent-encoded.
    std::string_view encoded;
    bool isLease = false;
    tEndpoint endpoint = tEndpoint::unknown;
    for (const tEndpointRow& row : endpointTable) {
        const std::string_view pattern = row.path;
        const size_t chassisHole = pattern.find(chassisPattern);
        const size_t hole =
            chassisHole != std::string_view::npos ? chassisHole : pattern.find(leasePattern);
        if (hole == std::string_view::npos) {
            if (path == pattern) {
                decoded->endpoint = row.endpoint;
                return true;
            }
            continue;
        }
        const size_t holeSize =
            chassisHole != std::string_view::npos ? chassisPattern.size() : leasePattern.size();
        const std::string_view before = pattern.substr(0, hole);
        const std::string_view after = pattern.substr(hole + holeSize);
        if (path.compare(0, before.size(), before) != 0)
            continue;
        const std::string_view rest = path.substr(before.size());
        const size_t slash = std::min(rest.find('/'), rest.size());
        // What follows the segment must equal the pattern's tail exactly. With a pattern
        // /v1/x/{chassis}/y, the path /v1/x/a%2Fb/y leaves "a%2Fb/y"; the slash is at 5, the tail
        // "/y" fits, and the name is decoded from "a%2Fb" to "a/b".
        if (rest.substr(slash) == after) {
            endpoint = row.endpoint;
            encoded = rest.substr(0, slash);
            isLease = chassisHole == std::string_view::npos;
            // The first fitting pattern wins, so a literal path that would also fit a pattern
            // needs its row ahead of that pattern's.
            break;
        }
    }
    if (endpoint == tEndpoint::unknown)
        return true;
    std::string name;
    if (isLease) {
        if (!percentDecode(encoded, &name) || !isLeaseId(name)) {
            *error = "the lease ID in the path must be \"l-\" and 16 lowercase hex digits";
            return false;
        }
        decoded->endpoint = endpoint;
        decoded->lease = std::move(name);
        return true;
    }
    if (!percentDecode(encoded, &name)) {
        *error = "the chassis name in the path is not percent-encoded correctly";
        return false;
    }
    // An empty segment, as in two slashes in a row, still fits a pattern, so it is caught here
    // with a message that mentions the path.
    if (name.empty()) {
        *error = "the chassis name in the path is empty";
        return false;
    }
    if (!checkChassisName(name, error))
        return false;
    // The endpoint is set only once the name is valid; on the errors above it keeps the default of
    // tTarget.
    decoded->endpoint = endpoint;
    decoded->chassis = std::move(name);
    return true;
}

bool endpointAllows(tEndpoint endpoint, const std::string& method)
{
    if (endpoint == tEndpoint::unknown)
        return false;
    switch (endpointRow(endpoint).method) {
    // HEAD is accepted wherever GET is.
    case tMethod::get: return method == "GET" || method == "HEAD";
    case tMethod::post: return method == "POST";
    }
    return false;
}

// decodeTarget knows only the path and reports the first row that has it; this finds the row of
// that path which takes the method. When none does, the endpoint comes back unchanged and
// endpointAllows still refuses the method.
tEndpoint endpointForMethod(tEndpoint endpoint, const std::string& method)
{
    if (endpoint == tEndpoint::unknown || endpointAllows(endpoint, method))
        return endpoint;
    const std::string_view path = endpointRow(endpoint).path;
    for (const tEndpointRow& row : endpointTable)
        if (row.path == path && endpointAllows(row.endpoint, method))
            return row.endpoint;
    return endpoint;
}

// Gathers the methods over all rows with the same path, not just the given row, so a path with a
// GET row and a POST row yields "GET, POST". An unknown endpoint yields an empty string.
std::string allowedMethods(tEndpoint endpoint)
{
    if (endpoint == tEndpoint::unknown)
        return std::string();
    const std::string_view path = endpointRow(endpoint).path;
    bool get = false;
    bool post = false;
    for (const tEndpointRow& row : endpointTable) {
        if (row.path != path)
            continue;
        get = get || row.method == tMethod::get;
        post = post || row.method == tMethod::post;
    }
    return get && post ? "GET, POST" : (post ? "POST" : "GET");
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
    // Needs well-formed UTF-8 and i at the first byte of a character: the length comes from that
    // byte alone and the following bytes are read without a bounds check.
    const auto byte = static_cast<unsigned char>(text[i]);
    *length = byte < 0x80 ? 1 : (byte < 0xE0 ? 2 : (byte < 0xF0 ? 3 : 4));
    // The mask strips the length bits of the first byte. For C2 A0 the length is 2, C2 & 1F is 2,
    // and (2 << 6) | 20 gives U+00A0.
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
    // These are refused anywhere in a client name, whereas white space is refused only at its
    // ends.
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
    // Room enough for "U+" and the at most six hex digits of a code point, with the ending zero.
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(point));
    return text;
}

} // namespace

// Runs from cheap checks to those that walk the code points. The UTF-8 check has to come before
// the calls to codePointAt, and the empty check before the one that reads offset 0.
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
    // The service uses these two names for its own actions, so a client may not take them. The
    // comparison is exact: "Config" passes.
    if (name == "config") {
        *error = "the client name \"config\" belongs to the routes of the configuration file";
        return false;
    }
    if (name == "lease-expiry") {
        *error = "the client name \"lease-expiry\" belongs to the service's ending of leases "
                 "that were not renewed";
        return false;
    }
    bool onlyWhiteSpace = true;
    for (size_t i = 0, length = 0; i < name.size() && onlyWhiteSpace; i += length)
        onlyWhiteSpace = isWhiteSpace(codePointAt(name, i, &length));
    // Tested before the loop below, which would otherwise describe such a name as having white
    // space at its start.
    if (onlyWhiteSpace) {
        size_t length = 0;
        *error = "the client name is only white space (" +
                 codePointText(codePointAt(name, 0, &length)) + " at byte offset 0)";
        return false;
    }
    for (size_t i = 0, length = 0; i < name.size(); i += length) {
        const uint32_t point = codePointAt(name, i, &length);
        const char* what = hiddenCharacter(point);
        // A hidden character keeps its own description even at an end of the name. White space
        // inside passes, so "rack 2" is fine, while "rack " is refused with U+0020 at byte offset
        // 4.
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

// Reports the first problem in a fixed order: broken JSON, not an object, an unknown field, then
// the fields in the order of the endpoint's rules. *decoded is complete only when this returns
// true.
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
    if (fields.top.unknownSeen) {
        *error = "unknown field \"" + fields.top.firstUnknown + "\"";
        return false;
    }
    for (const tFieldRule& rule : bodyFields(endpoint))
        if (!readField(rule, fields.top[rule.field], fields.top, fields.steps, decoded, error))
            return false;
    // Needs all top-level fields, so it follows the loop. Steps have had their own routes
    // completed in readStep.
    completeRoute(fields.top, decoded);
    // A step's force is the change's unless it says otherwise; the change's lease is every
    // set's and reservation's.
    for (size_t i = 0; i < decoded->steps.size(); ++i) {
        tStep& step = decoded->steps[i];
        // Asks whether the step gave the field, not what it said: a step with "force": false keeps
        // false under a change that forces. Index i is the same step in both vectors, as readSteps
        // ensures.
        if (fields.steps[i][tBodyField::force].kind == tField::tKind::missing)
            step.force = decoded->force;
        if (step.kind == tStep::tKind::set || step.kind == tStep::tKind::reserve)
            step.lease = decoded->lease;
    }
    return true;
}

bool decodeSince(const std::string& query, uint64_t* since, std::string* error)
{
    *since = 0;
    // No query is allowed and leaves *since at 0.
    if (query.empty())
        return true;
    constexpr char prefix[] = "since=";
    const std::string digits = query.substr(0, sizeof prefix - 1) == prefix
                                   ? query.substr(sizeof prefix - 1)
                                   : std::string();
    // Nineteen digits always fit in 64 unsigned bits, so std::stoull can't throw below. The
    // digits-only test also refuses a sign or a second parameter, as in "since=5&x=1".
    if (digits.empty() || digits.size() > 19 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        *error = "the query must be since=ID with a decimal event id";
        return false;
    }
    *since = std::stoull(digits);
    return true;
}

namespace {

/// A decimal integer within 32 bits, with an optional minus sign.
bool readQueryInteger(const std::string& text, int32_t* value)
{
    // The number of sign characters, 0 or 1. An empty text and a lone "-" both have exactly that
    // size and are refused.
    const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == digits || text.size() > digits + 10 ||
        text.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    // With at most ten digits the value fits a long long, so std::stoll can't throw and the 32-bit
    // range is tested on the exact number. 2147483648 gets this far and fails there.
    const long long number = std::stoll(text);
    if (number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max())
        return false;
    *value = static_cast<int32_t>(number);
    return true;
}

} // namespace

// Needs source and destinations, takes client and mode as optional, and refuses unknown or
// repeated parameters. Names are compared as sent; only values are percent-decoded.
bool decodeFreeQuery(const std::string& query, tFreeQuery* decoded, std::string* error)
{
    *decoded = tFreeQuery{};
    bool hasSource = false;
    bool hasDestinations = false;
    bool hasMode = false;
    size_t start = 0;
    while (start < query.size()) {
        const size_t end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        // Steps over the "&", or past the end after the last pair. A trailing "&" adds nothing,
        // but an empty pair before another one has no "=" and is refused.
        start = end + 1;
        const size_t equals = pair.find('=');
        const std::string name = pair.substr(0, equals);
        std::string value;
        if (equals == std::string::npos || !percentDecode(pair.substr(equals + 1), &value)) {
            *error = "the query parameter \"" + name + "\" needs a percent-encoded value";
            return false;
        }
        bool* given = name == "source"         ? &hasSource
                      : name == "destinations" ? &hasDestinations
                      : name == "client"       ? &decoded->hasClient
                      : name == "mode"         ? &hasMode
                                               : nullptr;
        if (given == nullptr) {
            *error = "unknown query parameter \"" + name + "\"";
            return false;
        }
        // For the client this flag is decoded->hasClient itself, so the caller can tell an absent
        // client from a given one.
        if (*given) {
            *error = "the query names \"" + name + "\" twice";
            return false;
        }
        *given = true;
        if (name == "client") {
            decoded->client = std::move(value);
            if (!checkClientName(decoded->client, error))
                return false;
        } else if (name == "destinations") {
            size_t from = 0;
            // The comparison includes the end of the value so that an empty value or a trailing
            // comma yields an empty item, which is refused: "3," reads 3, then from is 2, equal to
            // the size. For "3" alone, from becomes 2 past size 1 and the loop ends.
            while (from <= value.size()) {
                const size_t comma = std::min(value.find(',', from), value.size());
                int32_t segment = 0;
                if (!readQueryInteger(value.substr(from, comma - from), &segment)) {
                    *error = "\"destinations\" must be 1 or 2 segments, separated by a comma";
                    return false;
                }
                for (const int32_t earlier : decoded->destinations) {
                    if (earlier == segment) {
                        *error =
                            "\"destinations\" names segment " + std::to_string(segment) + " twice";
                        return false;
                    }
                }
                decoded->destinations.push_back(segment);
                from = comma + 1;
            }
            // Checked after the whole list is read, so with more than two items a malformed or
            // repeated one is reported first.
            if (decoded->destinations.size() > 2) {
                *error = "\"destinations\" must be 1 or 2 segments, separated by a comma";
                return false;
            }
        } else if (!readQueryInteger(value, name == "source" ? &decoded->source : &decoded->mode)) {
            *error = "\"" + name + "\" must be an integer within 32 bits";
            return false;
        }
    }
    if (!hasSource || !hasDestinations) {
        *error = "the query needs source=SEGMENT and destinations=SEGMENT[,SEGMENT]";
        return false;
    }
    return true;
}

// Returns the decoded value of the first "token=" parameter and looks no further. A missing, empty
// or wrongly encoded token all give an empty string, so the caller can't tell them apart; other
// parameters are skipped without complaint.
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
