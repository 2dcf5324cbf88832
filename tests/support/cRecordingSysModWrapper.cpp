// cRecordingSysModWrapper.cpp - the recording fake and its factory.
#include "support/cRecordingSysModWrapper.h"

#include "source/sysModWrapperFactory.h"

#include <boost/make_shared.hpp>

#include <new>

namespace nQV7730TriggerRouter_14_1 {

namespace {

// Stands in for the system-module wrapper in tests: bus operations are counted, word writes are
// also logged, and a chosen transaction can be made to return an error. Code under test obtains
// its wrappers through the installed factory function, which stores each one by chassis name so
// that a test can fetch the same object. A test constructs the factory object first, then plans
// failures, and only then lets the code create its wrapper, because a plan is consumed at
// creation. Plans, counts and wrappers live in one process-wide state behind a mutex, while each
// wrapper guards its own log and counters with another.
constexpr char fakeFile[] = "tests\\fake";
constexpr char emptyText[] = "";

// Holds two independent failures for one chassis: code is reported at creation, transactionCode at
// the transaction with that number. A transaction of 0 arms nothing, so a default plan leaves bus
// calls alone.
struct tPlannedFailure {
    int32_t code = 0;
    int transaction = 0;
    int32_t transactionCode = 0;
};

struct tFactoryState {
    std::mutex mutex;
    std::map<std::string, boost::shared_ptr<cRecordingSysModWrapper>> wrappers;
    std::map<std::string, int> made;
    std::map<std::string, tPlannedFailure> planned;
    bool throwNext = false;
};

// The factory is installed as a plain function with no object to carry state, so it and the
// factory object's methods meet in this function-local static.
tFactoryState& factoryState()
{
    static tFactoryState state;
    return state;
}

boost::shared_ptr<iPxieSysModWrapper> makeRecordingWrapper(const std::string& chassisName,
                                                           tStatusRecord* status)
{
    tFactoryState& state = factoryState();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (state.throwNext) {
        // Reset before throwing, so one request costs one call. The throw also comes before the
        // plan is read or the count raised, so a retry still meets the planned failure.
        state.throwNext = false;
        throw std::bad_alloc();
    }
    auto wrapper = boost::make_shared<cRecordingSysModWrapper>();
    // The plan is copied and then erased, so a second wrapper for the same chassis starts without
    // it. A chassis with no plan gets a default one here.
    const tPlannedFailure plan = state.planned[chassisName];
    state.planned.erase(chassisName);
    if (plan.transaction > 0)
        wrapper->failTransaction(plan.transaction, plan.transactionCode);
    setStatus(status, plan.code, "qv7730tr", "pxiewrapper\\cpxiesysmodwrapper", 77);
    // A later wrapper for the same name replaces this entry; the earlier one then lives only as
    // long as others hold it.
    state.wrappers[chassisName] = wrapper;
    ++state.made[chassisName];
    return wrapper;
}

} // namespace

std::vector<tBusWrite> cRecordingSysModWrapper::writes() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return log;
}

// Empties the log only: the transaction count and an armed failure carry on.
void cRecordingSysModWrapper::clearWrites()
{
    std::lock_guard<std::mutex> guard(mutex);
    log.clear();
}

int cRecordingSysModWrapper::transactionCount() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return transactions;
}

void cRecordingSysModWrapper::failTransaction(int n, int32_t code, bool fromThenOn)
{
    std::lock_guard<std::mutex> guard(mutex);
    // Turns the relative n into an absolute number. After 3 transactions, n = 2 gives failAt = 5:
    // the 4th passes and the 5th fails, as does every later one if fromThenOn is set. A new call
    // replaces the earlier setting.
    failAt = transactions + n;
    failCode = code;
    failOn = fromThenOn;
}

// Callers must already hold the mutex, which is not recursive, so locking here again would be an
// error. Counting comes before the comparison, so the first transaction is 1 and a failAt of 0
// matches none. The transaction number is passed as the status line, which shows a test which call
// failed.
void cRecordingSysModWrapper::transact(tStatusRecord* status)
{
    ++transactions;
    if (transactions == failAt || (failOn && failAt != 0 && transactions > failAt))
        setStatus(status, failCode, "qv7730tr", fakeFile, static_cast<uint32_t>(transactions));
}

void cRecordingSysModWrapper::writeWord(uint8_t address, uint8_t command, uint16_t data,
                                        int32_t pec, tStatusRecord* status)
{
    // A status that already holds an error stops the call before the bus: nothing is logged or
    // counted, so skipped calls do not use up the n of a planned failure.
    if (holdsError(status))
        return;
    std::lock_guard<std::mutex> guard(mutex);
    // Logged before the failure check, so a write that is told to fail still appears.
    log.push_back({address, command, data, pec});
    transact(status);
}

// The other operations count as transactions but only the router's writes are logged.
void cRecordingSysModWrapper::countTransaction(tStatusRecord* status)
{
    if (holdsError(status))
        return;
    std::lock_guard<std::mutex> guard(mutex);
    transact(status);
}

void cRecordingSysModWrapper::getManufacturer(const char** text, tStatusRecord* status)
{
    // Text queries are not bus transactions and leave the count alone. The pointer handed out
    // refers to static storage, so it outlives the wrapper.
    if (!holdsError(status))
        *text = emptyText;
}
void cRecordingSysModWrapper::getModel(const char** text, tStatusRecord* status)
{
    getManufacturer(text, status);
}
void cRecordingSysModWrapper::getModuleId1(const char** text, tStatusRecord* status)
{
    getManufacturer(text, status);
}
void cRecordingSysModWrapper::getModuleId2(const char** text, tStatusRecord* status)
{
    getManufacturer(text, status);
}
// Like the other reads below, leaves its output argument untouched, so the caller keeps whatever
// value it put there.
void cRecordingSysModWrapper::readChassisEepromCharacter(std::string*, tStatusRecord* status)
{
    countTransaction(status);
}
void cRecordingSysModWrapper::getTextInformation(int32_t, std::string*, tStatusRecord* status)
{
    countTransaction(status);
}
void cRecordingSysModWrapper::getNumericInformation(int32_t, void*, tStatusRecord* status)
{
    countTransaction(status);
}
void cRecordingSysModWrapper::readChassisEeprom(uint8_t*, tStatusRecord* status)
{
    countTransaction(status);
}
// Taking and releasing the bus is not counted, so a planned n refers to the transfers themselves.
void cRecordingSysModWrapper::acquireBus(tStatusRecord*) {}
void cRecordingSysModWrapper::releaseBus(tStatusRecord*) {}
void cRecordingSysModWrapper::quickCommandWrite(uint8_t, tStatusRecord* status)
{
    countTransaction(status);
}
void cRecordingSysModWrapper::quickCommandRead(uint8_t, tStatusRecord* status)
{
    countTransaction(status);
}
void cRecordingSysModWrapper::sendByte(uint8_t, uint8_t, int32_t, tStatusRecord* status)
{
    countTransaction(status);
}
void cRecordingSysModWrapper::receiveByte(uint8_t, int32_t, uint8_t*, tStatusRecord* status)
{
    countTransaction(status);
}
void cRecordingSysModWrapper::writeByte(uint8_t, uint8_t, uint8_t, int32_t, tStatusRecord* status)
{
    countTransaction(status);
}
void cRecordingSysModWrapper::readByte(uint8_t, uint8_t, int32_t, uint8_t*, tStatusRecord* status)
{
    countTransaction(status);
}
void cRecordingSysModWrapper::readWord(uint8_t, uint8_t, int32_t, uint16_t*, tStatusRecord* status)
{
    countTransaction(status);
}
void cRecordingSysModWrapper::processCall(uint8_t, uint8_t, uint16_t, int32_t, uint16_t*,
                                          tStatusRecord* status)
{
    countTransaction(status);
}
void cRecordingSysModWrapper::blockWrite(uint8_t, uint8_t, uint8_t, const uint8_t*, int32_t,
                                         tStatusRecord* status)
{
    countTransaction(status);
}
void cRecordingSysModWrapper::blockReadText(uint8_t, uint8_t, int32_t, std::string*,
                                            tStatusRecord* status)
{
    countTransaction(status);
}
void cRecordingSysModWrapper::blockRead(uint8_t, uint8_t, int32_t, uint32_t*, uint8_t*,
                                        tStatusRecord* status)
{
    countTransaction(status);
}

cRecordingWrapperFactory::cRecordingWrapperFactory()
{
    tFactoryState& state = factoryState();
    {
        // Leftovers of an earlier test are dropped before the factory is installed. The state is
        // shared, so a second factory object alive at the same time would wipe the first one's
        // plans and wrappers.
        std::lock_guard<std::mutex> guard(state.mutex);
        state.wrappers.clear();
        state.made.clear();
        state.planned.clear();
        state.throwNext = false;
    }
    setSysModWrapperFactory(&makeRecordingWrapper);
}

cRecordingWrapperFactory::~cRecordingWrapperFactory() { setSysModWrapperFactory(nullptr); }

boost::shared_ptr<cRecordingSysModWrapper>
cRecordingWrapperFactory::wrapperFor(const std::string& chassisName)
{
    tFactoryState& state = factoryState();
    std::lock_guard<std::mutex> guard(state.mutex);
    // Uses find because indexing would insert a null entry for an unknown name.
    const auto found = state.wrappers.find(chassisName);
    return found == state.wrappers.end() ? nullptr : found->second;
}

int cRecordingWrapperFactory::madeFor(const std::string& chassisName)
{
    tFactoryState& state = factoryState();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.made[chassisName];
}

void cRecordingWrapperFactory::failNextInitialisation(const std::string& chassisName, int32_t code)
{
    tFactoryState& state = factoryState();
    std::lock_guard<std::mutex> guard(state.mutex);
    // Sets just this field, so a transaction failure planned for the same chassis stays in force.
    state.planned[chassisName].code = code;
}

void cRecordingWrapperFactory::failNextTransaction(const std::string& chassisName, int n,
                                                   int32_t code)
{
    tFactoryState& state = factoryState();
    std::lock_guard<std::mutex> guard(state.mutex);
    // Counted from the new wrapper's first transaction, and it fails once. An n of 0 or less plans
    // nothing.
    state.planned[chassisName].transaction = n;
    state.planned[chassisName].transactionCode = code;
}

// Applies to whichever chassis is created next, not to a named one.
void cRecordingWrapperFactory::throwNextAllocation()
{
    tFactoryState& state = factoryState();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.throwNext = true;
}

} // namespace nQV7730TriggerRouter_14_1
