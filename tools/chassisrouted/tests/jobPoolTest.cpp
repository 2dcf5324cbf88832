// jobPoolTest.cpp - the pool's threads: started for work, bounded, ended when idle.
#include "jobPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace nChassisRouted {
namespace {

using namespace std::chrono_literals;

/// Waits, for at most ten seconds, until done says so.
template <class tDone>
bool eventually(tDone done)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(cJobPoolTest, ThreadsAreStartedForWorkAndEndWhenIdle)
{
    cJobPool pool(0, 100ms);
    EXPECT_EQ(pool.threadCount(), 0u);
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    std::atomic<int> started{0};
    for (int job = 0; job < 4; ++job)
        pool.run([&] {
            ++started;
            std::unique_lock<std::mutex> guard(lock);
            changed.wait_for(guard, 10s, [&] { return release; });
        });
    // Four jobs that block at once: one thread each.
    ASSERT_TRUE(eventually([&] { return started.load() == 4; }));
    EXPECT_EQ(pool.threadCount(), 4u);
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
        changed.notify_all();
    }
    ASSERT_TRUE(eventually([&] { return pool.threadCount() == 0; }));
    // Work after that starts a thread again.
    std::atomic<bool> ran{false};
    pool.run([&ran] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(cJobPoolTest, OneThreadRunsJobsInTheOrderHanded)
{
    cJobPool pool(1);
    std::mutex lock;
    std::vector<int> order;
    for (int job = 0; job < 50; ++job)
        pool.run([&, job] {
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(job);
        });
    EXPECT_LE(pool.threadCount(), 1u);
    pool.finish();
    ASSERT_EQ(order.size(), 50u);
    for (int job = 0; job < 50; ++job)
        EXPECT_EQ(order[static_cast<size_t>(job)], job);
    EXPECT_FALSE(pool.run([] {})); // finished: dropped
}

// Timers run in the order they fall due, each no earlier than its delay, with no thread of
// their own: the one thread also runs the jobs handed meanwhile.
TEST(cJobPoolTest, TimersRunWhenDueOnThePoolsThreads)
{
    cJobPool pool(1, 100ms);
    std::mutex lock;
    std::vector<int> order;
    const auto add = [&](int job) {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(job);
    };
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration late{};
    ASSERT_TRUE(pool.runAfter(150ms, [&] {
        late = std::chrono::steady_clock::now() - started;
        add(3);
    }));
    ASSERT_TRUE(pool.runAfter(50ms, [&] { add(2); }));
    ASSERT_TRUE(pool.run([&] { add(1); }));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_GE(late, 150ms);
    // The thread outlived its idle time while a timer was left; now it ends.
    EXPECT_TRUE(eventually([&] { return pool.threadCount() == 0; }));
}

TEST(cJobPoolTest, FinishRunsTheTimersLeftAtOnce)
{
    cJobPool pool;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool.runAfter(std::chrono::hours(1), [&ran] { ran = true; }));
    pool.finish();
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(pool.runAfter(1ms, [] {}));
}

} // namespace
} // namespace nChassisRouted
