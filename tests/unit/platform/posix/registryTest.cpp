// registryTest.cpp (POSIX) - the folder tree that stands in for HKEY_LOCAL_MACHINE, read
// through the registry reader: file content as UTF-16, letter case, the refusal of links and of
// every way out of the root, the size limit, and a value read once per key.
#if !defined(_WIN32)

#include "platform/posix/registryRoot.h"
#include "platform/qvplatform.h"
#include "unit/pxidrivertools/registry/user/registryReading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace nQV7730TriggerRouter_14_1;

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
        std::filesystem::create_directory_symlink(tree.root() + "/Inside", tree.root() + "/Alias");
        std::filesystem::create_directory(tree.root() + "/LinkedValue");
        std::filesystem::create_symlink(outside + "/Library", tree.root() + "/LinkedValue/Library");
        std::filesystem::create_directories(tree.root() + "/a/b");
        writeFile(tree.root() + "/a/b/Library", "slash");
        std::filesystem::create_directories(tree.root() + "/FolderValue/Library");
        std::filesystem::create_directory(tree.root() + "/FifoValue");
        ASSERT_EQ(mkfifo((tree.root() + "/FifoValue/Library").c_str(), 0600), 0);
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
    {"SymlinkInsideTheRoot", u"Alias"},
    {"SymlinkInsideTheRootOnTheWay", u"Alias\\Deeper"},
    {"ValueThatIsAFolder", u"FolderValue"},
    {"ValueThatIsAFifo", u"FifoValue"},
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

// ---- The size limit: 64 KiB of UTF-16, the terminator included

TEST_F(RegistryHelper, ValuesAboveSixtyFourKibibytesAreRefused)
{
    tree.setLibraryValue(key, std::string(32767, 'a')); // 65,536 bytes with the terminator
    tReadResult largest;
    read(key, &largest);
    EXPECT_EQ(largest.status.code, 0);
    EXPECT_EQ(largest.size, 65536u);

    tree.setLibraryValue(key, std::string(32768, 'a'));
    tReadResult over;
    read(key, &over);
    EXPECT_EQ(over.data, nullptr);
    EXPECT_EQ(over.size, 0u);
    expectRecord(over.status, -52005, 0);
}

// A file too long to give 64 KiB or less is not read at all: a sparse 2 GB file is refused at
// once, and so is one byte over the longest file that three-byte characters could fit.
TEST_F(RegistryHelper, FilesTooLongForTheLimitAreRefusedUnread)
{
    tree.setLibraryValue(key, "x");
    const std::string file = tree.root() + "/SOFTWARE/qv7730tr-tests/" +
                             std::string(name.begin(), name.end()) + "/Library";
    for (const off_t length : {off_t{98305}, off_t{2} << 30}) {
        ASSERT_EQ(truncate(file.c_str(), length), 0);
        tRegistryKey opened = nullptr;
        ASSERT_EQ(osRegOpenKey(key.c_str(), &opened), 0u);
        uint32_t size = 0;
        EXPECT_EQ(osRegQueryValue(opened, u"Library", nullptr, nullptr, &size), 223u) << length;
        osRegCloseKey(opened);
        tReadResult result;
        read(key, &result);
        expectRecord(result.status, -52005, 0);
    }
}

// A key is found when its value is read: a missing key and a missing value fail there alike,
// and osRegFindKey tells the two apart.
TEST_F(RegistryHelper, AMissingKeyFailsWhenItsValueIsRead)
{
    tree.createKey(key);
    const std::u16string missing = key + u"\\Missing";
    for (const std::u16string* name : {&key, &missing}) {
        tRegistryKey opened = nullptr;
        ASSERT_EQ(osRegOpenKey(name->c_str(), &opened), 0u);
        uint32_t size = 0;
        EXPECT_EQ(osRegQueryValue(opened, u"Library", nullptr, nullptr, &size), 2u);
        EXPECT_EQ(osRegFindKey(opened), name == &key ? 0u : 2u);
        osRegCloseKey(opened);
    }
}

// The size query reads the file; the data query delivers what it read, so a value rewritten in
// between cannot make the two disagree.
TEST_F(RegistryHelper, AValueIsReadOncePerKey)
{
    tree.setLibraryValue(key, "first");
    tRegistryKey opened = nullptr;
    ASSERT_EQ(osRegOpenKey(key.c_str(), &opened), 0u);
    uint32_t size = 0;
    ASSERT_EQ(osRegQueryValue(opened, u"Library", nullptr, nullptr, &size), 0u);
    EXPECT_EQ(size, 12u);
    tree.setLibraryValue(key, "a longer second value");
    uint8_t data[12] = {};
    uint32_t type = 0;
    EXPECT_EQ(osRegQueryValue(opened, u"Library", &type, data, &size), 0u);
    EXPECT_EQ(tBytes(data, data + 12), utf16Bytes(u"first"));
    osRegCloseKey(opened);
}

#endif
