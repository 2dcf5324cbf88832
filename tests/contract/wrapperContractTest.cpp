// wrapperContractTest.cpp - the system-module interface's contract, run against every wrapper:
// the recording fake and the binding over the scripted fake library. A record that holds an
// error makes every operation do nothing; a write succeeds silently, a failing one leaves its
// code, and what follows it in the same record does nothing.
#include "pxiewrapper/cpxiesysmodwrapper.h"
#include "support/cRecordingSysModWrapper.h"
#include "support/fakeSysModLibrary.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using namespace nQV7730TriggerRouter_14_1;

namespace {

// One kind of wrapper with a way to see what reached its bus and to fail its next transaction.
class cWrapperBackend {
public:
    // The fixture destroys backends through a pointer to this base.
    virtual ~cWrapperBackend() = default;
    virtual iPxieSysModWrapper& wrapper() = 0;
    /// Calls that reached the bus (or the library) so far.
    virtual size_t busCalls() = 0;
    /// The next bus transaction returns code.
    virtual void failNextTransaction(int32_t code) = 0;
};

// Drives the recording fake, which counts and fails transactions by itself. The 1 given to
// failTransaction picks the transaction that follows the call, which is what failNextTransaction
// promises.
class cRecordingBackend : public cWrapperBackend {
public:
    iPxieSysModWrapper& wrapper() override { return *recording; }
    size_t busCalls() override { return static_cast<size_t>(recording->transactionCount()); }
    void failNextTransaction(int32_t code) override { recording->failTransaction(1, code); }

private:
    boost::shared_ptr<cRecordingSysModWrapper> recording =
        boost::make_shared<cRecordingSysModWrapper>();
};

// Drives the real binding, which finds the fake library through a registry entry, so that the
// contract is also checked along the path from registry to library call.
class cBindingBackend : public cWrapperBackend {
public:
    // The registry value must be in place before initialize runs, because the chassis name passed
    // there leads to the key: its first two fields, "Maker" and the model, are the ones that
    // systemModuleKey got.
    cBindingBackend()
    {
        // Without the library the binding stays uninitialised; busCalls then reports 0 and
        // failNextTransaction does nothing.
        if (!fake.loaded())
            return;
        fake.reset();
        // A model name of its own keeps this key apart from those of other tests.
        const std::u16string model = cRegistryTree::uniqueName(u"contract");
        tree.setLibraryValue(systemModuleKey(u"Maker", model), fake.path());
        tStatusRecord status = makeStatusRecord();
        binding->initialize(("Maker##" + narrow(model) + "##id1##id2").c_str(), &status);
        // A constructor cannot use the ASSERT macros, which return from the function, so a failure
        // is recorded here and the test goes on.
        EXPECT_EQ(status.code, 0);
    }
    iPxieSysModWrapper& wrapper() override { return *binding; }
    size_t busCalls() override { return fake.loaded() ? fake.calls().size() : 0; }
    void failNextTransaction(int32_t code) override
    {
        if (!fake.loaded())
            return;
        // The fake takes its results per operation number, so the code is set for all of 0 to 9
        // and it does not matter which kind of transaction comes next; Write Word is number 5.
        for (int32_t operation = 0; operation <= 9; ++operation)
            fake.scriptSmBusResult(operation, 0, code);
    }

private:
    // Members are destroyed in reverse order, so the binding goes first, while the library and the
    // registry entry it was set up with still exist.
    cFakeSysModLibrary fake;
    cRegistryTree tree;
    boost::shared_ptr<cPxieSysModWrapper> binding = boost::make_shared<cPxieSysModWrapper>();
};

// Holds a factory and not a finished backend, so that each test can build its own and no scripted
// failure or call count carries over in the object.
struct tBackendCase {
    const char* name;
    std::unique_ptr<cWrapperBackend> (*make)();
};

// GoogleTest finds this by argument-dependent lookup and prints the name in messages instead of
// the bytes of the struct.
void PrintTo(const tBackendCase& backend, std::ostream* out) { *out << backend.name; }

// Every out-argument an operation can write, with recognisable contents.
struct tOutputs {
    const char* text = "sentinel";
    std::string string = "before";
    uint32_t numeric = 0xA5A5A5A5;
    // Filled by the constructor, like block below. 256 bytes take a whole chassis EEPROM image,
    // and 32 is the largest SMBus block.
    uint8_t eeprom[256];
    uint8_t byte = 0xEE;
    uint16_t word = 0xEEEE;
    uint32_t count = 7;
    uint8_t block[32];
    tOutputs()
    {
        std::memset(eeprom, 0xCC, sizeof eeprom);
        std::memset(block, 0xDD, sizeof block);
    }
    // True while every output still has its starting value. The text is compared by content and
    // not by pointer, and one changed array byte is enough: a block starting with 1 instead of
    // 0xDD gives false.
    bool unchanged() const
    {
        for (const uint8_t value : eeprom) {
            if (value != 0xCC)
                return false;
        }
        for (const uint8_t value : block) {
            if (value != 0xDD)
                return false;
        }
        return std::strcmp(text, "sentinel") == 0 && string == "before" && numeric == 0xA5A5A5A5 &&
               byte == 0xEE && word == 0xEEEE && count == 7;
    }
};

// Gives operations with different parameters one common signature, so that a single loop can run
// them all. The lambdas capture nothing and therefore convert to this plain function pointer.
struct tOperation {
    const char* name;
    void (*run)(iPxieSysModWrapper& wrapper, tOutputs& out, tStatusRecord* status);
};

// Three bytes, matching the count of 3 that the blockWrite entry passes.
const uint8_t blockBytes[3] = {1, 2, 3};

// In the interface's slot order.
const tOperation operations[] = {
    {"getManufacturer",
     [](iPxieSysModWrapper& w, tOutputs& o, tStatusRecord* s) { w.getManufacturer(&o.text, s); }},
    {"getModel",
     [](iPxieSysModWrapper& w, tOutputs& o, tStatusRecord* s) { w.getModel(&o.text, s); }},
    {"getModuleId1",
     [](iPxieSysModWrapper& w, tOutputs& o, tStatusRecord* s) { w.getModuleId1(&o.text, s); }},
    {"getModuleId2",
     [](iPxieSysModWrapper& w, tOutputs& o, tStatusRecord* s) { w.getModuleId2(&o.text, s); }},
    {"readChassisEepromCharacter",
     [](iPxieSysModWrapper& w, tOutputs& o, tStatusRecord* s) {
         w.readChassisEepromCharacter(&o.string, s);
     }},
    {"getTextInformation", [](iPxieSysModWrapper& w, tOutputs& o,
                              tStatusRecord* s) { w.getTextInformation(200, &o.string, s); }},
    {"getNumericInformation",
     [](iPxieSysModWrapper& w, tOutputs& o, tStatusRecord* s) {
         w.getNumericInformation(203, &o.numeric, s);
     }},
    {"readChassisEeprom", [](iPxieSysModWrapper& w, tOutputs& o,
                             tStatusRecord* s) { w.readChassisEeprom(o.eeprom, s); }},
    {"acquireBus", [](iPxieSysModWrapper& w, tOutputs&, tStatusRecord* s) { w.acquireBus(s); }},
    {"releaseBus", [](iPxieSysModWrapper& w, tOutputs&, tStatusRecord* s) { w.releaseBus(s); }},
    {"quickCommandWrite",
     [](iPxieSysModWrapper& w, tOutputs&, tStatusRecord* s) { w.quickCommandWrite(0x5A, s); }},
    {"quickCommandRead",
     [](iPxieSysModWrapper& w, tOutputs&, tStatusRecord* s) { w.quickCommandRead(0x5A, s); }},
    {"sendByte",
     [](iPxieSysModWrapper& w, tOutputs&, tStatusRecord* s) { w.sendByte(0x40, 1, 0, s); }},
    {"receiveByte", [](iPxieSysModWrapper& w, tOutputs& o,
                       tStatusRecord* s) { w.receiveByte(0x40, 0, &o.byte, s); }},
    {"writeByte",
     [](iPxieSysModWrapper& w, tOutputs&, tStatusRecord* s) { w.writeByte(0x40, 2, 3, 0, s); }},
    {"readByte", [](iPxieSysModWrapper& w, tOutputs& o,
                    tStatusRecord* s) { w.readByte(0x40, 2, 0, &o.byte, s); }},
    {"writeWord", [](iPxieSysModWrapper& w, tOutputs&,
                     tStatusRecord* s) { w.writeWord(0x5A, 0x66, 0x0400, 0, s); }},
    {"readWord", [](iPxieSysModWrapper& w, tOutputs& o,
                    tStatusRecord* s) { w.readWord(0x40, 2, 0, &o.word, s); }},
    {"processCall", [](iPxieSysModWrapper& w, tOutputs& o,
                       tStatusRecord* s) { w.processCall(0x40, 2, 0x1234, 0, &o.word, s); }},
    {"blockWrite", [](iPxieSysModWrapper& w, tOutputs&,
                      tStatusRecord* s) { w.blockWrite(0x40, 2, 3, blockBytes, 0, s); }},
    {"blockReadText", [](iPxieSysModWrapper& w, tOutputs& o,
                         tStatusRecord* s) { w.blockReadText(0x40, 2, 0, &o.string, s); }},
    {"blockRead", [](iPxieSysModWrapper& w, tOutputs& o,
                     tStatusRecord* s) { w.blockRead(0x40, 2, 0, &o.count, o.block, s); }},
};

class WrapperContract : public testing::TestWithParam<tBackendCase> {
protected:
    // Runs before each test, so every test starts with a newly made backend and an unused wrapper.
    void SetUp() override { backend = GetParam().make(); }

    iPxieSysModWrapper& wrapper() { return backend->wrapper(); }

    std::unique_ptr<cWrapperBackend> backend;
};

// A record that already holds an error. The code, texts and line are all set to recognisable
// values, so that overwriting or clearing any of them shows up in a comparison.
tStatusRecord failedRecord()
{
    tStatusRecord status = makeStatusRecord();
    setStatus(&status, -7, "other", "elsewhere", 5);
    return status;
}

// Runs the whole table with a failed record and checks three things after each entry: the record,
// the outputs and the number of bus calls are all as before. Taking and releasing the bus are in
// the table too, so an error stops those as well.
TEST_P(WrapperContract, RecordHoldingAnErrorMakesEveryOperationDoNothing)
{
    // Compared with later counts instead of 0, because setting up a backend may already have made
    // calls.
    const size_t before = backend->busCalls();
    for (const tOperation& operation : operations) {
        SCOPED_TRACE(operation.name);
        // Made anew for each operation, so that one that breaks the contract does not make the
        // following ones fail with it.
        tStatusRecord status = failedRecord();
        const tStatusRecord copy = status;
        tOutputs out;
        operation.run(wrapper(), out, &status);
        // Compares the whole record and not just the code, so a changed text or line is caught
        // too.
        EXPECT_EQ(std::memcmp(&status, &copy, sizeof status), 0);
        EXPECT_TRUE(out.unchanged());
        EXPECT_EQ(backend->busCalls(), before);
    }
}

// Both writes share one record: had the first left an error, the second would have done nothing.
// The empty file name shows that success records no place either.
TEST_P(WrapperContract, WriteWordSucceedsSilently)
{
    tStatusRecord status = makeStatusRecord();
    wrapper().writeWord(0x5A, 0x66, 0x0400, 0, &status);
    wrapper().writeWord(0x5A, 0x76, 0x0400, 0, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_STREQ(status.file, "");
}

// Three writes on one record: the first succeeds, the second gets -52010 from the bus and leaves
// it in the record, the third must neither reach the bus nor change the record.
TEST_P(WrapperContract, FailedWriteLeavesItsCodeAndLaterWritesDoNothing)
{
    tStatusRecord status = makeStatusRecord();
    wrapper().writeWord(0x5A, 0x66, 0x0400, 0, &status); // the bus is taken by now
    backend->failNextTransaction(-52010);
    wrapper().writeWord(0x5A, 0x76, 0x0400, 0, &status);
    EXPECT_EQ(status.code, -52010);
    EXPECT_STREQ(status.component, "qv7730tr");
    // Taken after the failed write, which may itself count as a call; from here on the number must
    // stand still.
    const size_t after = backend->busCalls();
    const tStatusRecord copy = status;
    wrapper().writeWord(0x5A, 0x66, 0x0004, 0, &status);
    EXPECT_EQ(std::memcmp(&status, &copy, sizeof status), 0);
    EXPECT_EQ(backend->busCalls(), after);
}

// The two wrappers under contract; a further one needs a backend class and an entry here. Each
// name becomes part of a test name, so it must be unique and made of letters and digits.
const tBackendCase backends[] = {
    {"RecordingFake",
     []() -> std::unique_ptr<cWrapperBackend> { return std::make_unique<cRecordingBackend>(); }},
    {"BindingOverFakeLibrary",
     []() -> std::unique_ptr<cWrapperBackend> { return std::make_unique<cBindingBackend>(); }},
};

// The empty first argument leaves out the instantiation prefix, so tests are called, for example,
// WrapperContract.WriteWordSucceedsSilently/RecordingFake. The lambda supplies the last part,
// which would otherwise be an index.
INSTANTIATE_TEST_SUITE_P(, WrapperContract, testing::ValuesIn(backends),
                         [](const testing::TestParamInfo<tBackendCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
