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
        if (jobs.size() > idle && (most == 0 || threads.size() < most)) {
            std::thread thread([this] { serve(); });
            const std::thread::id id = thread.get_id();
            threads.emplace(id, std::move(thread));
        }
    }
    changed.notify_one();
    for (std::thread& thread : joining)
        thread.join(); // it has left serve() already, or is about to
    return true;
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
}

size_t cJobPool::threadCount()
{
    std::lock_guard<std::mutex> guard(lock);
    return threads.size();
}

void cJobPool::serve()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        ++idle;
        const bool woken =
            changed.wait_for(guard, idleEnd, [this] { return finishing || !jobs.empty(); });
        --idle;
        if (jobs.empty()) {
            if (!woken && !finishing) {
                // Idle too long: this thread goes; whoever runs the pool next joins it.
                const auto self = threads.find(std::this_thread::get_id());
                if (self != threads.end()) {
                    ended.push_back(std::move(self->second));
                    threads.erase(self);
                }
            }
            return; // finishing, and every job handed before it done, or idle too long
        }
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        guard.unlock();
        job();
        job = nullptr; // what it holds goes before the lock is taken again
        guard.lock();
    }
}

} // namespace nChassisRouted
