// jobPool.cpp - threads that wait for jobs on one queue.
#include "jobPool.h"

namespace nChassisRouted {

cJobPool::cJobPool(size_t count)
{
    for (size_t i = 0; i < count; ++i)
        addThread();
}

cJobPool::~cJobPool() { finish(); }

bool cJobPool::run(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (finishing)
            return false;
        jobs.push_back(std::move(job));
    }
    changed.notify_one();
    return true;
}

void cJobPool::addThread()
{
    std::lock_guard<std::mutex> guard(lock);
    if (!finishing)
        threads.emplace_back([this] { serve(); });
}

void cJobPool::finish()
{
    std::vector<std::thread> ending;
    {
        std::lock_guard<std::mutex> guard(lock);
        finishing = true;
        ending.swap(threads);
    }
    changed.notify_all();
    for (std::thread& thread : ending)
        thread.join();
}

void cJobPool::serve()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        changed.wait(guard, [this] { return finishing || !jobs.empty(); });
        if (jobs.empty())
            return; // finishing, and every job handed before it done
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        guard.unlock();
        job();
        job = nullptr; // what it holds goes before the lock is taken again
        guard.lock();
    }
}

} // namespace nChassisRouted
