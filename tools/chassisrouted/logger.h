// logger.h - the service's log on standard output: one line per accepted change, resume, reload
// and failed opening, a client's refusals folded into at most one line per second. Under
// systemd standard output is a stream to journald, which may be slow: request threads only
// queue their lines, and a thread of the logger's own writes them. A full queue drops lines and
// says how many in the next line written.
#pragma once

#include "serviceLimits.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace nChassisRouted {

/// A line's syslog priority: "<6>", "<4>", "<3>" in front of it when written for journald.
enum class tLogPriority { info, warning, error };

struct tLoggerSettings {
    size_t queueLines = nLimits::logQueueLines; // lines waiting to be written, at most
    // One line of a client's refusals per window.
    std::chrono::milliseconds foldWindow = nLimits::logFoldWindow;
    size_t foldedClients = nLimits::logFoldedClients; // clients whose refusals are folded
    bool priorities = false;                          // each line starts with its syslog priority
    /// The time the folding goes by; empty: std::chrono::steady_clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

class cLogger {
public:
    /// Writes one line (without its line end) of the priority; called on the logger's thread
    /// only.
    using tWriter = std::function<void(tLogPriority priority, const std::string& line)>;

    cLogger(tWriter writer, tLoggerSettings settings);
    /// Writes what is queued and every folded refusal, then ends the thread.
    ~cLogger();
    cLogger(const cLogger&) = delete;
    cLogger& operator=(const cLogger&) = delete;

    /// Queues a line; never waits for the writer. Dropped and counted when the queue is full.
    void line(tLogPriority priority, std::string text);

    /// A refusal of client (a warning). The first in a window is queued at once; the later
    /// ones are counted, and when the window ends one line says how many and the last of them,
    /// and a new window begins. A client with no refusal in a window is forgotten.
    void refusal(const std::string& client, std::string text);

    /// Queues a line for every client's folded refusals now, whatever their window: before
    /// the service's last line.
    void foldEverything();

    /// Queues the folded refusals whose window is over and waits until every line queued
    /// before the call is written.
    void flush();

private:
    struct tQueued {
        tLogPriority priority;
        std::string text;
        uint64_t dropped; // lines dropped before this one
    };
    struct tFold {
        std::chrono::steady_clock::time_point windowEnd;
        uint64_t folded = 0; // refusals counted since the window began
        std::string last;    // the text of the last of them
    };

    std::chrono::steady_clock::time_point now() const;
    void queueLocked(tLogPriority priority, std::string text);
    /// Queues a line for every fold whose window is over (every fold when all).
    void foldDueLocked(std::chrono::steady_clock::time_point time, bool all);
    std::string written(const tQueued& queued) const;
    void run();

    const tWriter writer;
    const tLoggerSettings settings;

    std::mutex lock;                 // guards the members below
    std::condition_variable wake;    // the thread: lines queued, a flush asked, the end
    std::condition_variable flushed; // flush: the thread wrote up to its ticket
    std::deque<tQueued> queue;
    uint64_t dropped = 0; // since the last line queued
    std::unordered_map<std::string, tFold> folds;
    uint64_t flushAsked = 0, flushDone = 0;
    bool ending = false;

    std::thread thread; // last: starts once everything above is made
};

// posix/journalStream.cpp and win32/journalStream.cpp:

/// True when standard output is the stream that systemd's journal reads: JOURNAL_STREAM names
/// its device and inode (never on Windows).
bool osOutputIsJournal();

/// The syslog priority prefix of sd-daemon.h for a line ("<6>" for SD_INFO); empty on Windows.
const char* osPriorityPrefix(tLogPriority priority);

} // namespace nChassisRouted
