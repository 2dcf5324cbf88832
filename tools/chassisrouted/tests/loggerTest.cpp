// loggerTest.cpp - the log's bounded queue and its drop count, the folding of a client's
// refusals, the priority prefixes, and that lines are written on the logger's thread only.
#include "logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nChassisRouted {
namespace {

using namespace std::chrono_literals;

/// Keeps what the logger writes, with the threads that wrote it; can hold the writer at its
/// first line until released.
class cRecordingWriter {
public:
    explicit cRecordingWriter(bool holdFirst) : holding(holdFirst) {}

    cLogger::tWriter writer()
    {
        return [this](tLogPriority, const std::string& line) {
            std::unique_lock<std::mutex> guard(lock);
            lines.push_back(line);
            threads.push_back(std::this_thread::get_id());
            changed.notify_all();
            changed.wait(guard, [this] { return !holding; });
        };
    }
    void waitForLines(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return lines.size() >= count; }));
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        holding = false;
        changed.notify_all();
    }
    std::vector<std::string> written()
    {
        std::lock_guard<std::mutex> guard(lock);
        return lines;
    }
    std::vector<std::thread::id> writers()
    {
        std::lock_guard<std::mutex> guard(lock);
        return threads;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool holding;
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
};

TEST(LoggerConcurrency, FullQueueDropsLinesAndTheNextLineSaysHowMany)
{
    cRecordingWriter recorder(true);
    tLoggerSettings settings;
    settings.queueLines = 3;
    cLogger logger(recorder.writer(), settings);
    logger.line(tLogPriority::info, "first");
    recorder.waitForLines(1); // the writer now holds the thread, as a slow journald would
    for (const char* text : {"a", "b", "c", "d", "e"})
        logger.line(tLogPriority::info, text); // d and e find the queue full
    recorder.release();
    logger.flush();
    logger.line(tLogPriority::error, "next");
    logger.flush();
    logger.line(tLogPriority::info, "after");
    logger.flush();
    EXPECT_EQ(recorder.written(),
              (std::vector<std::string>{"first", "a", "b", "c",
                                        "next (2 log lines dropped before this one)", "after"}));
    for (const std::thread::id writer : recorder.writers())
        EXPECT_NE(writer, std::this_thread::get_id()) << "a line written on the caller's thread";
}

TEST(Logger, DropsSaidAtTheEndWhenNoLineFollows)
{
    cRecordingWriter recorder(true);
    tLoggerSettings settings;
    settings.queueLines = 1;
    {
        cLogger logger(recorder.writer(), settings);
        logger.line(tLogPriority::info, "first");
        recorder.waitForLines(1);
        logger.line(tLogPriority::info, "kept");
        logger.line(tLogPriority::info, "dropped");
        recorder.release();
    }
    EXPECT_EQ(recorder.written(),
              (std::vector<std::string>{"first", "kept",
                                        "the log ends (1 log line dropped before this one)"}));
}

/// A clock the test moves; the logger reads it on its own thread as well.
struct tTestClock {
    std::atomic<int64_t> milliseconds{0};
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::function<std::chrono::steady_clock::time_point()> function()
    {
        return [this] { return start + std::chrono::milliseconds(milliseconds.load()); };
    }
};

TEST(Logger, RefusalsOfAClientAreFoldedIntoOneLinePerWindow)
{
    cRecordingWriter recorder(false);
    tTestClock clock;
    tLoggerSettings settings;
    settings.clock = clock.function();
    settings.foldedClients = 2;
    std::vector<std::string> expected;
    {
        cLogger logger(recorder.writer(), settings);
        const auto at = [&](int64_t milliseconds) {
            clock.milliseconds = milliseconds;
            logger.flush();
            EXPECT_EQ(recorder.written(), expected) << "at " << milliseconds << " ms";
        };
        for (int i = 1; i <= 5; ++i)
            logger.refusal("bob", "bob refused " + std::to_string(i));
        logger.refusal("alice", "alice refused 1"); // another client has a window of its own
        // A third client while two are folded: the table is full, its line dropped and counted.
        logger.refusal("carol", "carol refused 1");
        expected = {"bob refused 1", "alice refused 1"};
        at(999);
        // The window is over: one line for bob's four others, the last named; alice had none.
        expected.push_back("4 more refusals folded; the last: bob refused 5 (1 log line dropped "
                           "before this one)");
        at(1000);
        // That line opened bob's next window; alice was forgotten and starts a new one.
        logger.refusal("bob", "bob refused 6");
        logger.refusal("alice", "alice refused 2");
        expected.push_back("alice refused 2");
        at(1500);
        expected.push_back("1 more refusal folded; the last: bob refused 6");
        at(2000);
        // A window with nothing folded ends quietly; the next refusal is written at once.
        at(3000);
        logger.refusal("bob", "bob refused 7");
        logger.refusal("bob", "bob refused 8");
        expected.push_back("bob refused 7");
        at(3100);
        // Before the service's last line, whatever the window.
        logger.foldEverything();
        expected.push_back("1 more refusal folded; the last: bob refused 8");
        at(3200);
        logger.refusal("alice", "alice refused 3");
        logger.refusal("alice", "alice refused 4");
        expected.push_back("alice refused 3");
        at(3300);
    }
    // The end writes what is still folded.
    expected.push_back("1 more refusal folded; the last: alice refused 4");
    EXPECT_EQ(recorder.written(), expected);
}

TEST(Logger, LinesForTheJournalCarryTheirPriority)
{
#if defined(_WIN32)
    GTEST_SKIP() << "no journald on Windows: lines carry no priority";
#else
    cRecordingWriter recorder(false);
    tLoggerSettings settings;
    settings.priorities = true;
    cLogger logger(recorder.writer(), settings);
    logger.line(tLogPriority::info, "set");
    logger.line(tLogPriority::warning, "a warning");
    logger.line(tLogPriority::error, "a bus failure");
    logger.refusal("bob", "refused");
    logger.flush();
    EXPECT_EQ(recorder.written(), (std::vector<std::string>{"<6>set", "<4>a warning",
                                                            "<3>a bus failure", "<4>refused"}));
#endif
}

} // namespace
} // namespace nChassisRouted
