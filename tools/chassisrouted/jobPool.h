// jobPool.h - a few threads that run what is handed to them, in the order handed: the
// chassis's queued requests when no request thread runs them, openings at start, power resumes.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nChassisRouted {

class cJobPool {
public:
    explicit cJobPool(size_t count = 0);
    /// Runs every job handed so far, then ends the threads.
    ~cJobPool();
    cJobPool(const cJobPool&) = delete;
    cJobPool& operator=(const cJobPool&) = delete;

    /// Runs job on one of the threads; with none (yet), it waits for the first. False, and job
    /// is dropped, once the pool finishes.
    bool run(std::function<void()> job);

    /// One more thread.
    void addThread();

    /// Runs every job handed so far, then ends the threads.
    void finish();

private:
    void serve();

    std::mutex lock; // guards the members below
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> threads;
    bool finishing = false;
};

} // namespace nChassisRouted
