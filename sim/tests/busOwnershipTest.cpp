// busOwnershipTest.cpp - operations 10 and 11: counted ownership inside a process, refusal of
// a second process, release when the owning process dies, one bus per chassis.
#include "simFixture.h"

using namespace nQV7730SimTest;

namespace {

// Upper bound for both waits on the helper: for its ready file and for its exit after the kill.
constexpr int readyTimeoutMilliseconds = 30000;

class SimBusOwnership : public SimFixture {
protected:
    // Starts a helper that takes the bus of the chassis and keeps it until killed.
    void startHolder(const char* moduleId1, const char* moduleId2)
    {
        const std::string ready = joinPath(folder, "helper-ready");
        ASSERT_TRUE(startProcess(helperPath(), {"hold", moduleId1, moduleId2, ready}, &holder));
        // Set before the wait, so that TearDown still kills the helper when the assertion in the
        // loop gives up.
        holderRunning = true;
        // The ready file is the helper's signal that it holds the bus. Polling every 10 ms allows
        // about 3000 tries before the test fails.
        for (int waited = 0; !fileExists(ready); waited += 10) {
            ASSERT_LT(waited, readyTimeoutMilliseconds) << "the helper never took the bus";
            sleepMilliseconds(10);
        }
    }

    void killHolder()
    {
        killProcess(&holder);
        // Waiting for the exit matters: callers check right afterwards that the bus is free.
        EXPECT_NE(waitProcess(&holder, readyTimeoutMilliseconds), -1);
        holderRunning = false;
    }

    void TearDown() override
    {
        // Covers tests that leave the holder running, such as EachChassisHasItsOwnBus; killHolder
        // clears the flag, so a holder already killed is not killed again.
        if (holderRunning)
            killHolder();
        SimFixture::TearDown();
    }

    tProcess holder;
    bool holderRunning = false;
};

// Ownership is a count: two acquires need two releases, and the owner's process id stays visible
// until the second. The third release finds no ownership and gets -52009.
TEST_F(SimBusOwnership, SameProcessCountsItsAcquires)
{
    EXPECT_EQ(deviceState().busOwnerProcess, 0u);
    EXPECT_EQ(acquireBus(), 0);
    EXPECT_EQ(acquireBus(), 0) << "a second acquire of the owner succeeds";
    EXPECT_EQ(deviceState().busOwnerProcess, currentProcessId());
    EXPECT_EQ(releaseBus(), 0);
    EXPECT_EQ(deviceState().busOwnerProcess, currentProcessId()) << "one acquire still open";
    EXPECT_EQ(releaseBus(), 0);
    EXPECT_EQ(deviceState().busOwnerProcess, 0u);
    EXPECT_EQ(releaseBus(), -52009) << "a release without ownership";
}

TEST_F(SimBusOwnership, SecondProcessIsRefusedUntilTheOwnerReleases)
{
    ASSERT_EQ(acquireBus(), 0);
    // The helper reports through its exit code: 3 for a busy bus, 0 for a successful acquire.
    EXPECT_EQ(runHelper({"acquire", "sim", "1"}), 3) << "refused with -52031";
    EXPECT_NE(logText().find(" AcquireBus -> -52031 [bus-busy]\n"), std::string::npos);
    ASSERT_EQ(releaseBus(), 0);
    EXPECT_EQ(runHelper({"acquire", "sim", "1"}), 0);
    EXPECT_EQ(acquireBus(), 0) << "the helper ended, and its ownership with it";
}

TEST_F(SimBusOwnership, OwnerThatDiesReleasesTheBus)
{
    startHolder("sim", "1");
    EXPECT_EQ(acquireBus(), -52031);
    // The refused acquire above must not replace the recorded owner.
    EXPECT_EQ(deviceState().busOwnerProcess, holder.id);
    // Transactions of others still run; the log notes the foreign owner.
    EXPECT_EQ(writeWord(0x68, 0x0001), 0);
    EXPECT_NE(logText().find(" data 0x0001 -> 0 (bridge 1-2 line 0 enable) [bus-busy]\n"),
              std::string::npos);

    killHolder();
    EXPECT_EQ(deviceState().busOwnerProcess, 0u);
    EXPECT_EQ(acquireBus(), 0);
}

TEST_F(SimBusOwnership, EachChassisHasItsOwnBus)
{
    const tQV7730SimChassis chassis[] = {{"Quorvane", "7730", "sim", "1"},
                                         {"Quorvane", "7730", "sim", "2"}};
    // Must come before startHolder, because the default setup has no chassis "2" for the helper to
    // take.
    ASSERT_EQ(QV7730Sim_ConfigureChassis(chassis, 2), 0);
    startHolder("sim", "2");
    EXPECT_EQ(acquireBus("sim", "1"), 0);
    EXPECT_EQ(acquireBus("sim", "2"), -52031);
    // A chassis that is not configured is reported as unknown, not as busy.
    EXPECT_EQ(acquireBus("sim", "3"), -52006);
}

} // namespace
