// cregistryhelperTest.cpp - reading the "Library" value: terminator repair, the error map and
// its two lines, and on POSIX the rules of the folder tree that stands in for the registry.
#include "pxidrivertools/registry/user/cregistryhelper.h"

#include "platform/qvplatform.h"
#include "support/registryTree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <filesystem>
#include <fstream>
#include <unistd.h>
#endif

using namespace nQV7730TriggerRouter_14_1;

namespace {

using tBytes = std::vector<uint8_t>;

struct tFree {
    void operator()(uint8_t* block) const { std::free(block); }
};

struct tReadResult {
    std::unique_ptr<uint8_t, tFree> data;
    uint32_t type = 77;
    uint64_t size = 99;
    tStatusRecord status = makeStatusRecord();

    tBytes bytes() const { return data ? tBytes(data.get(), data.get() + size) : tBytes(); }
};

void read(const std::u16string& key, tReadResult* result)
{
    result->data.reset(
        readRegistryValue(key.c_str(), &result->type, &result->size, &result->status));
}

tBytes utf16Bytes(const std::u16string& text) // with its terminator
{
    const uint8_t* first = reinterpret_cast<const uint8_t*>(text.c_str());
    return tBytes(first, first + 2 * (text.size() + 1));
}

void expectRecord(const tStatusRecord& status, int32_t code, uint32_t line)
{
    EXPECT_EQ(status.code, code);
    EXPECT_STREQ(status.component, "qv7730tr");
    EXPECT_STREQ(status.file, "pxidrivertools\\registry\\user\\cregistryhelper");
    EXPECT_EQ(status.line, line);
}

class RegistryHelper : public testing::Test {
protected:
    cRegistryTree tree;
    const std::u16string name = cRegistryTree::uniqueName(u"Helper");
    const std::u16string key = u"SOFTWARE\\qv7730tr-tests\\" + name;
};

} // namespace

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

TEST_F(RegistryHelper, AWarningIsReplacedByTheReadFailure)
{
    tReadResult result;
    setStatus(&result.status, 52011, "qv7730tr", "w", 1);
    read(key + u"\\Absent", &result);
    expectRecord(result.status, -52006, 1119);
}

TEST(RegistryTree, RemovesWhatItMadeWhenDestroyed)
{
    const std::u16string key =
        u"SOFTWARE\\qv7730tr-tests\\" + cRegistryTree::uniqueName(u"Gone") + u"\\Maker\\Model";
    {
        cRegistryTree tree;
        tree.setLibraryValue(key, "lib");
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
    tree.setLibraryValue(key, "abc");
    tRegistryKey opened = nullptr;
    ASSERT_EQ(osRegOpenKey(key.c_str(), &opened), 0u);
    uint32_t size = 0;
    EXPECT_EQ(osRegQueryValue(opened, u"Library", nullptr, nullptr, &size), 0u);
    EXPECT_EQ(size, 8u);
    uint8_t data[8] = {};
    uint32_t type = 0;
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
INSTANTIATE_TEST_SUITE_P(Cases, RegistryErrorMap, testing::ValuesIn(mapCases),
                         [](const auto& info) { return std::string(info.param.name); });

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
    tBytes stored;
    tBytes expected;
};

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

#else

// ---- The folder tree that stands in for HKEY_LOCAL_MACHINE

namespace {

std::string readText(const std::u16string& key, tStatusRecord* status)
{
    tReadResult result;
    read(key, &result);
    *status = result.status;
    if (!result.data)
        return "<null>";
    EXPECT_EQ(result.type, 1u);
    const char16_t* text = reinterpret_cast<const char16_t*>(result.data.get());
    std::string ascii;
    for (uint64_t i = 0; i + 1 < result.size / 2; ++i)
        ascii += static_cast<char>(text[i]);
    EXPECT_EQ(text[result.size / 2 - 1], u'\0');
    return ascii;
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace

struct tContentCase {
    const char* name;
    std::string content;
    std::u16string expected;
};

class RegistryFileContent : public RegistryHelper,
                            public testing::WithParamInterface<tContentCase> {};

TEST_P(RegistryFileContent, IsDeliveredAsTerminatedUtf16)
{
    const tContentCase& c = GetParam();
    tree.setLibraryValue(key, c.content);
    tReadResult result;
    read(key, &result);
    ASSERT_EQ(result.status.code, 0);
    EXPECT_EQ(result.type, 1u);
    EXPECT_EQ(result.bytes(), utf16Bytes(c.expected));
}

const tContentCase contentCases[] = {
    {"Plain", "/opt/sm/lib.so", u"/opt/sm/lib.so"},
    {"TrailingLf", "/opt/lib.so\n", u"/opt/lib.so"},
    {"TrailingCrLf", "/opt/lib.so\r\n", u"/opt/lib.so"},
    {"OnlyOneLineEnd", "/opt/lib.so\n\n", u"/opt/lib.so\n"},
    {"LoneCrStays", "/opt/lib.so\r", u"/opt/lib.so\r"},
    {"Empty", "", u""},
    {"OnlyLf", "\n", u""},
    {"Utf8", "/opt/gr\xC3\xBC\xC3\x9F\x65/\xF0\x9F\x98\x80", u"/opt/gr\u00FC\u00DFe/\U0001F600"},
    {"InnerNulByteStaysANulUnit", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
};
INSTANTIATE_TEST_SUITE_P(Cases, RegistryFileContent, testing::ValuesIn(contentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryHelper, ContentThatIsNotUtf8IsAnUnmappedFailure)
{
    tree.setLibraryValue(key, "/opt/\xC3\x28");
    tStatusRecord status;
    EXPECT_EQ(readText(key, &status), "<null>");
    expectRecord(status, -52003, 1119);
}

TEST_F(RegistryHelper, NamesMatchIgnoringCaseWithTheExactNamePreferred)
{
    const std::u16string base = u"SOFTWARE\\PXISA\\Services\\System Modules\\";
    tree.setLibraryValue(base + u"Maker\\Model", "exact");
    tree.setLibraryValue(base + u"MAKER\\Model", "upper");
    tree.createKey(base + u"Solo\\Model");
    writeFile(tree.root() + "/SOFTWARE/PXISA/Services/System Modules/Solo/Model/library",
              "lower-case value name");
    tStatusRecord status;
    EXPECT_EQ(readText(base + u"Maker\\Model", &status), "exact");
    EXPECT_EQ(readText(base + u"MAKER\\Model", &status), "upper");
    // No exact match: the first matching name in byte order, "MAKER" before "Maker".
    EXPECT_EQ(readText(u"software\\pxisa\\SERVICES\\system modules\\maker\\MODEL", &status),
              "upper");
    EXPECT_EQ(readText(base + u"SOLO\\model", &status), "lower-case value name");
    EXPECT_EQ(status.code, 0);
}

struct tEscapeCase {
    const char* name;
    std::u16string key; // below the tree's root; "Inside" holds a Library value
};

class RegistryTreeEscape : public testing::TestWithParam<tEscapeCase> {
protected:
    void SetUp() override
    {
        writeFile(tree.root() + "/Library", "root");
        tree.setLibraryValue(u"Inside", "inside");
        tree.setLibraryValue(u"Inside\\Deeper", "deeper");
        // A sibling of the root, with a value that must never be reached.
        outside = tree.root() + "-outside";
        std::filesystem::create_directories(outside + "/Key");
        writeFile(outside + "/Library", "outside");
        writeFile(outside + "/Key/Library", "outside");
        std::filesystem::create_directory_symlink(outside, tree.root() + "/LinkOut");
        std::filesystem::create_directory(tree.root() + "/LinkedValue");
        std::filesystem::create_symlink(outside + "/Library", tree.root() + "/LinkedValue/Library");
        std::filesystem::create_directories(tree.root() + "/a/b");
        writeFile(tree.root() + "/a/b/Library", "slash");
        std::filesystem::create_directories(tree.root() + "/FolderValue/Library");
    }
    void TearDown() override { std::filesystem::remove_all(outside); }

    cRegistryTree tree;
    std::string outside;
};

TEST_P(RegistryTreeEscape, NamesNoKey)
{
    const tEscapeCase& c = GetParam();
    std::u16string key = c.key;
    const std::string outsideName = std::filesystem::path(outside).filename().string();
    const size_t marker = key.find(u"$OUT");
    if (marker != std::u16string::npos)
        key.replace(marker, 4, std::u16string(outsideName.begin(), outsideName.end()));
    tStatusRecord status;
    EXPECT_EQ(readText(key, &status), "<null>");
    expectRecord(status, -52006, 1119);
}

const tEscapeCase escapeCases[] = {
    {"ParentOfRoot", u"..\\$OUT"},
    {"ParentOfRootKey", u"..\\$OUT\\Key"},
    {"BackOutOfAKey", u"Inside\\..\\..\\$OUT"},
    {"ParentComponent", u"Inside\\Deeper\\.."},
    {"DotComponent", u"Inside\\."},
    {"OnlyDot", u"."},
    {"EmptyKey", u""},
    {"LeadingEmpty", u"\\Inside"},
    {"TrailingEmpty", u"Inside\\"},
    {"EmptyInTheMiddle", u"Inside\\\\Deeper"},
    {"EmptyManufacturerAndModel", u"Inside\\\\"},
    {"SlashInAComponent", u"a/b"},
    {"AbsolutePath", u"/etc"},
    {"SymlinkOutOfTheRoot", u"LinkOut"},
    {"SymlinkOutOfTheRootKey", u"LinkOut\\Key"},
    {"SymlinkedValueFile", u"LinkedValue"},
    {"ValueThatIsAFolder", u"FolderValue"},
};
INSTANTIATE_TEST_SUITE_P(Cases, RegistryTreeEscape, testing::ValuesIn(escapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryHelper, UnreadableValueIsAccessDenied)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file; runs only as another user";
    tree.setLibraryValue(key, "secret");
    const std::string file = tree.root() + "/SOFTWARE/qv7730tr-tests/" +
                             std::string(name.begin(), name.end()) + "/Library";
    std::filesystem::permissions(file, std::filesystem::perms::none);
    tStatusRecord status;
    EXPECT_EQ(readText(key, &status), "<null>");
    expectRecord(status, -52009, 1119);
}

#endif
