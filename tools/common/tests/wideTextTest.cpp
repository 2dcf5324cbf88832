// wideTextTest.cpp (Windows) - the shared UTF-16 conversion, command-line quoting and system
// texts: text of each code page there and back, what strict and lenient conversion make of bytes
// that are not UTF-8, arguments that the system's own splitting gives back unchanged, and an
// error number's words without their line end.
#include "wideText.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

using nWideText::narrow;
using nWideText::quoted;
using nWideText::systemText;
using nWideText::toWide;
using nWideText::wide;

TEST(WideText, Utf8GoesThereAndBack)
{
    const std::string texts[] = {"",
                                 "Quorvane##7730##sim##1",
                                 "\xc3\xa9t\xc3\xa9",
                                 "\xe2\x86\x92",
                                 "\xf0\x9f\x94\x8c",
                                 std::string("a\0b", 3)};
    for (const std::string& text : texts) {
        std::wstring strict;
        ASSERT_TRUE(toWide(text, &strict)) << text;
        EXPECT_EQ(strict, wide(text)) << text;
        EXPECT_EQ(narrow(strict), text) << text;
    }
    EXPECT_EQ(wide("\xc3\xa9"), std::wstring(L"\u00e9"));
    EXPECT_EQ(wide("\xf0\x9f\x94\x8c").size(), 2u); // a surrogate pair
}

TEST(WideText, BytesThatAreNotUtf8)
{
    for (const std::string text : {"\xff", "ab\xc3", "\xc0\xaf", "\xed\xa0\x80"}) {
        std::wstring strict = L"left over";
        EXPECT_FALSE(toWide(text, &strict)) << text.size();
        EXPECT_TRUE(strict.empty());
        EXPECT_NE(wide(text).find(L'\ufffd'), std::wstring::npos) << text.size();
    }
}

TEST(WideText, AnsiCodePageGoesThereAndBack)
{
    std::wstring converted;
    ASSERT_TRUE(toWide("Quorvane 7730", &converted, CP_ACP));
    EXPECT_EQ(converted, L"Quorvane 7730");
    EXPECT_EQ(narrow(converted, CP_ACP), "Quorvane 7730");
}

TEST(WideText, QuotedArgumentsComeBackFromTheSystemsSplitting)
{
    const std::vector<std::wstring> arguments = {L"plain",
                                                 L"",
                                                 L"two words",
                                                 L"tab\there",
                                                 L"say \"hi\"",
                                                 L"C:\\folder\\",
                                                 L"C:\\with space\\",
                                                 L"back\\\\\"slash",
                                                 L"\\\\server\\share",
                                                 L"trailing\\\\"};
    std::wstring commandLine = L"program.exe";
    for (const std::wstring& argument : arguments)
        commandLine += L" " + quoted(argument);
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(commandLine.c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::wstring> back(split + 1, split + count);
    LocalFree(split);
    EXPECT_EQ(back, arguments);
    EXPECT_EQ(quoted(L"plain"), L"plain");
    EXPECT_EQ(quoted(L""), L"\"\"");
}

TEST(WideText, SystemTextHasNoLineEnd)
{
    const std::string known = systemText(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(known.empty());
    EXPECT_EQ(known.find_first_of("\r\n"), std::string::npos) << known;
    EXPECT_NE(known.back(), ' ');
    EXPECT_EQ(systemText(0x2000FFFF), ""); // a customer code the system has no words for
}

} // namespace
