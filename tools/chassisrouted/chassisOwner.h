// chassisOwner.h - the owner of one chassis: its library session, the rules on what it holds,
// its journal, and the queue that serves its requests one at a time in arrival order.
#pragma once

#include "answers.h"
#include "changeFeed.h"
#include "changePlan.h"
#include "chassisRules.h"
#include "jobPool.h"
#include "journal.h"
#include "journalRecords.h"
#include "jsonText.h"
#include "leaseIndex.h"
#include "requestDecoding.h"
#include "routeLibrary.h"
#include "serialQueue.h"
#include "serviceLimits.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace nChassisRouted {

using tJson = nlohmann::json;

class cLogger;

struct tOwnerSettings {
    int restoreAttempts = nLimits::restoreAttempts; // a failed restore is tried this often
    std::chrono::milliseconds restorePause = nLimits::restorePause; // between two attempts
    size_t compactAfter = nLimits::compactAfter;  // records after the header before a rewrite
    std::function<void(const std::string&)> note; // a line for the log (a torn tail dropped)
    cLogger* log = nullptr;                       // the service's log; none: nothing logged
    cLeaseIndex* leaseIndex = nullptr; // the service's leases by id; none: ids are checked here
};

class cChassisOwner {
public:
    /// Jobs that find the chassis idle on a thread that must not run them go to pool.
    cChassisOwner(std::string chassisName, std::string journalPath, iRouteLibrary& library,
                  cChangeFeed& feed, cJobPool& pool, const tOwnerSettings& settings);
    /// Waits until every queued job has run.
    ~cChassisOwner();
    cChassisOwner(const cChassisOwner&) = delete;
    cChassisOwner& operator=(const cChassisOwner&) = delete;

    const std::string& name() const { return chassisName; }

    // The queue (cSerialQueue): jobs run one at a time in arrival order, a request on an idle
    // chassis on the thread that read it.

    template <class tJob>
    void dispatch(tJob&& job)
    {
        queue.dispatch(std::forward<tJob>(job));
    }
    void post(std::function<void()> job) { queue.post(std::move(job)); }
    /// Waits for the running job, then holds later ones (a reload). Not from inside a job.
    void pause() { queue.pause(); }
    /// A reload begins, before any chassis is paused: from now no lease ends until resumeJobs;
    /// any thread. A hold already begun keeps its time, so that the lease gets what it had left
    /// when the reload began.
    void holdLeases()
    {
        int64_t none = 0;
        leasesHeldSince.compare_exchange_strong(none, utcMilliseconds());
    }
    /// Runs what was held. A lease whose deadline fell since holdLeases gets the time it had
    /// left then, from now on (journaled).
    void resumeJobs();

    /// The chassis as the API lists it, as of its last answered change; any thread.
    std::string snapshotJson() const;

    // Called before the chassis gets jobs, or in a job, or while it is paused:

    /// Reads the journal; false with one message naming the file, the record and the fault,
    /// and the chassis is then failed: listed with the file, record and offset, every change
    /// refused, never opened, until a reload reads the journal again. *note says what was done
    /// to a torn tail (empty when nothing).
    bool loadJournal(std::string* error, std::string* note);
    /// The same with the journal as the service read it (readJournal), for a start that reads
    /// each journal once; its note is the caller's.
    bool loadJournal(const tJournalRead& read, std::string* error);
    /// A route of the configuration file: owner "config", kept at every start.
    void addConfiguredRoute(const tRouteValues& route, int32_t mode);
    /// Forgets the journal's routes of owner "config" that configured no longer holds (the file
    /// lost them while the service was stopped), before the chassis opens.
    void forgetUnconfiguredRoutes(const std::vector<tRouteValues>& configured);
    /// Opens the chassis and sets every remembered route again (opening resets the bridges).
    /// A failed opening, or a route that cannot be set again after every attempt, marks the
    /// chassis failed; its remembered routes stay in the journal. Between two attempts the
    /// queue waits on a timer of the pool, holding its later jobs back but no thread; done (may
    /// be empty) runs once every route is set again or the chassis failed. True when that was
    /// before the return; false when a retry waits, and the owner is the retry's until done.
    bool openAndRestore(std::function<void()> done = nullptr);
    /// Closes the session (shutdown), or forgets it before the library is finalised (reload);
    /// forgetSession reads a journal that could not be read again.
    void closeSession();
    void forgetSession();

    /// A change request decoded for this chassis. A chassis it must open first whose restore
    /// waits for a retry answers unavailable: from a job, changeThen waits for it.
    tAnswer change(tEndpoint endpoint, const tChangeBody& body);
    /// The same from inside a job of the chassis: done (may be empty) gets the answer once the
    /// opening it needs first is over, its restore retries waiting on timers of the queue.
    void changeThen(tEndpoint endpoint, const tChangeBody& body, std::function<void(tAnswer)> done);
    /// A power resume: NotifyPowerResumeEvent, retried; the failure is listed on the chassis.
    tAnswer resume(const std::string& reason, const std::string& by = {});
    /// The same from inside a job of the chassis, each retry waiting on a timer of the queue
    /// instead of sleeping on the thread; done (may be empty) gets the answer after the last
    /// attempt.
    void resumeThen(std::string reason, std::string by, std::function<void(tAnswer)> done);

    /// Runs steps of client as one change of this kind ("changes", "lease-end",
    /// "lease-expiry"), whole or not at all, in a job of the chassis (or while it is paused),
    /// and answers as POST .../changes does: every step planned against the rules before any
    /// bus traffic, then the library's calls in order; a call that fails undoes the failing
    /// step and those done, in reverse order. One journal record, one event of this kind.
    /// by: who acted, as JSON text (empty: not known); kind must outlive the call (a literal).
    /// A chassis not open is answered as a change on it is. clearStepFor (changePlan.h) makes
    /// the step that clears a held route, whole when it is a part.
    tAnswer applySteps(const char* kind, const std::string& client, const std::string& by,
                       const std::vector<tStep>& steps);

    /// GET .../free on what the last answered change left; any thread.
    tAnswer freeLines(const tFreeQuery& query) const;

    /// At start, before the chassis opens: each lease whose deadline passed while the service
    /// was down ends, as the client "lease-expiry" and journaled; what it held is forgotten, so
    /// it is never set again.
    void endLapsedLeases();
    /// Arms the pool's timer for the earliest deadline of a lease, whose job ends in the queue
    /// what lapsed; from a job, before jobs run, or while paused. A deadline already past waits
    /// atLeast (a lease whose end failed is tried again after it).
    void armExpiry(std::chrono::milliseconds atLeast = std::chrono::milliseconds(0));
    /// The chassis's leases as the API lists them, each an object of json's open array, as of
    /// its last answered change; any thread.
    void writeLeases(cJsonText& json) const;

    bool isOpen() const { return opened && failure == 0 && !journalFailed; }
    bool hasFailed() const { return failure != 0; }
    /// The answer to a change on a failed chassis.
    tAnswer failedChassisAnswer() const;
    /// True when no job runs or waits, and the chassis is not paused; any thread.
    bool isIdle() { return queue.isIdle(); }

private:
    /// One bridge call of a change, as its answer and event list it.
    struct tSent {
        const char* call;
        bool hasRoute;
        tRouteValues route;
        bool hasMode;
        int32_t mode;
        int32_t code;
        int step = -1; // a change of steps: the step it was sent for
        bool undo = false;
    };
    /// What the answer of a change of steps says beside its calls.
    enum class tStepsShape {
        none,      // a change of one step (set, clear, ...): answered as before
        changes,   // POST .../changes and the lease's changes
        composite, // set or clear of a route of two parts: the same, and "held"
        allocate   // POST .../allocate
    };
    struct tStepResult {
        std::string route; // set, clear: the step's route as text
        bool ran = false;  // a call was sent for it
        int32_t code = 0;
    };
    enum class tLineAnswer { none, reservation, released };
    /// What a change did, from which its record, its event and its answer are written.
    struct tOutcome {
        const char* kind = "";
        const std::string* client = nullptr;
        const std::string* by = nullptr; // who acted, as JSON text; empty when not known
        std::string at;                  // the change's time, taken when first needed
        std::vector<tSent> sent;
        std::vector<tOp> ops;
        // set, clear: the route asked for
        const tRouteValues* route = nullptr;
        int32_t code = 0;
        bool answersHeld = false;         // the answer has "held"
        const tHeldRoute* held = nullptr; // ... and this route, or null
        bool findsHeld = false;           // ... found on heldRoute once the change is applied
        tRouteValues heldRoute;
        std::vector<std::string> mayCarry; // an undo failed: what the bridges may now carry
        std::string replaced;
        std::string message;
        tLineAnswer lineAnswer = tLineAnswer::none;
        tReservation reservation;      // reserve: all of it; release: segment and line
        int attempts = -1;             // resume: "attempts" and "routes"
        const tLease* lease = nullptr; // a change of a lease: the log names it
        bool leaseDeadline = false;    // ... and its deadline (made, renewed)
        bool endsLease = false;        // ... and a change of steps done ends it (its event too)
        // A change of steps.
        tStepsShape shape = tStepsShape::none;
        const std::vector<tStep>* steps = nullptr;
        std::vector<tStepResult> results;
        std::map<int, int> stepOfLine; // bridge line: the last step that changed it
        bool undone = false;           // a call failed and what was done is undone
        int failedStep = -1;
        std::string group; // composite, allocate: the route asked for, as text
        int32_t line = -1; // allocate: the line taken
    };

    /// The remembered routes set again from the index-th on, attempts made of that one so far.
    bool restoreFrom(size_t index, int attempts, std::function<void()> done);
    tAnswer changeOnOpenChassis(tEndpoint endpoint, const tChangeBody& body);
    tAnswer set(const tChangeBody& body);
    tAnswer changes(const tChangeBody& body);
    tAnswer allocate(const tChangeBody& body);
    /// Plans, sends and commits steps as one change; shape says how it is answered.
    tAnswer runSteps(tOutcome& change, const std::vector<tStep>& steps, tStepsShape shape);
    /// The library's calls of a plan in order, and the undo of what was done when one fails;
    /// working follows what the library remembers.
    void sendActions(tOutcome& change, const std::vector<tAction>& actions, cChassisRules& working);
    void undoFailedAction(tOutcome& change, const tAction& action, bool oppositeFailed,
                          cChassisRules& working);
    void undoDoneAction(tOutcome& change, const tAction& action, cChassisRules& working);
    /// A call of a change of steps, sent and listed; false when it failed.
    int32_t call(tOutcome& change, const tAction& action, bool undo, bool set,
                 const tHeldRoute& route);
    /// The journal's steps that make what rules hold into what working holds.
    void differences(tOutcome& change, const cChassisRules& working) const;
    tAnswer refuseSteps(tOutcome& change, const tChangePlan& plan);
    tAnswer stepsAnswer(const tOutcome& change, uint64_t event, const std::string* journalError);
    void writeStepResults(cJsonText& json, const tOutcome& change) const;
    tAnswer clear(const tChangeBody& body);
    tAnswer clearAll(const tChangeBody& body);
    tAnswer reserve(const tChangeBody& body);
    tAnswer release(const tChangeBody& body);
    tAnswer leaseNew(const tChangeBody& body);
    tAnswer leaseRenew(const tChangeBody& body);
    tAnswer leaseEnd(const tChangeBody& body);
    /// Journals a lease made or renewed, publishes it and answers it with status.
    tAnswer commitLease(tOutcome& change, const tLease& lease, bool made, unsigned status);
    /// Clears the routes (a route across both bridges as one step) and releases the
    /// reservations still under the lease and still its client's, as one change of steps
    /// (runSteps: whole or not at all) whose record also ends the lease; answered as a change
    /// of steps is, with "lease" and "ended". onBus false: before the chassis opens, what the
    /// lease held is forgotten without a call.
    tAnswer endLease(const tLease& lease, const char* kind, const std::string& client,
                     const std::string& by, bool onBus);
    /// The pool's timer armed for armedFor went off: what lapsed ends, the next is armed.
    void expire(int64_t armedFor);
    /// Deadlines that fell between heldSince and heldUntil move to heldUntil plus what was left
    /// at heldSince.
    void moveDeadlines(int64_t heldSince, int64_t heldUntil);
    tOutcome& begin(const char* kind, const std::string& client, const std::string& by);
    const std::string& now(tOutcome& change);
    void sent(tOutcome& change, const char* call, const tRouteValues* route, const int32_t* mode,
              int32_t code);
    /// Records a step of the change's record; what the service holds follows once the journal
    /// has it.
    void apply(tOutcome& change, tOp op);
    /// The step of a route the library forgot: forgotten when its clear's code is not an error,
    /// uncertain otherwise.
    void forgetRoute(tOutcome& change, const tRouteValues& route, int32_t code);
    /// The journal refused the change: the library is sent what brings the bridges back to
    /// what the service holds; what could not be brought back is kept uncertain.
    void undo(tOutcome& change);
    /// Writes the record of the change, or the whole journal anew, and applies the change to
    /// the rules when the journal has it.
    bool record(tOutcome& change, std::string* error);
    /// Appends the journal record, publishes the change, shows it and writes the answer; a
    /// change the journal refused is undone on the bridges and answered unavailable.
    tAnswer commit(tOutcome& change);
    /// The record appended, and the route held found; false when the journal refused it.
    bool append(tOutcome& change, std::string* error);
    /// Shows the change to readers and publishes its event; its id, 0 when there is none.
    uint64_t publish(tOutcome& change, bool durable);
    /// The parts an answer and its event share, into scratch: sent, held and line.
    void writeParts(const tOutcome& change, bool durable);
    tAnswer answer(const tOutcome& change, uint64_t event);
    /// The answer to a change the journal refused (503).
    tAnswer journalRefusal(const tOutcome& change, uint64_t event, const std::string& journalError);
    tAnswer failedJournalAnswer() const;
    tAnswer notResumable() const;
    /// Records a resume after its last attempt and answers it.
    tAnswer resumed(const std::string& reason, const std::string& by, int32_t code, int attempts);
    void applyConfiguredRoute(const tHeldRoute& held);
    /// The log's line of a change or resume, and a refusal's (user: who is on the other end,
    /// when known).
    void logChange(const tOutcome& change, bool durable, const std::string& journalError,
                   const std::string* user) const;
    tAnswer refuse(const tOutcome& change, tRefusal refusal, const std::string& message,
                   const std::string* user) const;
    void logRefusal(const tOutcome& change, tRefusal refusal, const std::string& message,
                    const std::string* user) const;
    void logFailure() const; // the opening or a restore just failed
    /// Brings what readers see up to date: the steps of one change, or everything.
    void show(const std::vector<tOp>& ops);
    void showAll();

    const std::string chassisName;
    const std::string journalPath;
    const std::string journalHeader;
    const std::string chassisNameJson; // the name as a JSON string, written in every answer
    iRouteLibrary& library;
    cChangeFeed& feed;
    const tOwnerSettings settings;

    // Used by the running job only (or before jobs run, or while the chassis is paused).
    cChassisRules rules;
    cJournal journal;
    bool journalStarted = false; // the file holds its header record
    bool journalFailed = false;  // the journal could not be read: journalFault says why
    tJournalFault journalFault;
    std::vector<tHeldRoute> configuredRoutes; // of the configuration, set again after a reload
                                              // reads a journal that failed
    bool opened = false;
    uint64_t sessionHandle = 0;
    int32_t failure = 0;             // the code that failed the chassis, 0 when it works
    std::string failureWhat;         // "opening" or "restoring route 1:5>2:5"
    std::string lastResume = "null"; // JSON: null, or {"at", "attempts", "reason", "result"}
    tOutcome outcome;                // the change being made; its lists keep their room
    struct tScratch {                // the texts of a change, kept with their room
        cJsonText record, sent, held, line, event;
    } scratch;

    // What readers see: the state of the last answered change.
    struct tShown {
        cChassisRules rules;
        bool opened = false;
        bool journalFailed = false;
        tJournalFault journalFault;
        int32_t failure = 0;
        std::string failureWhat;
        std::string lastResume = "null";
    };
    mutable std::mutex shownLock; // guards shown
    tShown shown;

    // The expiry of leases: the pool's timers reach the owner through expiryLink, which the
    // owner empties when it goes (the pool's finish runs timers left at once).
    struct tExpiryLink {
        std::mutex lock; // guards owner
        cChassisOwner* owner = nullptr;
    };
    cJobPool& pool;
    std::shared_ptr<tExpiryLink> expiryLink;
    int64_t expiryArmedFor = 0; // the deadline a timer waits for, 0 when none (jobs only)
    std::atomic<int64_t> leasesHeldSince{0}; // UTC milliseconds a reload began, 0: none

    cSerialQueue queue; // last: it is emptied before the members its jobs use go
};

/// The journal's file name for a chassis name: its FNV-1a hash, since names hold any UTF-8.
std::string journalFileName(const std::string& chassisName);

} // namespace nChassisRouted
