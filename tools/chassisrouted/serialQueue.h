// serialQueue.h - the jobs of one chassis, run one at a time in arrival order, each on the
// thread that finds the queue idle, which then runs the jobs queued meanwhile too: a request
// on an idle chassis runs on the thread that read it, with no hand-over.
#pragma once

#include "jobPool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace nChassisRouted {

class cSerialQueue {
public:
    /// Jobs that find the queue idle on a thread that must not run them go to pool.
    explicit cSerialQueue(cJobPool& pool) : pool(pool) {}
    /// Waits until every queued job has run (a paused queue's held jobs are dropped).
    ~cSerialQueue();
    cSerialQueue(const cSerialQueue&) = delete;
    cSerialQueue& operator=(const cSerialQueue&) = delete;

    /// Runs job on this thread at once when the queue is idle, then every job queued in the
    /// meantime; otherwise queues it.
    template <class tJob>
    void dispatch(tJob&& job);
    /// Queues job; the pool runs it when the queue is idle, never the calling thread.
    void post(std::function<void()> job);
    /// Waits until every job queued so far has run, then keeps later ones queued until
    /// resumeJobs. A paused queue holds no thread. Not from inside a job.
    void pause();
    /// Runs, on the pool, what was queued while paused.
    void resumeJobs();
    /// True when no job runs or waits, and the queue is not paused; any thread.
    bool isIdle();
    /// From inside a job: once it returns, the queue runs nothing for delay, holding no thread
    /// (a timer of the pool), then job, before any job queued meanwhile. Outside a job (work
    /// for a paused queue) the same from now on; a paused queue's held jobs stay held.
    void continueAfter(std::chrono::milliseconds delay, std::function<void()> job);

private:
    /// Runs first (when set), then the queued jobs; returns early once a job continues later.
    void runQueued(std::function<void()> first = nullptr);
    /// Hands a continuation that a job left to the pool's timer; false when there is none.
    bool deferred(std::unique_lock<std::mutex>& guard);

    cJobPool& pool;
    std::mutex lock; // guards the members below
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs; // an empty job marks where a pause begins
    bool running = false;                   // a thread runs this queue's jobs
    bool paused = false;
    std::function<void()> continuation; // left by the running job, with its delay
    std::chrono::milliseconds continuationDelay{0};
};

template <class tJob>
void cSerialQueue::dispatch(tJob&& job)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (running || paused) {
            jobs.emplace_back(std::forward<tJob>(job));
            return;
        }
        running = true;
    }
    job();
    runQueued();
}

} // namespace nChassisRouted
