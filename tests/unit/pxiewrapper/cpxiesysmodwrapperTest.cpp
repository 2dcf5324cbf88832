// cpxiesysmodwrapperTest.cpp - the binding over the scripted fake library registered in a test
// registry: splitting the chassis name, finding, loading and binding the library, the count
// check, every transaction's arguments and results, bus ownership, block text, information,
// the chassis EEPROM and what a wrapper that could not be bound does.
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

// Status records name their source with backslashes and without an extension, and these texts are
// compared literally. Moving or renaming a source, or shifting its recorded lines, means updating
// the expectations here.
constexpr char wrapperFile[] = "pxiewrapper\\cpxiesysmodwrapper";
constexpr char registryFile[] = "pxidrivertools\\registry\\user\\cregistryhelper";
constexpr char loaderFile[] = "qvdynlib\\dynload";

void expectRecord(const tStatusRecord& status, int32_t code, const char* file, uint32_t line)
{
    EXPECT_EQ(status.code, code);
    EXPECT_STREQ(status.component, code != 0 ? "qv7730tr" : "");
    EXPECT_STREQ(status.file, file);
    EXPECT_EQ(status.line, line);
}

// A record that already holds an error from somewhere else.
tStatusRecord failedRecord()
{
    tStatusRecord status = makeStatusRecord();
    // Code, file and line differ from those expected of the wrapper anywhere here, so an
    // overwritten record cannot pass for an untouched one.
    setStatus(&status, -7, "other", "elsewhere", 5);
    return status;
}

void expectUnchanged(const tStatusRecord& status)
{
    EXPECT_EQ(status.code, -7);
    EXPECT_STREQ(status.file, "elsewhere");
    EXPECT_EQ(status.line, 5u);
}

// The wrapper over the fake registered for "Maker" and a model unique to the test.
class SysModBinding : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.loaded());
        // Clears what an earlier test may have left in the fake, both its log and its scripts.
        fake.reset();
        model = cRegistryTree::uniqueName(u"7730");
        tree.setLibraryValue(systemModuleKey(u"Maker", model), fake.path());
    }

    // Builds "Maker##model##id1##id2". The identifiers are passed as one string, so a test can put
    // further separators into the last field.
    std::string chassis(const std::string& manufacturer = "Maker",
                        const std::string& moduleIds = "id1##id2") const
    {
        return manufacturer + "##" + narrow(model) + "##" + moduleIds;
    }

    // Returns the wrapper even when initialize failed, because several tests examine exactly such
    // a wrapper. The outcome is in the fixture's status, which the caller has to check or renew
    // before further calls.
    boost::shared_ptr<cPxieSysModWrapper> wrapperFor(const std::string& chassisName)
    {
        auto wrapper = boost::make_shared<cPxieSysModWrapper>();
        wrapper->initialize(chassisName.c_str(), &status);
        return wrapper;
    }

    // A wrapper bound to the fake, with the fake's log and scripts emptied afterwards.
    boost::shared_ptr<cPxieSysModWrapper> boundWrapper(const std::string& manufacturer = "Maker")
    {
        auto wrapper = wrapperFor(chassis(manufacturer));
        // Not an ASSERT, since gtest's fatal assertions need a function returning void. The file
        // and line in the message tell where binding stopped.
        EXPECT_EQ(status.code, 0) << status.file << " " << status.line;
        // Removes the count call made by initialize, so tests count only their own calls. Anything
        // scripted before this point is lost, so scripts must be set after binding.
        fake.reset();
        return wrapper;
    }

    cFakeSysModLibrary fake;
    cRegistryTree tree;
    std::u16string model;
    // Shared by the helpers and the test body. An error left in it makes later wrapper calls do
    // nothing, which is why tests assign a new record between steps.
    tStatusRecord status = makeStatusRecord();
};

// ---- initialize

struct tNameCase {
    const char* name;
    std::string chassisName; // "<model>" stands for the registered model
    int32_t code;
    const char* file;
    uint32_t line;
};

// gtest finds this by argument lookup and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const tNameCase& c, std::ostream* out) { *out << c.name; }

class BindingNames : public SysModBinding, public testing::WithParamInterface<tNameCase> {};

TEST_P(BindingNames, AreRejectedBeforeTheLibraryIsReached)
{
    std::string name = GetParam().chassisName;
    const size_t at = name.find("<model>");
    // 7 is the length of "<model>". The real name exists only at run time, so the static table
    // carries the placeholder; names without it are used as they are.
    if (at != std::string::npos)
        name.replace(at, 7, narrow(model));
    auto wrapper = wrapperFor(name);
    expectRecord(status, GetParam().code, GetParam().file, GetParam().line);
    // Not even the module count was asked, so the rejection came before any use of the library.
    EXPECT_EQ(fake.calls().size(), 0u);
}

const tNameCase nameCases[] = {
    {"Empty", "", -52005, wrapperFile, 77},
    {"NoSeparator", "Maker", -52005, wrapperFile, 150},
    {"OneSeparator", "Maker##<model>", -52005, wrapperFile, 140},
    {"TwoSeparators", "Maker##<model>##id1", -52005, wrapperFile, 129},
    {"SingleHashesAreNoSeparators", "Maker#<model>#id1#id2", -52005, wrapperFile, 150},
    // Four empty fields: the key ends in two backslashes and names nothing.
    {"ThreeSeparatorsOnly", "######", -52006, registryFile, 1119},
    {"ManufacturerOf256Bytes", std::string(256, 'm') + "##<model>##id1##id2", -52005, wrapperFile,
     0},
    {"ModelOf256Bytes", "Maker##" + std::string(256, 'o') + "##id1##id2", -52005, wrapperFile, 0},
    {"ModuleId1Of256Bytes", "Maker##<model>##" + std::string(256, 'a') + "##id2", -52005,
     wrapperFile, 0},
    {"ModuleId2Of256Bytes", "Maker##<model>##id1##" + std::string(256, 'b'), -52005, wrapperFile,
     0},
};

INSTANTIATE_TEST_SUITE_P(, BindingNames, testing::ValuesIn(nameCases),
                         [](const testing::TestParamInfo<tNameCase>& info) {
                             // gtest appends this to the test name, so case names must be unique
                             // within a table and consist of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

TEST_F(SysModBinding, BindsTheRegisteredLibraryAndCountsItsModules)
{
    auto wrapper = wrapperFor(chassis());
    expectRecord(status, 0, "", 0);
    const auto calls = fake.calls();
    // Binding makes a single library call. The bus is not acquired yet; that waits for the first
    // transaction.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, fakeSysModGetCount);
    EXPECT_STREQ(calls[0].manufacturer, "Maker");
    EXPECT_EQ(calls[0].model, narrow(model));
    EXPECT_EQ(calls[0].countNull, 0);
    // The count handed to the library starts at 0, so a library that leaves it alone is seen as
    // having no modules.
    EXPECT_EQ(calls[0].countIn, 0u);

    const char* text = nullptr;
    wrapper->getManufacturer(&text, &status);
    EXPECT_STREQ(text, "Maker");
    wrapper->getModel(&text, &status);
    // One side is a std::string, so this compares the contents and not the pointers.
    EXPECT_EQ(text, narrow(model));
    wrapper->getModuleId1(&text, &status);
    EXPECT_STREQ(text, "id1");
    wrapper->getModuleId2(&text, &status);
    EXPECT_STREQ(text, "id2");
}

TEST_F(SysModBinding, FourthFieldKeepsLaterSeparatorsAndReachesTheLibraryAsModuleId2)
{
    // Splitting ends at the third separator: "id1##id2##tail" gives "id1" and "id2##tail".
    auto wrapper = wrapperFor(chassis("Maker", "id1##id2##tail"));
    ASSERT_EQ(status.code, 0);
    wrapper->writeWord(0x5A, 0x66, 0x0400, 0, &status);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 3u); // count, acquisition, write
    EXPECT_STREQ(calls[2].moduleId1, "id1");
    EXPECT_STREQ(calls[2].moduleId2, "id2##tail");
}

TEST_F(SysModBinding, FieldsOf255BytesFit)
{
    // 255 bytes is the upper limit of a field. Both identifiers are that long, so one running into
    // the other would show up in the logged call.
    const std::string longId(255, 'z');
    auto wrapper = wrapperFor(chassis("Maker", longId + "##" + longId));
    ASSERT_EQ(status.code, 0);
    wrapper->sendByte(0x40, 1, 0, &status);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].moduleId1, longId);
    EXPECT_EQ(calls[2].moduleId2, longId);
}

TEST_F(SysModBinding, KeyWithoutLibraryValueLoadsNothing)
{
    const std::u16string otherModel = cRegistryTree::uniqueName(u"bare");
    // The key exists but has no library value. The outcome is the same record as for a name whose
    // key names nothing.
    tree.createKey(systemModuleKey(u"Maker", otherModel));
    auto wrapper = wrapperFor("Maker##" + narrow(otherModel) + "##id1##id2");
    expectRecord(status, -52006, registryFile, 1119);
    EXPECT_EQ(fake.calls().size(), 0u);
}

TEST_F(SysModBinding, MissingLibraryFailsInTheLoader)
{
    // Replaces the value that SetUp registered for the same key, so the lookup succeeds and the
    // failure moves on to the loader.
    tree.setLibraryValue(systemModuleKey(u"Maker", model),
                         testBinaryFolder() + "qv7730tr_no_such_library.dll");
    auto wrapper = wrapperFor(chassis());
    // The record keeps the loader's own file and line, so a missing library can be told from a
    // missing registration, which gives -52006.
    expectRecord(status, -52005, loaderFile, 49);
    EXPECT_EQ(fake.calls().size(), 0u);
}

// Only string types name a library, and of a multi-string only the first; the folder tree of
// POSIX holds nothing but plain strings.
struct tValueTypeCase {
    const char* name;
    uint32_t type;
    bool dword;            // four bytes of a number instead of the fake's path
    std::u16string suffix; // UTF-16 units stored after the path
    int32_t code;          // -313072 (line 0) or 0 with the fake bound
};

void PrintTo(const tValueTypeCase& c, std::ostream* out) { *out << c.name; }

class BindingLibraryValueTypes : public SysModBinding,
                                 public testing::WithParamInterface<tValueTypeCase> {};

TEST_P(BindingLibraryValueTypes, DecideWhetherTheLibraryIsLoaded)
{
#if !defined(_WIN32)
    // Skipping returns from the test body here, so nothing below runs on POSIX.
    GTEST_SKIP() << "the POSIX registry tree holds only string values";
#endif
    std::u16string units;
    for (const char c : fake.path())
        units.push_back(static_cast<unsigned char>(c));
    units += GetParam().suffix;
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(units.data());
    // The registry takes raw bytes, two for each UTF-16 unit, in the byte order of the host.
    std::vector<uint8_t> bytes(raw, raw + units.size() * 2);
    if (GetParam().dword)
        bytes = {0x01, 0x00, 0x00, 0x00};
    // Overwrites the value from SetUp with one of the case's type; the wrapper is created only
    // afterwards, since it reads the value during initialize.
    tree.setValue(systemModuleKey(u"Maker", model), u"Library", GetParam().type, bytes);
    auto wrapper = wrapperFor(chassis());
    if (GetParam().code == 0) {
        expectRecord(status, 0, "", 0);
        EXPECT_EQ(fake.calls().size(), 1u); // GetCount
        return;
    }
    expectRecord(status, GetParam().code, wrapperFile, 0);
    EXPECT_EQ(fake.calls().size(), 0u);
    // The assignment yields the record itself, so its address can be taken in the same expression.
    // Without the renewal the old error would make writeWord return at once and hide the code
    // checked next.
    wrapper->writeWord(0x5A, 0x66, 0x0400, 0, &(status = makeStatusRecord()));
    EXPECT_EQ(status.code, -313071);
}

// The numbers are the Windows registry types. The multi-string is built with an explicit length of
// 9, because its first unit is a NUL that ends the path and would otherwise end the suffix too.
// The literal's own terminator is the ninth unit.
const tValueTypeCase valueTypeCases[] = {
    {"Dword", 4, true, u"", -313072},
    // Would name the library, were it read as text.
    {"BinaryHoldingThePath", 3, false, u"", -313072},
    {"ExpandString", 2, false, std::u16string(1, u'\0'), 0},
    {"MultiStringUsesTheFirst", 7, false, std::u16string(u"\0other\0\0", 9), 0},
};

INSTANTIATE_TEST_SUITE_P(, BindingLibraryValueTypes, testing::ValuesIn(valueTypeCases),
                         [](const testing::TestParamInfo<tValueTypeCase>& info) {
                             return std::string(info.param.name);
                         });

// What the library's count function returns and reports, and the record that initialize must end
// with.
struct tCountCase {
    const char* name;
    int32_t code;
    uint32_t count;
    int32_t expectedCode;
    uint32_t expectedLine;
};

void PrintTo(const tCountCase& c, std::ostream* out) { *out << c.name; }

class BindingCounts : public SysModBinding, public testing::WithParamInterface<tCountCase> {};

TEST_P(BindingCounts, DecideTheOutcome)
{
    // Scripted before the wrapper exists, because initialize itself makes the count call.
    fake.scriptGetCount(GetParam().code, GetParam().count);
    auto wrapper = wrapperFor(chassis());
    expectRecord(status, GetParam().expectedCode, GetParam().expectedCode != 0 ? wrapperFile : "",
                 GetParam().expectedLine);
    EXPECT_EQ(fake.calls().size(), 1u);
}

const tCountCase countCases[] = {
    {"SuccessWithTwo", 0, 2, 0, 0},           {"SuccessWithNone", 0, 0, -52006, 214},
    {"WarningWithTwo", 52011, 2, 52011, 207}, {"WarningWithNoneIsReplaced", 52011, 0, -52006, 214},
    {"ErrorStays", -52010, 2, -52010, 207},   {"ErrorWithNoneStays", -52010, 0, -52010, 207},
};

INSTANTIATE_TEST_SUITE_P(, BindingCounts, testing::ValuesIn(countCases),
                         [](const testing::TestParamInfo<tCountCase>& info) {
                             return std::string(info.param.name);
                         });

// The build without GetCount, registered for "Quorvane", whose EEPROM path needs a function
// bound after the missing one.
class BindingWithoutGetCount : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.loaded());
        fake.reset();
        model = cRegistryTree::uniqueName(u"nocount");
        tree.setLibraryValue(systemModuleKey(u"Quorvane", model), fake.path());
        wrapper = boost::make_shared<cPxieSysModWrapper>();
        // The result is not checked here, because failing is the expected outcome and the first
        // test examines the record.
        wrapper->initialize(("Quorvane##" + narrow(model) + "##id1##id2").c_str(), &status);
    }

    // The argument false selects the build of the fake that lacks GetCount.
    cFakeSysModLibrary fake{false};
    cRegistryTree tree;
    std::u16string model;
    tStatusRecord status = makeStatusRecord();
    // Declared last and therefore destroyed first, so a release made by its destructor still finds
    // the fake in place.
    boost::shared_ptr<cPxieSysModWrapper> wrapper;
};

TEST_F(BindingWithoutGetCount, FailsInTheSymbolLookupAndRefusesTheLaterFunctions)
{
    expectRecord(status, -52005, loaderFile, 132);
    EXPECT_EQ(fake.calls().size(), 0u);

    uint8_t eeprom[256];
    // A fill pattern that shows whether the refused read touched the buffer.
    std::memset(eeprom, 0xCC, sizeof eeprom);
    // The fixture's status still holds the binding error and would stop the call before it could
    // refuse for its own reason.
    tStatusRecord fresh = makeStatusRecord();
    // The manufacturer "Quorvane" selects the library's own EEPROM function, and that one was
    // never bound because binding stopped at the missing symbol.
    wrapper->readChassisEeprom(eeprom, &fresh);
    expectRecord(fresh, -313071, wrapperFile, 0);
    EXPECT_EQ(eeprom[0], 0xCC);
    std::string text = "before";
    wrapper->getTextInformation(200, &text, &(fresh = makeStatusRecord()));
    expectRecord(fresh, -313071, wrapperFile, 0);
    EXPECT_EQ(text, "before");
    int32_t value = 5;
    wrapper->getNumericInformation(203, &value, &(fresh = makeStatusRecord()));
    expectRecord(fresh, -313071, wrapperFile, 0);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(fake.calls().size(), 0u);
}

// SMBusOperation was bound before the failed lookup, so the bus stays usable.
TEST_F(BindingWithoutGetCount, KeepsTheBusOperationBound)
{
    tStatusRecord fresh = makeStatusRecord();
    wrapper->writeWord(0x5A, 0x66, 0x0400, 0, &fresh);
    EXPECT_EQ(fresh.code, 0);
    // Acquisition and transaction go through the same function, so both work although initialize
    // failed.
    EXPECT_EQ(fake.smBusOperations(), (std::vector<int32_t>{10, 5}));
}

// ---- a wrapper whose initialize stopped before binding

TEST_F(SysModBinding, UnboundWrapperGivesEmptyFields)
{
    // The getters must cope with fields that were never filled in: they give an empty string, not
    // a null pointer, and record no error.
    auto wrapper = wrapperFor("Maker"); // only moduleId2's buffer is made
    ASSERT_EQ(status.code, -52005);
    tStatusRecord fresh = makeStatusRecord();
    const char* manufacturer = nullptr;
    const char* modelText = nullptr;
    const char* moduleId1 = nullptr;
    const char* moduleId2 = nullptr;
    wrapper->getManufacturer(&manufacturer, &fresh);
    wrapper->getModel(&modelText, &fresh);
    wrapper->getModuleId1(&moduleId1, &fresh);
    wrapper->getModuleId2(&moduleId2, &fresh);
    ASSERT_NE(manufacturer, nullptr);
    ASSERT_NE(modelText, nullptr);
    ASSERT_NE(moduleId1, nullptr);
    ASSERT_NE(moduleId2, nullptr);
    EXPECT_STREQ(manufacturer, "");
    EXPECT_STREQ(modelText, "");
    EXPECT_STREQ(moduleId1, "");
    EXPECT_STREQ(moduleId2, "");
    EXPECT_EQ(fresh.code, 0);

    // The same rule holds for a wrapper on which initialize was never called at all.
    auto empty = boost::make_shared<cPxieSysModWrapper>();
    manufacturer = nullptr;
    empty->getManufacturer(&manufacturer, &fresh);
    ASSERT_NE(manufacturer, nullptr);
    EXPECT_STREQ(manufacturer, "");
}

TEST_F(SysModBinding, UnboundWrapperRefusesInformationAndEeprom)
{
    // The name has one separator instead of three, so initialize stops before it looks for a
    // library.
    auto wrapper = wrapperFor("quorvane##" + narrow(model)); // no library bound
    ASSERT_EQ(status.code, -52005);
    tStatusRecord fresh = makeStatusRecord();
    std::string text = "before";
    wrapper->getTextInformation(201, &text, &fresh);
    expectRecord(fresh, -313071, wrapperFile, 0);
    int32_t value = 5;
    wrapper->getNumericInformation(300, &value, &(fresh = makeStatusRecord()));
    expectRecord(fresh, -313071, wrapperFile, 0);
    uint8_t eeprom[256];
    std::memset(eeprom, 0xCC, sizeof eeprom);
    wrapper->readChassisEeprom(eeprom, &(fresh = makeStatusRecord()));
    expectRecord(fresh, -313071, wrapperFile, 0);
    EXPECT_EQ(eeprom[0], 0xCC);
    // The same string is passed to each text function in turn, so the single check at the end
    // covers them all.
    wrapper->readChassisEepromCharacter(&text, &(fresh = makeStatusRecord()));
    expectRecord(fresh, -313071, wrapperFile, 0);
    wrapper->blockReadText(0x40, 1, 0, &text, &(fresh = makeStatusRecord()));
    expectRecord(fresh, -313071, wrapperFile, 0);
    EXPECT_EQ(text, "before");
    EXPECT_EQ(value, 5);
    // Acquisition is switched off without a word.
    wrapper->acquireBus(&(fresh = makeStatusRecord()));
    wrapper->releaseBus(&fresh);
    // Unlike the functions above, taking and releasing the bus report no error on an unbound
    // wrapper.
    EXPECT_EQ(fresh.code, 0);
    EXPECT_EQ(fake.calls().size(), 0u);
}

// ---- transactions

struct tOutputs {
    uint8_t byte = 0xEE;
    uint16_t word = 0xEEEE;
    uint32_t count = 7;
    uint8_t block[fakeSysModReadSize] = {};
};

// Tells which member of tOutputs a transaction fills; the others must keep their defaults.
enum class tResult { none, byte, word, block };

using tRun = void (*)(iPxieSysModWrapper& wrapper, tOutputs& out, tStatusRecord* status);

// One transaction with its expected library arguments. The calls are lambdas without captures, so
// they convert to the plain function pointer tRun and the same case can be run on a bound or an
// unbound wrapper.
struct tTransactionCase {
    const char* name;
    tRun run;
    int32_t operation;
    uint32_t address;
    uint32_t command;
    // The wrapper reduces the caller's flag to 0 or 1: the table passes 3, -1, 2 and 5, and the
    // library sees 1 each time.
    uint32_t pec; // the flag the library sees
    std::vector<uint8_t> written;
    // The wrapper line recorded when the library returns an error or a warning for this operation.
    uint32_t line;
    tResult result;
};

void PrintTo(const tTransactionCase& c, std::ostream* out) { *out << c.name; }

const uint8_t fortyBytes[40] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};

// Quick commands carry their direction in bit 0 of the address, so 0x5B becomes 0x5A for a write
// and 0x5A becomes 0x5B for a read. The other operations pass the address on as given, odd ones
// such as 0x41 included.
const tTransactionCase transactionCases[] = {
    {"QuickCommandWriteClearsBit0",
     [](iPxieSysModWrapper& w, tOutputs&, tStatusRecord* s) { w.quickCommandWrite(0x5B, s); },
     0,
     0x5A,
     0,
     0,
     {},
     726,
     tResult::none},
    {"QuickCommandReadSetsBit0",
     [](iPxieSysModWrapper& w, tOutputs&, tStatusRecord* s) { w.quickCommandRead(0x5A, s); },
     0,
     0x5B,
     0,
     0,
     {},
     763,
     tResult::none},
    {"SendByte",
     [](iPxieSysModWrapper& w, tOutputs&, tStatusRecord* s) { w.sendByte(0x40, 0xA7, 3, s); },
     1,
     0x40,
     0,
     1,
     {0xA7},
     797,
     tResult::none},
    {"ReceiveByte",
     [](iPxieSysModWrapper& w, tOutputs& o, tStatusRecord* s) {
         w.receiveByte(0x41, 0, &o.byte, s);
     },
     2,
     0x41,
     0,
     0,
     {},
     831,
     tResult::byte},
    {"WriteByte",
     [](iPxieSysModWrapper& w, tOutputs&, tStatusRecord* s) {
         w.writeByte(0x42, 0x10, 0x5C, -1, s);
     },
     3,
     0x42,
     0x10,
     1,
     {0x5C},
     871,
     tResult::none},
    {"ReadByte",
     [](iPxieSysModWrapper& w, tOutputs& o, tStatusRecord* s) {
         w.readByte(0x43, 0x11, 1, &o.byte, s);
     },
     4,
     0x43,
     0x11,
     1,
     {},
     906,
     tResult::byte},
    {"WriteWordLowByteFirst",
     [](iPxieSysModWrapper& w, tOutputs&, tStatusRecord* s) {
         w.writeWord(0x5A, 0x68, 0x0029, 0, s);
     },
     5,
     0x5A,
     0x68,
     0,
     {0x29, 0x00},
     946,
     tResult::none},
    {"ReadWord",
     [](iPxieSysModWrapper& w, tOutputs& o, tStatusRecord* s) {
         w.readWord(0xFE, 0xFF, 2, &o.word, s);
     },
     6,
     0xFE,
     0xFF,
     1,
     {},
     981,
     tResult::word},
    {"ProcessCall",
     [](iPxieSysModWrapper& w, tOutputs& o, tStatusRecord* s) {
         // The word goes out low byte first, 0xBEEF as 0xEF, 0xBE, and the reply is put together
         // the same way.
         w.processCall(0x45, 0x13, 0xBEEF, 1, &o.word, s);
     },
     7,
     0x45,
     0x13,
     1,
     {0xEF, 0xBE},
     1022,
     tResult::word},
    {"BlockWrite",
     [](iPxieSysModWrapper& w, tOutputs&, tStatusRecord* s) {
         const uint8_t bytes[] = {1, 2, 3};
         w.blockWrite(0x46, 0x14, 3, bytes, 0, s);
     },
     8,
     0x46,
     0x14,
     0,
     {1, 2, 3},
     1063,
     tResult::none},
    {"BlockWriteAboveTheLimitUnchecked",
     [](iPxieSysModWrapper& w, tOutputs&, tStatusRecord* s) {
         // The count of 40 exceeds the 32 bytes of a block, and the wrapper passes it and the data
         // on without a check of its own.
         w.blockWrite(0x46, 0x15, 40, fortyBytes, 5, s);
     },
     8, 0x46, 0x15, 1, std::vector<uint8_t>(fortyBytes, fortyBytes + 40), 1063, tResult::none},
    {"BlockRead",
     [](iPxieSysModWrapper& w, tOutputs& o, tStatusRecord* s) {
         w.blockRead(0x47, 0x16, 1, &o.count, o.block, s);
     },
     9,
     0x47,
     0x16,
     1,
     {},
     1096,
     tResult::block},
};

// Serves each kind of result: a byte read gives 0x34, a word read gives 0x1234 with the low byte
// first, and a block read gives all five bytes.
const std::vector<uint8_t> readBytes = {0x34, 0x12, 0x56, 0x78, 0x9A};

class BindingTransactions : public SysModBinding,
                            public testing::WithParamInterface<tTransactionCase> {
protected:
    void SetUp() override
    {
        SysModBinding::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before the fake is used.
        if (HasFatalFailure())
            return;
        wrapper = boundWrapper();
        // Must follow boundWrapper(), which empties the fake's scripts.
        fake.scriptRead(fakeSysModAnyCommand, readBytes, 5);
    }

    void run() { GetParam().run(*wrapper, out, &status); }

    boost::shared_ptr<cPxieSysModWrapper> wrapper;
    tOutputs out;
};

TEST_P(BindingTransactions, ReachTheLibraryWithTheDocumentedArguments)
{
    const tTransactionCase& c = GetParam();
    run();
    expectRecord(status, 0, "", 0);
    const auto calls = fake.calls();
    // The log was emptied after binding, so it holds the acquisition and the transaction itself.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].operation, 10); // the first transaction takes the bus
    const tFakeSysModCall& call = calls[1];
    EXPECT_EQ(call.function, fakeSysModSmBusOperation);
    EXPECT_STREQ(call.moduleId1, "id1");
    EXPECT_STREQ(call.moduleId2, "id2");
    EXPECT_EQ(call.operation, c.operation);
    EXPECT_EQ(call.address, c.address);
    EXPECT_EQ(call.command, c.command);
    EXPECT_EQ(call.pec, c.pec);
    EXPECT_EQ(call.writeCount, c.written.size());
    // Without data to write the library gets a null pointer along with the count of 0.
    EXPECT_EQ(call.writeDataNull, c.written.empty() ? 1 : 0);
    EXPECT_EQ(std::vector<uint8_t>(call.writeData, call.writeData + c.written.size()), c.written);
    EXPECT_EQ(call.readCountNull, 0);
    EXPECT_EQ(call.readDataNull, 0);
    if (c.result == tResult::block) {
        // A block read hands the caller's own count and buffer to the library, so the caller's 7
        // arrives there as the incoming count and the 5 is written straight back.
        EXPECT_EQ(call.readCountAddress, reinterpret_cast<uintptr_t>(&out.count));
        EXPECT_EQ(call.readDataAddress, reinterpret_cast<uintptr_t>(out.block));
        EXPECT_EQ(call.readCountIn, 7u);
        EXPECT_EQ(out.count, 5u);
        EXPECT_EQ(std::vector<uint8_t>(out.block, out.block + 5), readBytes);
    } else {
        // Scratch of the operation's own: a count of 0 and 32 zeroed bytes.
        EXPECT_EQ(call.readCountIn, 0u);
        EXPECT_EQ(std::vector<uint8_t>(call.readDataIn, call.readDataIn + fakeSysModReadSize),
                  std::vector<uint8_t>(fakeSysModReadSize, 0));
        // The scripted count of 5 went to the scratch variable, so the caller's count is
        // untouched.
        EXPECT_EQ(out.count, 7u);
    }
    // A byte or word is copied out of the scratch only by the operation that returns it; elsewhere
    // the defaults remain.
    EXPECT_EQ(out.byte, c.result == tResult::byte ? 0x34 : 0xEE);
    EXPECT_EQ(out.word, c.result == tResult::word ? 0x1234 : 0xEEEE);
}

TEST_P(BindingTransactions, FailureRecordsTheLibraryCodeAtItsLineAndGivesNothingOut)
{
    // Index 0 is the first use of this operation. The acquisition is operation 10 and does not
    // count.
    fake.scriptSmBusResult(GetParam().operation, 0, -52010);
    run();
    expectRecord(status, -52010, wrapperFile, GetParam().line);
    EXPECT_EQ(out.byte, 0xEE); // the fake wrote its read bytes all the same
    // Count and block are not checked, because a block read lets the library write directly into
    // the caller's variables, even when it then fails.
    EXPECT_EQ(out.word, 0xEEEE);
}

TEST_P(BindingTransactions, WarningIsRecordedAndTheResultGivenOut)
{
    // A positive code is a warning, so the record is filled in but the result still has to be
    // delivered.
    fake.scriptSmBusResult(GetParam().operation, 0, 52011);
    run();
    expectRecord(status, 52011, wrapperFile, GetParam().line);
    EXPECT_EQ(out.byte, GetParam().result == tResult::byte ? 0x34 : 0xEE);
    EXPECT_EQ(out.word, GetParam().result == tResult::word ? 0x1234 : 0xEEEE);
}

TEST_P(BindingTransactions, RecordHoldingAnErrorReachesNothing)
{
    // Set after binding, since boundWrapper() needs a clean record. An error already present makes
    // the transaction do nothing, not even acquire the bus.
    status = failedRecord();
    run();
    expectUnchanged(status);
    EXPECT_EQ(fake.calls().size(), 0u);
    EXPECT_EQ(out.byte, 0xEE);
    EXPECT_EQ(out.word, 0xEEEE);
    EXPECT_EQ(out.count, 7u);
}

TEST_P(BindingTransactions, UnboundWrapperRefusesWithoutCallingAnything)
{
    auto unbound = wrapperFor("Maker##" + narrow(model) + "##id1"); // stops before loading
    ASSERT_EQ(status.code, -52005);
    // Clears the initialize error. Otherwise the call would return because of the old error and
    // never reach the check for a bound function.
    status = makeStatusRecord();
    GetParam().run(*unbound, out, &status);
    expectRecord(status, -313071, wrapperFile, 0);
    EXPECT_EQ(fake.calls().size(), 0u);
    EXPECT_EQ(out.byte, 0xEE);
    EXPECT_EQ(out.word, 0xEEEE);
    EXPECT_EQ(out.count, 7u);
}

INSTANTIATE_TEST_SUITE_P(, BindingTransactions, testing::ValuesIn(transactionCases),
                         [](const testing::TestParamInfo<tTransactionCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- bus ownership

class BindingBus : public SysModBinding {
protected:
    void SetUp() override
    {
        SysModBinding::SetUp();
        if (HasFatalFailure())
            return;
        wrapper = boundWrapper();
    }

    // A member of the derived fixture is destroyed before those of the base, so a release at
    // destruction happens while the fake still exists. Tests may also reset it early to see that
    // release.
    boost::shared_ptr<cPxieSysModWrapper> wrapper;
};

TEST_F(BindingBus, AcquiresOnceBeforeTheFirstTransactionAndReleasesOnceAtDestruction)
{
    uint8_t byte = 0;
    wrapper->writeWord(0x5A, 0x66, 0x0400, 0, &status);
    wrapper->writeWord(0x5A, 0x76, 0x0400, 0, &status);
    wrapper->readByte(0x43, 0x11, 0, &byte, &status);
    wrapper->acquireBus(&status); // held already: nothing
    EXPECT_EQ(status.code, 0);
    // Four requests for three transactions: a single acquisition covers them all.
    EXPECT_EQ(fake.smBusOperations(), (std::vector<int32_t>{10, 5, 5, 4}));
    // Drops the last reference, so the destructor runs here and gives the bus back with operation
    // 11.
    wrapper.reset();
    EXPECT_EQ(fake.smBusOperations(), (std::vector<int32_t>{10, 5, 5, 4, 11}));

    // Both ownership requests carry nothing but the module identifiers.
    const auto calls = fake.calls();
    for (const tFakeSysModCall& call : {calls.front(), calls.back()}) {
        EXPECT_STREQ(call.moduleId1, "id1");
        EXPECT_STREQ(call.moduleId2, "id2");
        EXPECT_EQ(call.address, 0u);
        EXPECT_EQ(call.command, 0u);
        EXPECT_EQ(call.pec, 0u);
        EXPECT_EQ(call.writeCount, 0u);
        EXPECT_EQ(call.writeDataNull, 1);
        EXPECT_EQ(call.readCountNull, 1);
        EXPECT_EQ(call.readDataNull, 1);
    }
}

TEST_F(BindingBus, NeverAcquiredMeansNoRelease)
{
    wrapper.reset();
    EXPECT_EQ(fake.calls().size(), 0u);
}

TEST_F(BindingBus, RefusedAcquisitionLetsTheTransactionRunAndIsNeverTriedAgain)
{
    // A refused acquisition is not reported. The transaction runs without ownership, and the
    // wrapper gives up acquiring for the rest of its life.
    fake.scriptSmBusResult(10, 0, -52009, true);
    // The refusal is cleared from the record together with the warning it held.
    setStatus(&status, 52011, "qv7730tr", "earlier", 3);
    wrapper->writeWord(0x5A, 0x66, 0x0400, 0, &status);
    expectRecord(status, 0, "", 0);
    wrapper->writeWord(0x5A, 0x76, 0x0400, 0, &status);
    EXPECT_EQ(status.code, 0);
    wrapper.reset(); // switched off: no release
    // There is no second 10 before the second write, and no 11 at destruction because the bus was
    // never held.
    EXPECT_EQ(fake.smBusOperations(), (std::vector<int32_t>{10, 5, 5}));
}

TEST_F(BindingBus, RefusedAcquisitionLeavesOnlyTheTransactionsFailure)
{
    fake.scriptSmBusResult(10, 0, -52009);
    fake.scriptSmBusResult(5, 0, -52010);
    wrapper->writeWord(0x5A, 0x66, 0x0400, 0, &status);
    expectRecord(status, -52010, wrapperFile, 946);
}

TEST_F(BindingBus, AcquisitionWarningStaysAndTheBusIsHeld)
{
    fake.scriptSmBusResult(10, 0, 52011);
    wrapper->writeWord(0x5A, 0x66, 0x0400, 0, &status);
    // With a warning the bus counts as acquired. The warning outlives the successful write, and
    // the release at destruction follows as usual.
    expectRecord(status, 52011, wrapperFile, 633);
    wrapper.reset();
    EXPECT_EQ(fake.smBusOperations(), (std::vector<int32_t>{10, 5, 11}));
}

TEST_F(BindingBus, ReleaseThenTransactionAcquiresAgain)
{
    wrapper->writeWord(0x5A, 0x66, 0x0400, 0, &status);
    wrapper->releaseBus(&status);
    wrapper->releaseBus(&status); // not held: nothing
    wrapper->writeWord(0x5A, 0x76, 0x0400, 0, &status);
    EXPECT_EQ(status.code, 0);
    wrapper.reset();
    // Each acquisition is paired with exactly one release; the second releaseBus in a row adds
    // nothing.
    EXPECT_EQ(fake.smBusOperations(), (std::vector<int32_t>{10, 5, 11, 10, 5, 11}));
}

TEST_F(BindingBus, FailedReleaseSwitchesAcquisitionOff)
{
    wrapper->writeWord(0x5A, 0x66, 0x0400, 0, &status);
    fake.scriptSmBusResult(11, 0, -52009);
    wrapper->releaseBus(&status);
    // A failed release is swallowed just like a refused acquisition, so the caller sees success.
    expectRecord(status, 0, "", 0);
    wrapper->writeWord(0x5A, 0x76, 0x0400, 0, &status);
    wrapper.reset(); // held, but switched off: no second release
    // The second write goes out without a new acquisition, and the destructor does not try the
    // release again.
    EXPECT_EQ(fake.smBusOperations(), (std::vector<int32_t>{10, 5, 11, 5}));
}

TEST_F(BindingBus, ReleaseWarningStaysAndTheBusIsFree)
{
    wrapper->writeWord(0x5A, 0x66, 0x0400, 0, &status);
    fake.scriptSmBusResult(11, 0, 52011);
    wrapper->releaseBus(&status);
    // A warning counts as a successful release: it is recorded, and the destructor finds nothing
    // left to give back.
    expectRecord(status, 52011, wrapperFile, 675);
    wrapper.reset();
    EXPECT_EQ(fake.smBusOperations(), (std::vector<int32_t>{10, 5, 11}));
}

TEST_F(BindingBus, OwnershipRequestsDoNothingWhenTheRecordHoldsAnError)
{
    status = failedRecord();
    wrapper->acquireBus(&status);
    EXPECT_EQ(fake.calls().size(), 0u);
    // Takes the bus with a clean record, so the release below has something to give back and its
    // absence is due to the error alone.
    wrapper->writeWord(0x5A, 0x66, 0x0400, 0, &(status = makeStatusRecord()));
    status = failedRecord();
    wrapper->releaseBus(&status);
    expectUnchanged(status);
    // Checked while the wrapper still exists; a release at its destruction would only be logged
    // later.
    EXPECT_EQ(fake.smBusOperations(), (std::vector<int32_t>{10, 5}));
}

// ---- blockReadText

struct tBlockTextCase {
    const char* name;
    std::vector<uint8_t> bytes; // what the library writes
    uint32_t count;             // and the count it reports
    std::string text;
};

void PrintTo(const tBlockTextCase& c, std::ostream* out) { *out << c.name; }

class BindingBlockText : public BindingBus, public testing::WithParamInterface<tBlockTextCase> {};

TEST_P(BindingBlockText, EndsAtTheFirstNulOrTheCount)
{
    // The arguments are the command, the bytes the library writes and the count it reports. The
    // last two are independent, which lets a case report more or less than it wrote.
    fake.scriptRead(0x21, GetParam().bytes, GetParam().count);
    std::string text = "before";
    wrapper->blockReadText(0x40, 0x21, 7, &text, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(text, GetParam().text);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].operation, 9);
    EXPECT_EQ(calls[1].address, 0x40u);
    EXPECT_EQ(calls[1].command, 0x21u);
    EXPECT_EQ(calls[1].pec, 1u);
    // Here the wrapper supplies its own 32-byte buffer and says so in the incoming count, unlike
    // blockRead, which forwards whatever count the caller had.
    EXPECT_EQ(calls[1].readCountIn, 32u);
    EXPECT_EQ(calls[1].readDataNull, 0);
}

// Uses the length of the string and not a terminator, so embedded NUL bytes are kept.
std::vector<uint8_t> textBytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The text ends at whichever comes first: a NUL, the reported count or 32 bytes. A count of 5 over
// 32 letters gives "AAAAA", and a count of 200 still gives 32. The explicit 9 keeps the part after
// the NUL in the first case.
const tBlockTextCase blockTextCases[] = {
    {"StopsAtNul", textBytes(std::string("HELLO\0XYZ", 9)), 9, "HELLO"},
    {"EndsAtTheCountWhenMoreIsWritten", textBytes(std::string(32, 'A')), 5, "AAAAA"},
    {"FullBlock", textBytes(std::string(32, 'B')), 32, std::string(32, 'B')},
    {"CountAbove32EndsAt32", textBytes(std::string(32, 'C')), 200, std::string(32, 'C')},
    {"CountZero", textBytes("XYZ"), 0, ""},
};

INSTANTIATE_TEST_SUITE_P(, BindingBlockText, testing::ValuesIn(blockTextCases),
                         [](const testing::TestParamInfo<tBlockTextCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(BindingBus, BlockReadTextLeavesTheTextOnFailureOrAnEarlierError)
{
    fake.scriptRead(fakeSysModAnyCommand, textBytes("XYZ"), 3);
    fake.scriptSmBusResult(9, 0, -52010);
    std::string text = "before";
    wrapper->blockReadText(0x40, 0x21, 0, &text, &status);
    // The line is the same as for a failing blockRead, and the caller's text is not assigned
    // before the read has succeeded.
    expectRecord(status, -52010, wrapperFile, 1096);
    EXPECT_EQ(text, "before");

    // Removes the scripted failure and the log, so what follows depends only on the error already
    // in the record.
    fake.reset();
    status = failedRecord();
    wrapper->blockReadText(0x40, 0x21, 0, &text, &status);
    expectUnchanged(status);
    EXPECT_EQ(text, "before");
    EXPECT_EQ(fake.calls().size(), 0u);
}

// ---- information

struct tAttributeCase {
    const char* name;
    int32_t attribute;
    bool asks; // false: -52003 at the selector line, nothing asked
};

void PrintTo(const tAttributeCase& c, std::ostream* out) { *out << c.name; }

class BindingTextInformation : public BindingBus,
                               public testing::WithParamInterface<tAttributeCase> {};

TEST_P(BindingTextInformation, AsksOnlyForTextAttributes)
{
    // 17 bytes: twelve of text, a NUL and "junk", which must not appear in the result.
    fake.scriptInformation(0, textBytes(std::string("Chassis 7730\0junk", 17)));
    std::string text = "before";
    wrapper->getTextInformation(GetParam().attribute, &text, &status);
    if (!GetParam().asks) {
        expectRecord(status, -52003, wrapperFile, 585);
        EXPECT_EQ(text, "before");
        EXPECT_EQ(fake.calls().size(), 0u);
        return;
    }
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(text, "Chassis 7730");
    const auto calls = fake.calls();
    // Information is read without taking the bus, so this is the only call.
    ASSERT_EQ(calls.size(), 1u); // no bus ownership
    EXPECT_EQ(calls[0].function, fakeSysModGetInformation);
    EXPECT_EQ(calls[0].attribute, GetParam().attribute);
    EXPECT_STREQ(calls[0].moduleId1, "id1");
    EXPECT_STREQ(calls[0].moduleId2, "id2");
    EXPECT_NE(calls[0].value, 0u);
}

// The text attributes are 200 to 202, tested at both ends and one step outside each.
const tAttributeCase textAttributeCases[] = {
    {"Below", 199, false}, {"First", 200, true},  {"Middle", 201, true},
    {"Last", 202, true},   {"Above", 203, false}, {"Negative", -1, false},
};

INSTANTIATE_TEST_SUITE_P(, BindingTextInformation, testing::ValuesIn(textAttributeCases),
                         [](const testing::TestParamInfo<tAttributeCase>& info) {
                             return std::string(info.param.name);
                         });

class BindingNumericInformation : public BindingBus,
                                  public testing::WithParamInterface<tAttributeCase> {};

TEST_P(BindingNumericInformation, AsksOnlyForOtherAttributes)
{
    // The library writes the number in memory order, so on a little-endian host these bytes read
    // as 0x12345678.
    fake.scriptInformation(0, {0x78, 0x56, 0x34, 0x12});
    uint32_t value = 0;
    wrapper->getNumericInformation(GetParam().attribute, &value, &status);
    if (!GetParam().asks) {
        expectRecord(status, -52003, wrapperFile, 547);
        // A text attribute is refused before the call, since the library would write a text
        // through a pointer meant for a number.
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(fake.calls().size(), 0u);
        return;
    }
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(value, 0x12345678u);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].attribute, GetParam().attribute);
    EXPECT_EQ(calls[0].value, reinterpret_cast<uintptr_t>(&value)); // passed unchanged
    EXPECT_STREQ(calls[0].moduleId1, "id1");
    EXPECT_STREQ(calls[0].moduleId2, "id2");
}

// The exact complement of the text attributes: anything outside 200 to 202 is passed on, negative
// numbers included.
const tAttributeCase numericAttributeCases[] = {
    {"First", 200, false},  {"Last", 202, false}, {"Above", 203, true},
    {"Negative", -1, true}, {"Below", 199, true},
};

INSTANTIATE_TEST_SUITE_P(, BindingNumericInformation, testing::ValuesIn(numericAttributeCases),
                         [](const testing::TestParamInfo<tAttributeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(BindingBus, TextInformationOfAnUnterminated256ByteTextStaysInItsBuffer)
{
    // Fills 256 bytes without a terminator. The result must be exactly those 256 characters, with
    // nothing read beyond them.
    fake.scriptInformation(0, textBytes(std::string(256, 'T')));
    std::string text;
    wrapper->getTextInformation(200, &text, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(text, std::string(256, 'T'));
}

TEST_F(BindingBus, TextInformationBufferIsZeroedBeforeTheCall)
{
    fake.scriptInformation(0, textBytes("ab")); // no terminator of its own
    std::string text;
    wrapper->getTextInformation(202, &text, &status);
    // The two bytes have no NUL after them, so the text can end there only because the rest of the
    // buffer was zero before the call.
    EXPECT_EQ(text, "ab");
}

TEST_F(BindingBus, InformationFailuresRecordTheLibraryCode)
{
    fake.scriptInformation(-52008, textBytes("partial"));
    std::string text = "before";
    wrapper->getTextInformation(200, &text, &status);
    expectRecord(status, -52008, wrapperFile, 600);
    // The text went to the wrapper's own buffer and is copied out on success only. For numbers the
    // library writes to the caller's variable, so no such check is made on value below.
    EXPECT_EQ(text, "before");

    status = makeStatusRecord();
    fake.scriptInformation(-52009, {1, 2, 3, 4});
    uint32_t value = 0;
    wrapper->getNumericInformation(5, &value, &status);
    expectRecord(status, -52009, wrapperFile, 561);

    status = failedRecord();
    wrapper->getTextInformation(200, &text, &status);
    wrapper->getNumericInformation(5, &value, &status);
    expectUnchanged(status);
    // Just the two failing calls above; the pair made with an error in the record asked nothing.
    EXPECT_EQ(fake.calls().size(), 2u);
}

// ---- chassis EEPROM

class BindingEeprom : public SysModBinding {
protected:
    void SetUp() override
    {
        SysModBinding::SetUp();
        if (HasFatalFailure())
            return;
        // Descending values, 255 at offset 0 down to 0 at offset 255, give every offset a
        // different byte, so a shifted or swapped read shows up.
        for (size_t offset = 0; offset < sizeof image; ++offset)
            image[offset] = static_cast<uint8_t>(255 - offset);
        std::memset(buffer, 0xCC, sizeof buffer);
    }

    // Registers the fake for another manufacturer under the same model and binds to it. Scripts
    // must be set after this call, because binding ends with a reset of the fake.
    boost::shared_ptr<cPxieSysModWrapper> wrapperOf(const std::u16string& manufacturer)
    {
        tree.setLibraryValue(systemModuleKey(manufacturer, model), fake.path());
        return boundWrapper(narrow(manufacturer));
    }

    // Each EEPROM offset, read as a command of device 0xA4, answers with the image's byte.
    void scriptEepromReads()
    {
        for (int32_t offset = 0; offset < 256; ++offset)
            fake.scriptRead(offset, {image[offset]});
    }

    uint8_t image[256];
    uint8_t buffer[256];
};

TEST_F(BindingEeprom, QuorvaneReadsTheWholeImageInOneCall)
{
    auto wrapper = wrapperOf(u"Quorvane");
    fake.scriptEeprom(0, image);
    wrapper->readChassisEeprom(buffer, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(std::memcmp(buffer, image, sizeof image), 0);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u); // no SMBus traffic, no acquisition
    EXPECT_EQ(calls[0].function, fakeSysModGetChassisEeprom);
    EXPECT_STREQ(calls[0].moduleId1, "id1");
    EXPECT_STREQ(calls[0].moduleId2, "id2");
    // The library fills the caller's buffer directly, with no copy in between.
    EXPECT_EQ(calls[0].value, reinterpret_cast<uintptr_t>(buffer));
}

TEST_F(BindingEeprom, QuorvaneFailureRecordsTheLibraryCode)
{
    auto wrapper = wrapperOf(u"Quorvane");
    // No image is needed, since only the recorded code and line are examined.
    fake.scriptEeprom(-52010, nullptr);
    wrapper->readChassisEeprom(buffer, &status);
    expectRecord(status, -52010, wrapperFile, 427);
}

TEST_F(BindingEeprom, OtherLetterCaseReads256BytesOverTheBus)
{
    // The manufacturer is compared with its letter case, so "quorvane" does not select the
    // library's EEPROM function and the bytes are read one by one.
    auto wrapper = wrapperOf(u"quorvane");
    scriptEepromReads();
    wrapper->readChassisEeprom(buffer, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(std::memcmp(buffer, image, sizeof image), 0);
    const auto calls = fake.calls();
    // One acquisition and 256 Read Byte transactions, in ascending offset order.
    ASSERT_EQ(calls.size(), 257u);
    EXPECT_EQ(calls[0].operation, 10);
    for (uint32_t offset = 0; offset < 256; ++offset) {
        const tFakeSysModCall& call = calls[offset + 1];
        EXPECT_EQ(call.operation, 4);
        EXPECT_EQ(call.address, 0xA4u);
        EXPECT_EQ(call.command, offset);
        EXPECT_EQ(call.pec, 0u);
    }
}

TEST_F(BindingEeprom, FailureAtAnOffsetLeavesTheBytesFromThereOn)
{
    auto wrapper = wrapperOf(u"quorvane");
    scriptEepromReads();
    // Operation 4 with index 100 is the 101st byte read, and as reading starts at offset 0, that
    // is offset 100.
    fake.scriptSmBusResult(4, 100, -52010); // the read of offset 100 fails
    wrapper->readChassisEeprom(buffer, &status);
    expectRecord(status, -52010, wrapperFile, 906);
    EXPECT_EQ(std::memcmp(buffer, image, 100), 0);
    // From offset 100 on the image holds 155 down to 0 and never 0xCC, so the 156 fill bytes prove
    // that nothing was written there.
    EXPECT_EQ(std::vector<uint8_t>(buffer + 100, buffer + 256), std::vector<uint8_t>(156, 0xCC));
    EXPECT_EQ(fake.calls().size(), 102u); // acquisition and offsets 0 to 100
}

TEST_F(BindingEeprom, CharacterIsOneByteAlsoWhenItIsZero)
{
    auto wrapper = wrapperOf(u"Quorvane"); // reads over the bus whatever the manufacturer
    fake.scriptRead(0x69, {0x00});
    std::string text = "before";
    wrapper->readChassisEepromCharacter(&text, &status);
    EXPECT_EQ(status.code, 0);
    // The result has length 1 with a zero character. Built from a C string it would have come out
    // empty.
    EXPECT_EQ(text, std::string(1, '\0'));
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].operation, 4);
    EXPECT_EQ(calls[1].address, 0xA4u);
    EXPECT_EQ(calls[1].command, 0x69u);
    EXPECT_EQ(calls[1].pec, 0u);

    fake.scriptRead(0x69, {'Q'});
    wrapper->readChassisEepromCharacter(&text, &status);
    EXPECT_EQ(text, "Q");
    // Two byte reads have already run, yet index 0 hits the next one: occurrences count from the
    // moment of scripting.
    fake.scriptSmBusResult(4, 0, -52010);
    wrapper->readChassisEepromCharacter(&text, &status);
    expectRecord(status, -52010, wrapperFile, 906);
    // The failed read leaves the text from the previous successful one.
    EXPECT_EQ(text, "Q");
}

TEST_F(BindingEeprom, NothingHappensWhenTheRecordHoldsAnError)
{
    auto wrapper = wrapperOf(u"quorvane");
    status = failedRecord();
    wrapper->readChassisEeprom(buffer, &status);
    std::string text = "before";
    wrapper->readChassisEepromCharacter(&text, &status);
    expectUnchanged(status);
    EXPECT_EQ(text, "before");
    // The image starts with 255, so 0xCC here means that not even the first offset was stored.
    EXPECT_EQ(buffer[0], 0xCC);
    EXPECT_EQ(fake.calls().size(), 0u);
}

} // namespace
