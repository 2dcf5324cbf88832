// leaseIndexTest.cpp - deadlines as UTC text both ways, lease ids, the index of leases.
#include "leaseIndex.h"

#include <gtest/gtest.h>

#include <set>

namespace nChassisRouted {
namespace {

struct tUtcCase {
    const char* name;
    int64_t milliseconds;
    const char* text;
};

// The last three digits are the milliseconds: 1798783200123 ends in .123. 951868799999 is the last
// millisecond of 29 February 2000, so a day miscounted in the leap year shows as another date.
const tUtcCase utcCases[] = {
    {"Epoch", 0, "1970-01-01T00:00:00.000Z"},
    {"ThisRound", 1798783200123, "2027-01-01T06:00:00.123Z"},
    {"LeapDay", 951868799999, "2000-02-29T23:59:59.999Z"},
    {"EndOfCentury", 4102444799000, "2099-12-31T23:59:59.000Z"},
};

class cUtcTextTest : public testing::TestWithParam<tUtcCase> {};

TEST_P(cUtcTextTest, WritesAndReadsBack)
{
    EXPECT_EQ(utcText(GetParam().milliseconds), GetParam().text);
    int64_t read = -1;
    ASSERT_TRUE(readUtcText(GetParam().text, &read));
    EXPECT_EQ(read, GetParam().milliseconds);
}

INSTANTIATE_TEST_SUITE_P(Times, cUtcTextTest, testing::ValuesIn(utcCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(leaseIndexTest, OnlyTheWrittenShapeIsRead)
{
    int64_t read = 42;
    // Each text departs from the shape in one way: nothing at all, no milliseconds, a space for
    // the T, month 13, hour 24, no Z, a letter in the day.
    for (const char* text :
         {"", "2027-01-01T06:00:00Z", "2027-01-01 06:00:00.000Z", "2027-13-01T06:00:00.000Z",
          "2027-01-01T24:00:00.000Z", "2027-01-01T06:00:00.000", "2027-01-0xT06:00:00.000Z"})
        EXPECT_FALSE(readUtcText(text, &read)) << text;
    // A refused text leaves the caller's value as it was.
    EXPECT_EQ(read, 42);
}

TEST(leaseIndexTest, NowIsWrittenAsTheServiceWritesTimes)
{
    int64_t read = 0;
    // Read once: a second call could already be a millisecond later. The text keeps milliseconds,
    // so the round trip is exact.
    const int64_t now = utcMilliseconds();
    ASSERT_TRUE(readUtcText(utcText(now), &read));
    EXPECT_EQ(read, now);
}

TEST(leaseIndexTest, IdsAreSixteenLowercaseHexDigitsAndDiffer)
{
    std::set<std::string> ids;
    for (int i = 0; i < 64; ++i) {
        const std::string id = newLeaseId();
        ASSERT_EQ(id.size(), 18u);
        EXPECT_EQ(id.substr(0, 2), "l-");
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 2), std::string::npos) << id;
        ids.insert(id);
    }
    // The set folds equal ids, so it holds 64 only if no two were the same.
    EXPECT_EQ(ids.size(), 64u);
}

TEST(leaseIndexTest, AnIdBelongsToOneChassis)
{
    cLeaseIndex index;
    EXPECT_TRUE(index.add("l-1", "A"));
    EXPECT_TRUE(index.add("l-2", "B"));
    EXPECT_FALSE(index.add("l-1", "B"));
    std::string chassis;
    ASSERT_TRUE(index.find("l-1", &chassis));
    // The refused add did not move l-1 to B.
    EXPECT_EQ(chassis, "A");
    index.remove("l-1");
    EXPECT_FALSE(index.find("l-1", &chassis));
    ASSERT_TRUE(index.find("l-2", &chassis));
    EXPECT_EQ(chassis, "B");
}

} // namespace
} // namespace nChassisRouted
