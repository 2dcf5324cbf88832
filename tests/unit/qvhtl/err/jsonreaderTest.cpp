// jsonreaderTest.cpp - the JSON detail reader: container ends, member lookup, raw strings,
// unescaping and number reading, including a locale whose decimal separator is a comma.
#include "qvhtl/err/jsonreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace nQV7730TriggerRouter_14_1;

namespace {

// googletest builds the full test name from this string, so a case name must be unique in its
// table and hold only ASCII letters, digits and underscores.
std::string caseName(const char* name) { return std::string(name); }

// ---- findJsonEnd ----

struct tEndCase {
    const char* name;
    const char* text;
    // Counted in bytes from the start of the text, so "{}" gives 1.
    int closingIndex; // -1: no well-formed container
};

class JsonReaderEnd : public testing::TestWithParam<tEndCase> {};

// The returned pointer lies inside the input, at the closing bracket itself, which is why
// subtracting the text's start gives the expected index.
TEST_P(JsonReaderEnd, FindsTheOutermostClosingBracket)
{
    const tEndCase& c = GetParam();
    const char* end = findJsonEnd(c.text);
    if (c.closingIndex < 0) {
        EXPECT_EQ(end, nullptr);
        return;
    }
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end - c.text, c.closingIndex);
}

// Three groups: well-formed containers, texts that do not begin with a container, and broken ones.
// In "BytesAfterTheBracketIgnored" the first object fills bytes 0 to 6, so the result is 6 and the
// broken text behind it is not looked at. The accepted grammar is wider than JSON for numbers
// ("-", "1.", "2e+") but not for a bare "1e", and leading whitespace is refused.
const tEndCase endCases[] = {
    {"EmptyObject", "{}", 1},
    {"EmptyArray", "[]", 1},
    {"BytesAfterTheBracketIgnored", "{\"a\":1}{ not json", 6},
    {"NestedContainersAndLiterals", "{\"a\":{\"b\":[1,true,false,null]},\"c\":\"x\"}", 38},
    {"WhitespaceEverywhereInside", "{ \"a\" :\t1 ,\n\"b\":\r[ ] }", 21},
    {"LenientNumbers", "[-,1.,2e+,3E-,4e5,-0.5e-3]", 25},
    {"AllTwoCharEscapes", "[\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"]", 19},
    {"UnicodeEscapeEitherCase", "[\"\\u00aF\"]", 9},
    {"HighBytesInString", "[\"\xC3\xA9\"]", 5},
    {"LeadingWhitespace", " {}", -1},
    {"ScalarText", "1", -1},
    {"EmptyText", "", -1},
    {"TrailingCommaInObject", "{\"a\":1,}", -1},
    {"TrailingCommaInObjectBeforeSpace", "{\"a\":1, }", -1},
    {"TrailingCommaInArray", "[1,]", -1},
    {"EndsInsideObject", "{\"a\":1", -1},
    {"EndsInsideString", "{\"a", -1},
    {"EndsInsideUnicodeEscape", "[\"\\u00", -1},
    {"ControlByteInString", "[\"a\tb\"]", -1},
    {"UnknownEscape", "[\"\\x\"]", -1},
    {"ShortUnicodeEscape", "[\"\\u12\"]", -1},
    {"MismatchedBracket", "{\"a\":1]", -1},
    {"MissingColon", "{\"a\" 1}", -1},
    {"KeyNotAString", "{a:1}", -1},
    {"MissingValue", "{\"a\":}", -1},
    {"ShortLiteral", "[tru]", -1},
    {"ExponentMarkAlone", "[1e]", -1},
    {"MissingCommaBetweenValues", "[1 2]", -1},
};
INSTANTIATE_TEST_SUITE_P(Cases, JsonReaderEnd, testing::ValuesIn(endCases),
                         [](const auto& info) { return caseName(info.param.name); });

TEST(JsonReader, EndIsFoundThroughDeepNestingButNotBeyond512Levels)
{
    // 500 opening brackets fill bytes 0 to 499, so the outermost closing bracket is the last byte,
    // at 999.
    const std::string deep = std::string(500, '[') + std::string(500, ']');
    const char* end = findJsonEnd(deep.c_str());
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end - deep.c_str(), 999);

    // Far deeper than any detail text: refused instead of exhausting the stack.
    const std::string tooDeep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(findJsonEnd(tooDeep.c_str()), nullptr);
    // Objects nest through a key and a colon rather than directly, so their depth is checked on
    // its own. The inner 1 and the matching braces keep the text well formed, which leaves depth
    // as the only ground for refusal.
    std::string tooDeepObjects;
    for (int i = 0; i < 100000; ++i)
        tooDeepObjects += "{\"a\":";
    tooDeepObjects += "1" + std::string(100000, '}');
    EXPECT_EQ(findJsonEnd(tooDeepObjects.c_str()), nullptr);
}

// ---- findJsonMember ----

struct tMemberCase {
    const char* name;
    const char* text;
    const char* key;
    // The result points into the text and is not cut at the value's end, so the expectation holds
    // the value and everything behind it.
    const char* valueAndRest; // null: not found
};

class JsonReaderMember : public testing::TestWithParam<tMemberCase> {};

// Whitespace after the colon is skipped, so the result starts on the value's first byte.
TEST_P(JsonReaderMember, FindsTheValueOfTheFirstEqualOutermostKey)
{
    const tMemberCase& c = GetParam();
    const char* value = findJsonMember(c.text, c.key);
    if (c.valueAndRest == nullptr) {
        EXPECT_EQ(value, nullptr);
        return;
    }
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, c.valueAndRest);
}

const tMemberCase memberCases[] = {
    {"EmptyObject", "{}", "line", nullptr},
    {"OnlyMember", "{\"line\":7}", "line", "7}"},
    {"AfterOtherValues", "{\"a\":{\"b\":[1,{\"c\":null}]},\"d\":\"x\\\"y\",\"line\":3}", "line",
     "3}"},
    {"OnlyInNestedObject", "{\"a\":{\"line\":5},\"b\":[{\"line\":6}]}", "line", nullptr},
    {"FirstOfTwoEqualKeys", "{\"k\":1,\"k\":2}", "k", "1,\"k\":2}"},
    {"KeyWithUnicodeEscape", "{\"\\u006cine\":9}", "line", "9}"},
    {"KeyWithEscapedQuote", "{\"a\\\"b\":1}", "a\"b", "1}"},
    {"KeyDecodedAsUtf8", "{\"caf\\u00e9\":2}", "caf\xC3\xA9", "2}"},
    {"WhitespaceAroundEverything", " \t{ \"x\" :\n 3 }", "x", "3 }"},
    {"KeyIsOnlyAPrefix", "{\"lin\":1,\"line\":2}", "line", "2}"},
    {"WantedIsOnlyAPrefix", "{\"line\":2}", "lin", nullptr},
    {"KeyWithEscapedZeroNeverMatches", "{\"a\\u0000\":1,\"a\":2}", "a", "2}"},
    {"MalformedBeforeTheKey", "{\"a\":tru,\"line\":1}", "line", nullptr},
    {"NotAnObject", "[\"line\",1]", "line", nullptr},
    {"MissingKey", "{\"a\":1}", "line", nullptr},
};
INSTANTIATE_TEST_SUITE_P(Cases, JsonReaderMember, testing::ValuesIn(memberCases),
                         [](const auto& info) { return caseName(info.param.name); });

// ---- readJsonString ----

TEST(JsonReader, StringGivesRawContentAndRawLength)
{
    const char* text = " \"a\\tb\\u00e9\\\\\"}";
    // A starting value the call cannot produce here, so the check below proves that the length was
    // written.
    uint64_t length = 99;
    const char* raw = readJsonString(text, &length);
    // The leading space and the opening quote are skipped, hence offset 2. The content is 1 + 2 +
    // 1 + 6 + 2 = 12 bytes.
    EXPECT_EQ(raw, text + 2);
    EXPECT_EQ(length, 12u); // escapes counted as written
    // The raw content runs on into the closing quote with no terminator of its own, so it has to
    // be read together with the length.
    EXPECT_EQ(std::string(raw, length), "a\\tb\\u00e9\\\\");
}

TEST(JsonReader, StringOfANonStringIsEmpty)
{
    // The cast is needed because a bare nullptr has another type than the literals, and the
    // element type of the list could not be deduced.
    for (const char* value : {"49", "{\"a\":\"b\"}", "\"unterminated", "\"bad \\x escape\"",
                              static_cast<const char*>(nullptr)}) {
        uint64_t length = 99;
        const char* raw = readJsonString(value, &length);
        EXPECT_EQ(length, 0u) << (value ? value : "null");
        // Callers get an empty string rather than null, so they can use the result without a check
        // of their own.
        ASSERT_NE(raw, nullptr);
        EXPECT_STREQ(raw, "");
    }
}

// ---- unescapeJsonText ----

struct tUnescapeCase {
    const char* name;
    const char* raw;
    // An explicit length serves the cases that cut the text early or contain a zero byte, where
    // strlen would stop too soon: "ab\0cd" needs 5.
    int rawLength; // -1: the whole raw text
    const char* expected;
};

class JsonReaderUnescape : public testing::TestWithParam<tUnescapeCase> {};

TEST_P(JsonReaderUnescape, ResolvesEscapesAndStopsWhereDocumented)
{
    const tUnescapeCase& c = GetParam();
    const size_t rawLength = c.rawLength < 0 ? std::strlen(c.raw) : size_t(c.rawLength);
    std::vector<char> destination(rawLength + 1, '\x7F');
    unescapeJsonText(c.raw, rawLength, destination.data());
    const auto terminator = std::find(destination.begin(), destination.end(), '\0');
    ASSERT_NE(terminator, destination.end()) << "no terminator within rawLength + 1 bytes";
    EXPECT_EQ(std::string(destination.data()), std::string(c.expected));
    // The copy ends at the first terminator: nothing is written after it.
    EXPECT_TRUE(std::all_of(terminator + 1, destination.end(), [](char b) { return b == '\x7F'; }));
}

const tUnescapeCase unescapeCases[] = {
    {"PlainBytes", "plain /text\xC3\xA9", -1, "plain /text\xC3\xA9"},
    {"TwoCharEscapes", "\\\"\\/\\\\\\b\\f\\n\\r\\t", -1, "\"/\\\b\f\n\r\t"},
    {"TwoByteUtf8", "\\u00e9", -1, "\xC3\xA9"},
    {"OneByteUtf8", "\\u0041\\u007F", -1, "A\x7F"},
    {"ThreeByteUtf8UpperHex", "\\u20AC", -1, "\xE2\x82\xAC"},
    {"SurrogatePair", "\\ud83d\\ude00", -1, "\xF0\x9F\x98\x80"},
    // The second unit is taken modulo 0x10000 after subtracting 0xDC00: 0x10000 + 0x2441.
    {"PairWithAnyUnitSecond", "\\ud800\\u0041", -1, "\xF0\x92\x91\x81"},
    {"LoneSurrogateStops", "a\\ud83db", -1, "a"},
    {"SurrogateCutByLengthStops", "a\\ud83d\\ude00", 9, "a"},
    {"PairAbove1FFFFFStops", "x\\udfff\\udc00y", -1, "x"},
    {"UnknownEscapeStops", "ab\\qcd", -1, "ab"},
    {"BadHexDigitStops", "a\\u00g1b", -1, "a"},
    {"DecodedZeroStops", "a\\u0000b", -1, "a"},
    {"LengthEndsInsideEscape", "ab\\u00e9", 5, "ab"},
    {"LengthEndsAfterBackslash", "ab\\n", 3, "ab"},
    {"LengthCutsPlainBytes", "abcdef", 3, "abc"},
    {"RawNulStops", "ab\0cd", 5, "ab"},
    {"ZeroLength", "abc", 0, ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, JsonReaderUnescape, testing::ValuesIn(unescapeCases),
                         [](const auto& info) { return caseName(info.param.name); });

// ---- readJsonInteger ----

struct tIntegerCase {
    const char* name;
    const char* value;
    int32_t expected;
};

class JsonReaderInteger : public testing::TestWithParam<tIntegerCase> {};

TEST_P(JsonReaderInteger, ReadsNumbersTruncatedTowardZero)
{
    EXPECT_EQ(readJsonInteger(GetParam().value), GetParam().expected);
}

// Reading ends at the first byte that cannot continue the number, so the text behind a member's
// value does no harm. A quoted number is a string and gives 0, as do literals and null. The
// smallest value is written as -2147483647 - 1 because 2147483648 does not fit an int before the
// minus is applied.
const tIntegerCase integerCases[] = {
    {"PlainInteger", "49", 49},
    {"Negative", "-12", -12},
    {"FollowedByMoreText", "12,\"x\":1}", 12},
    {"LeadingWhitespace", " \t\r\n7", 7},
    {"Fraction", "1.9", 1},
    {"NegativeFractionTowardZero", "-1.9", -1},
    {"Exponent", "1.5e1", 15},
    {"ExponentWithoutFraction", "2E2", 200},
    {"TrailingPoint", "3.", 3},
    {"ExponentMarkWithoutDigits", "2e+", 2},
    {"LoneMinus", "-", 0},
    {"LeadingZeroReadAsOctal", "010", 8}, // "%i" reads a leading 0 as octal
    {"HexPrefixAsPercentI", "0x1F", 31},
    {"LargestInt32", "2147483647", 2147483647},
    {"SmallestInt32", "-2147483648", -2147483647 - 1},
    // Beyond 32 bits a plain integer saturates like a fraction, on Linux and Windows alike.
    {"PlainIntegerBeyond32BitsSaturates", "99999999999", 2147483647},
    {"NegativeIntegerBeyond32BitsSaturates", "-99999999999", -2147483647 - 1},
    {"PlainIntegerBeyond64BitsSaturates", "99999999999999999999999", 2147483647},
    {"LargeFractionSaturates", "1e10", 2147483647},
    {"LargeNegativeSaturates", "-1e10", -2147483647 - 1},
    {"StringValue", "\"49\"", 0},
    {"Literal", "true", 0},
    {"NullValue", nullptr, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, JsonReaderInteger, testing::ValuesIn(integerCases),
                         [](const auto& info) { return caseName(info.param.name); });

// Switches LC_NUMERIC to a locale whose decimal separator is a comma and restores it after.
class JsonReaderCommaLocale : public testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a string because later setlocale calls may overwrite the text behind the
        // returned pointer.
        saved = std::setlocale(LC_NUMERIC, nullptr);
        // Linux names first, then names the Windows C runtime accepts.
        for (const char* name :
             {"de_DE.UTF-8", "de_DE.utf8", "German", "German_Germany.1252", "de-DE", "de_DE"}) {
            // A null result means the name is unknown here and leaves the current locale as it
            // was.
            if (std::setlocale(LC_NUMERIC, name) == nullptr)
                continue;
            // An accepted name does not prove that a comma is used, so a number is formatted to
            // find out.
            char formatted[16];
            std::snprintf(formatted, sizeof formatted, "%.1f", 1.5);
            if (std::strcmp(formatted, "1,5") == 0)
                return;
        }
        // A candidate may have been accepted and then failed the comma check, so the old locale is
        // put back before the skip.
        std::setlocale(LC_NUMERIC, saved.c_str());
        GTEST_SKIP() << "no locale with a decimal comma is installed (on Linux run "
                        "scripts/setup.sh, which generates de_DE.UTF-8)";
    }
    // The locale belongs to the whole process, so leaving it switched would change number handling
    // in the tests that run later.
    void TearDown() override { std::setlocale(LC_NUMERIC, saved.c_str()); }

    std::string saved;
};

TEST_F(JsonReaderCommaLocale, ReadsTheWrittenPointAsTheDecimalSeparator)
{
    // Gives 2 whether or not the fraction is read; the exponent cases below are the ones that tell
    // the two apart.
    EXPECT_EQ(readJsonInteger("2.5"), 2);
    // Without the separator swap the scan would stop at the point and give 2 and -1.
    EXPECT_EQ(readJsonInteger("2.5e1"), 25);
    // The comma behind the exponent must end the number although it is the decimal separator in
    // this locale: -1.75 * 100 = -175.
    EXPECT_EQ(readJsonInteger("-1.75e2,\"next\":1.5}"), -175);
    EXPECT_EQ(readJsonInteger("49"), 49);
}

} // namespace
