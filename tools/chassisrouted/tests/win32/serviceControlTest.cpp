// serviceControlTest.cpp (Windows) - the service manager's controls called as the manager calls
// them: Wine's service manager delivers no SERVICE_CONTROL_POWEREVENT, so the power resume of
// service mode is tested here.
#include "win32/serviceControl.h"

#include <gtest/gtest.h>

namespace nChassisRouted {
namespace {

// Sends each control of the table straight to serviceControl and compares its answer and the
// number of stop and resume calls with the expected ones. The actions are small counters set
// through setServiceActions, which keeps them in state shared by the whole process, so a test must
// leave them empty. No status handle is set here, so the state reports reach no service manager.
struct tControlCase {
    const char* name;
    DWORD code;
    DWORD eventType;
    DWORD answer;
    int stops;
    int resumes;
};

const tControlCase controlCases[] = {
    // name, control, event type, answer, stops, resumes
    {"ResumeAutomatic", SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, NO_ERROR, 0, 1},
    {"ResumeByUser", SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMESUSPEND, NO_ERROR, 0, 0},
    {"Suspend", SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, NO_ERROR, 0, 0},
    {"PowerSource", SERVICE_CONTROL_POWEREVENT, PBT_APMPOWERSTATUSCHANGE, NO_ERROR, 0, 0},
    {"Stop", SERVICE_CONTROL_STOP, 0, NO_ERROR, 1, 0},
    {"Shutdown", SERVICE_CONTROL_SHUTDOWN, 0, NO_ERROR, 1, 0},
    {"Interrogate", SERVICE_CONTROL_INTERROGATE, 0, NO_ERROR, 0, 0},
    {"Pause", SERVICE_CONTROL_PAUSE, 0, ERROR_CALL_NOT_IMPLEMENTED, 0, 0},
    {"SessionChange", SERVICE_CONTROL_SESSIONCHANGE, 0, ERROR_CALL_NOT_IMPLEMENTED, 0, 0},
};

class cServiceControlTest : public ::testing::TestWithParam<tControlCase> {
protected:
    // Runs after a failed check too. The lambdas hold references to counters of the test body,
    // which are gone by then, so a later control must not reach them.
    void TearDown() override { setServiceActions(nullptr, nullptr); }
};

TEST_P(cServiceControlTest, ReachesTheServiceActions)
{
    const tControlCase& control = GetParam();
    int stops = 0;
    int resumes = 0;
    setServiceActions([&stops] { ++stops; }, [&resumes] { ++resumes; });
    EXPECT_EQ(control.answer, serviceControl(control.code, control.eventType, nullptr, nullptr));
    EXPECT_EQ(control.stops, stops);
    EXPECT_EQ(control.resumes, resumes);
}

INSTANTIATE_TEST_SUITE_P(Controls, cServiceControlTest, ::testing::ValuesIn(controlCases),
                         [](const ::testing::TestParamInfo<tControlCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(cServiceControlOrderTest, AResumeBeforeTheServiceServesDoesNothingAndAStopWaitsForIt)
{
    setServiceActions(nullptr, nullptr);
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR),
              serviceControl(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, nullptr, nullptr));
    // Nothing can run the stop yet, so it is remembered; the setServiceActions below calls the new
    // stop before it returns and forgets the request.
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR),
              serviceControl(SERVICE_CONTROL_STOP, 0, nullptr, nullptr));
    int stops = 0;
    int resumes = 0;
    setServiceActions([&stops] { ++stops; }, [&resumes] { ++resumes; });
    EXPECT_EQ(1, stops); // the stop asked while starting ends the service once it serves
    // A resume that finds no action is dropped, unlike a stop.
    EXPECT_EQ(0, resumes);
    setServiceActions(nullptr, nullptr);
}

} // namespace
} // namespace nChassisRouted
