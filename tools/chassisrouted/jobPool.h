// jobPool.h - threads that run what is handed to them, in the order handed: the chassis's
// queued requests when no request thread runs them, openings, power resumes, reloads. A thread
// is started for work when none waits, and ends once it has waited idleEnd for more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace nChassisRouted {

class cJobPool {
public:
    /// most: threads at most, 0 for as many as jobs wait at once (one runs jobs in order).
    explicit cJobPool(size_t most = 0,
                      std::chrono::milliseconds idleEnd = std::chrono::milliseconds(10000));
    /// Runs every job handed so far, then ends the threads.
    ~cJobPool();
    cJobPool(const cJobPool&) = delete;
    cJobPool& operator=(const cJobPool&) = delete;

    /// Runs job on one of the threads, started for it when none is free and fewer than most
    /// run. False, and job is dropped, once the pool finishes.
    bool run(std::function<void()> job);

    /// Runs job on one of the threads once delay has passed: a waiting thread wakes for the
    /// earliest timer, so no thread sleeps for one alone. False, and job is dropped, once the
    /// pool finishes; finish runs the timers left at once.
    bool runAfter(std::chrono::milliseconds delay, std::function<void()> job);

    /// Runs every job handed so far, then ends the threads.
    void finish();

    /// The threads that run or wait now; any thread.
    size_t threadCount();

private:
    void serve();
    void startThread(); // under lock, unless most run already

    const size_t most;
    const std::chrono::milliseconds idleEnd;
    std::mutex lock; // guards the members below
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers;
    std::map<std::thread::id, std::thread> threads;
    std::vector<std::thread> ended; // ended by themselves, joined by the next caller
    size_t idle = 0;                // threads waiting for a job
    bool finishing = false;
};

} // namespace nChassisRouted
