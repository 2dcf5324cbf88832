// serialQueue.cpp - one chassis's jobs in order, run by whichever thread finds it idle.
#include "serialQueue.h"

namespace nChassisRouted {

cSerialQueue::~cSerialQueue()
{
    std::unique_lock<std::mutex> guard(lock);
    idle.wait(guard, [this] { return !running && (jobs.empty() || paused); });
}

void cSerialQueue::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        jobs.push_back(std::move(job));
        if (running || paused)
            return;
        running = true;
    }
    pool.run([this] { runQueued(); });
}

void cSerialQueue::runQueued(std::function<void()> first)
{
    std::unique_lock<std::mutex> guard(lock);
    if (first) {
        guard.unlock();
        first();
        first = nullptr;
        guard.lock();
    }
    if (deferred(guard))
        return;
    while (!paused && !jobs.empty()) { // a paused queue's continuation leaves its jobs held
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        if (!job) {
            paused = true; // the mark of a pause: what came before it has run
            break;
        }
        guard.unlock();
        job();
        job = nullptr;
        guard.lock();
        if (deferred(guard))
            return;
    }
    running = false;
    idle.notify_all();
}

bool cSerialQueue::deferred(std::unique_lock<std::mutex>& guard)
{
    if (!continuation)
        return false;
    std::function<void()> next = std::move(continuation);
    continuation = nullptr;
    const std::chrono::milliseconds delay = continuationDelay;
    guard.unlock();
    // The queue stays running meanwhile: what arrives waits behind the continuation.
    auto later = [this, next]() mutable { runQueued(std::move(next)); };
    if (!pool.runAfter(delay, later))
        later(); // the pool has finished: at once, here
    return true;
}

void cSerialQueue::continueAfter(std::chrono::milliseconds delay, std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (running) {
            continuation = std::move(job);
            continuationDelay = delay;
            return;
        }
        // Outside a job (work done for a paused queue): the queue runs from now on, so what
        // arrives waits behind the continuation all the same.
        running = true;
    }
    auto later = [this, job = std::move(job)]() mutable { runQueued(std::move(job)); };
    if (!pool.runAfter(delay, later))
        later(); // the pool has finished: at once, here
}

bool cSerialQueue::isIdle()
{
    std::lock_guard<std::mutex> guard(lock);
    return !running && !paused && jobs.empty();
}

void cSerialQueue::pause()
{
    std::unique_lock<std::mutex> guard(lock);
    if (paused) { // already: only a continuation may run
        idle.wait(guard, [this] { return !running; });
        return;
    }
    if (!running) {
        paused = true;
        return;
    }
    jobs.emplace_back();
    idle.wait(guard, [this] { return paused && !running; });
}

void cSerialQueue::resumeJobs()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        paused = false;
        if (running || jobs.empty())
            return; // a continuation that runs takes the jobs on
        running = true;
    }
    pool.run([this] { runQueued(); });
}

} // namespace nChassisRouted
