// logger.cpp - the bounded queue, the folding of refusals and the thread that writes the lines.
#include "logger.h"

#include <utility>

namespace nChassisRouted {

cLogger::cLogger(tWriter lineWriter, tLoggerSettings loggerSettings)
    : writer(std::move(lineWriter)), settings(std::move(loggerSettings)), thread([this] { run(); })
{
}

cLogger::~cLogger()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        ending = true;
    }
    wake.notify_one();
    thread.join();
}

std::chrono::steady_clock::time_point cLogger::now() const
{
    return settings.clock ? settings.clock() : std::chrono::steady_clock::now();
}

void cLogger::queueLocked(tLogPriority priority, std::string text)
{
    if (queue.size() >= settings.queueLines) {
        ++dropped;
        return;
    }
    queue.push_back(tQueued{priority, std::move(text), dropped});
    dropped = 0;
}

void cLogger::line(tLogPriority priority, std::string text)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        queueLocked(priority, std::move(text));
    }
    wake.notify_one();
}

void cLogger::refusal(const std::string& client, std::string text)
{
    {
        const auto time = now();
        std::lock_guard<std::mutex> guard(lock);
        auto fold = folds.find(client);
        if (fold != folds.end() && time < fold->second.windowEnd) {
            ++fold->second.folded;
            fold->second.last = std::move(text);
            return;
        }
        if (fold == folds.end()) {
            // A flood of made-up client names must not grow the table without end.
            if (folds.size() >= settings.foldedClients) {
                ++dropped;
                return;
            }
            fold = folds.emplace(client, tFold{}).first;
        }
        fold->second = tFold{time + settings.foldWindow, 0, {}};
        queueLocked(tLogPriority::warning, std::move(text));
    }
    wake.notify_one();
}

void cLogger::foldDueLocked(std::chrono::steady_clock::time_point time, bool all)
{
    for (auto fold = folds.begin(); fold != folds.end();) {
        tFold& state = fold->second;
        if (!all && time < state.windowEnd) {
            ++fold;
            continue;
        }
        if (state.folded == 0) {
            fold = folds.erase(fold);
            continue;
        }
        queueLocked(tLogPriority::warning, std::to_string(state.folded) + " more refusal" +
                                               (state.folded == 1 ? "" : "s") +
                                               " folded; the last: " + state.last);
        // The line just queued is this window's one line for the client.
        state = tFold{time + settings.foldWindow, 0, {}};
        ++fold;
    }
    if (all)
        folds.clear();
}

std::string cLogger::written(const tQueued& queued) const
{
    std::string text;
    if (settings.priorities)
        text = osPriorityPrefix(queued.dropped != 0 && queued.priority == tLogPriority::info
                                    ? tLogPriority::warning
                                    : queued.priority);
    text += queued.text;
    if (queued.dropped != 0)
        text += " (" + std::to_string(queued.dropped) + " log line" +
                (queued.dropped == 1 ? "" : "s") + " dropped before this one)";
    return text;
}

void cLogger::run()
{
    // Folds are looked at a few times per window, so a folded line is at most a quarter of a
    // window late.
    const auto pause = settings.foldWindow / 4;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait_for(guard, pause,
                      [this] { return !queue.empty() || ending || flushAsked != flushDone; });
        const uint64_t ticket = flushAsked;
        const bool last = ending;
        guard.unlock();
        const auto time = now();
        guard.lock();
        foldDueLocked(time, last);
        if (last && dropped != 0) {
            queue.push_back(tQueued{tLogPriority::warning, "the log ends", dropped});
            dropped = 0;
        }
        std::deque<tQueued> batch;
        batch.swap(queue);
        guard.unlock();
        for (const tQueued& queued : batch)
            writer(queued.priority, written(queued));
        batch.clear();
        guard.lock();
        flushDone = ticket;
        flushed.notify_all();
        if (last && queue.empty())
            return;
    }
}

void cLogger::foldEverything()
{
    {
        const auto time = now();
        std::lock_guard<std::mutex> guard(lock);
        foldDueLocked(time, true);
    }
    wake.notify_one();
}

void cLogger::flush()
{
    std::unique_lock<std::mutex> guard(lock);
    const uint64_t ticket = ++flushAsked;
    wake.notify_one();
    flushed.wait(guard, [this, ticket] { return flushDone >= ticket || ending; });
}

} // namespace nChassisRouted
