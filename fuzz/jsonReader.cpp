// jsonReader.cpp - fuzz target for the JSON detail reader: findJsonEnd, findJsonMember,
// readJsonString, unescapeJsonText and readJsonInteger compared with a reference walk of the
// documented grammar, every text and raw string in an exact-size buffer.
#include "qvhtl/err/jsonreader.h"
#include "support/fuzzSupport.h"
#include "support/jsonReference.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace nQV7730TriggerRouter_14_1;

namespace {

// Cannot be a real index into a text, so one return value carries both the position and the
// failure.
constexpr size_t noMatch = SIZE_MAX;
constexpr int deepestLevel = 512; // the reader refuses deeper nesting
// Numbers with more characters than this are not compared under the comma locale.
constexpr size_t longestCommaCopy = 63;

// The grammar, index by index over a NUL-terminated text; each form returns the index after
// it (containers: of their closing bracket), or noMatch.
class cGrammar {
public:
    // Keeps only the pointer, so the text must stay alive and be NUL-terminated; each walk relies
    // on the NUL to stop.
    explicit cGrammar(const char* text) : s(text) {}

    size_t spaces(size_t i) const
    {
        while (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')
            ++i;
        return i;
    }

    // Returns the index after the closing quote: 4 for "ab" at index 0. An unterminated string
    // fails at its NUL, which falls under the control-character test, so the walk stays inside the
    // text.
    size_t string(size_t i) const
    {
        if (s[i] != '"')
            return noMatch;
        for (++i;;) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '"')
                return i + 1;
            if (c < 0x20)
                return noMatch;
            if (c != '\\') {
                ++i;
                continue;
            }
            const char e = s[i + 1];
            // The NUL test is needed because strchr also finds the terminator of its own list,
            // which would let a backslash at the end of the text pass as an escape.
            if (e != '\0' && std::strchr("\"/\\bfnrt", e) != nullptr) {
                i += 2;
                continue;
            }
            if (e != 'u')
                return noMatch;
            // Stops at the first character that is not a hex digit, so a text ending inside the
            // escape is not read beyond its NUL.
            for (size_t k = i + 2; k < i + 6; ++k) {
                if (!std::isxdigit(static_cast<unsigned char>(s[k])))
                    return noMatch;
            }
            i += 6;
        }
    }

    // Looser than strict JSON: a lone minus, leading zeros and "1." all count as numbers. plain
    // turns false once a fraction or an exponent is taken, which decides how expectedInteger
    // converts the text.
    size_t number(size_t i, bool* plain) const
    {
        *plain = true;
        if (s[i] != '-' && !digit(s[i]))
            return noMatch;
        for (++i; digit(s[i]);)
            ++i;
        if (s[i] == '.') {
            *plain = false;
            for (++i; digit(s[i]);)
                ++i;
        }
        // An e belongs to the number only when a sign or digit follows: "1e" ends at index 1 and
        // stays plain, while "1e+" ends at index 3.
        if ((s[i] == 'e' || s[i] == 'E') &&
            (s[i + 1] == '+' || s[i + 1] == '-' || digit(s[i + 1]))) {
            *plain = false;
            for (i += 2; digit(s[i]);)
                ++i;
        }
        return i;
    }

    // Matches a prefix only. The x in "truex" is caught by the caller, which then wants a comma or
    // the closing bracket.
    size_t literal(size_t i, const char* word) const
    {
        for (; *word != '\0'; ++word, ++i) {
            if (s[i] != *word)
                return noMatch;
        }
        return i;
    }

    // A value whose containers would sit at nesting level level (the outermost is 1).
    size_t value(size_t i, int level) const
    {
        bool plain = false;
        // The forms start with different characters, so at most one can match and the order of the
        // attempts does not change the result.
        size_t end = string(i);
        if (end == noMatch)
            end = number(i, &plain);
        // container gives the index of the closing bracket, the other forms the index after the
        // value; the increment evens this out, so "[]" at index 0 gives 2.
        if (end == noMatch && (end = container(i, level)) != noMatch)
            ++end;
        if (end == noMatch)
            end = literal(i, "true");
        if (end == noMatch)
            end = literal(i, "false");
        if (end == noMatch)
            end = literal(i, "null");
        return end;
    }

    size_t container(size_t i, int level) const
    {
        // Level 512 is accepted and 513 refused, which also bounds the recursion between value and
        // container.
        if ((s[i] != '{' && s[i] != '[') || level > deepestLevel)
            return noMatch;
        const bool object = s[i] == '{';
        const char close = object ? '}' : ']';
        i = spaces(i + 1);
        // The empty container is settled here because the loop demands a member on each pass; that
        // is also why "[1,]" fails.
        if (s[i] == close)
            return i;
        for (;;) {
            if (object) {
                i = string(i);
                if (i == noMatch)
                    return noMatch;
                i = spaces(i);
                if (s[i] != ':')
                    return noMatch;
                i = spaces(i + 1);
            }
            i = value(i, level + 1);
            if (i == noMatch)
                return noMatch;
            i = spaces(i);
            if (s[i] == close)
                return i;
            if (s[i] != ',')
                return noMatch;
            i = spaces(i + 1);
        }
    }

    // The value index of the first member of the outermost object whose decoded key is key.
    size_t member(const std::string& key) const
    {
        size_t i = spaces(0);
        if (s[i] != '{')
            return noMatch;
        i = spaces(i + 1);
        if (s[i] == '}')
            return noMatch;
        for (;;) {
            const size_t keyEnd = string(i);
            if (keyEnd == noMatch)
                return noMatch;
            std::string decoded;
            // Drops both quotes: a key "ab" at index 1 has keyEnd 5 and a raw length of 2.
            const size_t rawLength = keyEnd - i - 2;
            // A key that does not decode to its end is no match, even if the part that did decode
            // equals the wanted key.
            const bool whole = referenceUnescape(s + i + 1, rawLength, &decoded) == rawLength;
            i = spaces(keyEnd);
            if (s[i] != ':')
                return noMatch;
            i = spaces(i + 1);
            // Returns before looking at the value, so a member is found even when its value or the
            // text after it is malformed.
            if (whole && decoded == key)
                return i;
            // The outermost object is level 1, so a container among its values starts at level 2.
            i = value(i, 2);
            if (i == noMatch)
                return noMatch;
            i = spaces(i);
            if (s[i] != ',')
                return noMatch;
            i = spaces(i + 1);
        }
    }

private:
    static bool digit(char c) { return c >= '0' && c <= '9'; }
    const char* s;
};

// Truncates toward zero and clamps: 2.9 gives 2, 3e9 gives INT32_MAX, and NaN gives 0. The range
// tests must come before the cast, because converting an out-of-range double to an integer is
// undefined.
int32_t saturated(double value)
{
    const double whole = std::trunc(value);
    if (std::isnan(whole))
        return 0;
    if (whole >= 2147483648.0)
        return INT32_MAX;
    if (whole < -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(whole);
}

// readJsonInteger at value index i, where the outcome is certain without restating "%i": plain
// integers within 32 bits as strtol reads them, other numbers as strtod does. False when the
// reference has no opinion (a plain integer beyond 32 bits).
bool expectedInteger(const char* text, size_t i, int32_t* expected, size_t* numberLength)
{
    const cGrammar grammar(text);
    const size_t start = grammar.spaces(i);
    bool plain = false;
    const size_t end = grammar.number(start, &plain);
    *expected = 0;
    *numberLength = 0;
    if (end == noMatch)
        return true;
    *numberLength = end - start;
    char* stop = nullptr;
    if (plain) {
        // Base 0 honours prefixes, so "010" is expected to read as 8, and "0x10" as 16 although
        // the grammar's number ends after the first 0. A lone minus converts nothing and leaves
        // the expected value at 0.
        const long long value = std::strtoll(text + start, &stop, 0);
        if (stop == text + start)
            return true;
        // strtoll clamps at the 64-bit limits, so even longer digit runs land here as out of
        // range.
        if (value < INT32_MIN || value > INT32_MAX)
            return false;
        *expected = static_cast<int32_t>(value);
        return true;
    }
    const double value = std::strtod(text + start, &stop);
    if (stop != text + start)
        *expected = saturated(value);
    return true;
}

void checkInteger(const char* text, size_t i, bool underComma)
{
    int32_t expected = 0;
    size_t numberLength = 0;
    // Called even where the reference has no opinion, so the read itself still runs and can be
    // compared under the other locale.
    const int32_t read = readJsonInteger(text + i);
    if (expectedInteger(text, i, &expected, &numberLength))
        fuzzRequire(read == expected, "readJsonInteger gives the number's value");
    if (!underComma || numberLength > longestCommaCopy)
        return;
    // A comma locale must not change what a number reads as.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // If de_DE.UTF-8 is not installed, setlocale changes nothing and this merely repeats the first
    // read.
    const int32_t readUnderComma = readJsonInteger(text + i);
    // Must be restored before the next check, because the strtod in expectedInteger follows the
    // current locale.
    std::setlocale(LC_NUMERIC, "C");
    fuzzRequire(readUnderComma == read, "readJsonInteger under a decimal comma reads the same");
}

void checkString(const char* text, size_t i, size_t cut)
{
    const cGrammar grammar(text);
    const size_t start = grammar.spaces(i);
    const size_t end = grammar.string(start);
    // A value other than 0, so that a reader which leaves the length unset is noticed when the
    // string is missing.
    uint64_t length = 99;
    const char* raw = readJsonString(text + i, &length);
    if (end == noMatch) {
        fuzzRequire(length == 0 && raw[0] == '\0', "readJsonString of a non-string is empty");
        return;
    }
    fuzzRequire(raw == text + start + 1, "readJsonString points after the opening quote");
    fuzzRequire(length == end - start - 2, "readJsonString gives the raw length");

    // The raw bytes alone, unterminated: unescaping must stay inside rawLength.
    const size_t rawLength = static_cast<size_t>(length);
    std::unique_ptr<char[]> rawCopy(new char[rawLength]);
    std::memcpy(rawCopy.get(), raw, rawLength);
    // Decodes the whole string and then a prefix that may split an escape. With cut 7 and a raw
    // length of 4 the prefix is 7 % 5 = 2 bytes; the added 1 also keeps an empty string from
    // dividing by zero.
    for (const size_t take : {rawLength, cut % (rawLength + 1)}) {
        // Sized on the rule that decoding does not lengthen the text: take bytes and a terminator
        // must be enough.
        std::unique_ptr<char[]> out(new char[take + 1]);
        unescapeJsonText(rawCopy.get(), take, out.get());
        std::string expected;
        referenceUnescape(rawCopy.get(), take, &expected);
        fuzzRequire(std::strlen(out.get()) == expected.size() &&
                        std::memcmp(out.get(), expected.data(), expected.size()) == 0,
                    "unescapeJsonText decodes as documented");
    }
}

// Reads the member's value both as a string and as an integer whatever its type, so the wrong-type
// results are checked too.
void checkMember(const char* text, const std::string& key, size_t cut, bool underComma)
{
    const size_t expected = cGrammar(text).member(key);
    const char* found = findJsonMember(text, key.c_str());
    if (expected == noMatch) {
        fuzzRequire(found == nullptr, "findJsonMember finds no member");
        return;
    }
    fuzzRequire(found == text + expected, "findJsonMember finds the first member with the key");
    checkString(text, expected, cut);
    checkInteger(text, expected, underComma);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cInputReader input(data, size);
    const uint8_t flags = input.byte();
    const size_t cut = input.byte();
    const std::string key = input.text();
    const std::string body = input.rest();
    const std::unique_ptr<char[]> owned = exactText(body.data(), body.size());
    const char* text = owned.get();
    const cGrammar grammar(text);

    // Starts right at index 0, so leading white space makes the container malformed here, although
    // member skips it.
    const size_t expectedEnd = grammar.container(0, 1);
    const char* end = findJsonEnd(text);
    if (expectedEnd == noMatch) {
        fuzzRequire(end == nullptr, "findJsonEnd rejects a malformed container");
    } else {
        fuzzRequire(end == text + expectedEnd, "findJsonEnd finds the outermost closing bracket");
        // Bytes after the bracket do not matter; without the bracket the text ends first.
        const std::unique_ptr<char[]> whole = exactText(text, expectedEnd + 1);
        // For "[1]x" the expected end is 2: this copy is "[1]", and the next one, "[1", must be
        // rejected.
        fuzzRequire(findJsonEnd(whole.get()) == whole.get() + expectedEnd,
                    "findJsonEnd ignores what follows the bracket");
        const std::unique_ptr<char[]> cutOff = exactText(text, expectedEnd);
        fuzzRequire(findJsonEnd(cutOff.get()) == nullptr, "findJsonEnd needs the bracket");
    }

    const bool underComma = (flags & 1) != 0;
    // The three fixed names let any text that holds them reach the value checks without the input
    // also spelling the key.
    for (const std::string& wanted :
         {key, std::string("component"), std::string("file"), std::string("line")})
        checkMember(text, wanted, cut, underComma);
    // The text itself read as a value.
    checkString(text, 0, cut);
    checkInteger(text, 0, underComma);
    uint64_t length = 99;
    fuzzRequire(readJsonString(nullptr, &length)[0] == '\0' && length == 0,
                "readJsonString of null is empty");
    fuzzRequire(readJsonInteger(nullptr) == 0, "readJsonInteger of null is 0");
    return 0;
}
