// eepromInfoTest.cpp - the chassis EEPROM through GetChassisEEPROM and through Read Byte,
// GetCount over the configured chassis, and GetInformation's texts and numbers.
#include "simFixture.h"

#include <algorithm>
#include <cstring>

using namespace nQV7730SimTest;

namespace {

class SimEeprom : public SimFixture {};

// Fetches the image in one call and again byte by byte over the bus, then checks fixed offsets.
// The manufacturer and model fields start 16 bytes apart, at 0x04 and 0x14. The text at 0x24 is
// built from "SIM-" and the two chassis identifiers.
TEST_F(SimEeprom, ImageIsTheSameBothWaysAndHoldsTheDocumentedLayout)
{
    uint8_t image[256];
    std::fill(std::begin(image), std::end(image), 0x11);
    ASSERT_EQ(sim.getChassisEeprom("sim", "1", image), 0);
    for (uint32_t offset = 0; offset < 256; ++offset) {
        // Cleared on each pass, so a nonzero data[1] can only come from the current read.
        uint8_t data[32] = {};
        ASSERT_EQ(smBus(sysModReadByte, 0xA4, offset, {}, data), 0);
        ASSERT_EQ(data[0], image[offset]) << "offset " << offset;
        ASSERT_EQ(data[1], 0) << "Read Byte gives one byte";
    }
    EXPECT_EQ(image[0x69], 'C');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image), 2), "QV");
    EXPECT_EQ(image[0x02], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(image + 0x04), "Quorvane");
    EXPECT_STREQ(reinterpret_cast<const char*>(image + 0x14), "7730");
    EXPECT_STREQ(reinterpret_cast<const char*>(image + 0x24), "SIM-sim-1");
    // The bytes at 0x60 to 0x63 carry the same values that GetInformation returns for attributes 1
    // to 4.
    EXPECT_EQ(image[0x60], 3);
    EXPECT_EQ(image[0x61], 8);
    EXPECT_EQ(image[0x62], 2);
    EXPECT_EQ(image[0x63], 0x5A);
    EXPECT_EQ(image[0x70], 0xFF) << "unused bytes read as erased";
    // The sum of the whole image must be a multiple of 256. If the first 255 bytes add up to 0x30
    // modulo 256, the last one has to be 0xD0.
    unsigned sum = 0;
    for (const uint8_t byte : image)
        sum += byte;
    EXPECT_EQ(sum % 256, 0u) << "the last byte balances the sum";
}

// Only the image is cut; the chassis is still found by its full 40-character identifier. The
// manufacturer keeps 15 characters plus NUL, 16 bytes. The text at 0x24 keeps 31 plus NUL, 32
// bytes: "SIM-" takes 4, which leaves 27 for the identifier and drops the "-2" that would follow.
TEST_F(SimEeprom, LongIdentifiersAreCutInTheImage)
{
    const std::string longId(40, 'x');
    const tQV7730SimChassis chassis = {"Quorvane Instruments Limited", "7730", longId.c_str(), "2"};
    ASSERT_EQ(QV7730Sim_ConfigureChassis(&chassis, 1), 0);
    uint8_t image[256] = {};
    ASSERT_EQ(sim.getChassisEeprom(longId.c_str(), "2", image), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image + 0x04)), "Quorvane Instru");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image + 0x24)),
              "SIM-" + std::string(27, 'x'));
}

TEST_F(SimEeprom, UnknownChassisLeavesTheBufferAlone)
{
    uint8_t image[256];
    // The pattern makes a partial write visible: after both refusals the final check wants 0x11 in
    // every byte.
    std::fill(std::begin(image), std::end(image), 0x11);
    EXPECT_EQ(sim.getChassisEeprom("sim", "9", image), -52006);
    EXPECT_EQ(sim.getChassisEeprom("sim", "1", nullptr), -52005);
    EXPECT_TRUE(
        std::all_of(std::begin(image), std::end(image), [](uint8_t byte) { return byte == 0x11; }));
}

struct tCountCase {
    const char* name;
    const char* manufacturer;
    const char* model;
    uint32_t count;
};

void PrintTo(const tCountCase& c, std::ostream* out) { *out << c.name; }

const tCountCase countCases[] = {
    {"TwoOfTheModel", "Quorvane", "7730", 2},
    {"OtherModel", "Quorvane", "7731", 1},
    {"LetterCaseCounts", "quorvane", "7730", 0},
    {"UnknownMaker", "Elsewhere", "7730", 0},
};

class SimGetCount : public SimFixture, public testing::WithParamInterface<tCountCase> {};

TEST_P(SimGetCount, CountsTheConfiguredChassisOfManufacturerAndModel)
{
    // Two entries share a model and differ in their last identifier, and the third has another
    // model, so the expected counts show that both manufacturer and model take part in the match.
    const tQV7730SimChassis chassis[] = {{"Quorvane", "7730", "a", "1"},
                                         {"Quorvane", "7731", "b", "1"},
                                         {"Quorvane", "7730", "a", "2"}};
    ASSERT_EQ(QV7730Sim_ConfigureChassis(chassis, 3), 0);
    // Preset to a value no case expects, so the cases with no match prove that zero is really
    // written. Finding nothing is a success with count 0, not an error.
    uint32_t count = 77;
    EXPECT_EQ(sim.getCount(GetParam().manufacturer, GetParam().model, &count), 0);
    EXPECT_EQ(count, GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(Counts, SimGetCount, testing::ValuesIn(countCases),
                         [](const testing::TestParamInfo<tCountCase>& info) {
                             return info.param.name;
                         });

class SimInformation : public SimFixture {};

TEST_F(SimInformation, DefaultChassisAndNoChassis)
{
    uint32_t count = 0;
    EXPECT_EQ(sim.getCount("Quorvane", "7730", &count), 0);
    EXPECT_EQ(count, 1u) << "one chassis without a chassis file";
    // An empty list is valid and removes the default chassis too.
    ASSERT_EQ(QV7730Sim_ConfigureChassis(nullptr, 0), 0);
    EXPECT_EQ(sim.getCount("Quorvane", "7730", &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sim.getCount("Quorvane", nullptr, &count), -52005);
}

TEST_F(SimInformation, TextAttributesWriteTheTextAndItsNulOnly)
{
    const struct {
        int32_t attribute;
        const char* text;
    } texts[] = {{200, "Quorvane"}, {201, "7730"}, {202, "SIM-sim-1"}};
    for (const auto& expected : texts) {
        char value[300];
        // The pattern marks untouched bytes. For "7730" the bytes 0 to 4 must match, NUL included,
        // and byte 5 must still be 0x55.
        std::memset(value, 0x55, sizeof value);
        ASSERT_EQ(sim.getInformation("sim", "1", expected.attribute, value), 0);
        const size_t length = std::strlen(expected.text);
        // The length + 1 takes the NUL into both strings, so a missing terminator fails the
        // comparison.
        EXPECT_EQ(std::string(value, length + 1), std::string(expected.text, length + 1));
        EXPECT_EQ(value[length + 1], 0x55) << "attribute " << expected.attribute;
    }
}

// 255 characters plus NUL fill 256 bytes, and the buffer of 300 leaves room to see an overrun at
// index 256. One character more is refused when the chassis is configured, so GetInformation never
// has to cut such a text.
TEST_F(SimInformation, LongestTextFillsTheBufferExactly)
{
    const std::string longest(255, 'm');
    const tQV7730SimChassis chassis = {longest.c_str(), "7730", "sim", "1"};
    ASSERT_EQ(QV7730Sim_ConfigureChassis(&chassis, 1), 0);
    char value[300];
    std::memset(value, 0x55, sizeof value);
    ASSERT_EQ(sim.getInformation("sim", "1", 200, value), 0);
    EXPECT_EQ(std::string(value, 255), longest);
    EXPECT_EQ(value[255], '\0');
    EXPECT_EQ(value[256], 0x55);

    const std::string tooLong(256, 'm');
    const tQV7730SimChassis refused = {tooLong.c_str(), "7730", "sim", "1"};
    EXPECT_EQ(QV7730Sim_ConfigureChassis(&refused, 1), -52005);
}

TEST_F(SimInformation, NumericAttributes)
{
    // Attribute n is at index n - 1. Attributes 4 and 5 are the bus addresses of the bridge and
    // the EEPROM; attribute 6 counts power losses, which is why it starts at 0 and is read again
    // after one.
    const uint32_t expected[] = {3, 8, 2, 0x5A, 0xA4, 0, 1}; // attributes 1 to 7
    for (int32_t attribute = 1; attribute <= 7; ++attribute) {
        // With this preset a write narrower than 32 bits would show: storing only a byte 3 on a
        // little-endian machine would leave 0xDEADBE03.
        uint32_t value = 0xDEADBEEF;
        ASSERT_EQ(sim.getInformation("sim", "1", attribute, &value), 0);
        EXPECT_EQ(value, expected[attribute - 1]) << "attribute " << attribute;
    }
    ASSERT_EQ(QV7730Sim_PowerLoss("sim", "1"), 0);
    uint32_t losses = 0;
    ASSERT_EQ(sim.getInformation("sim", "1", 6, &losses), 0);
    EXPECT_EQ(losses, 1u);
}

TEST_F(SimInformation, UnknownAttributesAndChassisAreRefused)
{
    uint32_t value = 0xDEADBEEF;
    // These values sit just outside the two valid ranges, 1 to 7 and 200 to 202, with -1 for a
    // negative number.
    for (const int32_t attribute : {0, 8, 199, 203, -1})
        EXPECT_EQ(sim.getInformation("sim", "1", attribute, &value), -52005) << attribute;
    EXPECT_EQ(sim.getInformation("sim", "2", 1, &value), -52006);
    EXPECT_EQ(sim.getInformation("sim", "1", 1, nullptr), -52005);
    // One check covers the refused calls above that were given this buffer: none may have written
    // to it.
    EXPECT_EQ(value, 0xDEADBEEF);
}

} // namespace
