// dynloadTest.cpp - the loader against the real platform: the test library beside the test
// binary, missing libraries and symbols with their JSON descriptions, the status rule, and
// the path buffer and UTF-8 decoder underneath.
#include "qvdynlib/dynload.h"
#include "support/executableFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "windowsApi.h"
#else
#include <climits>
#include <pthread.h>
#include <unistd.h>
#endif

using namespace nQV7730TriggerRouter_14_1;

namespace {

#if defined(_WIN32)
// Goes into the "api" member of the expected failure texts below, so a wrong platform branch shows
// up as a prefix mismatch in the load and symbol failure tests.
constexpr char expectedApi[] = "win32";
constexpr char testLibraryName[] = "qv7730tr_testlib.dll";
constexpr char libraryExtension[] = ".dll";
constexpr uint32_t emptyPathCode = 0; // whatever the system reports; checked to be non-zero
#else
constexpr char expectedApi[] = "dlfcn";
constexpr char testLibraryName[] = "libqv7730tr_testlib.so";
constexpr char libraryExtension[] = ".so";
// Also selects the check in EmptyPathFailsAndKeepsAnEmptyPathMember: a non-zero value is compared
// exactly, while 0 means that just a non-zero code is demanded.
constexpr uint32_t emptyPathCode = 126;
#endif

// The name is appended directly, so executableFolder() has to end with a path separator.
std::string testLibraryPath() { return executableFolder() + testLibraryName; }

// Escapes a path as the JSON writer does for the bytes a path holds here.
std::string jsonEscaped(const std::string& text)
{
    // Backslash and double quote are the two characters handled; control characters would pass
    // through unescaped. The path C:\t thus becomes C:\\t.
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"')
            escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

// Both strings contain "earlier", which is what the warning tests search for to prove that the old
// description is gone.
const tErrorLocation earlierLocation = {"earlier\\place", 5, "qv7730tr", "earlier_constant"};

class Dynload : public testing::Test {
protected:
    // Some tests release the status themselves and go on, so releaseJsonStatus must accept a
    // status that was released before.
    void TearDown() override { releaseJsonStatus(&status); }

    // A status without a description has a null json pointer, which must not reach the std::string
    // constructor.
    std::string text() const { return status.json != nullptr ? status.json : ""; }

    // The description after "internal_error":{"api":"...","code":N, split from the message.
    // Returns false when the text does not end as the writer ends it.
    bool splitInternalError(const std::string& expectedPrefix, std::string* rest) const
    {
        const std::string all = text();
        // A text shorter than the prefix compares unequal here, so the substr below cannot start
        // past the end. On a mismatch *rest is left untouched; the ending is judged by messageOf.
        if (all.compare(0, expectedPrefix.size(), expectedPrefix) != 0)
            return false;
        *rest = all.substr(expectedPrefix.size());
        return true;
    }

    tJsonStatus status = makeJsonStatus();
};

// The escaped message from a text that ends ,"string":"<message>"}}; empty when missing.
std::string messageOf(const std::string& tail)
{
    const std::string open = ",\"string\":\"";
    const std::string close = "\"}}";
    // The length test has to come before the comparison with the ending. The opening is 11
    // characters and the ending 3, and a 13-character tail could satisfy both by sharing one
    // quote; the subtraction in the substr below would then wrap around.
    if (tail.compare(0, open.size(), open) != 0 || tail.size() < open.size() + close.size() ||
        tail.compare(tail.size() - close.size(), close.size(), close) != 0)
        return "";
    return tail.substr(open.size(), tail.size() - open.size() - close.size());
}

// The path must arrive already escaped. The text stops after the last digit of the code, so the
// remainder should begin with a comma. If the real code were 1267 and 126 was expected, the prefix
// would still match, but messageOf would reject the leftover 7.
std::string loadFailurePrefix(const std::string& escapedPath, uint32_t code)
{
    return "{\"error_constant\":\"qvvornerr_invalidParameter\",\"file\":\"qvdynlib\\\\dynload\","
           "\"line\":49,\"component\":\"qv7730tr\",\"qvdynlib_debug\":{\"debug\":\"failed to "
           "qvdynlib_load library\",\"path\":\"" +
           escapedPath + "\"},\"internal_error\":{\"api\":\"" + expectedApi +
           "\",\"code\":" + std::to_string(code);
}

// Built like loadFailurePrefix, but the name is inserted as given, so it must not hold characters
// that JSON escapes. The "line" value tells a failed lookup (132) from a failed load (49).
std::string symbolFailurePrefix(const std::string& name, uint32_t code)
{
    return "{\"error_constant\":\"qvvornerr_invalidParameter\",\"file\":\"qvdynlib\\\\dynload\","
           "\"line\":132,\"component\":\"qv7730tr\",\"qvdynlib_debug\":{\"debug\":\"failed to "
           "get symbol\",\"qvdynlib_symbol\":\"" +
           name + "\"},\"internal_error\":{\"api\":\"" + expectedApi +
           "\",\"code\":" + std::to_string(code);
}

using tAnswer = int32_t (*)();
using tAdd = int32_t (*)(int32_t, int32_t);

} // namespace

TEST_F(Dynload, LoadsTheTestLibraryAndCallsItsFunctions)
{
    tModuleHandle module = loadLibrary(testLibraryPath().c_str(), &status);
    ASSERT_NE(module, nullptr) << text();
    // The cast is unchecked: tAnswer and tAdd have to match the signatures the test library
    // exports. Both lookups share the status of the load, so an earlier failure would also make
    // them return null.
    auto answer = reinterpret_cast<tAnswer>(getSymbol(module, "qv7730tr_testlib_answer", &status));
    auto add = reinterpret_cast<tAdd>(getSymbol(module, "qv7730tr_testlib_add", &status));
    ASSERT_NE(answer, nullptr);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(answer(), 7730);
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.json, nullptr);
    // The handle variable itself is set to null. The two function pointers are not, and must not
    // be called after this.
    unloadLibrary(module);
    EXPECT_EQ(module, nullptr);
}

// A copy of a file that is removed again when the test ends, however it ends.
class cFileCopy {
public:
    // u8path reads the string as UTF-8; a plain path constructor would use the active code page on
    // Windows. A failed copy is reported through error instead of an exception, and an existing
    // file of that name is overwritten.
    cFileCopy(const std::string& from, const std::string& to) : path(std::filesystem::u8path(to))
    {
        std::filesystem::copy_file(std::filesystem::u8path(from), path,
                                   std::filesystem::copy_options::overwrite_existing, error);
    }
    ~cFileCopy()
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    std::error_code error;

private:
    std::filesystem::path path;
};

TEST_F(Dynload, LoadsALibraryWhosePathHoldsNonAsciiCharacters)
{
    // "é" (two bytes), "€" (three) and U+1F600 (four, a surrogate pair in UTF-16).
    const std::string path = executableFolder() + "qv7730tr_testlib_\xC3\xA9\xE2\x82\xAC" +
                             "\xF0\x9F\x98\x80" + libraryExtension;
    // Declared before the library is loaded, so that the early return of a failed ASSERT still
    // removes the file.
    const cFileCopy copy(testLibraryPath(), path);
    ASSERT_FALSE(copy.error) << copy.error.message();
    tModuleHandle module = loadLibrary(path.c_str(), &status);
    ASSERT_NE(module, nullptr) << text();
    auto answer = reinterpret_cast<tAnswer>(getSymbol(module, "qv7730tr_testlib_answer", &status));
    // EXPECT with a guard instead of ASSERT: returning here would skip the unload and let the copy
    // be removed while the library is still loaded.
    EXPECT_NE(answer, nullptr);
    if (answer != nullptr) {
        EXPECT_EQ(answer(), 7730);
    }
    unloadLibrary(module); // before the copy goes: Windows keeps a loaded file
}

TEST_F(Dynload, MissingLibraryIsDescribedWithPathCodeAndMessage)
{
    // A full path beside the test binary: on Windows its backslashes come back escaped.
    const std::string path = executableFolder() + "qv7730tr_no_such_library.dll";
    EXPECT_EQ(loadLibrary(path.c_str(), &status), nullptr);
    EXPECT_EQ(status.code, -52005);
    std::string rest;
    // Everything up to the code is compared exactly, while the message is the system's own wording
    // and is just required to be present.
    ASSERT_TRUE(splitInternalError(loadFailurePrefix(jsonEscaped(path), 126), &rest)) << text();
    const std::string message = messageOf(rest);
    EXPECT_FALSE(message.empty()) << text();
#if defined(_WIN32)
    // FormatMessageA's text keeps its line end, escaped by the writer.
    EXPECT_EQ(message.substr(message.size() - 4), "\\r\\n") << text();
#endif
}

TEST_F(Dynload, EmptyPathFailsAndKeepsAnEmptyPathMember)
{
    EXPECT_EQ(loadLibrary("", &status), nullptr);
    EXPECT_EQ(status.code, -52005);
    const std::string prefix = loadFailurePrefix("", emptyPathCode);
    if (emptyPathCode != 0) {
        std::string rest;
        ASSERT_TRUE(splitInternalError(prefix, &rest)) << text();
        EXPECT_FALSE(messageOf(rest).empty()) << text();
        return;
    }
    // Windows: the prefix up to the code, then a non-zero number of the system's choosing.
    const std::string upToCode = prefix.substr(0, prefix.size() - 1);
    // The prefix was built with code 0, so dropping its last character leaves the text ending in
    // "code": and the next character is the first digit of the real code.
    ASSERT_EQ(text().compare(0, upToCode.size(), upToCode), 0) << text();
    EXPECT_NE(text()[upToCode.size()], '0') << text();
}

#if defined(_WIN32)
constexpr size_t longestPath = 32767; // UTF-16 units, the terminator not counted
#else
constexpr size_t longestPath = PATH_MAX - 1; // bytes of UTF-8, the terminator not counted
#endif

// No "internal_error" member follows, because the refusal happens before a system call could fail.
// The text is therefore fully predictable and can be compared as a whole. The count leaves out the
// terminator.
std::string pathTooLongText(size_t units)
{
    return "{\"error_constant\":\"qvvornerr_invalidParameter\",\"file\":\"qvdynlib\\\\dynload\","
           "\"line\":0,\"component\":\"qv7730tr\",\"qvdynlib_debug\":{\"debug\":\"library path "
           "longer than the platform can open\",\"path_units\":" +
           std::to_string(units) + "}}";
}

// A path as long as the platform takes reaches its loader (and fails there, at line 49); one
// unit longer is refused before the loader sees it, at line 0.
TEST_F(Dynload, PathsLongerThanThePlatformTakesAreRefusedBeforeLoading)
{
    // The letter 'a' is one UTF-16 unit and one UTF-8 byte, so the same string measures the limit
    // on both platforms.
    const std::string longest(longestPath, 'a');
    EXPECT_EQ(loadLibrary(longest.c_str(), &status), nullptr);
    EXPECT_EQ(status.code, -52005);
    EXPECT_NE(text().find("\"line\":49,"), std::string::npos) << text().substr(0, 120);
    releaseJsonStatus(&status);

    const std::string over(longestPath + 1, 'a');
    // A separate status, since loadLibrary does nothing under one that already holds an error, and
    // the refusal would not show.
    tJsonStatus refused = makeJsonStatus();
    EXPECT_EQ(loadLibrary(over.c_str(), &refused), nullptr);
    EXPECT_EQ(refused.code, -52005);
    EXPECT_EQ(std::string(refused.json != nullptr ? refused.json : ""),
              pathTooLongText(longestPath + 1));
    releaseJsonStatus(&refused);
}

#if !defined(_WIN32)

// The limit counts the UTF-8 bytes the path becomes: 2,048 two-byte characters are 4,096
// bytes, one more than fit, though far fewer units.
TEST_F(Dynload, ThePosixLimitCountsUtf8Bytes)
{
    std::string fits;
    // With a PATH_MAX of 4096 this gives 2,047 characters or 4,094 bytes, within the limit of
    // 4,095. One more character makes 4,096 bytes.
    for (size_t i = 0; i < (PATH_MAX - 2) / 2; ++i)
        fits += "\xC3\xA9";
    EXPECT_EQ(loadLibrary(fits.c_str(), &status), nullptr);
    EXPECT_NE(text().find("\"line\":49,"), std::string::npos) << text().substr(0, 120);
    releaseJsonStatus(&status);

    tJsonStatus refused = makeJsonStatus();
    const std::string over = fits + "\xC3\xA9";
    EXPECT_EQ(loadLibrary(over.c_str(), &refused), nullptr);
    // The limit is measured in bytes, but "path_units" reports decoded UTF-16 units: 2,048 for a
    // path of 4,096 bytes.
    EXPECT_EQ(std::string(refused.json != nullptr ? refused.json : ""),
              pathTooLongText(PATH_MAX / 2));
    releaseJsonStatus(&refused);
}

// A 600 KB path on a thread with a 512 KB stack: the platform's loader, which copies the
// name onto the stack, is never reached.
TEST_F(Dynload, AHugePathOnASmallStackIsRefusedWithoutCrashing)
{
    // Input and results live in the test's own frame, which outlasts the thread because of the
    // join below. The path's characters are on the heap and take none of the small stack.
    struct tCall {
        std::string path = std::string(600 * 1024, 'a');
        tJsonStatus status = makeJsonStatus();
        tModuleHandle module = nullptr;
    } call;
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
    pthread_t thread;
    // A lambda without captures converts to the function pointer that pthread_create takes, so the
    // data travels through the void pointer. The results are checked after the join, when the
    // thread no longer writes to them.
    const auto run = [](void* argument) -> void* {
        tCall* const call = static_cast<tCall*>(argument);
        call->module = loadLibrary(call->path.c_str(), &call->status);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &call), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(call.module, nullptr);
    EXPECT_EQ(call.status.code, -52005);
    EXPECT_NE(std::string(call.status.json).find("\"line\":0,"), std::string::npos);
    releaseJsonStatus(&call.status);
}

#endif

TEST_F(Dynload, MissingSymbolIsDescribedWithNameCodeAndMessage)
{
    tModuleHandle module = loadLibrary(testLibraryPath().c_str(), &status);
    ASSERT_NE(module, nullptr) << text();
    EXPECT_EQ(getSymbol(module, "qv7730tr_testlib_missing", &status), nullptr);
    EXPECT_EQ(status.code, -52005);
    std::string rest;
    // EXPECT keeps the test going to the unload below. If the split fails, rest stays empty and
    // the message check fails as well.
    EXPECT_TRUE(splitInternalError(symbolFailurePrefix("qv7730tr_testlib_missing", 127), &rest))
        << text();
    EXPECT_FALSE(messageOf(rest).empty()) << text();
    unloadLibrary(module);
}

TEST_F(Dynload, OneStatusForFourLookupsKeepsOnlyTheFirstFailure)
{
    // Loading has its own status, so the one under test is first touched by the lookups. This
    // mirrors a caller that makes several lookups in a row and checks the status once at the end.
    tJsonStatus loadStatus = makeJsonStatus();
    tModuleHandle module = loadLibrary(testLibraryPath().c_str(), &loadStatus);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(getSymbol(module, "qv7730tr_testlib_first_missing", &status), nullptr);
    const std::string afterFirst = text();
    // Equal positions mean that the first symbol member in the text names the first missing
    // symbol.
    ASSERT_EQ(afterFirst.find("\"qvdynlib_symbol\":\"qv7730tr_testlib_first_missing\""),
              afterFirst.find("\"qvdynlib_symbol\":"));
    // The other three exist: null proves they were not looked up.
    EXPECT_EQ(getSymbol(module, "qv7730tr_testlib_answer", &status), nullptr);
    EXPECT_EQ(getSymbol(module, "qv7730tr_testlib_other_missing", &status), nullptr);
    EXPECT_EQ(getSymbol(module, "qv7730tr_testlib_add", &status), nullptr);
    EXPECT_EQ(status.code, -52005);
    EXPECT_EQ(text(), afterFirst);
    std::string rest;
    EXPECT_TRUE(
        splitInternalError(symbolFailurePrefix("qv7730tr_testlib_first_missing", 127), &rest));
    unloadLibrary(module);
    releaseJsonStatus(&loadStatus);
}

TEST_F(Dynload, NegativeStatusLoadsAndLooksUpNothingAndKeepsTheText)
{
    tJsonStatus loadStatus = makeJsonStatus();
    tModuleHandle module = loadLibrary(testLibraryPath().c_str(), &loadStatus);
    ASSERT_NE(module, nullptr);
    // Any negative code counts as an error here, not just the loader's own -52005.
    ASSERT_TRUE(setErrorWithDetails(&status, -1, earlierLocation));
    const std::string before = text();

    // This library exists and was loaded a moment ago, so the null result can come from the status
    // alone. The missing library in the next call shows that a new failure does not replace the
    // first description either.
    EXPECT_EQ(loadLibrary(testLibraryPath().c_str(), &status), nullptr);
    EXPECT_EQ(loadLibrary("qv7730tr_no_such_library.dll", &status), nullptr);
    EXPECT_EQ(getSymbol(module, "qv7730tr_testlib_answer", &status), nullptr);
    EXPECT_EQ(status.code, -1);
    EXPECT_EQ(text(), before);
    unloadLibrary(module);
    releaseJsonStatus(&loadStatus);
}

TEST_F(Dynload, WarningStatusRunsAndAFailureReplacesTheWarningAndItsText)
{
    // A positive code is a warning: it does not stop calls, and successful ones leave it in place.
    ASSERT_TRUE(setErrorWithDetails(&status, 52011, earlierLocation));
    tModuleHandle module = loadLibrary(testLibraryPath().c_str(), &status);
    EXPECT_NE(module, nullptr);
    EXPECT_NE(getSymbol(module, "qv7730tr_testlib_answer", &status), nullptr);
    EXPECT_EQ(status.code, 52011);

    EXPECT_EQ(getSymbol(module, "qv7730tr_testlib_missing", &status), nullptr);
    EXPECT_EQ(status.code, -52005);
    std::string rest;
    EXPECT_TRUE(splitInternalError(symbolFailurePrefix("qv7730tr_testlib_missing", 127), &rest))
        << text();
    // The old description must be replaced, not extended.
    EXPECT_EQ(text().find("earlier"), std::string::npos);
    unloadLibrary(module);
}

TEST_F(Dynload, UnloadLeavesNullForANullAndForALoadedHandle)
{
    tModuleHandle none = nullptr;
    // unloadLibrary takes the variable by reference, which is why a null handle needs a named
    // variable here and why the later checks can see it reset.
    unloadLibrary(none);
    EXPECT_EQ(none, nullptr);
    tModuleHandle module = loadLibrary(testLibraryPath().c_str(), &status);
    ASSERT_NE(module, nullptr);
    unloadLibrary(module);
    EXPECT_EQ(module, nullptr);
    unloadLibrary(module); // a second unload of the same variable does nothing
    EXPECT_EQ(module, nullptr);
}

// ---- Path buffer

namespace {

class PathBuffer : public testing::Test {
protected:
    void TearDown() override { releaseJsonStatus(&status); }
    tJsonStatus status = makeJsonStatus();
};

} // namespace

TEST_F(PathBuffer, GrowsFrom0To127To190To285For200Units)
{
    cPathBuffer buffer;
    // Starts with the capacity of an empty buffer, 0, so the list shows that nothing is allocated
    // before the first unit. After that a value is added just when the capacity changes.
    std::vector<uint64_t> capacities{buffer.capacity()};
    for (int index = 0; index < 200; ++index) {
        buffer.append(u'a', &status);
        if (buffer.capacity() != capacities.back())
            capacities.push_back(buffer.capacity());
    }
    // Each step after 127 adds half, rounded down: 127 + 63 = 190 and 190 + 95 = 285. As 190 is
    // too small for 200 units, the third growth is needed.
    EXPECT_EQ(capacities, (std::vector<uint64_t>{0, 127, 190, 285}));
    EXPECT_EQ(buffer.length(), 200u);
    // This constructor reads up to the terminator, so the comparison also proves that one follows
    // the 200th unit.
    EXPECT_EQ(std::u16string(buffer.units()), std::u16string(200, u'a'));
    EXPECT_EQ(status.code, 0);
}

TEST_F(PathBuffer, DecodingA200CharacterPathEndsAt285UnitsWithTheTextIntact)
{
    const std::string path = "C:\\" + std::string(193, 'x') + ".dll";
    ASSERT_EQ(path.size(), 200u);
    cPathBuffer buffer;
    decodeUtf8Path(path.c_str(), &buffer, &status);
    // The same capacity as when 200 units are appended one by one, so the decoder does not reserve
    // the whole length in advance.
    EXPECT_EQ(buffer.capacity(), 285u);
    EXPECT_EQ(buffer.length(), 200u);
    // Copying char by char into UTF-16 units is right just because the path is pure ASCII.
    EXPECT_EQ(std::u16string(buffer.units()), std::u16string(path.begin(), path.end()));
}

TEST_F(PathBuffer, EmptyBufferReadsAsTheEmptyString)
{
    cPathBuffer buffer;
    decodeUtf8Path("", &buffer, &status);
    // Callers can pass units() on without a null check, even when no unit was stored.
    ASSERT_NE(buffer.units(), nullptr);
    EXPECT_EQ(buffer.units()[0], u'\0');
    EXPECT_EQ(buffer.length(), 0u);
}

TEST_F(PathBuffer, StatusHoldingAnErrorAllocatesNothingAndDropsUnits)
{
    ASSERT_TRUE(setErrorWithDetails(&status, -1, earlierLocation));
    const std::string before = status.json;
    cPathBuffer buffer;
    // Neither the append nor the explicit reserve may allocate, which the capacity of 0 confirms.
    buffer.append(u'a', &status);
    buffer.reserve(10, &status);
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(buffer.length(), 0u);
    EXPECT_EQ(status.code, -1);
    EXPECT_EQ(std::string(status.json), before);
}

struct tExhaustionCase {
    const char* name;
    uint64_t units;
    bool reachesTheAllocator; // the size is representable, so the allocation is tried
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif

// GoogleTest finds this overload through the parameter's namespace and prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const tExhaustionCase& c, std::ostream* out) { *out << c.name; }

class PathBufferExhaustion : public testing::TestWithParam<tExhaustionCase> {
protected:
    void TearDown() override { releaseJsonStatus(&status); }
    tJsonStatus status = makeJsonStatus();
};

TEST_P(PathBufferExhaustion, RecordsMemoryFullAndKeepsTheBufferAsItWas)
{
    if (GetParam().reachesTheAllocator && addressSanitizer)
        GTEST_SKIP() << "AddressSanitizer aborts on so large a request instead of returning null";
    cPathBuffer buffer;
    // Two units come first, so the failed reserve has a capacity of 127 and a text that it could
    // damage.
    buffer.append(u'a', &status);
    buffer.append(u'b', &status);
    buffer.reserve(GetParam().units, &status);
    EXPECT_EQ(status.code, -52000);
    ASSERT_NE(status.json, nullptr);
    EXPECT_STREQ(status.json, "{\"error_constant\":\"qvvornerr_memoryFull\",\"file\":\"qvhtl/err/"
                              "Allocator\",\"line\":33,\"component\":\"qv7730tr\"}");
    EXPECT_EQ(buffer.capacity(), 127u);
    EXPECT_EQ(std::u16string(buffer.units()), u"ab");
    // Room is there for 'c', but the error drops it and every unit after it.
    buffer.append(u'c', &status);
    EXPECT_EQ(buffer.length(), 2u);
    EXPECT_EQ(std::u16string(buffer.units()), u"ab");
}

// A unit takes two bytes. 2^62 units need about 2^63 bytes, which 64 bits can hold, so the
// allocator is asked. 2^63 units would need 2^64 bytes and wrap around to a tiny size, and
// UINT64_MAX wraps as soon as a terminator is added. Those two must be refused by a check before
// the allocation.
const tExhaustionCase exhaustionCases[] = {
    {"MoreThanMemoryHolds", uint64_t{1} << 62, true},
    {"AboveTwoToTheSixtyThreeMinusOne", uint64_t{1} << 63, false},
    {"LargestCount", UINT64_MAX, false},
};
// The case names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, PathBufferExhaustion, testing::ValuesIn(exhaustionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PathBuffer, WarningStatusStillGrowsAndAnExhaustionReplacesIt)
{
    ASSERT_TRUE(setErrorWithDetails(&status, 52011, earlierLocation));
    cPathBuffer buffer;
    buffer.append(u'a', &status);
    EXPECT_EQ(buffer.capacity(), 127u);
    // A count that cannot be represented fails without reaching the allocator, so this test needs
    // no skip under AddressSanitizer.
    buffer.reserve(UINT64_MAX, &status);
    EXPECT_EQ(status.code, -52000);
    EXPECT_EQ(std::string(status.json).find("earlier"), std::string::npos);
}

// ---- UTF-8 decoding

namespace {

struct tDecodeCase {
    const char* name;
    std::string bytes; // may go on past a NUL: the decoder must stop there
    // Expected values follow the plain bit arithmetic. E2 82 AC gives 0x2000 + 0x80 + 0x2C =
    // 0x20AC. F0 9F 98 80 gives 0x1F600; less 0x10000 that is 0xF600, whose upper bits make 0xD83D
    // and lower ten bits 0xDE00.
    std::u16string units;
};

void PrintTo(const tDecodeCase& c, std::ostream* out) { *out << c.name; }

class Utf8PathDecoding : public testing::TestWithParam<tDecodeCase> {
protected:
    void TearDown() override { releaseJsonStatus(&status); }
    tJsonStatus status = makeJsonStatus();
};

} // namespace

TEST_P(Utf8PathDecoding, DecodesAsDocumented)
{
    cPathBuffer buffer;
    decodeUtf8Path(GetParam().bytes.c_str(), &buffer, &status);
    // Built with the explicit length, so a wrong length() is caught too; the terminator is then
    // checked by itself.
    EXPECT_EQ(std::u16string(buffer.units(), buffer.length()), GetParam().units);
    EXPECT_EQ(buffer.units()[buffer.length()], u'\0');
    EXPECT_EQ(status.code, 0);
}

// Malformed input is decoded, not rejected. In C3 41 the second byte still supplies its low six
// bits, giving 0xC1. A sequence cut off by the NUL yields its bytes one by one, and nothing behind
// the NUL may appear. Those cases pass a length to std::string, because a bare literal would end
// at the NUL. "\xC3" and "A" are separate literals since the hex escape would otherwise swallow
// the A.
const tDecodeCase decodeCases[] = {
    {"Ascii", "C:\\lib.dll", u"C:\\lib.dll"},
    {"TwoBytes", "\xC3\xA9", {0x00E9}},
    {"ThreeBytes", "\xE2\x82\xAC", {0x20AC}},
    {"FourBytesAsSurrogatePair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
    {"ThreeByteSurrogateStaysOneUnit", "\xED\xA0\x80", {0xD800}},
    {"AboveUnicodeTakesTheSameArithmetic", "\xF7\xBF\xBF\xBF", {0xDFBF, 0xDFFF}},
    {"StrayContinuationStandsForItself", "a\x80z", {u'a', 0x0080, u'z'}},
    {"ByteF8StandsForItself", "\xF8\xFF", {0x00F8, 0x00FF}},
    {"ContinuationNotValidated",
     "\xC3"
     "A",
     {0x00C1}},
    {"CutOffTwoByteSequence", std::string("a\xC3\0\xA9", 4), {u'a', 0x00C3}},
    {"CutOffFourByteSequence", std::string("\xF0\x9F\x98\0\x80z", 6), {0x00F0, 0x009F, 0x0098}},
    {"CutOffAfterTheLeadByte", std::string("\xE2\0\x82\xAC", 4), {0x00E2}},
};
INSTANTIATE_TEST_SUITE_P(Cases, Utf8PathDecoding, testing::ValuesIn(decodeCases),
                         [](const auto& info) { return std::string(info.param.name); });
