// reentrantCallTest.cpp - a system-module library that calls back into this library from inside
// a Write Word, which no host may rely on: each case runs in a child process of its own, and a
// child still running 5 s after it called back is taken as hung and killed.
#include "qv7730tr.h"

#include "support/childProcess.h"
#include "support/fakeSysModLibrary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace nQV7730TriggerRouter_14_1;

namespace {

constexpr char chassisVariable[] = "QV7730TR_TEST_REENTRANT_CHASSIS"; // manufacturer##model
constexpr char callingBack[] = "calling back";

// What the child prints, each line flushed at once: the parent reads it while the child runs.
void report(const char* what, int32_t code, uint64_t handle = 0)
{
    std::printf("%s %d %llu\n", what, static_cast<int>(code),
                static_cast<unsigned long long>(handle));
    std::fflush(stdout);
}

// The child's library and its two chassis of the registered model, initialised.
class ReentrantCallChild : public testing::Test {
protected:
    void SetUp() override
    {
        const char* registered = std::getenv(chassisVariable);
        ASSERT_NE(registered, nullptr) << "runs only as the child of a ReentrantCall case";
        first = std::string(registered) + "##id1##id2";
        second = std::string(registered) + "##id3##id4";
        ASSERT_TRUE(fake.loaded());
        fake.reset();
        ASSERT_EQ(ChassisRoute_Initialize(), 0);
    }

    void TearDown() override { ChassisRoute_Finalize(); }

    // Static, for the call backs, which are plain functions: the session they make a request
    // on, and the chassis they open.
    static uint64_t session;
    static std::string second;
    std::string first;
    cFakeSysModLibrary fake;
};

uint64_t ReentrantCallChild::session = 0;
std::string ReentrantCallChild::second;

} // namespace

// The children. Disabled: only the cases below start them, each in a process of its own.

TEST_F(ReentrantCallChild, DISABLED_RouteRequestCallsBackARequestOnItsChassis)
{
    ASSERT_EQ(ChassisRoute_OpenChassis(first.c_str(), &session), 0);
    fake.scriptWriteWordCallBack(
        [](void*) {
            report(callingBack, 0);
            report("call back returned", ChassisRoute_SetRoute(session, 1, 1, 2, 1, 0));
        },
        nullptr);
    report("set route returned", ChassisRoute_SetRoute(session, 1, 0, 2, 0, 0));
}

TEST_F(ReentrantCallChild, DISABLED_RouteRequestCallsBackARequestOnAnotherChassis)
{
    ASSERT_EQ(ChassisRoute_OpenChassis(second.c_str(), &session), 0);
    uint64_t handle = 99;
    ASSERT_EQ(ChassisRoute_OpenChassis(first.c_str(), &handle), 0);
    fake.scriptWriteWordCallBack(
        [](void*) {
            report(callingBack, 0);
            report("call back returned", ChassisRoute_SetRoute(session, 1, 1, 2, 1, 0));
        },
        nullptr);
    report("set route returned", ChassisRoute_SetRoute(handle, 1, 0, 2, 0, 0));
}

TEST_F(ReentrantCallChild, DISABLED_OpeningCallsBackARequestOnAnotherChassis)
{
    ASSERT_EQ(ChassisRoute_OpenChassis(first.c_str(), &session), 0);
    fake.scriptWriteWordCallBack(
        [](void*) {
            report(callingBack, 0);
            report("call back returned", ChassisRoute_SetRoute(session, 1, 1, 2, 1, 0));
        },
        nullptr);
    uint64_t handle = 99;
    const int32_t code = ChassisRoute_OpenChassis(second.c_str(), &handle);
    report("opening returned", code, handle);
}

TEST_F(ReentrantCallChild, DISABLED_OpeningCallsBackTheSameOpening)
{
    fake.scriptWriteWordCallBack(
        [](void*) {
            report(callingBack, 0);
            uint64_t handle = 99;
            const int32_t code = ChassisRoute_OpenChassis(second.c_str(), &handle);
            report("call back returned", code, handle);
        },
        nullptr);
    uint64_t handle = 99;
    const int32_t code = ChassisRoute_OpenChassis(second.c_str(), &handle);
    report("opening returned", code, handle);
}

namespace {

struct tReentrantCase {
    const char* name;   // of the child, after DISABLED_
    bool hangs;         // on this platform
    const char* output; // otherwise: the lines the child prints after it called back
};

#if defined(_WIN32)
constexpr bool openingHangs = false; // the session lock is a critical section: it is re-entered
#else
constexpr bool openingHangs = true;
#endif

class ReentrantCall : public testing::TestWithParam<tReentrantCase> {};

} // namespace

TEST_P(ReentrantCall, HangsOrRunsAsTheReadmeSays)
{
    const tReentrantCase& c = GetParam();
    cRegistryTree tree;
    const std::u16string model = cRegistryTree::uniqueName(u"7730");
    tree.setLibraryValue(systemModuleKey(u"Reentrant", model), fakeSysModPath());
    setChildEnvironment(chassisVariable, "Reentrant##" + narrow(model));
    const tChildRun run =
        runChild({testProgramPath(), "--gtest_also_run_disabled_tests",
                  std::string("--gtest_filter=ReentrantCallChild.DISABLED_") + c.name},
                 callingBack, std::chrono::seconds(5));
    ASSERT_TRUE(run.started);
    const std::string calledBackLine = std::string(callingBack) + " 0 0\n";
    const size_t calledBack = run.output.find(calledBackLine);
    ASSERT_NE(calledBack, std::string::npos) << run.output;
    const std::string after = run.output.substr(calledBack + calledBackLine.size());
    if (c.hangs) {
        EXPECT_FALSE(run.ended) << run.output;
        EXPECT_EQ(after.find("returned"), std::string::npos) << run.output;
        return;
    }
    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(after.substr(0, after.find('[')), c.output) << run.output;
}

const tReentrantCase reentrantCases[] = {
    // The router's own lock is taken again by the same thread: never re-entered.
    {"RouteRequestCallsBackARequestOnItsChassis", true, ""},
    // Another chassis's router has a lock of its own, and a request holds no session lock.
    {"RouteRequestCallsBackARequestOnAnotherChassis", false,
     "call back returned 0 0\nset route returned 0 0\n"},
    // The opening holds the session lock, which the request's lookup takes.
    {"OpeningCallsBackARequestOnAnotherChassis", openingHangs,
     "call back returned 0 0\nopening returned 0 1\n"},
    // Under Windows the name then has two sessions, 0 from the call back and 1.
    {"OpeningCallsBackTheSameOpening", openingHangs,
     "call back returned 0 0\nopening returned 0 1\n"},
};
INSTANTIATE_TEST_SUITE_P(Cases, ReentrantCall, testing::ValuesIn(reentrantCases),
                         [](const auto& info) { return std::string(info.param.name); });
