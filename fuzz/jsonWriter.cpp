// jsonWriter.cpp - fuzz target for the error-detail JSON writer: a sequence of status and
// member operations, checked after each against a model of the text (byte for byte, with the
// documented escaping), the buffer layout (zeros, then 'J' last), growth by doubling or by the
// exact requests of a stingy reallocate callback, the reader reading every member back, and
// copyJsonStatusToStatus.
#include "qvhtl/err/jsonreader.h"
#include "qvhtl/err/jsonstatus.h"
#include "support/fuzzSupport.h"
#include "support/jsonReference.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace nQV7730TriggerRouter_14_1;

namespace {

constexpr int deepestObject = 100; // well inside the reader's 512 levels
constexpr uint32_t defaultSmallest = 512;
constexpr uint32_t largestGrowable = 0x40000000;
constexpr size_t shortText = 2048; // read back after every operation below this length

// A callback that allocates exactly what is asked, up to a limit, so that every growth step
// is one the writer asked for and the buffer has no slack for an overrun to hide in.
uint32_t stingyLimit = 0;

// Capacity 0 frees the text, a request the buffer already covers changes nothing, and one above
// the limit is refused with the status left as it was. Otherwise the text moves to a new block of
// exactly the requested size.
bool stingyReallocate(tJsonStatus* status, uint32_t capacity)
{
    if (capacity == 0) {
        std::free(status->json);
        status->json = nullptr;
        status->capacity = 0;
        return true;
    }
    if (status->json != nullptr && capacity <= status->capacity)
        return true;
    if (capacity > stingyLimit)
        return false;
    char* buffer = static_cast<char*>(std::malloc(capacity));
    fuzzRequire(buffer != nullptr, "the stingy callback gets its small block");
    // A status without a buffer starts as "{}", so the smallest usable request is 4 bytes: two
    // brackets, the terminator and the marker.
    const char* old = status->json != nullptr ? status->json : "{}";
    const size_t length = std::strlen(old);
    fuzzRequire(length + 2 <= capacity, "a request holds the text, terminator and marker");
    std::memcpy(buffer, old, length + 1);
    // With capacity 10 and a text of 2, the copy fills bytes 0 to 2, this clears 3 to 8, and the
    // marker goes in byte 9.
    std::memset(buffer + length + 1, 0, capacity - length - 2);
    buffer[capacity - 1] = 'J';
    // Freed only now because old may point into this block.
    std::free(status->json);
    status->json = buffer;
    status->capacity = capacity;
    return true;
}

enum class tKind { text, number, object };

struct tMember {
    std::string key;
    tKind kind;
    std::string value; // the text, or the number's digits
    // Wide enough for both the signed line of an error location and the unsigned 32-bit numbers of
    // addMember.
    int64_t number = 0;
    std::vector<tMember> members; // of an object
    // Set by serialiseMembers, so it is out of date from a change to the model until the next
    // modelText.
    size_t valueOffset = 0;       // where serialisation put the value
};

struct tModel {
    bool hasText = false;
    std::vector<tMember> root;
    // Indices rather than pointers, because adding a member can move the vectors' elements.
    std::vector<size_t> path; // the cursor's object, as member indices from the root
    size_t rootOffset = 0;
};

// Appends one object to out, recursing into nested ones, and stores each value's position in out.
// Those offsets match the real buffer only when the walk starts at the root with out empty.
void serialiseMembers(std::vector<tMember>& members, std::string* out)
{
    *out += '{';
    for (size_t i = 0; i < members.size(); ++i) {
        tMember& member = members[i];
        if (i != 0)
            *out += ',';
        *out += '"' + referenceEscape(member.key) + "\":";
        // Taken after the colon and before the value: in {"a":1} the offset is 5.
        member.valueOffset = out->size();
        if (member.kind == tKind::text)
            *out += '"' + referenceEscape(member.value) + '"';
        else if (member.kind == tKind::number)
            *out += member.value;
        else
            serialiseMembers(member.members, out);
    }
    *out += '}';
}

// An empty path gives the root. The reference holds only until an enclosing vector changes, so
// callers fetch it again after moving the path.
std::vector<tMember>& cursorObject(tModel& model)
{
    std::vector<tMember>* members = &model.root;
    for (const size_t index : model.path)
        members = &(*members)[index].members;
    return *members;
}

// Applies each operation to the real status and to the model, predicting growth, refusals and
// cursor positions on the model side; check then compares the two.
class cWriterRun {
public:
    explicit cWriterRun(bool stingy) : stingy(stingy)
    {
        // The callback is replaced before any text exists, so the stingy buffers are allocated and
        // freed by the same function.
        status = makeJsonStatus();
        if (stingy)
            status.reallocate = stingyReallocate;
    }
    ~cWriterRun() { releaseJsonStatus(&status); }

    void setError(int32_t code, const tErrorLocation& location);
    void makeCursor();
    void addMember(const std::string& key, tKind kind, const std::string& text, uint32_t number);
    void closeObject();
    void release();
    /// Layout, text and copy after every operation; the read-back of every member too when
    /// full is true or the text is short.
    void check(bool full);

private:
    bool fits(size_t room);
    const std::string& modelText();
    void readBack(size_t objectOffset, const std::vector<tMember>& members);
    void checkCopy();
    const tMember* firstTopLevel(const std::string& key) const;

    bool stingy;
    tJsonStatus status;
    tModel model;
    std::string serialised; // the model's text, valid unless changed
    bool changed = false;
    // The code the status should hold. It outlives release, which drops only the text.
    int32_t code = 0;
    uint32_t capacity = 0;
    tJsonCursor cursor{nullptr, nullptr, nullptr};
    // Stale means there is no cursor yet or its text was rewritten or freed, so it must not be
    // used. Null means the writer refused room, and later calls must leave it null. Live means it
    // stands in the object that model.path names.
    enum class tCursorState { stale, null, live } cursorState = tCursorState::stale;
};

// The model's text, serialised again (which also places the value offsets) after a change.
const std::string& cWriterRun::modelText()
{
    if (changed) {
        serialised.clear();
        if (model.hasText)
            serialiseMembers(model.root, &serialised);
        changed = false;
    }
    return serialised;
}

// Whether room more bytes (a comma included) fit, after the growth the writer makes: doubling
// (2 * capacity - 2, which the default callback rounds up to a power of two) until the room is
// there or growth is refused. Moves the model's capacity as far as the writer got.
bool cWriterRun::fits(size_t room)
{
    const size_t length = modelText().size();
    // The 2 bytes are the terminator and the marker. Since the text plus 2 fits the capacity, the
    // unsigned subtraction cannot wrap. Adding "a":1 to {} needs 5 bytes, so a stingy buffer grows
    // from 4 to 6 to 10.
    while (capacity - 2 - length < room) {
        // Stops the doubling before 2 * capacity could overflow 32 bits.
        if (capacity > largestGrowable)
            return false;
        const uint32_t wanted = 2 * capacity - 2;
        if (stingy) {
            if (wanted > stingyLimit)
                return false;
            capacity = wanted;
            continue;
        }
        // Rounds up from 512: a full 512-byte buffer wants 1022 and gets 1024.
        uint32_t size = defaultSmallest;
        while (size < wanted)
            size *= 2;
        capacity = size;
    }
    return true;
}

void cWriterRun::setError(int32_t newCode, const tErrorLocation& location)
{
    // Without a code any nonzero one is taken; a positive code gives way only to a negative one; a
    // negative code stays. So 1 then -1 is taken, while 1 then 52011 and -1 then -52000 are not.
    const bool taken = code != 0 ? code > 0 && newCode < 0 : newCode != 0;
    fuzzRequire(setErrorWithDetails(&status, newCode, location) == taken,
                "setErrorWithDetails follows the precedence rule");
    if (!taken)
        return;
    code = newCode;
    cursorState = tCursorState::stale; // the text was rewritten under it
    // An existing buffer is reused at its present capacity; only a missing one is created here.
    // When that is refused the code still stands, but there is no text.
    if (!model.hasText || capacity < 4) {
        const bool granted = stingy ? stingyLimit >= 4 : true;
        if (!granted)
            return;
        capacity = stingy ? 4 : defaultSmallest;
    }
    model.hasText = true;
    model.root.clear();
    model.path.clear();
    changed = true;
    auto add = [this](const char* key, tKind kind, const std::string& value, int64_t number) {
        // The room is the escaped key, two quotes and a colon, a comma unless this is the first
        // member, and the value with its own quotes if it is text.
        const size_t comma = model.root.empty() ? 0 : 1;
        const size_t room =
            referenceEscape(key).size() + 3 + comma +
            (kind == tKind::text ? referenceEscape(value).size() + 2 : value.size());
        if (!fits(room))
            return false;
        model.root.push_back({key, kind, value, number, {}, 0});
        changed = true;
        return true;
    };
    char line[64];
    std::snprintf(line, sizeof line, "%i", static_cast<int>(location.line));
    // The chain stops at the first member that does not fit, so a later one is left out even if it
    // is short enough. A null component adds no member.
    if (add("error_constant", tKind::text, location.errorConstant, 0) &&
        add("file", tKind::text, location.file, 0) &&
        add("line", tKind::number, line, location.line) && location.component != nullptr)
        add("component", tKind::text, location.component, 0);
}

void cWriterRun::makeCursor()
{
    cursor = makeJsonCursor(&status);
    cursorState = tCursorState::null;
    // Asking for a cursor creates the text "{}" when none exists; an existing text keeps its
    // members.
    if (!model.hasText || capacity < 4) {
        if (stingy && stingyLimit < 4) {
            fuzzRequire(cursor.position == nullptr, "a refused buffer gives a null cursor");
            return;
        }
        capacity = stingy ? 4 : defaultSmallest;
        model.hasText = true;
        model.root.clear();
        changed = true;
    }
    // A new cursor starts at the outermost object even if the previous one stood inside a nested
    // one.
    model.path.clear();
    cursorState = tCursorState::live;
    fuzzRequire(cursor.position == status.json + modelText().size() - 1,
                "a new cursor sits at the outermost closing bracket");
}

void cWriterRun::addMember(const std::string& key, tKind kind, const std::string& text,
                           uint32_t number)
{
    if (cursorState == tCursorState::stale)
        return;
    char digits[64];
    std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(number));
    const std::string value = kind == tKind::number ? std::string(digits) : text;
    // Skipped for the real writer too, so the text stays shallow enough for the reader to walk.
    if (kind == tKind::object && model.path.size() >= static_cast<size_t>(deepestObject))
        return;
    // The real call comes before the model's prediction, and it is made on a null cursor as well,
    // to show that this does nothing.
    if (kind == tKind::text)
        addJsonString(cursor, key.c_str(), text.c_str());
    else if (kind == tKind::number)
        addJsonUnsigned(cursor, key.c_str(), number);
    else
        addJsonObject(cursor, key.c_str());
    if (cursorState == tCursorState::null) {
        fuzzRequire(cursor.position == nullptr, "a null cursor stays null");
        return;
    }
    std::vector<tMember>& members = cursorObject(model);
    const size_t room = referenceEscape(key).size() + 3 + (members.empty() ? 0 : 1) +
                        (kind == tKind::text     ? referenceEscape(value).size() + 2
                         : kind == tKind::number ? value.size()
                                                 : 2);
    // The capacity may have grown before the refusal; fits has already recorded that, so check
    // still expects the larger buffer.
    if (!fits(room)) {
        cursorState = tCursorState::null;
        fuzzRequire(cursor.position == nullptr, "a refused growth makes the cursor null");
        return;
    }
    members.push_back({key, kind, value, number, {}, 0});
    changed = true;
    // From here on the new object is the cursor's object, until closeObject pops it.
    if (kind == tKind::object)
        model.path.push_back(members.size() - 1);
    // Where the next member goes: inside the new object, or after the value.
    modelText();
    size_t expected = 0;
    if (kind == tKind::object) {
        // Just past the opening brace, which in an empty object is its closing brace. For other
        // kinds the cursor lands after the value: in {"a":1} that is 5 + 1 = 6.
        expected = members.back().valueOffset + 1;
    } else {
        expected = members.back().valueOffset +
                   (kind == tKind::text ? referenceEscape(value).size() + 2 : value.size());
    }
    fuzzRequire(cursor.position == status.json + expected, "the cursor moves past the member");
}

void cWriterRun::closeObject()
{
    if (cursorState == tCursorState::stale)
        return;
    // The real call is left out as well, so the model and the writer stay in step.
    if (cursorState == tCursorState::live && model.path.empty())
        return; // closing the outermost object would leave the text behind
    closeJsonObject(cursor);
    if (cursorState == tCursorState::null) {
        fuzzRequire(cursor.position == nullptr, "a null cursor stays null when closed");
        return;
    }
    model.path.pop_back();
    modelText();
    std::vector<tMember>& members = cursorObject(model);
    // Members are only appended at the cursor, so the object just closed is still the last one of
    // its parent.
    const tMember& closed = members.back();
    std::string inner;
    // Serialising rewrites the offsets relative to the inner text, so it works on a copy and
    // leaves the model's own offsets intact. In {"a":{}} the expected position is 5 + 2 = 7.
    std::vector<tMember> copy = closed.members;
    serialiseMembers(copy, &inner);
    fuzzRequire(cursor.position == status.json + closed.valueOffset + inner.size(),
                "closeJsonObject steps over the object's closing brace");
}

// Frees the text and resets the model but keeps the code, so a later setError still follows the
// precedence rule against it. The cursor becomes stale because its text is gone.
void cWriterRun::release()
{
    releaseJsonStatus(&status);
    model = tModel();
    changed = true;
    capacity = 0;
    cursorState = tCursorState::stale;
    fuzzRequire(status.json == nullptr && status.capacity == 0, "release frees the text");
}

// Keys may repeat, and the first one counts, as in findJsonMember. The member can be of any kind,
// so callers check it.
const tMember* cWriterRun::firstTopLevel(const std::string& key) const
{
    for (const tMember& member : model.root) {
        if (member.key == key)
            return &member;
    }
    return nullptr;
}

// Every first member of a key, at every depth, is found where it was written and reads back
// byte for byte.
void cWriterRun::readBack(size_t objectOffset, const std::vector<tMember>& members)
{
    const char* text = status.json;
    for (size_t i = 0; i < members.size(); ++i) {
        const tMember& member = members[i];
        bool first = true;
        // A repeated key is skipped, because the lookup by key would give the earlier member.
        for (size_t k = 0; k < i && first; ++k)
            first = members[k].key != member.key;
        if (!first)
            continue;
        const char* value = findJsonMember(text + objectOffset, member.key.c_str());
        fuzzRequire(value == text + member.valueOffset, "findJsonMember finds the member");
        if (member.kind == tKind::object) {
            // A nested object is searched from its own opening brace, so equal keys at other
            // depths do not interfere.
            readBack(member.valueOffset, member.members);
            continue;
        }
        if (member.kind == tKind::number) {
            // Unsigned numbers above INT32_MAX, such as 4000000000, are located but not compared,
            // since the reader returns 32 signed bits.
            if (member.number <= INT32_MAX && member.number >= INT32_MIN)
                fuzzRequire(readJsonInteger(value) == member.number,
                            "readJsonInteger reads the number back");
            continue;
        }
        uint64_t length = 0;
        const char* raw = readJsonString(value, &length);
        fuzzRequire(raw == value + 1 && length == referenceEscape(member.value).size(),
                    "readJsonString gives the escaped value");
        std::unique_ptr<char[]> out(new char[length + 1]);
        unescapeJsonText(raw, length, out.get());
        fuzzRequire(std::strlen(out.get()) == member.value.size() &&
                        std::memcmp(out.get(), member.value.data(), member.value.size()) == 0,
                    "unescapeJsonText gives the value back byte for byte");
    }
}

void cWriterRun::checkCopy()
{
    tStatusRecord record = makeStatusRecord();
    copyJsonStatusToStatus(&status, &record);
    // Without a code nothing is copied, even when a cursor has already made a text with members.
    if (code == 0) {
        fuzzRequire(record.code == 0 && record.component[0] == '\0' && record.file[0] == '\0',
                    "a status without a code copies nothing");
        return;
    }
    std::string component;
    std::string file;
    int64_t line = 0;
    bool lineKnown = true;
    if (model.hasText) {
        if (const tMember* member = firstTopLevel("component")) {
            const std::string raw =
                member->kind == tKind::text ? referenceEscape(member->value) : std::string();
            // The limit of 9 counts escaped bytes, before decoding: "chassis-01" arrives as
            // "chassis-0". A member of another kind counts as empty.
            referenceUnescape(raw.data(), raw.size() < 9 ? raw.size() : 9, &component);
        }
        if (const tMember* member = firstTopLevel("file")) {
            std::string raw =
                member->kind == tKind::text ? referenceEscape(member->value) : std::string();
            // Keeps the last 100 escaped bytes, so the end of a long path survives. The cut can
            // fall inside an escape, so backslashes at the start of the tail are dropped; a tail
            // of nothing else becomes empty.
            if (raw.size() > 100) {
                raw = raw.substr(raw.size() - 100);
                raw = raw.substr(raw.find_first_not_of('\\') == std::string::npos
                                     ? raw.size()
                                     : raw.find_first_not_of('\\'));
            }
            referenceUnescape(raw.data(), raw.size(), &file);
        }
        if (const tMember* member = firstTopLevel("line")) {
            // A line member of another kind leaves the expected line at 0.
            if (member->kind == tKind::number)
                line = member->number;
            lineKnown = line <= INT32_MAX;
        }
    }
    fuzzRequire(record.code == code, "copyJsonStatusToStatus carries the code");
    fuzzRequire(component == record.component, "copyJsonStatusToStatus carries the component");
    fuzzRequire(file == record.file, "copyJsonStatusToStatus carries the file");
    // A negative line is compared as its unsigned 32-bit value, so -1 is expected as 4294967295.
    // Lines above INT32_MAX are not compared.
    if (lineKnown)
        fuzzRequire(record.line == static_cast<uint32_t>(line),
                    "copyJsonStatusToStatus carries the line");
}

void cWriterRun::check(bool full)
{
    fuzzRequire(status.code == code, "the status keeps its code");
    if (!model.hasText) {
        fuzzRequire(status.json == nullptr, "no text where none was made");
        checkCopy();
        return;
    }
    fuzzRequire(status.json != nullptr && status.capacity == capacity,
                "the buffer grows to the documented capacity");
    const char* json = status.json;
    const std::string& expected = modelText();
    // Has to hold before the comparison and the scan below, which rely on the text, terminator and
    // marker lying inside the buffer.
    fuzzRequire(expected.size() + 2 <= capacity, "the model fits its buffer");
    fuzzRequire(std::memcmp(json, expected.c_str(), expected.size() + 1) == 0,
                "the text is the members as written, escaped");
    // Starts after the terminator and may go no further than the marker: with capacity 10 and a
    // text of 7, byte 8 must be zero and byte 9 the marker.
    size_t zeros = expected.size() + 1;
    while (zeros + 1 < capacity && json[zeros] == '\0')
        ++zeros;
    fuzzRequire(zeros + 1 == capacity, "zeros follow the text");
    fuzzRequire(json[capacity - 1] == 'J', "the end marker is the last byte");
    fuzzRequire(findJsonEnd(json) == json + expected.size() - 1,
                "findJsonEnd finds the whole text");
    // Each lookup walks its object from the start, so the cost grows quickly with the text; long
    // texts are read back only in the final full check.
    if (full || expected.size() < shortText)
        readBack(0, model.root);
    checkCopy();
}

int32_t codeFrom(cInputReader& input)
{
    static const int32_t codes[] = {-52000, -52005, -1, 52011, 1, 0, -313062};
    const uint8_t choice = input.byte();
    // Bytes below 224 pick a table entry, 32 byte values for each, so codes of both signs and 0
    // meet often enough to exercise the precedence rule; 9 gives entry 2, which is -1. The other
    // 32 values take a whole word.
    if (choice < 7 * 32)
        return codes[choice % 7];
    return static_cast<int32_t>(input.word());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cInputReader input(data, size);
    // Bit 0 picks the callback and the next four bits are the low part of the limit: 0x09 followed
    // by a byte of 1 means stingy with a limit of 16 + 4 = 20. The largest limit is 4095.
    const uint8_t setup = input.byte();
    const bool stingy = (setup & 1) != 0;
    // From refusing even the 4 bytes of "{}" to a few kilobytes.
    stingyLimit = static_cast<uint32_t>(input.byte()) * 16 + (setup >> 1) % 16;
    cWriterRun run(stingy);
    int operations = 0;
    while (!input.atEnd() && operations++ < 100) {
        switch (input.byte() % 7) {
        case 0: {
            const int32_t code = codeFrom(input);
            const std::string constant = input.text();
            const std::string file = input.text();
            const int32_t line = static_cast<int32_t>(input.word());
            const bool hasComponent = (input.byte() & 1) != 0;
            // Read even when no component is passed, so the flag does not shift how the later
            // bytes are understood.
            const std::string component = input.text();
            const tErrorLocation location = {
                file.c_str(), line, hasComponent ? component.c_str() : nullptr, constant.c_str()};
            run.setError(code, location);
            break;
        }
        case 1: run.makeCursor(); break;
        case 2: {
            // Key and value are read in separate statements because C++ does not fix the order in
            // which arguments are evaluated, and an input must replay the same way everywhere.
            const std::string key = input.text();
            const std::string value = input.text();
            run.addMember(key, tKind::text, value, 0);
            break;
        }
        case 3: {
            const std::string key = input.text();
            run.addMember(key, tKind::number, std::string(), input.word());
            break;
        }
        case 4: run.addMember(input.text(), tKind::object, std::string(), 0); break;
        case 5: run.closeObject(); break;
        default: run.release(); break;
        }
        run.check(false);
    }
    // Reads back each first member of a key whatever the text's length, and also covers an input
    // that held no operation.
    run.check(true);
    return 0;
}
