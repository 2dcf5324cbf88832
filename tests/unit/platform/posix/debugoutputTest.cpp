// debugoutputTest.cpp - standard error that nobody reads: a pipe or socket that is full never
// holds up a request, the flags of descriptor 2 stay as the host set them, and the lines that
// go out are whole, after a count of the ones dropped.
#if !defined(_WIN32)

#include "qv7730tr.h"

#include "support/cRecordingSysModWrapper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char routeLine[] =
    "[  qv7730tr|      source\\cSmBusTriggerRouter|0301] Restoring Route: \n";

enum class tChannel { pipe, socket };

// Standard error moved to one end of a fresh pipe or socket pair, filled until it takes no
// more; put back on destruction.
class cFullStandardError {
public:
    explicit cFullStandardError(tChannel channel)
    {
        int ends[2] = {-1, -1};
        const bool made = channel == tChannel::pipe
                              ? pipe(ends) == 0
                              : socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0;
        if (!made)
            return;
        reader = ends[0];
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        // Filled through a description of the test's own, so that descriptor 2 stays blocking.
        const int filler =
            channel == tChannel::pipe
                ? open(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), O_WRONLY | O_NONBLOCK)
                : dup(ends[1]);
        if (channel == tChannel::socket)
            fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
        const std::vector<char> block(4096, 'x');
        for (int i = 0; i < 100000 && ::write(filler, block.data(), block.size()) > 0; ++i) {
        }
        for (int i = 0; i < 100000 && ::write(filler, block.data(), 1) > 0; ++i) {
        }
        close(filler);
        if (channel == tChannel::socket)
            fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) & ~O_NONBLOCK);
        dup2(ends[1], STDERR_FILENO);
        close(ends[1]);
        ready = saved >= 0;
    }
    ~cFullStandardError()
    {
        if (saved >= 0) {
            dup2(saved, STDERR_FILENO);
            close(saved);
        }
        if (reader >= 0)
            close(reader);
    }
    cFullStandardError(const cFullStandardError&) = delete;
    cFullStandardError& operator=(const cFullStandardError&) = delete;

    bool isReady() const { return ready; }

    // Puts standard error back and drains the channel, so that a writer blocked in it goes on
    // (and writes what follows to the real standard error).
    void release()
    {
        if (saved >= 0)
            dup2(saved, STDERR_FILENO);
        drain();
    }

    // Reads until nothing more comes within a short wait; the text without the filling.
    std::string drain()
    {
        std::string text;
        fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) | O_NONBLOCK);
        char buffer[4096];
        for (int idle = 0; idle < 20;) {
            const ssize_t got = read(reader, buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, static_cast<size_t>(got));
                idle = 0;
                continue;
            }
            ++idle;
            usleep(1000);
        }
        return text.substr(std::min(text.find_first_not_of('x'), text.size()));
    }

private:
    int reader = -1;
    int saved = -1;
    bool ready = false;
};

class DebugOutputNeverBlocks : public testing::TestWithParam<tChannel> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ChassisRoute_Initialize(), 0);
        ASSERT_EQ(ChassisRoute_OpenChassis("Maker##7730##a##b", &session), 0);
        for (int line = 0; line < 8; ++line)
            ASSERT_EQ(ChassisRoute_SetRoute(session, 1, line, 2, line, 0), 0);
    }
    void TearDown() override { ChassisRoute_Finalize(); }

    nQV7730TriggerRouter_14_1::cRecordingWrapperFactory factory;
    uint64_t session = 0;
};

} // namespace

TEST_P(DebugOutputNeverBlocks, ResumesCompleteAndTheLinesThatGoOutAreWhole)
{
    cFullStandardError standardError(GetParam());
    ASSERT_TRUE(standardError.isReady());
    const int flagsBefore = fcntl(STDERR_FILENO, F_GETFL);
    // 2,000 resumes of 8 routes write 16,000 lines into a channel that takes none of them.
    auto resumes = std::async(std::launch::async, [this] {
        int failures = 0;
        for (int resume = 0; resume < 2000; ++resume)
            failures += ChassisRoute_NotifyPowerResumeEvent(session) != 0;
        return failures;
    });
    const bool finished = resumes.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!finished)
        standardError.release(); // frees the blocked writer, so that the test can end
    ASSERT_TRUE(finished) << "a resume blocked on the full standard error";
    EXPECT_EQ(resumes.get(), 0);
    EXPECT_EQ(fcntl(STDERR_FILENO, F_GETFL), flagsBefore);

    // With room again, the next resume's lines go out whole, after the count of those dropped.
    standardError.drain();
    ASSERT_EQ(ChassisRoute_NotifyPowerResumeEvent(session), 0);
    const std::string text = standardError.drain();
    std::string expected;
    for (int line = 0; line < 8; ++line)
        expected += routeLine;
    const std::string note =
        "qv7730tr: 16000 debug output lines dropped: standard error was full\n";
    EXPECT_EQ(text, note + expected);
}

INSTANTIATE_TEST_SUITE_P(Channels, DebugOutputNeverBlocks,
                         testing::Values(tChannel::pipe, tChannel::socket),
                         [](const testing::TestParamInfo<tChannel>& info) {
                             return info.param == tChannel::pipe ? "Pipe" : "Socket";
                         });

#endif
