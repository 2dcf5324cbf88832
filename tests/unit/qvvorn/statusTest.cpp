// statusTest.cpp - the status record's precedence rule and field limits.
#include "qvvorn/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace nQV7730TriggerRouter_14_1;

TEST(StatusRecord, FreshRecordIsEmptyAnd208Bytes)
{
    const tStatusRecord status = makeStatusRecord();
    // The size is pinned because setStatus compares the record's size field with it before filling
    // the descriptive fields.
    EXPECT_EQ(sizeof(tStatusRecord), 208u);
    EXPECT_EQ(status.size, 208u);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.component[0], '\0');
    EXPECT_EQ(status.file[0], '\0');
    EXPECT_EQ(status.line, 0u);
    EXPECT_EQ(status.reserved, 0u);
}

// Two codes set one after the other: secondTaken is what the second setStatus call must return,
// kept is the code left in the record afterwards.
struct tPrecedenceCase {
    const char* name;
    int32_t first;
    int32_t second;
    bool secondTaken;
    int32_t kept;
};

class StatusPrecedence : public testing::TestWithParam<tPrecedenceCase> {};

TEST_P(StatusPrecedence, KeepsTheFirstErrorAndLetsAnErrorReplaceAWarning)
{
    const tPrecedenceCase& c = GetParam();
    tStatusRecord status = makeStatusRecord();
    setStatus(&status, c.first, "first", "a\\first", 1);
    EXPECT_EQ(setStatus(&status, c.second, "second", "b\\second", 2), c.secondTaken);
    EXPECT_EQ(status.code, c.kept);
    // The origin is compared when the second call was taken, since component, file and line must
    // then come from that call together with the code. The secondTaken test also excludes
    // ZeroOnFresh, where kept equals second although nothing was stored.
    if (c.kept == c.second && c.secondTaken) {
        EXPECT_STREQ(status.component, "second");
        EXPECT_STREQ(status.file, "b\\second");
        EXPECT_EQ(status.line, 2u);
    }
}

// Negative codes are errors, positive ones warnings. An error is taken over zero or a warning, a
// warning over zero alone, and zero is not taken at all: 7 then -5 gives -5, while -4 then -5
// stays -4 and 7 then 5 stays 7.
const tPrecedenceCase precedenceCases[] = {
    {"ZeroOnFresh", 0, 0, false, 0},        {"ErrorOnFresh", 0, -5, true, -5},
    {"WarningThenError", 7, -5, true, -5},  {"ErrorThenError", -4, -5, false, -4},
    {"ErrorThenWarning", -4, 5, false, -4}, {"WarningThenWarning", 7, 5, false, 7},
    {"WarningThenZero", 7, 0, false, 7},
};
INSTANTIATE_TEST_SUITE_P(Cases, StatusPrecedence, testing::ValuesIn(precedenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusRecord, ShortRecordReceivesOnlyTheCode)
{
    tStatusRecord status = makeStatusRecord();
    // One byte below the full 208 is enough for the record to count as short. The values put into
    // component, line and reserved show whether anything beyond the code gets written.
    status.size = 207;
    std::memset(status.component, 'c', sizeof status.component);
    status.line = 99;
    status.reserved = 42;
    EXPECT_TRUE(setStatus(&status, -1, "qv7730tr", "file", 3));
    EXPECT_EQ(status.code, -1);
    EXPECT_EQ(status.component[0], 'c');
    EXPECT_EQ(status.line, 99u);
    EXPECT_EQ(status.reserved, 42u);
    // Clearing respects the same size limit: the code goes back to 0 while line keeps its 99.
    clearStatus(&status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.line, 99u);
}

TEST(StatusRecord, CutsComponentAndShortensLongPathsInTheMiddle)
{
    tStatusRecord status = makeStatusRecord();
    // A path of exactly 100 characters is the longest that is stored uncut.
    const std::string exact(100, 'x');
    setStatus(&status, -1, "twelve-chars", exact.c_str(), 1);
    // The component holds nine characters, so the twelve given lose their last three.
    EXPECT_STREQ(status.component, "twelve-ch");
    EXPECT_EQ(std::string(status.file), exact);

    // Without this the second setStatus would be refused, because the record still holds the error
    // -1.
    clearStatus(&status);
    std::string longPath;
    for (int i = 0; i < 101; ++i)
        longPath += static_cast<char>('A' + i % 26);
    setStatus(&status, -1, "qv7730tr", longPath.c_str(), 1);
    // Of 101 characters the first 49 and the last 49 stay, and two dots stand for the three at
    // indexes 49 to 51: 49 + 2 + 49 = 100. The repeating alphabet makes a cut at a wrong index
    // visible.
    EXPECT_EQ(std::string(status.file), longPath.substr(0, 49) + ".." + longPath.substr(52));
    EXPECT_EQ(std::strlen(status.file), 100u);
}

TEST(StatusRecord, ClearMakesARecordFreshAgain)
{
    tStatusRecord status = makeStatusRecord();
    setStatus(&status, -9, "qv7730tr", "f", 4);
    clearStatus(&status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.component[0], '\0');
    EXPECT_EQ(status.file[0], '\0');
    EXPECT_EQ(status.line, 0u);
    // A warning cannot replace an error, so taking the 3 proves that the -9 is really gone.
    EXPECT_TRUE(setStatus(&status, 3, "qv7730tr", "f", 5));
    EXPECT_EQ(status.code, 3);
}
