// service.h - chassisrouted without its sockets: the owners of the chassis, the start that
// opens them and sets every remembered route again, reload, power resume, the change feed.
#pragma once

#include "changeFeed.h"
#include "chassisOwner.h"
#include "jobPool.h"
#include "serviceLimits.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nChassisRouted {

/// A chassis of the configuration file with its routes (owner "config").
struct tConfiguredRoute {
    tRouteValues route;
    int32_t mode = 0;
};
struct tConfiguredChassis {
    std::string name;
    std::vector<tConfiguredRoute> routes;
};

/// Reads the configuration file's JSON: {"chassis": [{"name": ..., "routes": [{"sourceSegment",
/// "sourceLine", "destinationSegment", "destinationLine"?, "mode"?}]}]}. False with the
/// reason in *error.
bool decodeConfiguration(const std::string& text, std::vector<tConfiguredChassis>* chassis,
                         std::string* error);

struct tServiceSettings {
    std::string stateFolder;
    std::vector<tConfiguredChassis> configured;
    tOwnerSettings owner;
    std::chrono::milliseconds holdTimeout = nLimits::holdTime; // a held request waits this long
    size_t changeHistory = nLimits::changeHistory;             // events the ring keeps
    // Chassis one service holds at most, failed ones included: each has an owner and a session
    // of the library's for the service's life, and every set on a new name adds one, so a client
    // looping over names must not exhaust the service.
    size_t chassisLimit = nLimits::chassis;
    // Failed chassis that a client's set or reservation named and that neither the
    // configuration nor a journal names: kept apart, and the oldest forgotten first beyond this
    // many, so that made-up names never keep a real chassis from opening.
    size_t failedLimit = nLimits::failedChassis;
};

class cService {
public:
    cService(iRouteLibrary& library, tServiceSettings settings);
    ~cService();
    cService(const cService&) = delete;
    cService& operator=(const cService&) = delete;

    /// Reads every journal, initialises the library, opens every chassis of the state and the
    /// configuration and sets their routes again. False with one message for a journal that
    /// cannot be read, or a library that cannot be initialised.
    bool start(std::string* error);

    /// Finishes every queued request and reload, closes the sessions and finalises the
    /// library; later requests are answered unavailable.
    void stop();

    /// A change on a chassis; respond is called once. On a chassis that is idle it runs on the
    /// calling thread before this returns; otherwise it waits for the chassis's earlier
    /// requests and runs on the thread that finishes them.
    void change(tEndpoint endpoint, const std::string& chassis, const tChangeBody& body,
                std::function<void(tAnswer)> respond);

    /// The leases: GET /v1/leases and the lease's changes (lease: the id of its path).
    void lease(tEndpoint endpoint, const std::string& lease, const tChangeBody& body,
               const std::function<void(tAnswer)>& respond);

    /// GET .../free: the lines a route could take now.
    tAnswer freeLines(const std::string& chassis, const tFreeQuery& query) const;

    /// Reads: every chassis, one chassis (not_found when the service does not hold it).
    tAnswer listChassis() const;
    tAnswer oneChassis(const std::string& chassis) const;

    /// Holds new requests, lets every request in flight finish, finalises and initialises the
    /// library, opens every chassis again and sets every remembered route again. Reloads run
    /// one after another on a thread of their own.
    /// by: who asked, as the change events carry it (empty: the service itself).
    void reload(const std::function<void(tAnswer)>& respond, std::string by = {});

    /// Applies a configuration read again (SIGHUP) without disturbing the bridges: the
    /// configured routes that were added are set, those removed cleared (unless a client has
    /// taken them since), those whose mode changed set again; a chassis named for the first time
    /// is opened; nothing is finalised or reopened. Runs after the reloads asked for before it;
    /// done gets one line per change sent.
    void reconfigure(std::vector<tConfiguredChassis> wanted,
                     const std::function<void(std::vector<std::string>)>& done);

    /// NotifyPowerResumeEvent for every open chassis (logind, the Windows power event).
    void powerResume(const std::string& reason);

    cChangeFeed& changes() { return feed; }

private:
    using tOwnerMap = std::map<std::string, std::shared_ptr<cChassisOwner>>;
    using tOwnerSlot = std::atomic<const std::shared_ptr<cChassisOwner>*>;
    struct tTicket;
    /// A chassis that a client's request named, kept out of the table until it opens: while it
    /// opens, and once it failed.
    struct tTrial {
        std::shared_ptr<cChassisOwner> owner;
        bool failed = false;
        uint64_t failedOrder = 0; // the oldest failed is forgotten first
        tAnswer answer;           // the failed chassis's refusal
    };

    std::shared_ptr<cChassisOwner> findOwner(const std::string& chassis) const;
    /// Reads the chassis's journal, or takes it as read, and adds its owner; under reloadLock,
    /// or before serving.
    std::shared_ptr<cChassisOwner> makeOwner(const std::string& chassis, std::string* error,
                                             const tJournalRead* read = nullptr);
    std::vector<std::shared_ptr<cChassisOwner>> allOwners() const;
    /// Puts an owner in the table; under ownersLock.
    void addToTable(const std::string& chassis, const std::shared_ptr<cChassisOwner>& owner);
    /// The trial of a chassis not in the table; *forgottenAnswer set (and null returned) for a
    /// failed one forgotten since the last reload.
    std::shared_ptr<cChassisOwner> findTrial(const std::string& chassis,
                                             std::optional<tAnswer>* forgottenAnswer) const;
    /// The trial of a new name, made when there is none; under reloadLock. Failed trials
    /// beyond failedLimit are forgotten first, their owners handed to *dropped.
    std::shared_ptr<cChassisOwner>
    findOrMakeTrial(const std::string& chassis, std::optional<tAnswer>* forgottenAnswer,
                    std::vector<std::shared_ptr<cChassisOwner>>* dropped, std::string* error);
    /// After a change on a trial, in its job: an open chassis joins the table, a failed one
    /// is marked so.
    void settle(const std::string& chassis, cChassisOwner* owner);
    /// Forgets the oldest failed trials that nothing holds while more than keep have failed,
    /// handing their owners to *dropped; under ownersLock. The failed trials left.
    size_t forgetFailedTrials(size_t keep, std::vector<std::shared_ptr<cChassisOwner>>* dropped);
    /// Reads a journal of the journal folder and adds the owner of the chassis it names, failed
    /// when it is damaged; a journal whose chassis cannot be told goes to unreadJournals.
    bool addJournalOwner(const std::string& file, std::string* error);
    /// Makes the owner of a chassis the service does not hold yet, under reloadGuard, then
    /// submits the change.
    void addAndSubmit(std::unique_lock<std::mutex> reloadGuard, tEndpoint endpoint,
                      const std::string& chassis, const tChangeBody& body,
                      std::function<void(tAnswer)> respond, bool here);
    /// Hands the change to the owner: on this thread when here and the chassis is idle. During
    /// a reload the answer becomes unavailable once it has waited holdTimeout.
    void submit(cChassisOwner& owner, tEndpoint endpoint, const tChangeBody& body,
                std::function<void(tAnswer)> respond, bool here, std::string trial = {});
    std::shared_ptr<tTicket> hold(std::function<void(tAnswer)> respond);
    void expireHeld(bool all);
    void runReload(const std::function<void(tAnswer)>& respond, const std::string& by);
    std::vector<std::string> runReconfigure(const std::vector<tConfiguredChassis>& wanted);
    std::string journalFolder() const;

    iRouteLibrary& library;
    const tServiceSettings settings;
    cChangeFeed feed;
    // Threads for jobs no request thread runs, started for work and ended when idle: as many as
    // chassis have such work at once. It outlives the owners.
    cJobPool pool;

    // The owners. A request finds its chassis without a lock, in a table of slots filled once
    // and never emptied (an owner lives as long as the service) that point at the entries of
    // ownersByName; a node of a std::map keeps its place while others are added. At most half
    // of the slots are used, so every search ends at an empty one.
    mutable std::mutex ownersLock; // guards ownersByName and the filling of slots
    tOwnerMap ownersByName;        // in name order, for the lists
    std::map<std::string, tJournalFault> unreadJournals; // by file: chassis not known
    size_t slotMask = 0; // the table's size less one, a power of two
    std::unique_ptr<tOwnerSlot[]> ownerSlots;
    std::map<std::string, tTrial> trials; // guarded by ownersLock
    // Failed names forgotten since the last reload, refused with their answer and no library
    // call (the library would open them again on a router that never bound); ownersLock.
    std::map<std::string, tAnswer> forgotten;
    uint64_t failuresSeen = 0; // ownersLock

    // A reload holds it for its whole length; so does adding an owner, briefly.
    std::mutex reloadLock;
    std::vector<tConfiguredChassis> configured; // as last read; guarded by reloadLock

    // Requests that arrive during a reload wait at most holdTimeout; only then is a deadline
    // kept for them, so the request path takes no shared lock at other times.
    std::atomic<bool> reloading{false};
    // Set before a reload or a reconfiguration takes reloadLock and until it lets it go, so
    // that a request waits only for those who hold it briefly.
    std::atomic<bool> holdingLong{false};
    struct tHoldingLong {
        explicit tHoldingLong(std::atomic<bool>& flag) : flag(flag) { flag = true; }
        ~tHoldingLong() { flag = false; }
        tHoldingLong(const tHoldingLong&) = delete;
        tHoldingLong& operator=(const tHoldingLong&) = delete;
        std::atomic<bool>& flag;
    };
    std::mutex heldLock; // guards held and heldChanged's wait
    std::condition_variable heldChanged;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::shared_ptr<tTicket>>> held;
    std::atomic<bool> stopped{false};

    cJobPool reloads{1}; // reloads and the chassis added while one runs, in order, one thread
};

} // namespace nChassisRouted
