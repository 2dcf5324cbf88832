// jobPool.cpp - threads that wait for jobs on one queue, started on demand and ended when idle.
#include "jobPool.h"

namespace nChassisRouted {

cJobPool::cJobPool(size_t most, std::chrono::milliseconds idleEnd) : most(most), idleEnd(idleEnd) {}

cJobPool::~cJobPool() { finish(); }

bool cJobPool::run(std::function<void()> job)
{
    std::vector<std::thread> joining;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (finishing)
            return false;
        jobs.push_back(std::move(job));
        joining.swap(ended);
        // A job beyond those the waiting threads take gets a thread of its own.
        if (jobs.size() > idle)
            startThread();
    }
    changed.notify_one();
    for (std::thread& thread : joining)
        thread.join(); // it has left serve() already, or is about to
    return true;
}

bool cJobPool::runAfter(std::chrono::milliseconds delay, std::function<void()> job)
{
    std::vector<std::thread> joining;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (finishing)
            return false;
        timers.emplace(std::chrono::steady_clock::now() + delay, std::move(job));
        joining.swap(ended);
        if (idle == 0)
            startThread(); // every thread is busy: one to watch the timer
    }
    changed.notify_all(); // a waiting thread wakes for the earliest timer
    for (std::thread& thread : joining)
        thread.join();
    return true;
}

void cJobPool::startThread()
{
    if (most != 0 && threads.size() >= most)
        return;
    std::thread thread([this] { serve(); });
    const std::thread::id id = thread.get_id();
    threads.emplace(id, std::move(thread));
}

void cJobPool::finish()
{
    std::vector<std::thread> ending;
    {
        std::lock_guard<std::mutex> guard(lock);
        finishing = true;
        ending.swap(ended);
        for (auto& entry : threads)
            ending.push_back(std::move(entry.second));
        threads.clear();
    }
    changed.notify_all();
    for (std::thread& thread : ending)
        thread.join();
    // Left with no thread to run them (none was allowed more): here.
    std::unique_lock<std::mutex> guard(lock);
    while (!jobs.empty() || !timers.empty()) {
        std::function<void()> job;
        if (!jobs.empty()) {
            job = std::move(jobs.front());
            jobs.pop_front();
        } else {
            job = std::move(timers.begin()->second);
            timers.erase(timers.begin());
        }
        guard.unlock();
        job();
        job = nullptr;
        guard.lock();
    }
}

size_t cJobPool::threadCount()
{
    std::lock_guard<std::mutex> guard(lock);
    return threads.size();
}

void cJobPool::serve()
{
    std::unique_lock<std::mutex> guard(lock);
    auto idleSince = std::chrono::steady_clock::now();
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Timers that are due become jobs; at the finish every one is.
        while (!timers.empty() && (finishing || timers.begin()->first <= now)) {
            jobs.push_back(std::move(timers.begin()->second));
            timers.erase(timers.begin());
        }
        if (!jobs.empty()) {
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            if (!timers.empty() && idle == 0)
                startThread(); // the job may take long: another thread watches the timers
            guard.unlock();
            job();
            job = nullptr; // what it holds goes before the lock is taken again
            guard.lock();
            idleSince = std::chrono::steady_clock::now();
            continue;
        }
        if (finishing)
            return; // every job handed before the finish done
        // Idle too long: this thread goes, unless it is the one left to watch the timers.
        if (now - idleSince >= idleEnd && (timers.empty() || idle > 0)) {
            const auto self = threads.find(std::this_thread::get_id());
            if (self != threads.end()) {
                ended.push_back(std::move(self->second)); // joined by whoever runs the pool next
                threads.erase(self);
            }
            return;
        }
        auto wakeAt = idleSince + idleEnd;
        if (!timers.empty() && timers.begin()->first < wakeAt)
            wakeAt = timers.begin()->first;
        ++idle;
        changed.wait_until(guard, wakeAt);
        --idle;
    }
}

} // namespace nChassisRouted
