// serialQueueTest.cpp - one chassis's queue: who runs a job, in which order, and what a pause
// holds.
#include "serialQueue.h"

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

/// A gate a job waits at until the test opens it; every wait ends within a few seconds, so a
/// fault fails the test instead of hanging it.
class cGate {
public:
    void open()
    {
        std::lock_guard<std::mutex> guard(lock);
        opened = true;
        changed.notify_all();
    }
    /// Marks the arrival, then waits for open.
    void pass()
    {
        std::unique_lock<std::mutex> guard(lock);
        arrived = true;
        changed.notify_all();
        changed.wait_for(guard, 10s, [this] { return opened; });
    }
    bool waitArrival()
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 10s, [this] { return arrived; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool opened = false;
    bool arrived = false;
};

/// What the jobs did, in order, and on which thread.
class cTrace {
public:
    void add(int job)
    {
        std::lock_guard<std::mutex> guard(lock);
        jobs.push_back(job);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 10s, [&] { return jobs.size() >= count; });
    }
    std::vector<int> order()
    {
        std::lock_guard<std::mutex> guard(lock);
        return jobs;
    }
    std::vector<std::thread::id> runners()
    {
        std::lock_guard<std::mutex> guard(lock);
        return threads;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> jobs;
    std::vector<std::thread::id> threads;
};

TEST(cSerialQueueTest, AnIdleQueueRunsTheJobOnTheCallerBeforeDispatchReturns)
{
    cJobPool pool;
    cSerialQueue queue(pool);
    std::thread::id runner;
    queue.dispatch([&runner] { runner = std::this_thread::get_id(); });
    EXPECT_EQ(runner, std::this_thread::get_id());
    EXPECT_TRUE(queue.isIdle());
    EXPECT_EQ(pool.threadCount(), 0u); // no hand-over, so no thread started
}

// Jobs queued by other threads while one runs are run next by the thread that runs it, in the
// order they arrived, whether dispatched or posted.
TEST(cSerialQueueTest, TheRunningThreadDrainsWhatOthersQueuedInArrivalOrder)
{
    cJobPool pool;
    cSerialQueue queue(pool);
    cGate gate;
    cTrace trace;
    std::thread first([&] {
        queue.dispatch([&] {
            trace.add(0);
            gate.pass();
        });
    });
    ASSERT_TRUE(gate.waitArrival());
    EXPECT_FALSE(queue.isIdle());
    for (int job = 1; job <= 6; ++job) {
        std::thread other([&, job] {
            if (job % 2 == 0)
                queue.post([&trace, job] { trace.add(job); });
            else
                queue.dispatch([&trace, job] { trace.add(job); });
        });
        other.join(); // returns at once: the job is queued, not run
    }
    EXPECT_EQ(trace.order(), std::vector<int>{0});
    const std::thread::id firstId = first.get_id();
    gate.open();
    first.join();
    ASSERT_TRUE(trace.waitFor(7));
    EXPECT_EQ(trace.order(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    for (const std::thread::id runner : trace.runners())
        EXPECT_EQ(runner, firstId);
    EXPECT_TRUE(queue.isIdle());
}

TEST(cSerialQueueTest, APostedJobRunsOnThePoolNeverOnTheCaller)
{
    cJobPool pool;
    cSerialQueue queue(pool);
    cTrace trace;
    queue.post([&trace] { trace.add(1); });
    ASSERT_TRUE(trace.waitFor(1));
    EXPECT_NE(trace.runners()[0], std::this_thread::get_id());
}

TEST(cSerialQueueTest, APausedQueueHoldsNoThreadAndRunsNothingUntilResumed)
{
    cJobPool pool;
    cSerialQueue queue(pool);
    cTrace trace;
    queue.pause();
    queue.dispatch([&trace] { trace.add(1); });
    queue.post([&trace] { trace.add(2); });
    queue.dispatch([&trace] { trace.add(3); });
    EXPECT_TRUE(trace.order().empty());
    EXPECT_FALSE(queue.isIdle());
    EXPECT_EQ(pool.threadCount(), 0u);
    queue.resumeJobs();
    ASSERT_TRUE(trace.waitFor(3));
    EXPECT_EQ(trace.order(), (std::vector<int>{1, 2, 3}));
    for (const std::thread::id runner : trace.runners())
        EXPECT_NE(runner, std::this_thread::get_id());
}

// pause returns only once the running job and those queued before the pause have run; those
// queued after it wait for resumeJobs.
TEST(cSerialQueueTest, PauseWaitsForTheRunningJobAndWhatWasQueuedBeforeIt)
{
    cJobPool pool;
    cSerialQueue queue(pool);
    cGate gate;
    cTrace trace;
    queue.post([&] {
        gate.pass();
        trace.add(0);
    });
    ASSERT_TRUE(gate.waitArrival());
    queue.post([&trace] { trace.add(1); });
    std::atomic<bool> pauseReturned{false};
    std::thread pausing([&] {
        queue.pause();
        pauseReturned = true;
    });
    std::this_thread::sleep_for(50ms); // time enough for a pause that does not wait to return
    EXPECT_FALSE(pauseReturned.load());
    gate.open();
    pausing.join();
    EXPECT_EQ(trace.order(), (std::vector<int>{0, 1}));
    queue.post([&trace] { trace.add(2); });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(trace.order(), (std::vector<int>{0, 1}));
    queue.resumeJobs();
    ASSERT_TRUE(trace.waitFor(3));
    EXPECT_EQ(trace.order(), (std::vector<int>{0, 1, 2}));
}

// A job that queues another (a request that posts its follow-up) does not run it inside
// itself: it runs next, on the same thread.
TEST(cSerialQueueTest, AJobQueuedFromInsideAJobRunsAfterItOnTheSameThread)
{
    cJobPool pool;
    cSerialQueue queue(pool);
    cTrace trace;
    queue.dispatch([&] {
        queue.dispatch([&trace] { trace.add(2); });
        queue.post([&trace] { trace.add(3); });
        trace.add(1);
    });
    EXPECT_EQ(trace.order(), (std::vector<int>{1, 2, 3}));
    for (const std::thread::id runner : trace.runners())
        EXPECT_EQ(runner, std::this_thread::get_id());
}

// A job that continues after a delay (a retry) frees its thread meanwhile and holds the jobs
// queued after it back until its continuation has run.
TEST(cSerialQueueTest, AContinuationRunsAfterItsDelayBeforeTheJobsQueuedMeanwhile)
{
    cJobPool pool;
    cSerialQueue queue(pool);
    cTrace trace;
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration waited{};
    queue.dispatch([&] {
        trace.add(1);
        queue.continueAfter(100ms, [&] {
            waited = std::chrono::steady_clock::now() - started;
            trace.add(2);
        });
    });
    // dispatch returned: the caller did not sleep through the delay.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_FALSE(queue.isIdle());
    queue.dispatch([&trace] { trace.add(3); }); // queued, not run here
    EXPECT_EQ(trace.order(), std::vector<int>{1});
    ASSERT_TRUE(trace.waitFor(3));
    EXPECT_EQ(trace.order(), (std::vector<int>{1, 2, 3}));
    EXPECT_GE(waited, 100ms);
    EXPECT_NE(trace.runners()[1], std::this_thread::get_id());
}

// Work done for a paused queue (a reload's opening) may wait on a timer too: the held jobs stay
// held after it, and a resume while it runs hands them to its thread, once.
TEST(cSerialQueueTest, APausedQueuesContinuationKeepsItsJobsHeldUntilResumed)
{
    cJobPool pool;
    cSerialQueue queue(pool);
    cTrace trace;
    queue.pause();
    queue.continueAfter(20ms, [&trace] { trace.add(1); });
    queue.dispatch([&trace] { trace.add(2); }); // held
    queue.pause();                              // paused already: waits for the continuation
    EXPECT_EQ(trace.order(), std::vector<int>{1});
    queue.resumeJobs();
    ASSERT_TRUE(trace.waitFor(2));

    cGate gate;
    queue.pause();
    queue.continueAfter(20ms, [&] {
        trace.add(3);
        gate.pass();
    });
    queue.dispatch([&trace] { trace.add(4); });
    ASSERT_TRUE(gate.waitArrival());
    queue.resumeJobs(); // the continuation runs: it takes the held job on
    gate.open();
    ASSERT_TRUE(trace.waitFor(4));
    EXPECT_EQ(trace.order(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(trace.runners()[2], trace.runners()[3]);
}

TEST(cSerialQueueTest, DestroyingTheQueueWaitsForItsJobs)
{
    cJobPool pool;
    cTrace trace;
    {
        cSerialQueue queue(pool);
        for (int job = 0; job < 20; ++job)
            queue.post([&trace, job] {
                std::this_thread::sleep_for(1ms);
                trace.add(job);
            });
    }
    EXPECT_EQ(trace.order().size(), 20u);
}

} // namespace
} // namespace nChassisRouted
