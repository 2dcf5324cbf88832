// registryTest.cpp (POSIX) - the folder tree that stands in for HKEY_LOCAL_MACHINE, read
// through the registry reader: file content as UTF-16, letter case, the refusal of links and of
// every way out of the root, folders that may be searched but not read, the size limit, and a
// value read once per key.
#if !defined(_WIN32)

#include "platform/posix/registryRoot.h"
#include "platform/qvplatform.h"
#include "support/childProcess.h"
#include "unit/pxidrivertools/registry/user/registryReading.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// ---- Folders that may be searched but not read, as a user other than their owner sees them

namespace {

constexpr char childKeyVariable[] = "QV7730TR_TEST_REGISTRY_KEY";
constexpr char childReadMarker[] = "registry read:";

} // namespace

// The child's side of the cases below: reads the key named in the environment and prints the
// record's code and line and the size read. Disabled: only those cases start it.
TEST(RegistryAsAnotherUser, DISABLED_Read)
{
    const char* key = std::getenv(childKeyVariable);
    ASSERT_NE(key, nullptr);
    const std::string ascii(key);
    tReadResult result;
    read(std::u16string(ascii.begin(), ascii.end()), &result);
    std::printf("%s %d %u %llu\n", childReadMarker, static_cast<int>(result.status.code),
                static_cast<unsigned>(result.status.line),
                static_cast<unsigned long long>(result.data ? result.size : 0));
}

struct tSearchOnlyCase {
    const char* name;
    const char* key;        // as asked; the tree holds SOFTWARE/Maker/Model/<valueFile>
    const char* searchOnly; // the folder below the root that may only be searched ("": the root)
    const char* valueFile;
    mode_t valueMode; // of the value file
    int32_t code;     // the same whether the root is named directly or through a link
};

class RegistrySearchOnlyFolder : public testing::TestWithParam<tSearchOnlyCase> {
protected:
    // Search but no read permission, for the owner as for everyone else, so that the case
    // holds for the user the child runs as: another one when the test runs as root.
    static constexpr mode_t searchOnlyMode = 0311;

    void SetUp() override
    {
        // Below /tmp, whose every parent others may search, which a private TMPDIR need not be.
        char pattern[] = "/tmp/qv7730tr-search-only-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        const std::string key = base + "/root/SOFTWARE/Maker/Model";
        std::filesystem::create_directories(key);
        for (const std::string folder :
             {"", "/root", "/root/SOFTWARE", "/root/SOFTWARE/Maker", "/root/SOFTWARE/Maker/Model"})
            ASSERT_EQ(chmod((base + folder).c_str(), 0755), 0) << folder;
        const std::string value = key + "/" + GetParam().valueFile;
        writeFile(value, "/opt/sm/lib.so");
        ASSERT_EQ(chmod(value.c_str(), GetParam().valueMode), 0);
        std::filesystem::create_directory_symlink(base + "/root", base + "/link");
        const std::string below = GetParam().searchOnly;
        searchOnly = base + "/root" + (below.empty() ? "" : "/" + below);
        ASSERT_EQ(chmod(searchOnly.c_str(), searchOnlyMode), 0);
        if (const char* old = std::getenv("QV7730TR_REGISTRY_ROOT"))
            savedRoot = old;
    }

    void TearDown() override
    {
        if (!searchOnly.empty())
            chmod(searchOnly.c_str(), 0755);
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
        if (savedRoot.empty())
            unsetenv("QV7730TR_REGISTRY_ROOT");
        else
            setenv("QV7730TR_REGISTRY_ROOT", savedRoot.c_str(), 1);
    }

    std::string base;
    std::string searchOnly;
    std::string savedRoot;
};

TEST_P(RegistrySearchOnlyFolder, ReadsTheSameDirectlyAndThroughALink)
{
    const tSearchOnlyCase& c = GetParam();
    std::vector<std::string> arguments;
    if (geteuid() == 0)
        arguments = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    arguments.insert(arguments.end(), {testProgramPath(), "--gtest_also_run_disabled_tests",
                                       "--gtest_filter=RegistryAsAnotherUser.DISABLED_Read"});
    setChildEnvironment(childKeyVariable, c.key);
    for (const char* root : {"/root", "/link"}) {
        SCOPED_TRACE(root);
        setChildEnvironment("QV7730TR_REGISTRY_ROOT", base + root);
        const tChildRun run = runChild(arguments, "", std::chrono::seconds(60));
        if (!run.started)
            GTEST_SKIP() << "setpriv cannot be started: root reads every folder, so the case "
                            "runs only as another user";
        ASSERT_TRUE(run.ended) << run.output;
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const size_t at = run.output.find(childReadMarker);
        ASSERT_NE(at, std::string::npos) << run.output;
        std::istringstream fields(run.output.substr(at + sizeof childReadMarker - 1));
        int code = 1;
        unsigned line = 1;
        unsigned long long size = 1;
        fields >> code >> line >> size;
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(line, c.code == 0 ? 0u : 1119u);
        EXPECT_EQ(size, c.code == 0 ? 30u : 0u); // "/opt/sm/lib.so" in UTF-16, terminated
    }
}

// An exact name is opened without reading its folder; a name in another letter case, or none at
// all, must be looked for in the listing of its folder, which a search-only folder refuses.
const tSearchOnlyCase searchOnlyCases[] = {
    {"ExactNamesInASearchOnlyKey", "SOFTWARE\\Maker\\Model", "SOFTWARE/Maker/Model", "Library",
     0644, 0},
    {"ExactNamesBelowASearchOnlyRoot", "SOFTWARE\\Maker\\Model", "", "Library", 0644, 0},
    {"ExactNamesBelowASearchOnlyFolder", "SOFTWARE\\Maker\\Model", "SOFTWARE", "Library", 0644, 0},
    {"OtherCaseAboveASearchOnlyKey", "software\\MAKER\\Model", "SOFTWARE/Maker/Model", "Library",
     0644, 0},
    {"OtherCaseInASearchOnlyFolder", "SOFTWARE\\Maker\\model", "SOFTWARE/Maker", "Library", 0644,
     -52009},
    {"ValueFileInOtherCaseInASearchOnlyKey", "SOFTWARE\\Maker\\Model", "SOFTWARE/Maker/Model",
     "library", 0644, -52009},
    {"MissingKeyInASearchOnlyFolder", "SOFTWARE\\Maker\\Other", "SOFTWARE/Maker", "Library", 0644,
     -52009},
    // A value file the user may not read is refused both ways, with the same code.
    {"UnreadableValueFileInASearchOnlyKey", "SOFTWARE\\Maker\\Model", "SOFTWARE/Maker/Model",
     "Library", 0000, -52009},
};
INSTANTIATE_TEST_SUITE_P(Cases, RegistrySearchOnlyFolder, testing::ValuesIn(searchOnlyCases),
                         [](const auto& info) { return std::string(info.param.name); });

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
