// serviceTest.cpp - the service's chassis over a fake library: every chassis it holds is found
// again by its name, a set on a new name beyond the most it takes opens nothing, and failed
// chassis of made-up names are forgotten without keeping a real one from opening.
#include "service.h"

#include "fakeLibrary.h"
#include "serviceos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <unistd.h>

namespace nChassisRouted {
namespace {

class cServiceTest : public testing::Test {
protected:
    void TearDown() override
    {
        const std::string journals = osJoinPath(folder, "journal");
        std::vector<std::string> files;
        std::string ignored;
        osListFiles(journals, ".journal", &files, &ignored);
        for (const std::string& file : files)
            std::remove(osJoinPath(journals, file).c_str());
        rmdir(journals.c_str());
        rmdir(folder.c_str());
    }

    /// The answer to a change of alice's route 1:line>2:line on chassis.
    static tAnswer change(cService& service, tEndpoint endpoint, const std::string& chassis,
                          int32_t line)
    {
        std::promise<tAnswer> answer;
        std::future<tAnswer> answered = answer.get_future();
        tChangeBody body;
        body.client = "alice";
        body.route = tRouteValues{1, line, 2, line};
        service.change(endpoint, chassis, body,
                       [&answer](tAnswer given) { answer.set_value(std::move(given)); });
        if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return tAnswer{0, "no answer"};
        return answered.get();
    }

    static std::string chassisName(int index)
    {
        return "Q##7730##" + std::to_string(index) + "##1";
    }

    size_t calls(const std::string& call) const
    {
        return static_cast<size_t>(std::count(library.calls.begin(), library.calls.end(), call));
    }

    // ctest runs each test as a process of its own, side by side: a folder for each, which
    // the service makes.
    const std::string folder = testing::TempDir() + "chassisrouted-service-" +
                               testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                               std::to_string(getpid());
    cFakeLibrary library;
};

TEST_F(cServiceTest, HoldsChassisUpToItsLimitAndRefusesTheNextWithoutOpeningIt)
{
    constexpr int limit = 40; // enough names that several meet in a slot of the table
    tServiceSettings settings;
    settings.stateFolder = folder;
    settings.chassisLimit = limit;
    cService service(library, settings);
    std::string error;
    ASSERT_TRUE(service.start(&error)) << error;

    for (int i = 0; i < limit; ++i)
        EXPECT_EQ(change(service, tEndpoint::set, chassisName(i), i % 8).status, 200u) << i;
    EXPECT_EQ(calls("Open"), static_cast<size_t>(limit));

    const tAnswer refused = change(service, tEndpoint::set, chassisName(limit), 0);
    EXPECT_EQ(refused.status, 503u);
    EXPECT_NE(refused.body.find("the most it takes"), std::string::npos) << refused.body;
    EXPECT_EQ(calls("Open"), static_cast<size_t>(limit));
    EXPECT_EQ(change(service, tEndpoint::clear, chassisName(limit), 0).status, 404u);

    // Each name finds its own chassis again: its route is there to clear.
    for (int i = 0; i < limit; ++i)
        EXPECT_EQ(change(service, tEndpoint::clear, chassisName(i), i % 8).status, 200u) << i;
    EXPECT_EQ(calls("Open"), static_cast<size_t>(limit));
    EXPECT_EQ(tJson::parse(service.listChassis().body)["chassis"].size(),
              static_cast<size_t>(limit));
    service.stop();
}

/// The threads of this process, where the system shows them; 0 elsewhere.
size_t threadCount()
{
#if defined(__linux__)
    std::vector<std::string> tasks;
    std::string ignored;
    osListFiles("/proc/self/task", "", &tasks, &ignored);
    return tasks.size();
#else
    return 0;
#endif
}

TEST_F(cServiceTest, FailedChassisOfMadeUpNamesAreForgottenAndKeepNoRealOneFromOpening)
{
    tServiceSettings settings;
    settings.stateFolder = folder;
    settings.chassisLimit = 8;
    settings.failedLimit = 4;
    library.madeUp = "made-up-";
    cService service(library, settings);
    std::string error;
    ASSERT_TRUE(service.start(&error)) << error;
    const size_t threadsBefore = threadCount();

    constexpr int names = 20; // more than the table takes
    for (int i = 0; i < names; ++i)
        EXPECT_EQ(change(service, tEndpoint::set, "made-up-" + std::to_string(i), 0).status, 502u)
            << i;
    EXPECT_EQ(calls("Open"), static_cast<size_t>(names));
    EXPECT_LE(threadCount(), threadsBefore) << "a failed chassis holds a thread";
    const auto listed = [&service] {
        std::vector<std::string> result;
        const tJson list = tJson::parse(service.listChassis().body);
        for (const tJson& chassis : list["chassis"])
            result.push_back(chassis["name"].get<std::string>() + " " +
                             chassis["state"].get<std::string>());
        return result;
    };
    EXPECT_EQ(listed(), (std::vector<std::string>{"made-up-16 failed", "made-up-17 failed",
                                                  "made-up-18 failed", "made-up-19 failed"}));

    EXPECT_EQ(change(service, tEndpoint::set, chassisName(1), 1).status, 200u);
    // Named again, a forgotten name and a kept one are refused as failed with no library call.
    for (const char* name : {"made-up-0", "made-up-19"}) {
        const tAnswer again = change(service, tEndpoint::set, name, 0);
        EXPECT_EQ(again.status, 502u) << name;
        EXPECT_NE(again.body.find("-52005"), std::string::npos) << again.body;
    }
    EXPECT_EQ(change(service, tEndpoint::clear, "made-up-3", 0).status, 502u);
    EXPECT_EQ(calls("Open"), static_cast<size_t>(names + 1));

    // A reload forgets the failed ones; the real chassis is opened again with its route.
    std::promise<tAnswer> reloaded;
    service.reload([&reloaded](tAnswer answer) { reloaded.set_value(std::move(answer)); });
    ASSERT_EQ(reloaded.get_future().get().status, 200u);
    EXPECT_EQ(library.finalized, 1);
    EXPECT_EQ(listed(), (std::vector<std::string>{chassisName(1) + " open"}));
    EXPECT_EQ(calls("Open"), static_cast<size_t>(names + 2));
    EXPECT_EQ(change(service, tEndpoint::set, "made-up-0", 0).status, 502u);
    EXPECT_EQ(calls("Open"), static_cast<size_t>(names + 3)); // a new name since the reload
    service.stop();
}

} // namespace
} // namespace nChassisRouted
