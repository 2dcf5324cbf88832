// stringutilTest.cpp - the two text conversions: results, null inputs, untranslatable text and
// the larger buffers that UTF-8 needs for CJK text.
#include "pxidrivertools/stringutil.h"

#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
#include "windowsApi.h"
#endif

using namespace nQV7730TriggerRouter_14_1;

namespace {

// Has internal linkage and expects this converter's file in the record, unlike the function of the
// same name in registryReading.h.
void expectRecord(const tStatusRecord& status, int32_t code, uint32_t line)
{
    EXPECT_EQ(status.code, code);
    EXPECT_STREQ(status.component, "qv7730tr");
    EXPECT_STREQ(status.file, "pxidrivertools\\stringutil");
    EXPECT_EQ(status.line, line);
}

// Code, component, file and line all differ from what the converters record, so an overwritten
// record is noticed.
tStatusRecord recordHoldingAnError()
{
    tStatusRecord status = makeStatusRecord();
    setStatus(&status, -7, "other", "x\\y", 3);
    return status;
}

} // namespace

// The null calls matter here: without a held error, null empties the output. That "kept" survives
// shows that the held error is looked at before the input.
TEST(StringUtil, HeldErrorConvertsNothing)
{
    tStatusRecord status = recordHoldingAnError();
    std::u16string wide = u"kept";
    toWideString("new", &wide, &status);
    toWideString(nullptr, &wide, &status);
    EXPECT_EQ(wide, u"kept");
    std::string narrow = "kept";
    toUtf8String(u"new", &narrow, &status);
    toUtf8String(nullptr, &narrow, &status);
    EXPECT_EQ(narrow, "kept");
    EXPECT_EQ(status.code, -7);
    EXPECT_EQ(status.line, 3u);
}

// Both outputs start with text, so the test tells an output that was emptied from one that was
// left alone.
TEST(StringUtil, NullInputGivesAnEmptyOutputAndRecordsNothing)
{
    tStatusRecord status = makeStatusRecord();
    std::u16string wide = u"old";
    toWideString(nullptr, &wide, &status);
    EXPECT_EQ(wide, u"");
    std::string narrow = "old";
    toUtf8String(nullptr, &narrow, &status);
    EXPECT_EQ(narrow, "");
    EXPECT_EQ(status.code, 0);
}

TEST(StringUtil, ToWideStringReplacesTheOutput)
{
    tStatusRecord status = makeStatusRecord();
    // Longer than the 17 characters that replace it, so a leftover tail would show. The empty text
    // below must clear the output too, as null does.
    std::u16string wide = u"a much longer previous content";
    toWideString("Maker##7730##1##2", &wide, &status);
    EXPECT_EQ(wide, u"Maker##7730##1##2");
    toWideString("", &wide, &status);
    EXPECT_EQ(wide, u"");
    EXPECT_EQ(status.code, 0);
}

struct tUtf8Case {
    const char* name;
    // Handed over through c_str(), so the conversion sees the text up to its first zero unit.
    std::u16string text;
    std::string expected;
};

class StringUtilToUtf8 : public testing::TestWithParam<tUtf8Case> {};

TEST_P(StringUtilToUtf8, Converts)
{
    const tUtf8Case& c = GetParam();
    tStatusRecord status = makeStatusRecord();
    std::string narrow = "previous";
    toUtf8String(c.text.c_str(), &narrow, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(narrow, c.expected);
}

// The rows differ in bytes per unit. Seven CJK units give 21 bytes, more than twice 7, and a
// single one gives 3. Two surrogate pairs are 4 units and 8 bytes, exactly twice, as is "Mixed"
// with 10 bytes from 5 units. The literal with the final "e" is split because a hex escape takes
// in every hex digit that follows it.
const tUtf8Case utf8Cases[] = {
    {"Empty", u"", ""},
    {"Ascii", u"C:\\lib.dll", "C:\\lib.dll"},
    {"TwoByteForms", u"Gr\u00FC\u00DFe",
     "Gr\xC3\xBC\xC3\x9F"
     "e"},
    // Three bytes per unit: more than twice the units, so the first buffer is too small.
    {"CjkNeedsTheSecondBuffer", u"\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8",
     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88"},
    {"OneCjkUnit", u"\u65E5", "\xE6\x97\xA5"},
    {"SurrogatePair", u"\U0001F600\U0001F600", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
    {"Mixed", u"a\u65E5\U0001F600\u00E9", "a\xE6\x97\xA5\xF0\x9F\x98\x80\xC3\xA9"},
};
INSTANTIATE_TEST_SUITE_P(Cases, StringUtilToUtf8, testing::ValuesIn(utf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct tUnpairedCase {
    const char* name;
    std::u16string text;
};

class StringUtilUnpairedSurrogate : public testing::TestWithParam<tUnpairedCase> {};

TEST_P(StringUtilUnpairedSurrogate, IsUntranslatableAtLine165)
{
    tStatusRecord status = makeStatusRecord();
    std::string narrow = "kept";
    toUtf8String(GetParam().text.c_str(), &narrow, &status);
    expectRecord(status, -313325, 165);
    EXPECT_EQ(narrow, "kept");
}

const tUnpairedCase unpairedCases[] = {
    {"LoneHigh", u"a\xD800"
                 u"b"},
    {"LoneLow", u"a\xDC00"
                u"b"},
    {"HighAtTheEnd", u"ab\xDBFF"},
    {"TwoHighs", u"\xD800\xD800\xDC00"},
    {"CjkBeforeALoneHigh", u"\u65E5\u672C\u8A9E\u30C6\u30AD\xD800"},
};
INSTANTIATE_TEST_SUITE_P(Cases, StringUtilUnpairedSurrogate, testing::ValuesIn(unpairedCases),
                         [](const auto& info) { return std::string(info.param.name); });

#if defined(_WIN32)

// The ANSI code page is the system's: under Wine it follows the locale Wine starts in
// (LANG=ja_JP.UTF-8 gives code page 932). Single-byte code pages may map every byte.
TEST(StringUtilAnsi, ByteSequenceTheCodePageCannotMapIsUntranslatable)
{
    if (GetACP() != 932)
        GTEST_SKIP() << "needs code page 932 (Wine: LANG=ja_JP.UTF-8); this one is " << GetACP();
    tStatusRecord status = makeStatusRecord();
    std::u16string wide = u"kept";
    // "ok" could be converted by itself, but the output must stay untouched rather than receive
    // that part.
    toWideString("ok\x81", &wide, &status); // a lead byte without its trail byte
    expectRecord(status, -313325, 79);
    EXPECT_EQ(wide, u"kept");
}

TEST(StringUtilAnsi, CodePage932TextConverts)
{
    if (GetACP() != 932)
        GTEST_SKIP() << "needs code page 932 (Wine: LANG=ja_JP.UTF-8)";
    tStatusRecord status = makeStatusRecord();
    std::u16string wide;
    // Two bytes for each character: four bytes in, two UTF-16 units out.
    toWideString("\x93\xFA\x96\x7B", &wide, &status); // Shift JIS for two CJK characters
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(wide, u"\u65E5\u672C");
}

#else

// UTF-8 stands in for the ANSI code page.
TEST(StringUtilAnsi, Utf8TextConverts)
{
    tStatusRecord status = makeStatusRecord();
    std::u16string wide;
    // Covers sequences of one to four bytes. The last one lies above U+FFFF and becomes a
    // surrogate pair, so 16 bytes give 10 units.
    toWideString("Gr\xC3\xBC\xC3\x9F"
                 "e \xE6\x97\xA5 \xF0\x9F\x98\x80",
                 &wide, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(wide, u"Gr\u00FC\u00DFe \u65E5 \U0001F600");
}

struct tInvalidUtf8Case {
    const char* name;
    const char* text;
};

class StringUtilInvalidUtf8 : public testing::TestWithParam<tInvalidUtf8Case> {};

// The same record as for a code page that cannot map the bytes, so callers see one kind of failure
// on both platforms.
TEST_P(StringUtilInvalidUtf8, IsUntranslatableAtLine79)
{
    tStatusRecord status = makeStatusRecord();
    std::u16string wide = u"kept";
    toWideString(GetParam().text, &wide, &status);
    expectRecord(status, -313325, 79);
    EXPECT_EQ(wide, u"kept");
}

// The three overlong rows all spell "/" (0x2F) in more bytes than it needs, and must not be taken
// for it. ED A0 80 would decode to the surrogate D800, and F4 90 80 80 to 0x110000, one above the
// last code point. In "TruncatedAtTheEnd" E6 calls for two more bytes, but the terminator comes
// after one.
const tInvalidUtf8Case invalidUtf8Cases[] = {
    {"StrayContinuation", "a\x80"
                          "b"},
    {"BadSecondByte", "\xC3\x28"},
    {"TruncatedAtTheEnd", "ab\xE6\x97"},
    {"OverlongSlash", "\xC0\xAF"},
    {"OverlongThreeBytes", "\xE0\x80\xAF"},
    {"OverlongFourBytes", "\xF0\x80\x80\xAF"},
    {"EncodedSurrogate", "\xED\xA0\x80"},
    {"AboveTheLastCodePoint", "\xF4\x90\x80\x80"},
    {"ByteFF", "\xFF"},
    {"FiveByteForm", "\xF8\x88\x80\x80\x80"},
};
INSTANTIATE_TEST_SUITE_P(Cases, StringUtilInvalidUtf8, testing::ValuesIn(invalidUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

#endif
