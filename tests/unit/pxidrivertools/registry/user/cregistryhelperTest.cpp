// cregistryhelperTest.cpp - reading the "Library" value: terminator repair, the error map and
// its two lines, the size limit; the folder tree that stands in for the registry on POSIX has
// its own tests under platform/posix.
#include "pxidrivertools/registry/user/cregistryhelper.h"

#include "platform/qvplatform.h"
#include "unit/pxidrivertools/registry/user/registryReading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace nQV7730TriggerRouter_14_1;

// A negative code already in the record makes the read do nothing. The value is really stored, so
// a read that went ahead would succeed and show in the outputs: 77 and 99 are what tReadResult
// starts with, and both must survive.
TEST_F(RegistryHelper, HeldErrorOpensNothingAndKeepsTheOutputs)
{
    tree.setLibraryValue(key, "C:\\lib.dll");
    tReadResult result;
    setStatus(&result.status, -1, "other", "x\\y", 5);
    read(key, &result);
    EXPECT_EQ(result.data, nullptr);
    EXPECT_EQ(result.type, 77u);
    EXPECT_EQ(result.size, 99u);
    EXPECT_EQ(result.status.code, -1);
    EXPECT_STREQ(result.status.file, "x\\y");
    EXPECT_EQ(result.status.line, 5u);
}

// The size counts bytes and includes the terminator: 22 characters and one zero unit make 23
// units, so 46 bytes.
TEST_F(RegistryHelper, ReadsATextValueWithItsTerminator)
{
    tree.setLibraryValue(key, "C:\\Sys Modules\\lib.dll");
    tReadResult result;
    read(key, &result);
    ASSERT_EQ(result.status.code, 0);
    EXPECT_EQ(result.type, 1u);
    EXPECT_EQ(result.size, 46u);
    EXPECT_EQ(result.bytes(), utf16Bytes(u"C:\\Sys Modules\\lib.dll"));
}

TEST_F(RegistryHelper, MissingKeyOrValueIsNotFoundAtLine1119)
{
    // Creates the key with a value of another name, so the second pass meets a key that exists but
    // has no "Library" value. The first pass asks for a subkey that was not made. Both must end in
    // the same record.
    tree.setStringValue(key, u"Other", "x");
    for (const std::u16string& missing : {key + u"\\Absent", key}) {
        tReadResult result;
        read(missing, &result);
        EXPECT_EQ(result.data, nullptr);
        EXPECT_EQ(result.type, 0u); // reset before the registry is asked
        EXPECT_EQ(result.size, 0u);
        expectRecord(result.status, -52006, 1119);
    }
}

// Only a negative code holds a read back. The positive 52011 is a warning, so the read goes ahead
// and its own failure takes over code, component, file and line.
TEST_F(RegistryHelper, AWarningIsReplacedByTheReadFailure)
{
    tReadResult result;
    setStatus(&result.status, 52011, "qv7730tr", "w", 1);
    read(key + u"\\Absent", &result);
    expectRecord(result.status, -52006, 1119);
}

// A plain TEST, because the tree has to be destroyed inside the test body; the fixture's tree
// lives until the test is over.
TEST(RegistryTree, RemovesWhatItMadeWhenDestroyed)
{
    const std::u16string key =
        u"SOFTWARE\\qv7730tr-tests\\" + cRegistryTree::uniqueName(u"Gone") + u"\\Maker\\Model";
    {
        cRegistryTree tree;
        tree.setLibraryValue(key, "lib");
        // Proves that the value could be read while the tree existed; without this, the failure
        // below would say nothing about removal.
        tReadResult present;
        read(key, &present);
        EXPECT_EQ(present.status.code, 0);
    }
    cRegistryTree later; // on POSIX a fresh root, on Windows the same registry
    tReadResult gone;
    read(key, &gone);
    expectRecord(gone.status, -52006, 1119);
}

// The layer's query: a size query first, then the data; too little room is ERROR_MORE_DATA.
TEST_F(RegistryHelper, QueryReportsTheSizeAndTooLittleRoom)
{
    // Three characters and the terminator take 8 bytes, the size that the calls below work with.
    tree.setLibraryValue(key, "abc");
    tRegistryKey opened = nullptr;
    ASSERT_EQ(osRegOpenKey(key.c_str(), &opened), 0u);
    uint32_t size = 0;
    EXPECT_EQ(osRegQueryValue(opened, u"Library", nullptr, nullptr, &size), 0u);
    EXPECT_EQ(size, 8u);
    uint8_t data[8] = {};
    uint32_t type = 0;
    // The size goes in as the room available and comes out as the room needed. Six bytes hold
    // "abc" without its terminator, which is still too little, so the call reports 8.
    size = 6;
    EXPECT_EQ(osRegQueryValue(opened, u"Library", &type, data, &size), 234u);
    EXPECT_EQ(size, 8u);
    size = 8;
    EXPECT_EQ(osRegQueryValue(opened, u"Library", &type, data, &size), 0u);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(tBytes(data, data + 8), utf16Bytes(u"abc"));
    osRegCloseKey(opened);
}

// ---- The error map and the two lines of a failed access

struct tMapCase {
    const char* name;
    uint32_t win32Error;
    int32_t mapped;      // reportRegistryError alone, line 1119
    int32_t afterAccess; // what a failed open or query leaves
    // 1119 where the mapped code is an error, 1123 where it is only a warning and -52003 has to
    // follow.
    uint32_t accessLine;
};

class RegistryErrorMap : public testing::TestWithParam<tMapCase> {};

TEST_P(RegistryErrorMap, MapsAtLine1119AndAddsMinus52003AtLine1123)
{
    const tMapCase& c = GetParam();
    tStatusRecord mapped = makeStatusRecord();
    reportRegistryError(c.win32Error, &mapped);
    expectRecord(mapped, c.mapped, 1119);

    tStatusRecord access = makeStatusRecord();
    reportRegistryAccessFailure(c.win32Error, &access);
    expectRecord(access, c.afterAccess, c.accessLine);
}

// Several Win32 errors share one code: 8 and 1450 give -52000, 121 and 258 give -52007. The last
// two rows have no mapping of their own and fall to -52003, the code that 31 and 1117 also give.
const tMapCase mapCases[] = {
    {"IoPending", 997, 52011, -52003, 1123},
    {"NotEnoughMemory", 8, -52000, -52000, 1119},
    {"NoSystemResources", 1450, -52000, -52000, 1119},
    {"NotSupported", 50, -52002, -52002, 1119},
    {"InvalidFunction", 1, -52002, -52002, 1119},
    {"GenFailure", 31, -52003, -52003, 1119},
    {"IoDevice", 1117, -52003, -52003, 1119},
    {"InvalidParameter", 87, -52005, -52005, 1119},
    {"FileNotFound", 2, -52006, -52006, 1119},
    {"SemTimeout", 121, -52007, -52007, 1119},
    {"InternalError", 1359, -52008, -52008, 1119},
    {"AccessDenied", 5, -52009, -52009, 1119},
    {"NotReady", 21, -52010, -52010, 1119},
    {"DeviceRemoved", 1617, -52020, -52020, 1119},
    {"HandleEof", 38, -52012, -52012, 1119},
    {"InsufficientBuffer", 122, -52019, -52019, 1119},
    {"Error639", 639, -52021, -52021, 1119},
    {"AlreadyExists", 183, -52013, -52013, 1119},
    {"E0000204", 0xE0000204, -52006, -52006, 1119},
    {"WaitTimeout", 258, -52007, -52007, 1119},
    {"Busy", 170, -52031, -52031, 1119},
    {"UnknownMoreData", 234, -52003, -52003, 1119},
    {"UnknownInvalidData", 13, -52003, -52003, 1119},
};
// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryErrorMap, testing::ValuesIn(mapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Zero means success, so the record stays as makeStatusRecord left it. Only code and line are
// checked, as no component or file is recorded.
TEST(RegistryErrorMapZero, RecordsNothing)
{
    tStatusRecord status = makeStatusRecord();
    reportRegistryError(0, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.line, 0u);
}

#if defined(_WIN32)

// ---- Raw values in the real registry: any type, any length

struct tRawCase {
    const char* name;
    uint32_t type;
    // Raw bytes, low byte of each UTF-16 unit first, written without any terminator being added.
    tBytes stored;
    tBytes expected;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one RegistryHelper has.
class RegistryRawValue : public RegistryHelper, public testing::WithParamInterface<tRawCase> {};

TEST_P(RegistryRawValue, IsReturnedWithTheTerminatorsItsTypeNeeds)
{
    const tRawCase& c = GetParam();
    tree.setValue(key, u"Library", c.type, c.stored);
    tReadResult result;
    read(key, &result);
    ASSERT_EQ(result.status.code, 0);
    EXPECT_EQ(result.type, c.type);
    EXPECT_EQ(result.size, c.expected.size());
    EXPECT_EQ(result.bytes(), c.expected);
}

// Types 1 and 2 must end in one zero unit, type 7 in two; only what is lacking is added, and types
// 3 and 4 come back as stored. For an odd length the padding comes first: 'a', 0, 'b' becomes two
// units, then gets a terminator, 6 bytes in all. 'a', 0, 0 is padded to a zero unit, which already
// ends a type 1 text at 4 bytes, while type 7 needs one more unit and gives 6.
const tRawCase rawCases[] = {
    {"SzTerminated", 1, {'a', 0, 'b', 0, 0, 0}, {'a', 0, 'b', 0, 0, 0}},
    {"SzUnterminated", 1, {'a', 0, 'b', 0}, {'a', 0, 'b', 0, 0, 0}},
    {"ExpandSzUnterminated", 2, {'%', 0}, {'%', 0, 0, 0}},
    {"MultiSzEndingInOneNul", 7, {'a', 0, 0, 0}, {'a', 0, 0, 0, 0, 0}},
    {"MultiSzEndingInTwoNuls", 7, {'a', 0, 0, 0, 0, 0}, {'a', 0, 0, 0, 0, 0}},
    {"MultiSzUnterminated", 7, {'a', 0}, {'a', 0, 0, 0, 0, 0}},
    {"Dword", 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
    {"BinaryOddLengthAsStored", 3, {1, 2, 3}, {1, 2, 3}},
    // A trailing odd byte is a last unit padded with a zero byte.
    {"SzOddLength", 1, {'a', 0, 'b'}, {'a', 0, 'b', 0, 0, 0}},
    {"SzOddLengthEndingInZero", 1, {'a', 0, 0}, {'a', 0, 0, 0}},
    {"SzOneByte", 1, {'x'}, {'x', 0, 0, 0}},
    {"SzEmpty", 1, {}, {0, 0}},
    {"MultiSzEmpty", 7, {}, {0, 0, 0, 0}},
    {"MultiSzOneNulUnit", 7, {0, 0}, {0, 0, 0, 0}},
    {"MultiSzOneZeroByte", 7, {0}, {0, 0, 0, 0}},
    {"MultiSzOddLength", 7, {'a', 0, 0}, {'a', 0, 0, 0, 0, 0}},
};
INSTANTIATE_TEST_SUITE_P(Cases, RegistryRawValue, testing::ValuesIn(rawCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 64 KiB is read; one byte more is refused at line 0 before a block is allocated for it.
TEST_F(RegistryHelper, ValuesAboveSixtyFourKibibytesAreRefused)
{
    // Type 3 gets no terminator, so the size read is exactly the size stored and the limit can be
    // tested to the byte.
    tree.setValue(key, u"Library", 3, tBytes(65536, 0x41));
    tReadResult largest;
    read(key, &largest);
    EXPECT_EQ(largest.status.code, 0);
    EXPECT_EQ(largest.size, 65536u);

    tree.setValue(key, u"Library", 3, tBytes(65537, 0x41));
    tReadResult over;
    read(key, &over);
    EXPECT_EQ(over.data, nullptr);
    EXPECT_EQ(over.size, 0u);
    expectRecord(over.status, -52005, 0);
}

#endif
