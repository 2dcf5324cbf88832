// jsonTextTest.cpp - cJsonText's output read back by nlohmann/json: strings with every kind of
// byte, and the commas and brackets of nested values, compared with what nlohmann writes.
#include "jsonText.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace nChassisRouted {
namespace {

using tJson = nlohmann::json;

// The expected text: compact, with UTF-8 kept as bytes because ensure_ascii is false. The replace
// handler turns ill-formed bytes into U+FFFD; the default, strict, would throw on the rows marked
// false.
std::string nlohmannText(const std::string& text)
{
    return tJson(text).dump(-1, ' ', false, tJson::error_handler_t::replace);
}

struct tTextCase {
    const char* name;
    std::string text;
    bool utf8; // read back unchanged
};

// A literal is split where a letter that is also a hex digit follows an escape: \x9Fe would be
// read as one escape, too large for a char. OtherControls gives its length, 4, because a string
// built from the pointer alone would end at the leading NUL and be empty.
const tTextCase textCases[] = {
    {"Empty", "", true},
    {"Plain", "Quorvane##7730##sim##1", true},
    {"QuoteAndBackslash", "a \"b\" \\c\\", true},
    {"NamedEscapes", "\b\f\n\r\t", true},
    {"OtherControls", std::string("\0\x01\x1f\x7f", 4), true},
    {"Utf8",
     "Gr\xC3\xBC\xC3\x9F"
     "e \xE2\x9C\x93 \xF0\x9F\x98\x80",
     true},
    {"Utf8AndControl", "\xC3\xBC\n\xC3\xBC\x01", true},
    {"LoneByte",
     "a\xFF"
     "b",
     false},
    {"Truncated", "ab\xC3", false},
    {"Overlong", "\xC0\x80", false},
    {"Surrogate", "\xED\xA0\x80", false},
    {"InvalidAndControl", "\x01\xFFq\"", false},
};

class cJsonTextStrings : public testing::TestWithParam<tTextCase> {};

TEST_P(cJsonTextStrings, ReadBackAsNlohmannWritesThem)
{
    const tTextCase& given = GetParam();
    cJsonText json(4); // smaller than most texts: every write grows the room
    json.beginArray().string(given.text).string(given.text).endArray();
    const std::string text = json.text();
    const std::string one = nlohmannText(given.text);
    EXPECT_EQ(text, "[" + one + "," + one + "]");
    // With false as its third argument parse returns a discarded value for bad JSON instead of
    // throwing, so the ASSERT can print the text and stop before at(0).
    const tJson parsed = tJson::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << text;
    const std::string read = parsed.at(0).get<std::string>();
    if (given.utf8)
        EXPECT_EQ(read, given.text);
    else
        EXPECT_NE(read.find("\xEF\xBF\xBD"), std::string::npos) << "no U+FFFD in " << text;
}

INSTANTIATE_TEST_SUITE_P(texts, cJsonTextStrings, testing::ValuesIn(textCases),
                         [](const testing::TestParamInfo<tTextCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(jsonTextTest, EveryControlCharacterIsEscapedAsNlohmannEscapesIt)
{
    for (int byte = 0; byte < 0x20; ++byte) {
        // The count-and-char constructor keeps byte 0 as a character; x and y show that the text
        // on both sides of the escape survives.
        const std::string text = "x" + std::string(1, static_cast<char>(byte)) + "y";
        cJsonText json;
        json.string(text);
        EXPECT_EQ(json.text(), nlohmannText(text)) << "byte " << byte;
    }
}

TEST(jsonTextTest, NestedValuesAreSeparatedAsADocumentDumps)
{
    cJsonText json(1);
    // The keys are given in alphabetical order because tJson sorts an object's members and dump
    // writes them in that order.
    json.beginObject()
        .key("a")
        .beginArray()
        .endArray()
        .key("b")
        .beginArray()
        .number(INT64_MIN)
        .number(INT64_MAX)
        .beginObject()
        .endObject()
        .beginArray()
        .null()
        .endArray()
        .endArray()
        .key("c")
        .beginObject()
        .key("d")
        .boolean(true)
        .key("e")
        .raw(R"({"f":[1,2]})")
        .endObject()
        .key("g")
        .boolean(false)
        .endObject();
    // A braced list whose elements are all pairs starting with a string makes an object, any other
    // an array, so {nullptr} is [null]. Empty braces would make null, hence array() and object().
    const tJson expected = {{"a", tJson::array()},
                            {"b", {INT64_MIN, INT64_MAX, tJson::object(), {nullptr}}},
                            {"c", {{"d", true}, {"e", {{"f", {1, 2}}}}}},
                            {"g", false}};
    EXPECT_EQ(json.view(), expected.dump());
    EXPECT_EQ(tJson::parse(json.text()), expected);

    // Written again after clear, nothing of the first text is left.
    json.clear();
    json.beginArray().number(1).endArray();
    EXPECT_EQ(json.text(), "[1]");
}

} // namespace
} // namespace nChassisRouted
