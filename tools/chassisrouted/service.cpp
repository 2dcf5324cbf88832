// service.cpp - the owners of the chassis and what concerns all of them: start, reload, power
// resume, stop.
#include "service.h"

#include "serviceos.h"

#include <algorithm>

namespace nChassisRouted {

namespace {

bool readConfiguredRoute(const tJson& value, tConfiguredRoute* route, std::string* error)
{
    if (!value.is_object()) {
        *error = "a route must be a JSON object";
        return false;
    }
    for (const auto& field : value.items()) {
        const std::string& key = field.key();
        if (key != "sourceSegment" && key != "sourceLine" && key != "destinationSegment" &&
            key != "destinationLine" && key != "mode") {
            *error = "unknown field \"" + key + "\" in a route";
            return false;
        }
        if (!field.value().is_number_integer()) {
            *error = "the field \"" + key + "\" of a route must be an integer";
            return false;
        }
    }
    const auto number = [&value](const char* name, int32_t fallback) {
        return value.contains(name) ? value[name].get<int32_t>() : fallback;
    };
    if (!value.contains("sourceSegment") || !value.contains("sourceLine") ||
        !value.contains("destinationSegment")) {
        *error = "a route needs sourceSegment, sourceLine and destinationSegment";
        return false;
    }
    route->route.sourceSegment = number("sourceSegment", 0);
    route->route.sourceLine = number("sourceLine", 0);
    route->route.destinationSegment = number("destinationSegment", 0);
    route->route.destinationLine = number("destinationLine", route->route.sourceLine);
    route->mode = number("mode", 0);
    if (!isValidRoute(route->route) || (route->mode != 0 && route->mode != 1) ||
        (route->mode == 1 && route->route.sourceLine > 3)) {
        *error = "route " + routeText(route->route) + " mode " + std::to_string(route->mode) +
                 " is not a route the library takes";
        return false;
    }
    return true;
}

} // namespace

bool decodeConfiguration(const std::string& text, std::vector<tConfiguredChassis>* chassis,
                         std::string* error)
{
    chassis->clear();
    const tJson document = tJson::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        *error = "it is not a JSON object";
        return false;
    }
    for (const auto& field : document.items()) {
        if (field.key() != "chassis") {
            *error = "unknown field \"" + field.key() + "\"";
            return false;
        }
    }
    const auto list = document.find("chassis");
    if (list == document.end())
        return true;
    if (!list->is_array()) {
        *error = "\"chassis\" must be a list";
        return false;
    }
    for (const tJson& entry : *list) {
        tConfiguredChassis configured;
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) {
            *error = "each chassis needs a \"name\"";
            return false;
        }
        for (const auto& field : entry.items()) {
            if (field.key() != "name" && field.key() != "routes") {
                *error = "unknown field \"" + field.key() + "\" in a chassis";
                return false;
            }
        }
        configured.name = entry["name"].get<std::string>();
        if (configured.name.empty() || configured.name.size() > longestChassisName ||
            !isUtf8(configured.name)) {
            *error = "a chassis name must be 1 to 255 bytes of UTF-8";
            return false;
        }
        const auto routes = entry.find("routes");
        if (routes != entry.end()) {
            if (!routes->is_array()) {
                *error = "\"routes\" of " + configured.name + " must be a list";
                return false;
            }
            for (const tJson& value : *routes) {
                tConfiguredRoute route;
                if (!readConfiguredRoute(value, &route, error)) {
                    *error = configured.name + ": " + *error;
                    return false;
                }
                configured.routes.push_back(route);
            }
        }
        chassis->push_back(std::move(configured));
    }
    return true;
}

struct cService::tTicket {
    std::atomic<int> state{0}; // 0 waiting, 1 started, 2 expired
    std::function<void(tAnswer)> respond;
};

cService::cService(iRouteLibrary& library, tServiceSettings serviceSettings)
    : library(library), settings(std::move(serviceSettings)),
      feed(settings.changeHistory,
           static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count()) *
                   1000 +
               1)
{
}

cService::~cService() { stop(); }

std::string cService::journalFolder() const { return osJoinPath(settings.stateFolder, "journal"); }

bool cService::start(std::string* error)
{
    if (!osMakeFolders(journalFolder(), error))
        return false;
    std::vector<std::string> files;
    if (!osListFiles(journalFolder(), ".journal", &files, error))
        return false;
    // The chassis name is in each journal's header; read every journal before opening any.
    for (const std::string& file : files) {
        std::vector<std::string> payloads;
        cJournal probe;
        const std::string path = osJoinPath(journalFolder(), file);
        if (!probe.load(path, &payloads, error))
            return false;
        if (payloads.empty())
            continue; // created, but its header never reached the disk
        const tJson header = tJson::parse(payloads[0], nullptr, false);
        const std::string name = header.is_object() ? header.value("chassis", "") : "";
        if (name.empty() || journalFileName(name) != file) {
            *error = path + ": record 1 at offset 0: it is not the header of a chassis journal "
                            "of this name";
            return false;
        }
        if (!makeOwner(name, error))
            return false;
    }
    for (const tConfiguredChassis& configured : settings.configured) {
        std::shared_ptr<cChassisOwner> owner = findOwner(configured.name);
        if (!owner && !(owner = makeOwner(configured.name, error)))
            return false;
        for (const tConfiguredRoute& route : configured.routes)
            owner->addConfiguredRoute(route.route, route.mode);
    }
    const int32_t code = library.initialize();
    if (code < 0) {
        *error = "the trigger-routing library cannot be initialised: " +
                 codeJson(code).dump(-1, ' ', false, tJson::error_handler_t::replace);
        return false;
    }
    // Every chassis opens on its own worker, so chassis open side by side.
    std::mutex doneLock;
    std::condition_variable doneChanged;
    size_t done = 0;
    const auto everyOwner = allOwners();
    for (const auto& owner : everyOwner) {
        owner->post([&, owner] {
            owner->openAndRestore();
            std::lock_guard<std::mutex> guard(doneLock);
            ++done;
            doneChanged.notify_all();
        });
    }
    std::unique_lock<std::mutex> guard(doneLock);
    doneChanged.wait(guard, [&] { return done == everyOwner.size(); });
    return true;
}

void cService::stop()
{
    if (stopped.exchange(true))
        return;
    {
        std::lock_guard<std::mutex> guard(reloadThreadLock);
        for (std::thread& thread : reloadThreads)
            thread.join();
        reloadThreads.clear();
    }
    std::map<std::string, std::shared_ptr<cChassisOwner>> closing;
    {
        std::unique_lock<std::shared_mutex> guard(ownersLock);
        closing.swap(owners);
    }
    for (auto& entry : closing) {
        cChassisOwner* owner = entry.second.get();
        owner->post([owner] { owner->closeSession(); });
    }
    closing.clear(); // each owner's destructor finishes its queue, then its worker ends
    library.finalize();
}

std::shared_ptr<cChassisOwner> cService::findOwner(const std::string& chassis) const
{
    std::shared_lock<std::shared_mutex> guard(ownersLock);
    const auto found = owners.find(chassis);
    return found == owners.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<cChassisOwner>> cService::allOwners() const
{
    std::shared_lock<std::shared_mutex> guard(ownersLock);
    std::vector<std::shared_ptr<cChassisOwner>> result;
    for (const auto& entry : owners)
        result.push_back(entry.second);
    return result;
}

std::shared_ptr<cChassisOwner> cService::makeOwner(const std::string& chassis, std::string* error)
{
    auto owner = std::make_shared<cChassisOwner>(
        chassis, osJoinPath(journalFolder(), journalFileName(chassis)), library, feed,
        settings.owner);
    if (!owner->loadJournal(error))
        return nullptr;
    std::unique_lock<std::shared_mutex> guard(ownersLock);
    const auto inserted = owners.emplace(chassis, owner);
    return inserted.first->second;
}

void cService::submit(const std::shared_ptr<cChassisOwner>& owner,
                      std::function<tAnswer(cChassisOwner&)> job,
                      std::function<void(tAnswer)> respond)
{
    auto ticket = std::make_shared<tTicket>();
    ticket->respond = std::move(respond);
    if (reloading.load()) {
        std::lock_guard<std::mutex> guard(heldLock);
        held.emplace_back(std::chrono::steady_clock::now() + settings.holdTimeout, ticket);
        heldChanged.notify_all();
    }
    owner->post([ticket, owner, job = std::move(job)] {
        int waiting = 0;
        if (!ticket->state.compare_exchange_strong(waiting, 1))
            return; // answered unavailable already
        ticket->respond(job(*owner));
    });
}

void cService::expireHeld(bool all)
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<tTicket>> expired;
    {
        std::lock_guard<std::mutex> guard(heldLock);
        for (auto entry = held.begin(); entry != held.end();) {
            if (all || entry->first <= now) {
                expired.push_back(entry->second);
                entry = held.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    if (all)
        return; // the reload is over: the held requests run now
    for (const auto& ticket : expired) {
        int waiting = 0;
        if (ticket->state.compare_exchange_strong(waiting, 2))
            ticket->respond(unavailableAnswer("a reload held the request longer than " +
                                              std::to_string(settings.holdTimeout.count()) +
                                              " ms"));
    }
}

void cService::change(tEndpoint endpoint, const std::string& chassis, const tChangeBody& body,
                      std::function<void(tAnswer)> respond)
{
    std::shared_ptr<cChassisOwner> owner = findOwner(chassis);
    if (!owner) {
        // Only a set or a reservation opens a chassis the service does not hold; the others
        // would find nothing to act on.
        if (endpoint != tEndpoint::set && endpoint != tEndpoint::reserve) {
            respond(
                refusalAnswer(tRefusal::notFound, "the service holds no chassis named " + chassis));
            return;
        }
        std::unique_lock<std::timed_mutex> guard(reloadLock, std::defer_lock);
        if (!guard.try_lock_for(settings.holdTimeout)) {
            respond(unavailableAnswer("a reload is running"));
            return;
        }
        std::string error;
        owner = findOwner(chassis);
        if (!owner && !(owner = makeOwner(chassis, &error))) {
            respond(unavailableAnswer(error));
            return;
        }
    }
    submit(
        owner, [endpoint, body](cChassisOwner& self) { return self.change(endpoint, body); },
        std::move(respond));
}

tAnswer cService::listChassis() const
{
    tAnswer answer;
    answer.body["chassis"] = tJson::array();
    for (const auto& owner : allOwners())
        answer.body["chassis"].push_back(*owner->snapshot());
    return answer;
}

tAnswer cService::oneChassis(const std::string& chassis) const
{
    const auto owner = findOwner(chassis);
    if (!owner)
        return refusalAnswer(tRefusal::notFound, "the service holds no chassis named " + chassis);
    return tAnswer{200, *owner->snapshot()};
}

void cService::powerResume(const std::string& reason)
{
    for (const auto& owner : allOwners()) {
        cChassisOwner* self = owner.get();
        owner->post([self, reason] {
            if (self->isOpen())
                self->resume(reason);
        });
    }
}

void cService::reload(std::function<void(tAnswer)> respond)
{
    std::lock_guard<std::mutex> guard(reloadThreadLock);
    if (stopped.load()) {
        respond(unavailableAnswer("the service is stopping"));
        return;
    }
    reloadThreads.emplace_back([this, respond = std::move(respond)] { runReload(respond); });
}

void cService::runReload(std::function<void(tAnswer)> respond)
{
    std::unique_lock<std::timed_mutex> guard(reloadLock);
    reloading = true;
    bool watching = true;
    std::thread watcher([this, &watching] {
        std::unique_lock<std::mutex> lock(heldLock);
        while (watching) {
            heldChanged.wait_for(lock, std::chrono::milliseconds(50));
            lock.unlock();
            expireHeld(false);
            lock.lock();
        }
    });

    // Park every worker behind what it has queued: requests in flight, openings and resumes
    // finish first.
    const auto everyOwner = allOwners();
    std::mutex parkLock;
    std::condition_variable parkChanged;
    size_t parked = 0;
    bool release = false;
    for (const auto& owner : everyOwner) {
        owner->post([&] {
            std::unique_lock<std::mutex> lock(parkLock);
            ++parked;
            parkChanged.notify_all();
            parkChanged.wait(lock, [&] { return release; });
        });
    }
    {
        std::unique_lock<std::mutex> lock(parkLock);
        parkChanged.wait(lock, [&] { return parked == everyOwner.size(); });
    }

    for (const auto& owner : everyOwner)
        owner->closeSession();
    library.finalize();
    const int32_t code = library.initialize();
    tAnswer answer;
    if (code < 0) {
        for (const auto& owner : everyOwner)
            owner->forgetSession();
        answer.status = 502;
        answer.body["error"] = codeJson(code);
        answer.body["error"]["kind"] = "library";
        answer.body["error"]["message"] = "the library cannot be initialised again";
    } else {
        for (const auto& owner : everyOwner) {
            owner->forgetSession();
            owner->openAndRestore();
        }
    }
    answer.body["chassis"] = tJson::array();
    for (const auto& owner : everyOwner)
        answer.body["chassis"].push_back(*owner->snapshot());
    answer.body["event"] =
        feed.publish(tJson{{"time", osUtcNow()}, {"kind", "reload"}, {"code", code}}.dump());

    reloading = false;
    {
        std::lock_guard<std::mutex> lock(heldLock);
        watching = false;
        heldChanged.notify_all();
    }
    watcher.join();
    expireHeld(true);
    {
        std::lock_guard<std::mutex> lock(parkLock);
        release = true;
    }
    parkChanged.notify_all();
    guard.unlock();
    respond(std::move(answer));
}

} // namespace nChassisRouted
