// service.h - chassisrouted without its sockets: the owners of the chassis, the start that
// opens them and sets every remembered route again, reload, power resume, the change feed.
#pragma once

#include "changeFeed.h"
#include "chassisOwner.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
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
    std::chrono::milliseconds holdTimeout{20000}; // a held request waits this long at most
    size_t changeHistory = 1024;                  // events the ring keeps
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

    /// Finishes every queued request, closes the sessions and finalises the library.
    void stop();

    /// A change on a chassis; respond is called once, on any thread.
    void change(tEndpoint endpoint, const std::string& chassis, const tChangeBody& body,
                std::function<void(tAnswer)> respond);

    /// Reads: every chassis, one chassis (not_found when the service does not hold it).
    tAnswer listChassis() const;
    tAnswer oneChassis(const std::string& chassis) const;

    /// Holds new requests, lets every request in flight finish, finalises and initialises the
    /// library, opens every chassis again and sets every remembered route again.
    void reload(std::function<void(tAnswer)> respond);

    /// NotifyPowerResumeEvent for every open chassis (logind, the Windows power event).
    void powerResume(const std::string& reason);

    cChangeFeed& changes() { return feed; }

private:
    std::shared_ptr<cChassisOwner> findOwner(const std::string& chassis) const;
    std::shared_ptr<cChassisOwner> makeOwner(const std::string& chassis, std::string* error);
    std::vector<std::shared_ptr<cChassisOwner>> allOwners() const;
    /// Runs job on the owner's worker unless it has waited holdTimeout already.
    void submit(const std::shared_ptr<cChassisOwner>& owner,
                std::function<tAnswer(cChassisOwner&)> job, std::function<void(tAnswer)> respond);
    void runReload(std::function<void(tAnswer)> respond);
    std::string journalFolder() const;

    iRouteLibrary& library;
    const tServiceSettings settings;
    cChangeFeed feed;

    mutable std::shared_mutex ownersLock; // guards owners; held only for a lookup or an insert
    std::map<std::string, std::shared_ptr<cChassisOwner>> owners;

    // A reload holds it for its whole length; so does making a new owner, which opens a chassis.
    std::timed_mutex reloadLock;

    // Requests that arrive during a reload wait at most holdTimeout; only then is a deadline
    // kept for them, so the request path takes no shared lock at other times.
    struct tTicket;
    std::atomic<bool> reloading{false};
    std::mutex heldLock; // guards held and heldChanged's wait
    std::condition_variable heldChanged;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::shared_ptr<tTicket>>> held;
    void expireHeld(bool all);
    std::mutex reloadThreadLock; // guards reloadThreads
    std::vector<std::thread> reloadThreads;
    std::atomic<bool> stopped{false};
};

} // namespace nChassisRouted
