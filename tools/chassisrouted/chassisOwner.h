// chassisOwner.h - the owner of one chassis: its library session, the rules on what it holds,
// its journal, and the worker thread that serves its requests one at a time in arrival order.
#pragma once

#include "changeFeed.h"
#include "chassisRules.h"
#include "journal.h"
#include "requestDecoding.h"
#include "routeLibrary.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace nChassisRouted {

using tJson = nlohmann::json;

/// An answer to a client: the HTTP status and the JSON body.
struct tAnswer {
    unsigned status = 200;
    tJson body;
};

/// The answer to a refusal of the service: {"error": {"kind": "service", "code", "message"}}.
tAnswer refusalAnswer(tRefusal refusal, const std::string& message);
tAnswer unavailableAnswer(const std::string& message);

/// The JSON of a library code: {"code", "name", "meaning"}.
tJson codeJson(int32_t code);

/// {"route": "1:5>2:5", "sourceSegment", ...} with mode, owner and time set.
tJson heldRouteJson(const tHeldRoute& held);

struct tOwnerSettings {
    int restoreAttempts = 3;                      // a failed restore is tried this often
    std::chrono::milliseconds restorePause{1000}; // between two attempts
    size_t compactAfter = 1000;                   // records appended before a rewrite
    std::chrono::microseconds spin{200};          // awake after a job, for the next one
};

class cChassisOwner {
public:
    cChassisOwner(std::string chassisName, std::string journalPath, iRouteLibrary& library,
                  cChangeFeed& feed, const tOwnerSettings& settings);
    /// Finishes the queued requests and stops the worker.
    ~cChassisOwner();
    cChassisOwner(const cChassisOwner&) = delete;
    cChassisOwner& operator=(const cChassisOwner&) = delete;

    const std::string& name() const { return chassisName; }

    /// Queues a job for the worker; jobs run one at a time in the order posted.
    void post(std::function<void()> job);

    /// The chassis as the API lists it, updated after every job; any thread.
    std::shared_ptr<const tJson> snapshot() const;

    // Called before the worker gets jobs, or on the worker, or while it is parked:

    /// Reads the journal; false with one message naming the file, the record and the fault.
    bool loadJournal(std::string* error);
    /// A route of the configuration file: owner "config", kept at every start.
    void addConfiguredRoute(const tRouteValues& route, int32_t mode);
    /// Opens the chassis and sets every remembered route again (opening resets the bridges).
    /// A failed opening, or a route that cannot be set again after every attempt, marks the
    /// chassis failed; its remembered routes stay in the journal.
    void openAndRestore();
    /// Closes the session (shutdown), or forgets it before the library is finalised (reload).
    void closeSession();
    void forgetSession();

    /// A change request decoded for this chassis.
    tAnswer change(tEndpoint endpoint, const tChangeBody& body);
    /// A power resume: NotifyPowerResumeEvent, retried; the failure is listed on the chassis.
    tAnswer resume(const std::string& reason);

    bool isOpen() const { return opened && failure == 0; }

private:
    tAnswer changeOnOpenChassis(tEndpoint endpoint, const tChangeBody& body);
    tAnswer set(const tChangeBody& body);
    tAnswer clear(const tChangeBody& body);
    tAnswer clearAll(const tChangeBody& body);
    tAnswer reserve(const tChangeBody& body);
    tAnswer release(const tChangeBody& body);
    /// Appends the journal record of ops, publishes the change and completes the answer.
    tAnswer commit(const std::string& kind, const std::string& client, tJson ops, tJson sent,
                   int32_t code, tAnswer answer);
    tAnswer failedChassisAnswer() const;
    void applyOp(const tJson& op);
    std::string journalSnapshotRecord() const;
    void updateSnapshot();
    void workerLoop();

    const std::string chassisName;
    const std::string journalPath;
    iRouteLibrary& library;
    cChangeFeed& feed;
    const tOwnerSettings settings;

    // Used by the worker only (or before it runs, or while it is parked).
    cChassisRules rules;
    cJournal journal;
    bool journalStarted = false; // the file holds its header record
    bool opened = false;
    uint64_t sessionHandle = 0;
    int32_t failure = 0;     // the code that failed the chassis, 0 when it works
    std::string failureWhat; // "opening" or "restoring route 1:5>2:5"
    tJson lastResume;        // null, or {"at", "reason", "code", "attempts"}

    mutable std::mutex snapshotLock; // guards current
    std::shared_ptr<const tJson> current;

    std::mutex queueLock; // guards jobs and stopping
    std::condition_variable queueChanged;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::atomic<size_t> queued{0}; // jobs.size(), read without the lock while spinning
    std::thread worker;
};

/// The journal's file name for a chassis name: its FNV-1a hash, since names hold any UTF-8.
std::string journalFileName(const std::string& chassisName);

} // namespace nChassisRouted
