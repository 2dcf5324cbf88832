// forkTest.cpp (POSIX) - a forked child and the bus its parent owns: the child never owns it,
// the parent's release frees it while the child lives on, and the child may use the
// simulation as a process of its own.
#include "simFixture.h"

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace nQV7730SimTest;

namespace {

constexpr int childTimeoutMilliseconds = 60000;

class SimFork : public SimFixture {
protected:
    // Forks a child that runs body and ends with its result, never returning into the test.
    template <typename tBody>
    pid_t forkChild(tBody body)
    {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(body());
        children.push_back(pid);
        return pid;
    }

    // The child's exit code; -1 when it did not end in time.
    int waitChild(pid_t pid)
    {
        for (int waited = 0; waited < childTimeoutMilliseconds; waited += 10) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                children.erase(std::find(children.begin(), children.end(), pid));
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            sleepMilliseconds(10);
        }
        return -1;
    }

    void TearDown() override
    {
        for (const pid_t pid : children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        SimFixture::TearDown();
    }

    std::vector<pid_t> children;
};

TEST_F(SimFork, ReleaseFreesTheBusWhileAChildThatInheritedItLives)
{
    ASSERT_EQ(acquireBus(), 0);
    // A child that never touches the simulation: it only waits to be ended.
    forkChild([] {
        pause();
        return 0;
    });
    ASSERT_EQ(releaseBus(), 0);
    EXPECT_EQ(deviceState().busOwnerProcess, 0u);
    EXPECT_EQ(runHelper({"acquire", "sim", "1"}), 0) << "another process takes the free bus";
    EXPECT_EQ(acquireBus(), 0);
    EXPECT_EQ(deviceState().busOwnerProcess, currentProcessId());
}

TEST_F(SimFork, ChildUsesTheSimulationAsAProcessOfItsOwn)
{
    ASSERT_EQ(acquireBus(), 0);
    const uint32_t parent = currentProcessId();
    // Each check of the child is a bit of its exit code, so a failure says which one.
    const pid_t child = forkChild([this, parent] {
        int failed = 0;
        failed |= acquireBus() == -52031 ? 0 : 1; // the parent owns the bus
        failed |= releaseBus() == -52009 ? 0 : 2; // the child owns nothing
        failed |= writeWord(0x68, 0x0001) == 0 ? 0 : 4;
        tQV7730SimDeviceState state = {};
        failed |= QV7730Sim_GetDeviceState("sim", "1", &state) == 0 &&
                          state.busOwnerProcess == parent && state.bridge[0].enabled == 0x01
                      ? 0
                      : 8;
        return failed;
    });
    EXPECT_EQ(waitChild(child), 0);
    EXPECT_NE(logText().find(" pid " + std::to_string(child) +
                             " sim##1 WriteWord addr 0x5A cmd 0x68 data 0x0001 -> 0 (bridge 1-2 "
                             "line 0 enable) [bus-busy]\n"),
              std::string::npos)
        << logText();

    ASSERT_EQ(releaseBus(), 0);
    const pid_t taker =
        forkChild([this] { return acquireBus() == 0 && releaseBus() == 0 ? 0 : 1; });
    EXPECT_EQ(waitChild(taker), 0) << "once released, a child may take the bus itself";
}

} // namespace
