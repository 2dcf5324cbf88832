// service.cpp - the owners of the chassis and what concerns all of them: start, reload, power
// resume, stop.
#include "service.h"

#include "jsonText.h"
#include "logger.h"
#include "output.h"
#include "serviceos.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <tuple>

namespace nChassisRouted {

namespace {

// Decodes the configuration file and runs one owner object per chassis, handing changes, power
// resumes and reloads to the owners' queues. start() makes owners from the journals first and the
// configuration second, then initialises the library and opens them; stop() closes the sessions
// before it finalises the library. A change finds its owner through a slot table read without a
// lock, and reloadLock keeps the adding of an owner apart from a reload. While a reload runs, a
// request waits behind its paused owner with a ticket, so that either its own job or the reload's
// watcher thread answers it, not both.
bool readConfiguredRoute(const tJson& value, tConfiguredRoute* route, std::string* error)
{
    if (!value.is_object()) {
        *error = "a route must be a JSON object";
        return false;
    }
    for (const auto& field : value.items()) {
        const std::string& key = field.key();
        // A misspelt name is refused rather than skipped: an ignored "destinationLin" would
        // silently leave destinationLine at its default.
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
    // With these three known to be present, the fallback 0 passed for them below is not used; only
    // destinationLine and mode can fall back.
    if (!value.contains("sourceSegment") || !value.contains("sourceLine") ||
        !value.contains("destinationSegment")) {
        *error = "a route needs sourceSegment, sourceLine and destinationSegment";
        return false;
    }
    route->route.sourceSegment = number("sourceSegment", 0);
    route->route.sourceLine = number("sourceLine", 0);
    route->route.destinationSegment = number("destinationSegment", 0);
    // The destination line defaults to the source line: sourceSegment 1, sourceLine 5 and
    // destinationSegment 2 alone give 1:5>2:5 with mode 0.
    route->route.destinationLine = number("destinationLine", route->route.sourceLine);
    route->mode = number("mode", 0);
    // Mode 1 is taken for source lines up to 3 only, so 1:5>2:5 can pass with mode 0 but not with
    // mode 1.
    if (!isValidRoute(route->route) || (route->mode != 0 && route->mode != 1) ||
        (route->mode == 1 && route->route.sourceLine > 3)) {
        *error = "route " + routeText(route->route) + " mode " + std::to_string(route->mode) +
                 " is not a route the library takes";
        return false;
    }
    return true;
}

/// Says where a text stops being JSON ("parse error at line 3, column 5: ..."): nlohmann's
/// reader without exceptions says only that it does.
class cSyntaxPlace : public nlohmann::json_sax<tJson> {
public:
    std::string message;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override
    {
        message = error.what();
        const size_t start = message.find("] ");
        if (message.rfind("[json.exception", 0) == 0 && start != std::string::npos)
            message.erase(0, start + 2);
        return false;
    }
};

std::string notAnObject(const std::string& text)
{
    cSyntaxPlace place;
    tJson::sax_parse(text, &place, tJson::input_format_t::json, false);
    return place.message.empty() ? "it is not a JSON object" : "it is not JSON: " + place.message;
}

} // namespace

bool decodeConfiguration(const std::string& text, std::vector<tConfiguredChassis>* chassis,
                         std::string* error)
{
    chassis->clear();
    const tJson document = tJson::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        *error = notAnObject(text);
        return false;
    }
    for (const auto& field : document.items()) {
        // The client-name policy's fields are read by decodeClientNamePolicy, "limits" by
        // decodeLimits.
        if (field.key() != "chassis" && field.key() != "clientNames" &&
            field.key() != "anyClientGroup" && field.key() != "tokenClients" &&
            field.key() != "limits") {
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

// Shared by the job that will run a held change and by the list the watcher scans. Whichever moves
// state away from 0 first calls respond: once a job has set 1, the watcher's exchange from 0 to 2
// fails and it stays silent.
struct cService::tTicket {
    std::atomic<int> state{0}; // 0 waiting, 1 started, 2 expired
    std::function<void(tAnswer)> respond;

    /// True once: for the job that runs it, unless the watcher answered it unavailable.
    bool start()
    {
        // A failed exchange overwrites this variable with the state it found, so each attempt
        // needs a fresh 0.
        int waiting = 0;
        return state.compare_exchange_strong(waiting, 1);
    }
};

cService::cService(iRouteLibrary& library, tServiceSettings serviceSettings)
    : library(library), settings([this, &serviceSettings] {
          tServiceSettings given = std::move(serviceSettings);
          given.owner.leaseIndex = &leaseIndex;
          return given;
      }()),
      feed(settings.changeHistory,
           static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count()) *
                   1000 +
               1)
{
    size_t slots = 2;
    while (slots < 2 * settings.chassisLimit)
        slots *= 2;
    slotMask = slots - 1;
    ownerSlots = std::make_unique<tOwnerSlot[]>(slots);
    for (size_t i = 0; i < slots; ++i)
        ownerSlots[i].store(nullptr, std::memory_order_relaxed);
}

cService::~cService() { stop(); }

std::string cService::journalFolder() const { return osJoinPath(settings.stateFolder, "journal"); }

namespace {

// Chassis whose openings, closings or power resumes run side by side at most: a start or a
// reload waits for every chassis anyway, and 1,000 chassis need no burst of 1,000 threads.
constexpr size_t sideBySide = 16;

/// Runs job for every owner, on at most sideBySide threads of pool at once, and waits until all
/// of them have called its done (a restore's retries wait on timers, holding no thread).
/// Through each owner's queue (after what it runs or holds), or, for owners that are paused and
/// whose queues would hold it, directly.
void onEveryOwner(cJobPool& pool, const std::vector<std::shared_ptr<cChassisOwner>>& everyOwner,
                  const std::function<void(cChassisOwner&, std::function<void()>)>& job,
                  bool paused = false)
{
    std::mutex doneLock;
    std::condition_variable doneChanged;
    size_t done = 0;    // owners that ran job
    size_t workers = 0; // workers that have left, so nothing here is used any more
    std::atomic<size_t> next{0};
    const std::function<void()> finished = [&] {
        std::lock_guard<std::mutex> guard(doneLock);
        ++done;
        doneChanged.notify_all();
    };
    // Each worker takes the next owner until none is left.
    const auto worker = [&] {
        for (size_t i = next++; i < everyOwner.size(); i = next++) {
            cChassisOwner* self = everyOwner[i].get();
            if (paused)
                job(*self, finished);
            else
                self->dispatch([&, self] { job(*self, finished); });
        }
        std::lock_guard<std::mutex> guard(doneLock);
        ++workers;
        doneChanged.notify_all();
    };
    const size_t started = std::min(sideBySide, everyOwner.size());
    for (size_t i = 0; i < started; ++i)
        if (!pool.run(worker))
            worker(); // the pool has finished: here
    std::unique_lock<std::mutex> guard(doneLock);
    doneChanged.wait(guard, [&] { return done == everyOwner.size() && workers == started; });
}

/// The change in a job of owner; a resume, or a change that opens its chassis first, answers
/// once its retries, each after a timer, are over, the others at once.
void runChange(cChassisOwner& owner, tEndpoint endpoint, const tChangeBody& body,
               std::function<void(tAnswer)> answer)
{
    if (endpoint == tEndpoint::resume && owner.isOpen()) {
        owner.resumeThen("request" + (body.client.empty() ? std::string() : " of " + body.client),
                         body.by, std::move(answer));
        return;
    }
    owner.changeThen(endpoint, body, std::move(answer));
}

/// A line of the service's log about its journals.
void noteJournal(const tOwnerSettings& settings, const std::string& line)
{
    if (settings.note)
        settings.note(line);
    else
        nChassisRoute::complain("chassisrouted: " + line);
}

/// The chassis a journal names in its header, when the header can be found at its place
/// (after a head of 8 or 12 bytes) in the bytes of a file that does not read whole, and its
/// name's hash is the file's name; empty otherwise.
std::string chassisNamedIn(const std::string& bytes, const std::string& file)
{
    constexpr size_t longestHeader = 2048; // a name is at most 255 bytes of UTF-8
    for (const size_t start : {size_t{8}, size_t{12}}) {
        for (size_t end = bytes.find('}', start); end != std::string::npos && end < longestHeader;
             end = bytes.find('}', end + 1)) {
            const tJson header =
                tJson::parse(bytes.begin() + static_cast<long>(start),
                             bytes.begin() + static_cast<long>(end) + 1, nullptr, false);
            if (!header.is_object() || !header.contains("chassis") ||
                !header["chassis"].is_string())
                continue;
            const std::string name = header["chassis"].get<std::string>();
            return journalFileName(name) == file ? name : std::string();
        }
    }
    return {};
}

} // namespace

namespace {

using tRouteKey = std::tuple<int32_t, int32_t, int32_t, int32_t>;

tRouteKey routeKey(const tRouteValues& route)
{
    return {route.sourceSegment, route.sourceLine, route.destinationSegment, route.destinationLine};
}

/// The routes of each configured chassis, by chassis name and route.
std::map<std::string, std::map<tRouteKey, tConfiguredRoute>>
routesByChassis(const std::vector<tConfiguredChassis>& configuration)
{
    std::map<std::string, std::map<tRouteKey, tConfiguredRoute>> result;
    for (const tConfiguredChassis& chassis : configuration) {
        auto& routes = result[chassis.name];
        for (const tConfiguredRoute& route : chassis.routes)
            routes[routeKey(route.route)] = route;
    }
    return result;
}

std::string answerText(const tAnswer& answer)
{
    if (answer.status == 200)
        return "done";
    const tJson body = tJson::parse(answer.body, nullptr, false);
    const std::string message =
        body.is_object() && body.contains("error") && body["error"].is_object()
            ? body["error"].value("message", std::string())
            : std::string();
    return "refused (" + std::to_string(answer.status) + ")" +
           (message.empty() ? "" : ": " + message);
}

} // namespace

bool cService::start(std::string* error)
{
    if (!osMakeFolders(journalFolder(), error))
        return false;
    for (const std::string& line : feed.keepHistory(osJoinPath(settings.stateFolder, "history")))
        noteJournal(settings.owner, line);
    std::vector<std::string> files;
    if (!osListFiles(journalFolder(), ".journal", &files, error))
        return false;
    // The chassis name is in each journal's header; read every journal before opening any.
    // A journal that cannot be read fails its chassis alone.
    for (const std::string& file : files)
        if (!addJournalOwner(file, error))
            return false;
    configured = settings.configured;
    // Routes of "config" that a SIGHUP set and the file no longer names are not set again.
    const auto wanted = routesByChassis(configured);
    for (const auto& owner : allOwners()) {
        std::vector<tRouteValues> named;
        const auto routes = wanted.find(owner->name());
        if (routes != wanted.end()) {
            for (const auto& entry : routes->second)
                named.push_back(entry.second.route);
        }
        owner->forgetUnconfiguredRoutes(named);
    }
    for (const tConfiguredChassis& chassis : configured) {
        std::shared_ptr<cChassisOwner> owner = findOwner(chassis.name);
        if (!owner && !(owner = makeOwner(chassis.name, error)))
            return false;
        for (const tConfiguredRoute& route : chassis.routes)
            owner->addConfiguredRoute(route.route, route.mode);
    }
    const int32_t code = library.initialize();
    if (code < 0) {
        *error = "the trigger-routing library cannot be initialised: " +
                 codeJson(code).dump(-1, ' ', false, tJson::error_handler_t::replace);
        return false;
    }
    // Each chassis opens on a thread of the pool, so chassis open side by side. A lease that
    // lapsed while the service was down ends first: what it held is not set again.
    onEveryOwner(pool, allOwners(), [](cChassisOwner& owner, std::function<void()> done) {
        owner.endLapsedLeases();
        owner.openAndRestore([&owner, done = std::move(done)] {
            owner.armExpiry();
            if (done)
                done();
        });
    });
    return true;
}

void cService::stop()
{
    if (stopped.exchange(true))
        return;
    reloads.finish(); // a reload asked for is answered first
    onEveryOwner(pool, allOwners(), [](cChassisOwner& owner, const std::function<void()>& done) {
        owner.closeSession();
        done();
    });
    library.finalize();
    // The owners stay until the service is destroyed: a request that found one before the stop
    // may still hold it, and is answered from its closed session.
}

std::shared_ptr<cChassisOwner> cService::findOwner(const std::string& chassis) const
{
    // Linear probing from the name's hash, wrapping round at the mask. Slots are never emptied, so
    // the first empty one proves that the name is not in the table.
    for (size_t i = std::hash<std::string>{}(chassis)&slotMask;; i = (i + 1) & slotMask) {
        // Acquire pairs with the release store in makeOwner(): whoever sees the pointer also sees
        // the finished map entry and owner behind it.
        const std::shared_ptr<cChassisOwner>* owner = ownerSlots[i].load(std::memory_order_acquire);
        if (owner == nullptr)
            return nullptr;
        if ((*owner)->name() == chassis)
            return *owner;
    }
}

std::vector<std::shared_ptr<cChassisOwner>> cService::allOwners() const
{
    std::vector<std::shared_ptr<cChassisOwner>> result;
    std::lock_guard<std::mutex> guard(ownersLock);
    result.reserve(ownersByName.size() + trials.size());
    for (const auto& entry : ownersByName)
        result.push_back(entry.second);
    for (const auto& entry : trials)
        result.push_back(entry.second.owner);
    // Both parts are in name order; so is the whole.
    std::inplace_merge(
        result.begin(), result.begin() + static_cast<std::ptrdiff_t>(ownersByName.size()),
        result.end(),
        [](const auto& left, const auto& right) { return left->name() < right->name(); });
    return result;
}

void cService::addToTable(const std::string& chassis, const std::shared_ptr<cChassisOwner>& owner)
{
    const auto added = ownersByName.emplace(chassis, owner);
    if (!added.second)
        return;
    size_t i = std::hash<std::string>{}(chassis)&slotMask;
    while (ownerSlots[i].load(std::memory_order_relaxed) != nullptr)
        i = (i + 1) & slotMask;
    ownerSlots[i].store(&added.first->second, std::memory_order_release);
}

std::shared_ptr<cChassisOwner> cService::findTrial(const std::string& chassis,
                                                   std::optional<tAnswer>* forgottenAnswer) const
{
    std::lock_guard<std::mutex> guard(ownersLock);
    const auto trial = trials.find(chassis);
    if (trial != trials.end())
        return trial->second.owner;
    const auto name = forgotten.find(chassis);
    if (name != forgotten.end())
        *forgottenAnswer = name->second;
    return nullptr;
}

std::shared_ptr<cChassisOwner>
cService::findOrMakeTrial(const std::string& chassis, std::optional<tAnswer>* forgottenAnswer,
                          std::vector<std::shared_ptr<cChassisOwner>>* dropped, std::string* error)
{
    {
        std::lock_guard<std::mutex> guard(ownersLock);
        const auto trial = trials.find(chassis);
        if (trial != trials.end())
            return trial->second.owner;
        const auto name = forgotten.find(chassis);
        if (name != forgotten.end()) {
            *forgottenAnswer = name->second;
            return nullptr;
        }
        // Room for one more failure among the failed trials kept.
        const size_t failed = forgetFailedTrials(settings.failedLimit - 1, dropped);
        if (ownersByName.size() + trials.size() - failed >= settings.chassisLimit) {
            *error = "the service holds " + std::to_string(ownersByName.size()) +
                     " chassis, the most it takes; " + chassis + " is not opened";
            return nullptr;
        }
    }
    // Only this thread adds trials (under reloadLock), so the name is still free after the
    // journal is read.
    auto owner = std::make_shared<cChassisOwner>(
        chassis, osJoinPath(journalFolder(), journalFileName(chassis)), library, feed, pool,
        settings.owner);
    std::string note;
    if (!owner->loadJournal(error, &note))
        return nullptr;
    if (!note.empty())
        noteJournal(settings.owner, note);
    std::lock_guard<std::mutex> guard(ownersLock);
    trials[chassis].owner = owner;
    return owner;
}

size_t cService::forgetFailedTrials(size_t keep,
                                    std::vector<std::shared_ptr<cChassisOwner>>* dropped)
{
    // The oldest go first; one that a job or a request still holds is left for a later turn.
    size_t failed = 0;
    for (const auto& entry : trials)
        failed += entry.second.failed ? 1 : 0;
    while (failed > keep) {
        auto oldest = trials.end();
        for (auto entry = trials.begin(); entry != trials.end(); ++entry)
            if (entry->second.failed && entry->second.owner.use_count() == 1 &&
                entry->second.owner->isIdle() &&
                (oldest == trials.end() || entry->second.failedOrder < oldest->second.failedOrder))
                oldest = entry;
        if (oldest == trials.end())
            break;
        forgotten[oldest->first] = oldest->second.answer;
        dropped->push_back(std::move(oldest->second.owner));
        trials.erase(oldest);
        --failed;
    }
    return failed;
}

void cService::settle(const std::string& chassis, cChassisOwner* owner)
{
    // Declared before the guard: the forgotten owners go after the lock is given back.
    std::vector<std::shared_ptr<cChassisOwner>> dropped;
    std::lock_guard<std::mutex> guard(ownersLock);
    const auto trial = trials.find(chassis);
    if (trial == trials.end() || trial->second.owner.get() != owner)
        return;
    if (owner->isOpen() && ownersByName.size() < settings.chassisLimit) {
        addToTable(chassis, trial->second.owner);
        trials.erase(trial);
    } else if (owner->hasFailed() && !trial->second.failed) {
        trial->second.failed = true;
        trial->second.failedOrder = ++failuresSeen;
        trial->second.answer = owner->failedChassisAnswer();
        // Trials that were in flight when the last name was added fail after it: the limit
        // holds once they have, not only at the next name.
        forgetFailedTrials(settings.failedLimit, &dropped);
    }
}

bool cService::addJournalOwner(const std::string& file, std::string* error)
{
    const std::string path = osJoinPath(journalFolder(), file);
    // Read once: the owner takes what was read here.
    tJournalRead read = readJournal(path);
    if (!read.note.empty())
        noteJournal(settings.owner, read.note);
    tJournalFault fault = read.fault;
    std::string name;
    if (read.ok) {
        if (read.payloads.empty())
            return true; // created, but its header never reached the disk
        name = chassisOfHeader(read.payloads[0]);
        if (name.empty() || journalFileName(name) != file)
            fault = tJournalFault{path, 1, 0,
                                  path + ": record 1 at offset 0: it is not the header of a "
                                         "chassis journal of this name"};
    } else {
        name = chassisNamedIn(read.bytes, file);
    }
    if (!name.empty() && journalFileName(name) == file)
        return makeOwner(name, error, &read) != nullptr; // a damaged journal fails its owner
    // Its chassis is not known: said, kept for the listing and tried again at a reload. A
    // chassis named later whose journal it is fails as it is read.
    noteJournal(settings.owner, fault.message + "; its chassis is not known, and no chassis of "
                                                "it is opened until a reload reads it");
    std::lock_guard<std::mutex> guard(ownersLock);
    unreadJournals[file] = fault;
    return true;
}

std::shared_ptr<cChassisOwner> cService::makeOwner(const std::string& chassis, std::string* error,
                                                   const tJournalRead* read)
{
    {
        std::lock_guard<std::mutex> guard(ownersLock);
        if (ownersByName.size() >= settings.chassisLimit) {
            *error = "the service holds " + std::to_string(ownersByName.size()) +
                     " chassis, the most it takes; " + chassis + " is not opened";
            return nullptr;
        }
        // A chassis that a client named first keeps its owner, now in the table: one owner
        // per chassis and journal.
        const auto trial = trials.find(chassis);
        if (trial != trials.end()) {
            std::shared_ptr<cChassisOwner> adopted = std::move(trial->second.owner);
            trials.erase(trial);
            addToTable(chassis, adopted);
            return adopted;
        }
    }
    auto owner = std::make_shared<cChassisOwner>(
        chassis, osJoinPath(journalFolder(), journalFileName(chassis)), library, feed, pool,
        settings.owner);
    std::string journalError;
    std::string note;
    // A journal that cannot be read leaves its owner failed, listed with the file, the record
    // and the offset; the other chassis go on.
    const bool loaded = read != nullptr ? owner->loadJournal(*read, &journalError)
                                        : owner->loadJournal(&journalError, &note);
    if (!loaded)
        noteJournal(settings.owner, journalError + "; the chassis is failed until a reload");
    if (!note.empty())
        noteJournal(settings.owner, note);
    std::lock_guard<std::mutex> guard(ownersLock);
    unreadJournals.erase(journalFileName(chassis));
    const auto known = ownersByName.find(chassis);
    if (known != ownersByName.end())
        return known->second;
    addToTable(chassis, owner);
    return owner;
}

// Starts the deadline of a request and returns the ticket its job must claim with start() before
// it may answer.
std::shared_ptr<cService::tTicket> cService::hold(std::function<void(tAnswer)> respond)
{
    auto ticket = std::make_shared<tTicket>();
    ticket->respond = std::move(respond);
    std::lock_guard<std::mutex> guard(heldLock);
    held.emplace_back(std::chrono::steady_clock::now() + settings.holdTimeout, ticket);
    heldChanged.notify_all();
    return ticket;
}

void cService::submit(cChassisOwner& owner, tEndpoint endpoint, const tChangeBody& body,
                      std::function<void(tAnswer)> respond, bool here, std::string trial)
{
    cChassisOwner* self = &owner;
    if (!reloading.load()) {
        auto job = [this, self, endpoint, body, respond = std::move(respond),
                    trial = std::move(trial)] {
            runChange(*self, endpoint, body, [this, self, respond, trial](tAnswer answer) {
                if (!trial.empty())
                    settle(trial, self);
                respond(std::move(answer));
            });
        };
        if (here)
            self->dispatch(std::move(job));
        else
            self->post(std::move(job));
        return;
    }
    auto job = [this, self, endpoint, body, ticket = hold(std::move(respond)),
                trial = std::move(trial)] {
        if (!ticket->start())
            return;
        runChange(*self, endpoint, body, [this, self, ticket, trial](tAnswer answer) {
            if (!trial.empty())
                settle(trial, self);
            ticket->respond(std::move(answer));
        });
    };
    if (here)
        self->dispatch(std::move(job));
    else
        self->post(std::move(job));
}

// With all false, answers the requests whose deadline has passed; with all true, only empties the
// list and leaves the answering to their jobs.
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
    // respond is called after heldLock is released, so a slow one does not block hold(). Entries
    // whose job has started are still in the list, and the exchange skips them.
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
    if (stopped.load()) {
        respond(unavailableAnswer("the service is stopping"));
        return;
    }
    // A lease names its chassis by its id alone: one of another chassis is refused here, before
    // a chassis is taken up for it.
    std::string leaseChassis;
    if (!body.lease.empty() && !leaseIndex.find(body.lease, &leaseChassis)) {
        respond(refusalAnswer(tRefusal::notFound, "no chassis holds a lease " + body.lease));
        return;
    }
    if (!body.lease.empty() && leaseChassis != chassis) {
        respond(refusalAnswer(tRefusal::badRequest, "the lease " + body.lease +
                                                        " is a lease of the chassis " +
                                                        leaseChassis + ", not of " + chassis));
        return;
    }
    std::shared_ptr<cChassisOwner> owner = findOwner(chassis);
    if (owner) {
        submit(*owner, endpoint, body, std::move(respond), true);
        return;
    }
    // Not in the table: a chassis that a client's request named and that opens or failed, or
    // a failed one forgotten since the last reload.
    std::optional<tAnswer> forgottenAnswer;
    if ((owner = findTrial(chassis, &forgottenAnswer))) {
        submit(*owner, endpoint, body, std::move(respond), true, chassis);
        return;
    }
    if (forgottenAnswer) {
        respond(std::move(*forgottenAnswer));
        return;
    }
    // Only a set or a reservation opens a chassis the service does not hold (the endpoint
    // table says which); the others would find nothing to act on.
    if (!mayOpenChassis(endpoint)) {
        respond(refusalAnswer(tRefusal::notFound, "the service holds no chassis named " + chassis));
        return;
    }
    // Another request adding its chassis holds the lock only briefly: it is waited for here,
    // so that the chassis opens on this thread; a reload or a reconfiguration holds it long.
    std::unique_lock<std::mutex> guard(reloadLock, std::try_to_lock);
    while (!guard.owns_lock() && !holdingLong.load() && !guard.try_lock())
        std::this_thread::yield();
    if (guard.owns_lock()) {
        addAndSubmit(std::move(guard), endpoint, chassis, body, std::move(respond), true);
        return;
    }
    // A reload runs: the chassis is added after it, on the reloads' thread, unless the reload
    // takes longer than holdTimeout. The request thread does not wait for it.
    auto ticket = hold(std::move(respond));
    const bool queued = reloads.run([this, endpoint, chassis, body, ticket] {
        if (!ticket->start())
            return;
        addAndSubmit(std::unique_lock<std::mutex>(reloadLock), endpoint, chassis, body,
                     std::move(ticket->respond), false);
    });
    if (!queued && ticket->start())
        ticket->respond(unavailableAnswer("the service is stopping"));
}

void cService::addAndSubmit(std::unique_lock<std::mutex> reloadGuard, tEndpoint endpoint,
                            const std::string& chassis, const tChangeBody& body,
                            std::function<void(tAnswer)> respond, bool here)
{
    std::shared_ptr<cChassisOwner> owner = findOwner(chassis);
    if (owner) {
        reloadGuard.unlock();
        submit(*owner, endpoint, body, std::move(respond), here);
        return;
    }
    std::string error;
    std::optional<tAnswer> forgottenAnswer;
    std::vector<std::shared_ptr<cChassisOwner>> dropped;
    owner = findOrMakeTrial(chassis, &forgottenAnswer, &dropped, &error);
    // The change itself runs without reloadLock: opening the chassis may take a while.
    reloadGuard.unlock();
    dropped.clear(); // the forgotten owners, idle, go outside the locks
    if (forgottenAnswer) {
        respond(std::move(*forgottenAnswer));
        return;
    }
    if (!owner) {
        respond(unavailableAnswer(error));
        return;
    }
    submit(*owner, endpoint, body, std::move(respond), here, chassis);
}

void cService::lease(tEndpoint endpoint, const std::string& lease, const tChangeBody& body,
                     const std::function<void(tAnswer)>& respond)
{
    if (endpoint == tEndpoint::leases) {
        respond(listLeases());
        return;
    }
    if (endpoint == tEndpoint::leaseNew) {
        change(endpoint, body.chassis, body, respond);
        return;
    }
    std::string chassis;
    if (!leaseIndex.find(lease, &chassis)) {
        respond(refusalAnswer(tRefusal::notFound, "no chassis holds a lease " + lease));
        return;
    }
    tChangeBody named = body;
    named.lease = lease;
    change(endpoint, chassis, named, respond);
}

tAnswer cService::listLeases() const
{
    cJsonText json;
    json.beginObject().key("leases").beginArray();
    for (const auto& owner : allOwners())
        owner->writeLeases(json);
    json.endArray().endObject();
    return tAnswer{200, std::move(json.text())};
}

tAnswer cService::freeLines(const std::string& chassis, const tFreeQuery& query) const
{
    // As GET of the chassis: one the service does not hold is not found.
    std::optional<tAnswer> forgottenAnswer;
    auto owner = findOwner(chassis);
    if (!owner)
        owner = findTrial(chassis, &forgottenAnswer);
    if (!owner)
        return refusalAnswer(tRefusal::notFound, "the service holds no chassis named " + chassis);
    return owner->freeLines(query);
}

tAnswer cService::listChassis() const
{
    cJsonText json;
    json.beginObject().key("chassis").beginArray();
    for (const auto& owner : allOwners())
        json.raw(owner->snapshotJson());
    json.endArray();
    std::lock_guard<std::mutex> guard(ownersLock);
    if (!unreadJournals.empty()) {
        // Journals whose chassis is not known, since not even their header can be read.
        json.key("unreadJournals").beginArray();
        for (const auto& entry : unreadJournals) {
            const tJournalFault& fault = entry.second;
            json.beginObject().key("file").string(fault.file).key("message").string(fault.message);
            writeFaultPlace(json, fault);
            json.endObject();
        }
        json.endArray();
    }
    json.endObject();
    return tAnswer{200, std::move(json.text())};
}

tAnswer cService::oneChassis(const std::string& chassis) const
{
    std::optional<tAnswer> forgottenAnswer;
    auto owner = findOwner(chassis);
    if (!owner)
        owner = findTrial(chassis, &forgottenAnswer);
    if (!owner)
        return refusalAnswer(tRefusal::notFound, "the service holds no chassis named " + chassis);
    return tAnswer{200, owner->snapshotJson()};
}

void cService::powerResume(const std::string& reason)
{
    for (const auto& owner : allOwners()) {
        cChassisOwner* self = owner.get();
        self->post([self, reason] {
            if (self->isOpen())
                self->resumeThen(reason, {}, nullptr);
        });
    }
}

void cService::reload(const std::function<void(tAnswer)>& respond, std::string by)
{
    const auto job = [this, respond, by = std::move(by)] { runReload(respond, by); };
    if (stopped.load() || !reloads.run(job))
        respond(unavailableAnswer("the service is stopping"));
}

void cService::reconfigure(std::vector<tConfiguredChassis> wanted,
                           const std::function<void(std::vector<std::string>)>& done)
{
    const auto job = [this, wanted = std::move(wanted), done] { done(runReconfigure(wanted)); };
    if (stopped.load() || !reloads.run(job))
        done({"the configuration is not applied: the service is stopping"});
}

std::vector<std::string> cService::runReconfigure(const std::vector<tConfiguredChassis>& wanted)
{
    tHoldingLong holding(holdingLong);
    std::unique_lock<std::mutex> guard(reloadLock);
    const auto before = routesByChassis(configured);
    const auto after = routesByChassis(wanted);
    struct tStep {
        std::string chassis;
        tEndpoint endpoint;
        tChangeBody body;
    };
    std::vector<tStep> steps;
    for (const auto& [chassis, routes] : before) {
        const auto now = after.find(chassis);
        for (const auto& [key, route] : routes) {
            if (now == after.end() || now->second.count(key) == 0) {
                // Not forced: a route a client took over since stays that client's.
                tChangeBody body;
                body.client = "config";
                body.route = route.route;
                steps.push_back(tStep{chassis, tEndpoint::clear, body});
            }
        }
    }
    for (const auto& [chassis, routes] : after) {
        const auto old = before.find(chassis);
        for (const auto& [key, route] : routes) {
            if (old != before.end()) {
                const auto was = old->second.find(key);
                if (was != old->second.end() && was->second.mode == route.mode)
                    continue;
            }
            // Forced, as at every start: a configured route is set whatever a client did.
            tChangeBody body;
            body.client = "config";
            body.route = route.route;
            body.mode = route.mode;
            body.force = true;
            steps.push_back(tStep{chassis, tEndpoint::set, body});
        }
    }
    configured = wanted;

    std::vector<std::string> lines;
    for (const tStep& step : steps) {
        const char* verb = step.endpoint == tEndpoint::set ? "set" : "clear";
        const std::string what = std::string(verb) + " " + routeText(step.body.route) + " mode " +
                                 std::to_string(step.body.mode) + " on " + step.chassis + ": ";
        std::string error;
        std::shared_ptr<cChassisOwner> owner = findOwner(step.chassis);
        if (!owner && step.endpoint == tEndpoint::set)
            owner = makeOwner(step.chassis, &error);
        if (!owner) {
            lines.push_back(what + (error.empty() ? "the service holds no such chassis" : error));
            continue;
        }
        std::mutex answerLock;
        std::condition_variable answered;
        std::optional<tAnswer> answer;
        submit(
            *owner, step.endpoint, step.body,
            [&](tAnswer result) {
                std::lock_guard<std::mutex> lock(answerLock);
                answer = std::move(result);
                answered.notify_all();
            },
            false);
        std::unique_lock<std::mutex> lock(answerLock);
        answered.wait(lock, [&answer] { return answer.has_value(); });
        lines.push_back(what + answerText(*answer));
    }
    if (lines.empty())
        lines.push_back("no configured route changed");
    return lines;
}

void cService::runReload(const std::function<void(tAnswer)>& respond, const std::string& by)
{
    tHoldingLong holding(holdingLong);
    std::unique_lock<std::mutex> guard(reloadLock);
    reloading = true;
    // No lease ends while requests are held: from here, not only once the journals that could
    // not be read are tried again.
    for (const auto& owner : allOwners())
        owner->holdLeases();
    bool watching = true;
    std::thread watcher([this, &watching] {
        std::unique_lock<std::mutex> lock(heldLock);
        while (watching) {
            heldChanged.wait_for(lock, nLimits::reloadWatch);
            lock.unlock();
            expireHeld(false);
            lock.lock();
        }
    });

    // Journals that could not be read at all are tried again, repaired or removed.
    std::vector<std::string> unread;
    {
        std::lock_guard<std::mutex> lock(ownersLock);
        for (const auto& entry : unreadJournals)
            unread.push_back(entry.first);
        unreadJournals.clear();
    }
    // A removed one reads as empty and is dropped.
    for (const std::string& file : unread) {
        std::string error;
        addJournalOwner(file, &error);
    }

    // Every chassis finishes what it has queued (requests in flight, openings, resumes), then
    // holds what comes after.
    auto everyOwner = allOwners();
    for (const auto& owner : everyOwner)
        owner->holdLeases(); // those read again above; before a busy chassis holds up the pause
    for (const auto& owner : everyOwner)
        owner->pause();

    // Failed chassis that neither the configuration nor a journal names are forgotten, and
    // so are the names forgotten before: Finalize frees the library's routers for them, and a
    // name named again is opened anew.
    std::vector<std::shared_ptr<cChassisOwner>> dropped;
    {
        std::lock_guard<std::mutex> lock(ownersLock);
        for (auto trial = trials.begin(); trial != trials.end();) {
            if (trial->second.failed) {
                dropped.push_back(std::move(trial->second.owner));
                trial = trials.erase(trial);
            } else {
                ++trial;
            }
        }
        forgotten.clear();
    }
    const auto isDropped = [&dropped](const std::shared_ptr<cChassisOwner>& owner) {
        return std::find(dropped.begin(), dropped.end(), owner) != dropped.end();
    };
    const auto kept = std::stable_partition(everyOwner.begin(), everyOwner.end(),
                                            [&](const auto& owner) { return !isDropped(owner); });
    const std::vector<std::shared_ptr<cChassisOwner>> reopened(everyOwner.begin(), kept);

    for (const auto& owner : reopened)
        owner->closeSession();
    library.finalize();
    const int32_t code = library.initialize();
    // The owners are paused, so their queues run nothing: each opens on a thread of the pool,
    // side by side, as at start.
    onEveryOwner(
        pool, reopened,
        [code](cChassisOwner& owner, std::function<void()> done) {
            owner.forgetSession();
            if (code >= 0)
                owner.openAndRestore(std::move(done));
            else
                done();
        },
        true);
    tAnswer answer;
    cJsonText json;
    json.beginObject().key("chassis").beginArray();
    for (const auto& owner : reopened)
        json.raw(owner->snapshotJson());
    json.endArray();
    if (code < 0) {
        answer.status = 502;
        json.key("error");
        writeError(json, "library", code, "the library cannot be initialised again");
    }
    tJson reloadEvent = {{"time", osUtcNow()}, {"kind", "reload"}, {"code", code}};
    if (!by.empty())
        reloadEvent["by"] = tJson::parse(by, nullptr, false);
    const uint64_t event = feed.publish(reloadEvent.dump());
    if (settings.owner.log != nullptr) {
        size_t failed = 0;
        for (const auto& owner : everyOwner)
            failed += owner->isOpen() ? 0 : 1;
        settings.owner.log->line(code < 0 ? tLogPriority::error : tLogPriority::info,
                                 "reload chassis=" + std::to_string(everyOwner.size()) +
                                     " failed=" + std::to_string(failed) +
                                     " code=" + std::to_string(code));
    }
    json.key("event").number(static_cast<int64_t>(event)).endObject();
    answer.body = std::move(json.text());

    reloading = false;
    {
        std::lock_guard<std::mutex> lock(heldLock);
        watching = false;
        heldChanged.notify_all();
    }
    watcher.join();
    expireHeld(true);
    for (const auto& owner : everyOwner)
        owner->resumeJobs();
    guard.unlock();
    respond(std::move(answer));
}

} // namespace nChassisRouted
