// misbehavingLibraryTest.cpp - the binding over a system-module library that writes more than
// each read asks for, reports block counts beyond the block and leaves texts unterminated:
// every result is cut to its own size and nothing is read or written outside a buffer (the
// address-sanitizer build checks the second half).
#include "pxiewrapper/cpxiesysmodwrapper.h"
#include "support/fakeSysModLibrary.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace nQV7730TriggerRouter_14_1;

namespace {

// Bytes 1 to 32: every read gets all of them, so a result shows how many it took and in which
// order. None is NUL, so a text made of them ends only where the binding ends it.
std::vector<uint8_t> fullBlock()
{
    std::vector<uint8_t> bytes;
    for (uint8_t value = 1; value <= 32; ++value)
        bytes.push_back(value);
    return bytes;
}

std::string fullBlockText()
{
    const std::vector<uint8_t> bytes = fullBlock();
    return std::string(bytes.begin(), bytes.end());
}

// A bound wrapper over the scripted library, which then answers every read with the full
// block and every text attribute with 256 bytes and no NUL.
class MisbehavingLibrary : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.loaded());
        fake.reset();
        const std::u16string model = cRegistryTree::uniqueName(u"7730");
        tree.setLibraryValue(systemModuleKey(u"Misbehaving", model), fake.path());
        const std::string name = "Misbehaving##" + narrow(model) + "##id1##id2";
        wrapper = boost::make_shared<cPxieSysModWrapper>();
        wrapper->initialize(name.c_str(), &status);
        ASSERT_EQ(status.code, 0) << status.file << " " << status.line;
        fake.reset();
        fake.scriptRead(fakeSysModAnyCommand, fullBlock(), 32);
        fake.scriptInformation(0, std::vector<uint8_t>(256, 'T'));
    }

    cFakeSysModLibrary fake;
    cRegistryTree tree;
    boost::shared_ptr<cPxieSysModWrapper> wrapper;
    tStatusRecord status = makeStatusRecord();
};

struct tCountCase {
    const char* name;
    uint32_t blockCount; // what the library reports for a block of 32 bytes
    std::string text;
};

void PrintTo(const tCountCase& c, std::ostream* out) { *out << c.name; }

class MisbehavingBlockCount : public MisbehavingLibrary,
                              public testing::WithParamInterface<tCountCase> {};

TEST_P(MisbehavingBlockCount, BlockTextEndsWithinItsBuffer)
{
    fake.scriptRead(fakeSysModAnyCommand, fullBlock(), GetParam().blockCount);
    std::string text = "before";
    wrapper->blockReadText(0x40, 0x21, 0, &text, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(text, GetParam().text);
}

const tCountCase countCases[] = {
    {"Exact", 32, fullBlockText()},
    {"OneBeyond", 33, fullBlockText()},
    {"ByteRange", 255, fullBlockText()},
    {"AboveAByte", 256, fullBlockText()},
    {"HighBitSet", 0x80000000u, fullBlockText()},
    {"Largest", 0xFFFFFFFFu, fullBlockText()},
    {"Shorter", 31, fullBlockText().substr(0, 31)},
};

INSTANTIATE_TEST_SUITE_P(, MisbehavingBlockCount, testing::ValuesIn(countCases),
                         [](const testing::TestParamInfo<tCountCase>& info) {
                             return std::string(info.param.name);
                         });

// A read that the library over-fills, and the result it gives the caller as bytes.
struct tReadCase {
    const char* name;
    std::string (*read)(cPxieSysModWrapper& wrapper, tStatusRecord* status);
    std::string result;
};

void PrintTo(const tReadCase& c, std::ostream* out) { *out << c.name; }

std::string bytesOf(const void* data, size_t size)
{
    return std::string(static_cast<const char*>(data), size);
}

// A 256-byte buffer between two guards, which the library's extra bytes must not reach.
struct tGuardedEeprom {
    uint8_t before[64];
    uint8_t image[256];
    uint8_t after[64];
};

std::string readGuardedEeprom(cPxieSysModWrapper& wrapper, tStatusRecord* status)
{
    tGuardedEeprom buffer;
    std::memset(&buffer, 0xEE, sizeof buffer);
    wrapper.readChassisEeprom(buffer.image, status);
    EXPECT_EQ(bytesOf(buffer.before, sizeof buffer.before), std::string(64, '\xEE'));
    EXPECT_EQ(bytesOf(buffer.after, sizeof buffer.after), std::string(64, '\xEE'));
    return bytesOf(buffer.image, sizeof buffer.image);
}

const tReadCase readCases[] = {
    {"ReceiveByte",
     [](cPxieSysModWrapper& w, tStatusRecord* s) {
         uint8_t byte = 0;
         w.receiveByte(0x40, 0, &byte, s);
         return bytesOf(&byte, 1);
     },
     std::string(1, '\x01')},
    {"ReadByte",
     [](cPxieSysModWrapper& w, tStatusRecord* s) {
         uint8_t byte = 0;
         w.readByte(0x40, 0x10, 0, &byte, s);
         return bytesOf(&byte, 1);
     },
     std::string(1, '\x01')},
    {"ReadWord",
     [](cPxieSysModWrapper& w, tStatusRecord* s) {
         uint16_t word = 0;
         w.readWord(0x40, 0x10, 0, &word, s);
         return std::to_string(word);
     },
     std::to_string(0x0201)},
    {"ProcessCall",
     [](cPxieSysModWrapper& w, tStatusRecord* s) {
         uint16_t word = 0;
         w.processCall(0x40, 0x10, 0x1234, 0, &word, s);
         return std::to_string(word);
     },
     std::to_string(0x0201)},
    {"EepromCharacter",
     [](cPxieSysModWrapper& w, tStatusRecord* s) {
         std::string text = "before";
         w.readChassisEepromCharacter(&text, s);
         return text;
     },
     std::string(1, '\x01')},
    {"EepromOverTheBus", readGuardedEeprom, std::string(256, '\x01')},
    {"UnterminatedTextAttribute",
     [](cPxieSysModWrapper& w, tStatusRecord* s) {
         std::string text;
         w.getTextInformation(201, &text, s);
         return text;
     },
     std::string(256, 'T')},
};

class MisbehavingReads : public MisbehavingLibrary,
                         public testing::WithParamInterface<tReadCase> {};

TEST_P(MisbehavingReads, TakeOnlyTheirOwnBytes)
{
    EXPECT_EQ(GetParam().read(*wrapper, &status), GetParam().result);
    EXPECT_EQ(status.code, 0);
}

INSTANTIATE_TEST_SUITE_P(, MisbehavingReads, testing::ValuesIn(readCases),
                         [](const testing::TestParamInfo<tReadCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
