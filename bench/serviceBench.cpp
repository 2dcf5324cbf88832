// serviceBench.cpp - the figures of chassisrouted, each measured beside its floor in the same
// run, the kinds taking turns request by request (or block by block for the throughput): a set
// through the service over its Unix socket (state on tmpfs, and on the build disk) and over TCP
// on kept connections, against the direct library call and a bare Unix-socket round trip around
// a wait as long as that call; the service's own work per set, as its connection's thread
// measured it; then 8 clients pipelining sets and clears on 8 chassis against 8 threads making
// the same library calls; then an allocation across both bridges and a change of 8 steps, each
// against the library calls it makes, and 8 clients sending such changes on 8 chassis against 8
// threads making those calls. The service runs in this process (its API, HTTP server, workers
// and journal, as the program builds them), so that the bus stand-in it loads is the one this
// program sets to 40 us per transaction. This program's copy of the HTTP server is built with
// CHASSISROUTED_SERVER_TIMING, the hook that reports each answer's span.
#include "api.h"
#include "benchEnvironment.h"
#include "httpServer.h"
#include "routeLibrary.h"
#include "service.h"
#include "serviceos.h"

#include "qv7730tr.h"

#include <nlohmann/json.hpp>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace nQV7730TriggerRouter_14_1;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tClock = std::chrono::steady_clock;

constexpr uint64_t busNanoseconds = 40000; // the 40 us bus
constexpr int rounds = 1000;               // samples of each latency figure
constexpr int clients = 8;                 // connections (and threads) of the throughput run
constexpr int pipelined = 8;               // requests in flight on each connection
constexpr int batchesPerBlock = 4;         // pipelined batches per connection in one block
constexpr int blockPairs = 40;             // blocks of each kind in the throughput run
constexpr int stepPairs = 4;               // a change's steps: a set and a clear, 4 times
constexpr int changesPerBlock = 4;         // changes per client in one block
constexpr double roundTripAllowance = 10.0;
constexpr double ownWorkTarget = 15.0;
constexpr double throughputTarget = 0.9;
constexpr double changeTarget = 0.9; // a change's floor over its time, alone and from 8 clients

// The chassis of the stand-in (c0 to c63). The set figures: 0 and 10 to 17 the direct calls',
// 1 to 8 the service's on tmpfs, 9 the one on the build disk. The figures of allocations and
// changes: the service's and their floor's side by side.
constexpr uint32_t allocationChassis = 18;    // and 19 its floor's
constexpr uint32_t changeChassis = 20;        // and 21 its floor's
constexpr uint32_t changeClientsChassis = 22; // 22 to 29, one per client
constexpr uint32_t changeThreadsChassis = 30; // 30 to 37, one per thread
constexpr uint32_t chassisUsed = 38;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double microsecondsSince(tClock::time_point start)
{
    return std::chrono::duration<double, std::micro>(tClock::now() - start).count();
}

// Where failures are told: standard error as the program found it, before the restore's trace
// lines were sent to /dev/null.
int failureDescriptor = STDERR_FILENO;

void fail(const std::string& message)
{
    dprintf(failureDescriptor, "qv7730tr_service_bench: %s\n", message.c_str());
    std::exit(1);
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string line;
    std::getline(file, line);
    return line;
}

/// The route calls one thread made since its last answer was written: how many of each kind,
/// how long they took together, the first one's start and the last one's end.
struct tThreadCalls {
    const void* library = nullptr; // of the last call
    int sets = 0;
    int clears = 0;
    double callTime = 0; // microseconds
    tClock::time_point firstStart;
    tClock::time_point lastEnd;
};

/// The library as the service calls it, timing each route call on the thread that makes it, so
/// that the server's span of the same request can have the calls taken out.
class cTimedLibrary final : public nChassisRouted::iRouteLibrary {
public:
    int32_t initialize() override { return exported.initialize(); }
    void finalize() override { exported.finalize(); }
    int32_t openChassis(const std::string& name, uint64_t* handle) override
    {
        return exported.openChassis(name, handle);
    }
    void closeChassis(uint64_t handle) override { exported.closeChassis(handle); }
    int32_t setRoute(uint64_t handle, const nChassisRouted::tRouteValues& route,
                     int32_t mode) override
    {
        const auto start = tClock::now();
        const int32_t code = exported.setRoute(handle, route, mode);
        note(start, &tThreadCalls::sets);
        return code;
    }
    int32_t clearRoute(uint64_t handle, const nChassisRouted::tRouteValues& route) override
    {
        const auto start = tClock::now();
        const int32_t code = exported.clearRoute(handle, route);
        note(start, &tThreadCalls::clears);
        return code;
    }
    int32_t clearAllRoutes(uint64_t handle) override { return exported.clearAllRoutes(handle); }
    int32_t notifyPowerResume(uint64_t handle) override
    {
        return exported.notifyPowerResume(handle);
    }
    std::string describeOpening(const std::string& name, int32_t code) override
    {
        return exported.describeOpening(name, code);
    }

    /// The calls of this thread since the last take, which starts the count again.
    static tThreadCalls take()
    {
        const tThreadCalls taken = calls;
        calls = tThreadCalls{};
        return taken;
    }

private:
    void note(tClock::time_point start, int tThreadCalls::*kind) const
    {
        const auto end = tClock::now();
        if (calls.sets + calls.clears == 0 || calls.library != this) {
            calls = tThreadCalls{};
            calls.firstStart = start;
        }
        calls.library = this;
        ++(calls.*kind);
        calls.callTime += std::chrono::duration<double, std::micro>(end - start).count();
        calls.lastEnd = end;
    }
    static thread_local tThreadCalls calls;
    nChassisRouted::cExportedRouteLibrary exported;
};
thread_local tThreadCalls cTimedLibrary::calls;

/// A request's span on the server's side, as parts: from the request read to the first library
/// call, between the calls (the service's work from step to step), from the last call to the
/// answer handed to the socket, and that write; own is their sum, the span less the calls.
struct tSpanParts {
    std::vector<double> own;
    std::vector<double> before;
    std::vector<double> between;
    std::vector<double> after;
    std::vector<double> write;
};

/// What the server's hook collects: answers of the measured library with this many sets and
/// clears go to the spans of that figure (changes alone, and changes of 8 clients at once).
enum class tSampling { none, sets, allocations, changes, clientChanges };

// The own work of each answered request of the measured library while sampling is on.
std::mutex ownWorkLock;
tSpanParts setSpans;
tSpanParts allocationSpans;
tSpanParts changeSpans;
tSpanParts clientChangeSpans;
std::vector<double> echoWrite; // the bare echo's write of an answer of a set's size
const cTimedLibrary* measuredLibrary = nullptr;
std::atomic<tSampling> sampling{tSampling::none};

std::string changeBody(bool set)
{
    return std::string("{\"client\":\"bench\",\"sourceSegment\":1,\"sourceLine\":5,"
                       "\"destinationSegment\":2") +
           (set ? ",\"mode\":0}" : "}");
}

/// A change of 8 steps that leaves the chassis as it found it: the route 1:5>2:5 set and
/// cleared, 4 times, so that every step does bus work (3 writes, then 1).
std::string stepsBody()
{
    std::string steps;
    for (int pair = 0; pair < stepPairs; ++pair)
        steps += std::string(pair == 0 ? "" : ",") +
                 "{\"kind\":\"set\",\"sourceSegment\":1,\"sourceLine\":5,"
                 "\"destinationSegment\":2,\"mode\":0},"
                 "{\"kind\":\"clear\",\"sourceSegment\":1,\"sourceLine\":5,"
                 "\"destinationSegment\":2}";
    return "{\"client\":\"bench\",\"steps\":[" + steps + "]}";
}

// An allocation from segment 1 to segment 3 (1:L>2:L, then 2:L>3:L), and the clear of what it
// took: on a chassis with nothing held it is line 0, every time.
const std::string allocationBody = "{\"client\":\"bench\",\"source\":1,\"destinations\":[3]}";
const std::string allocatedClearBody =
    "{\"client\":\"bench\",\"sourceSegment\":1,\"sourceLine\":0,\"destinationSegment\":3}";

/// The bytes a client sends for a POST of body to /v1/chassis/{name of index}/action, as
/// chassisroute's client sends them.
std::string postRequest(uint32_t index, const std::string& action, const std::string& body,
                        const std::string& host, const std::string& token)
{
    http::request<http::string_body> request{
        http::verb::post,
        "/v1/chassis/" + nChassisRouted::encodePathSegment(chassisName(index)) + "/" + action, 11};
    request.set(http::field::host, host);
    request.set(http::field::user_agent, "chassisroute");
    request.set(http::field::accept, "application/json");
    request.set(http::field::content_type, "application/json");
    if (!token.empty())
        request.set(http::field::authorization, "Bearer " + token);
    request.body() = body;
    request.prepare_payload();
    std::ostringstream bytes;
    bytes << request;
    return bytes.str();
}

/// The bytes a client sends for one set (or clear) on chassis index.
std::string changeRequest(uint32_t index, const std::string& host, const std::string& token,
                          bool set = true)
{
    return postRequest(index, set ? "set" : "clear", changeBody(set), host, token);
}

/// One kept connection that sends prepared requests and reads their answers with Beast's
/// parser, waiting in poll before it reads, as the project's clients do.
template <class tSocket>
class cKeptConnection {
public:
    explicit cKeptConnection(tSocket&& socket) : socket(std::move(socket)) {}

    /// Sends requests (count of them, one after another in one write) and reads count answers;
    /// returns the last answer's size in bytes, 0 when an answer was not 200. The body of the
    /// last answer read goes to *answer when it is given.
    size_t exchange(const std::string& requests, int count = 1, std::string* answer = nullptr)
    {
        asio::write(socket, asio::buffer(requests));
        size_t read = 0;
        for (int i = 0; i < count; ++i) {
            if (buffer.size() == 0)
                socket.wait(tSocket::wait_read);
            http::response_parser<http::string_body> parser;
            read = http::read(socket, buffer, parser);
            if (answer != nullptr)
                *answer = parser.get().body();
            if (parser.get().result_int() != 200)
                return 0;
        }
        return read;
    }

private:
    tSocket socket;
    beast::flat_buffer buffer;
};

/// Reads exactly bytes->size() bytes, waiting in poll first; false at the end of the stream or
/// on an error.
bool readAll(int descriptor, std::string* bytes, bool pollFirst)
{
    size_t got = 0;
    while (got < bytes->size()) {
        if (pollFirst) {
            pollfd ready{descriptor, POLLIN, 0};
            if (poll(&ready, 1, -1) != 1)
                return false;
        }
        const ssize_t n = read(descriptor, &(*bytes)[got], bytes->size() - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

/// Waits busy, as the bus stand-in does.
void busyWait(double microseconds)
{
    const auto end = tClock::now() + std::chrono::duration<double, std::micro>(microseconds);
    while (tClock::now() < end) {
    }
}

/// A bare Unix-socket pair: a thread of its own answers each request of requestBytes with
/// answerBytes after a busy wait of wait microseconds, until the client's end closes.
class cBareRoundTrip {
public:
    cBareRoundTrip(size_t requestBytes, size_t answerBytes, double wait)
        : request(requestBytes, 'x'), reply(answerBytes, '\0')
    {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
            fail("socketpair failed");
        echo = std::thread([this, requestBytes, answerBytes, wait] {
            std::string in(requestBytes, '\0');
            const std::string out(answerBytes, 'x');
            // The echo side sleeps in its read, as a service's thread sleeps in its reactor.
            while (readAll(pair[1], &in, false)) {
                busyWait(wait);
                const auto start = tClock::now();
                if (write(pair[1], out.data(), out.size()) != static_cast<ssize_t>(out.size()))
                    return;
                if (sampling == tSampling::sets) {
                    const double time = microsecondsSince(start);
                    std::lock_guard<std::mutex> hold(ownWorkLock);
                    echoWrite.push_back(time);
                }
            }
        });
    }
    ~cBareRoundTrip()
    {
        shutdown(pair[0], SHUT_RDWR);
        echo.join();
        close(pair[0]);
        close(pair[1]);
    }
    void exchange()
    {
        if (write(pair[0], request.data(), request.size()) !=
                static_cast<ssize_t>(request.size()) ||
            !readAll(pair[0], &reply, true))
            fail("a bare round trip failed");
    }

private:
    int pair[2];
    std::string request;
    std::string reply;
    std::thread echo;
};

using tLocalSocket = asio::local::stream_protocol::socket;
using tTcpSocket = asio::ip::tcp::socket;

/// One service as chassisrouted builds it, with its state in folder.
struct tBenchService {
    tBenchService(const std::string& folder, nChassisRouted::iRouteLibrary& library)
        : service(library, settingsFor(folder)), api(service, apiSettings()),
          server(api, nChassisRouted::tServerLimits{})
    {
        std::string error;
        if (!service.start(&error))
            fail(error);
        socketPath = folder + "/service.sock";
        if (!server.listenTcp("127.0.0.1", 0, &port, &error) ||
            !server.listenUnix(socketPath, &error))
            fail(error);
        api.setPort(port);
        server.start(4); // as the program runs it
    }
    static nChassisRouted::tServiceSettings settingsFor(const std::string& folder)
    {
        nChassisRouted::tServiceSettings settings;
        settings.stateFolder = folder;
        return settings;
    }
    static nChassisRouted::tApiSettings apiSettings()
    {
        nChassisRouted::tApiSettings settings;
        settings.token = std::string(64, 'a');
        settings.listenHost = "127.0.0.1";
        settings.version = "bench";
        return settings;
    }
    void stop()
    {
        server.stopAccepting();
        service.stop();
        server.stop();
    }
    cKeptConnection<tLocalSocket> local(asio::io_context& context) const
    {
        tLocalSocket socket(context);
        socket.connect(asio::local::stream_protocol::endpoint(socketPath));
        return cKeptConnection<tLocalSocket>(std::move(socket));
    }

    nChassisRouted::cService service;
    nChassisRouted::cApi api;
    nChassisRouted::cHttpServer server;
    std::string socketPath;
    unsigned port = 0;
};

/// Removes what a service left in its state folder, then the folder.
void removeState(const std::string& folder)
{
    using namespace nChassisRouted;
    std::string ignored;
    std::vector<std::string> journals;
    osListFiles(osJoinPath(folder, "journal"), ".journal", &journals, &ignored);
    for (const std::string& name : journals)
        std::remove(osJoinPath(osJoinPath(folder, "journal"), name).c_str());
    for (const char* name : {"journal", "history", "token", "port", "service.sock"})
        std::remove(osJoinPath(folder, name).c_str());
    rmdir(folder.c_str());
}

/// One kind of the figures taken in turns: its timed work, and the untimed work after it that
/// gives the next turn the same state (may be empty).
struct tTurnKind {
    std::function<void()> timed;
    std::function<void()> untimed;
};

/// Runs the kinds in turn, rounds times, the order rotated each round; each kind's times in
/// microseconds.
std::vector<std::vector<double>> inTurns(const std::vector<tTurnKind>& kinds, int roundCount)
{
    std::vector<std::vector<double>> times(kinds.size());
    for (int round = 0; round < roundCount; ++round)
        for (size_t turn = 0; turn < kinds.size(); ++turn) {
            const size_t kind = (turn + static_cast<size_t>(round)) % kinds.size();
            const auto start = tClock::now();
            kinds[kind].timed();
            times[kind].push_back(microsecondsSince(start));
            if (kinds[kind].untimed)
                kinds[kind].untimed();
        }
    return times;
}

/// Runs work(0) to work(count - 1) on threads of their own; the seconds from the first start to
/// the last end.
double inParallel(int count, const std::function<void(int)>& work)
{
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(count));
    const auto start = tClock::now();
    for (int thread = 0; thread < count; ++thread)
        threads.emplace_back(work, thread);
    for (std::thread& thread : threads)
        thread.join();
    return std::chrono::duration<double>(tClock::now() - start).count();
}

/// The service's blocks against their floor's, in turns, the order swapped every block.
struct tBlockRun {
    double serviceSeconds = 0;
    double directSeconds = 0;
    std::vector<double> ratios; // each pair's direct time over its service time
};

tBlockRun alternateBlocks(const std::function<void(int)>& serviceWork,
                          const std::function<void(int)>& directWork)
{
    tBlockRun run;
    for (int pair = 0; pair < blockPairs; ++pair) {
        double serviceTime = 0;
        double directTime = 0;
        if (pair % 2 == 0) {
            serviceTime = inParallel(clients, serviceWork);
            directTime = inParallel(clients, directWork);
        } else {
            directTime = inParallel(clients, directWork);
            serviceTime = inParallel(clients, serviceWork);
        }
        run.serviceSeconds += serviceTime;
        run.directSeconds += directTime;
        run.ratios.push_back(directTime / serviceTime);
    }
    return run;
}

/// Fails unless the service's chassis got exactly the words its floor's chassis got since their
/// hashes were last reset, so that both sides provably did the same bus work.
void checkSameWords(const tBenchBus& bus, uint32_t service, uint32_t floor, const char* figure)
{
    if (bus.sequenceHash(service) != bus.sequenceHash(floor) || bus.writeWords(service) == 0)
        fail(std::string(figure) + ": the service sent other bus words than its floor");
}

/// Starts the hash of each chassis's words again.
void resetWords(const tBenchBus& bus, std::initializer_list<uint32_t> chassis)
{
    for (uint32_t index : chassis)
        bus.resetSequenceHash(index);
}

/// The medians of a figure's span parts, "-" when the hook saw none.
void printSpans(const char* what, const tSpanParts& spans)
{
    std::lock_guard<std::mutex> hold(ownWorkLock);
    if (spans.own.empty()) {
        std::printf("  %-54s %9s\n", what, "-");
        return;
    }
    std::printf("  %-54s %9.1f us  (median of %zu)\n", what, median(spans.own), spans.own.size());
    std::printf("    %-52s %9.1f us\n", "of it: request read to the first library call",
                median(spans.before));
    std::printf("    %-52s %9.1f us\n", "        between the calls (all steps)",
                median(spans.between));
    std::printf("    %-52s %9.1f us\n", "        last call to the answer handed to the socket",
                median(spans.after));
    std::printf("    %-52s %9.1f us\n", "        the answer's write", median(spans.write));
}

} // namespace

namespace nChassisRouted {

void serverTimingHook(std::chrono::steady_clock::time_point requestRead,
                      std::chrono::steady_clock::time_point writeStarted,
                      std::chrono::steady_clock::time_point answerWritten)
{
    const tThreadCalls calls = cTimedLibrary::take();
    const tSampling figure = sampling;
    if (figure == tSampling::none || calls.library != measuredLibrary)
        return;
    // Only answers that made the figure's calls: a set 1 set, an allocation 2, a change 4 sets
    // and 4 clears.
    const bool change = figure == tSampling::changes || figure == tSampling::clientChanges;
    const int sets = change ? stepPairs : figure == tSampling::allocations ? 2 : 1;
    const int clears = change ? stepPairs : 0;
    if (calls.sets != sets || calls.clears != clears)
        return;
    using tMicroseconds = std::chrono::duration<double, std::micro>;
    const double before = tMicroseconds(calls.firstStart - requestRead).count();
    const double between = tMicroseconds(calls.lastEnd - calls.firstStart).count() - calls.callTime;
    const double after = tMicroseconds(writeStarted - calls.lastEnd).count();
    const double write = tMicroseconds(answerWritten - writeStarted).count();
    tSpanParts& spans = figure == tSampling::sets          ? setSpans
                        : figure == tSampling::allocations ? allocationSpans
                        : figure == tSampling::changes     ? changeSpans
                                                           : clientChangeSpans;
    std::lock_guard<std::mutex> hold(ownWorkLock);
    spans.own.push_back(before + between + after + write);
    spans.before.push_back(before);
    spans.between.push_back(between);
    spans.after.push_back(after);
    spans.write.push_back(write);
}

} // namespace nChassisRouted

int main(int argc, char** argv)
{
    using namespace nChassisRouted;
    // "--sets N" ("--changes N"): N sets (changes of 8 steps) through the service over its Unix
    // socket on the zero-time bus and nothing else, for the system-call counts of bench/run.sh.
    long countedSets = 0;
    long countedChanges = 0;
    if (argc == 3 && std::string(argv[1]) == "--sets")
        countedSets = std::atol(argv[2]);
    else if (argc == 3 && std::string(argv[1]) == "--changes")
        countedChanges = std::atol(argv[2]);
    else if (argc != 1)
        fail("usage: qv7730tr_service_bench [--sets N | --changes N]");
    const bool counting = countedSets > 0 || countedChanges > 0;
    const std::string loadBefore = loadAverage();
    cBenchRegistry registry;
    std::string error;
    if (!registry.create(benchBusPath(), &error))
        fail(error);
    const int keptStandardError = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (keptStandardError < 0 || !silenceStandardError())
        fail("cannot send standard error to /dev/null");
    failureDescriptor = keptStandardError;
    if (ChassisRoute_Initialize() != 0)
        fail("ChassisRoute_Initialize failed");
    std::vector<uint64_t> direct(chassisUsed, 0);
    std::vector<uint32_t> directChassis = {0, allocationChassis + 1, changeChassis + 1};
    for (uint32_t index = 10; index < 18; ++index)
        directChassis.push_back(index);
    for (uint32_t client = 0; client < clients; ++client)
        directChassis.push_back(changeThreadsChassis + client);
    for (uint32_t index : directChassis)
        if (ChassisRoute_OpenChassis(chassisName(index).c_str(), &direct[index]) != 0)
            fail("cannot open " + chassisName(index));
    tBenchBus bus;
    if (!loadBenchBus(benchBusPath(), &bus, &error))
        fail(error);
    bus.setTransactionTime(counting ? 0 : busNanoseconds);

    char shmTemplate[] = "/dev/shm/qv7730tr-service-bench.XXXXXX";
    const char* shm = mkdtemp(shmTemplate);
    char diskTemplate[] = "qv7730tr-service-bench.XXXXXX";
    const char* diskName = mkdtemp(diskTemplate);
    if (shm == nullptr || diskName == nullptr)
        fail("cannot make the state folders");
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr)
        fail("cannot name the working folder");
    const std::string disk = std::string(here) + "/" + diskName;

    cTimedLibrary tmpfsLibrary;
    cTimedLibrary diskLibrary;
    measuredLibrary = &tmpfsLibrary;
    auto onTmpfs = std::make_unique<tBenchService>(shm, tmpfsLibrary);
    auto onDisk = std::make_unique<tBenchService>(disk, diskLibrary);

    asio::io_context context;
    const std::string localRequest = changeRequest(1, "localhost", "");
    auto local = onTmpfs->local(context);
    const size_t answerBytes = local.exchange(localRequest); // opens the chassis, sets the route
    if (answerBytes == 0)
        fail("the service refused the benchmark's set");
    const std::string diskRequest = changeRequest(9, "localhost", "");
    auto onDiskLocal = onDisk->local(context);
    if (onDiskLocal.exchange(diskRequest) == 0)
        fail("the service on the build disk refused the benchmark's set");
    const auto cleanUp = [&] {
        onTmpfs->stop();
        onDisk->stop();
        onTmpfs.reset();
        onDisk.reset();
        removeState(shm);
        removeState(disk);
    };
    const std::string changeBytes =
        postRequest(changeChassis, "changes", stepsBody(), "localhost", "");
    auto changing = onTmpfs->local(context);
    if (counting) {
        for (long i = 0; i < countedSets; ++i)
            if (local.exchange(localRequest) == 0)
                fail("a set through the service failed");
        for (long i = 0; i < countedChanges; ++i)
            if (changing.exchange(changeBytes) == 0)
                fail("a change through the service failed");
        cleanUp();
        ChassisRoute_Finalize();
        return 0;
    }

    // The wait of the bare round trip: the direct call's length, measured beforehand.
    std::vector<double> warm;
    for (int i = 0; i < 200; ++i) {
        const auto start = tClock::now();
        ChassisRoute_SetRoute(direct[0], 1, 5, 2, 5, 0);
        warm.push_back(microsecondsSince(start));
    }
    const double wait = median(warm);
    cBareRoundTrip bare(localRequest.size(), answerBytes, wait);
    tTcpSocket tcpSocket(context);
    tcpSocket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                              static_cast<unsigned short>(onTmpfs->port)));
    cKeptConnection<tTcpSocket> tcp(std::move(tcpSocket));
    const std::string tcpRequest = changeRequest(1, "127.0.0.1:" + std::to_string(onTmpfs->port),
                                                 tBenchService::apiSettings().token);
    if (tcp.exchange(tcpRequest) == 0)
        fail("a set through the service over TCP failed");

    // The latency figures, the kinds in turn request by request, the order rotated each round.
    const std::vector<tTurnKind> kinds = {
        {[&] { ChassisRoute_SetRoute(direct[0], 1, 5, 2, 5, 0); }, {}},
        {[&] { bare.exchange(); }, {}},
        {[&] {
             if (local.exchange(localRequest) == 0)
                 fail("a set through the service failed");
         },
         {}},
        {[&] {
             if (onDiskLocal.exchange(diskRequest) == 0)
                 fail("a set through the service (state on the build disk) failed");
         },
         {}},
        {[&] {
             if (tcp.exchange(tcpRequest) == 0)
                 fail("a set through the service over TCP failed");
         },
         {}},
    };
    sampling = tSampling::sets;
    const std::vector<std::vector<double>> times = inTurns(kinds, rounds);
    sampling = tSampling::none;
    const double directCall = median(times[0]);
    const double roundTrip = median(times[1]);
    const double viaSocket = median(times[2]);
    const double viaDisk = median(times[3]);
    const double viaTcp = median(times[4]);
    double serviceOwn = 0;
    double serviceBefore = 0;
    double serviceAfter = 0;
    double serviceWrite = 0;
    double bareWrite = 0;
    size_t ownSamples = 0;
    {
        std::lock_guard<std::mutex> hold(ownWorkLock);
        ownSamples = setSpans.own.size();
        if (ownSamples == 0 || echoWrite.empty())
            fail("the server's hook reported no set");
        serviceOwn = median(setSpans.own);
        serviceBefore = median(setSpans.before);
        serviceAfter = median(setSpans.after);
        serviceWrite = median(setSpans.write);
        bareWrite = median(echoWrite);
    }

    // Throughput: 8 clients, each pipelining sets and clears on a chassis of its own, against 8
    // threads making the same calls on 8 chassis of their own, block by block in turn.
    std::vector<std::string> batches;
    std::vector<cKeptConnection<tLocalSocket>> connections;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    for (int client = 0; client < clients; ++client) {
        std::string batch;
        for (int i = 0; i < pipelined; ++i)
            batch += changeRequest(1 + client, "localhost", "", i % 2 == 0);
        batches.push_back(batch);
        contexts.push_back(std::make_unique<asio::io_context>());
        connections.push_back(onTmpfs->local(*contexts.back()));
        if (connections.back().exchange(batch, pipelined) == 0)
            fail("a pipelined batch through the service failed");
    }
    const auto serviceBlock = [&](int client) {
        for (int i = 0; i < batchesPerBlock; ++i)
            if (connections[client].exchange(batches[client], pipelined) == 0)
                fail("a pipelined batch through the service failed");
    };
    const auto directBlock = [&](int thread) {
        for (int i = 0; i < batchesPerBlock * pipelined; ++i)
            if (i % 2 == 0)
                ChassisRoute_SetRoute(direct[10 + thread], 1, 5, 2, 5, 0);
            else
                ChassisRoute_ClearRoute(direct[10 + thread], 1, 5, 2, 5);
    };
    const tBlockRun pipelinedRun = alternateBlocks(serviceBlock, directBlock);
    const double serviceSeconds = pipelinedRun.serviceSeconds;
    const double directSeconds = pipelinedRun.directSeconds;
    const std::vector<double>& blockRatios = pipelinedRun.ratios;
    const double perFigure =
        static_cast<double>(blockPairs) * clients * batchesPerBlock * pipelined;
    const double serviceRate = perFigure / serviceSeconds;
    const double directRate = perFigure / directSeconds;

    // An allocation across both bridges against the two sets it makes, then a change of 8 steps
    // against its 8 calls, each in turns with its floor. After each allocation, and after its
    // floor, what it took is cleared again untimed, so that every allocation finds every line
    // free and takes line 0, as the first check here shows.
    const std::string allocationBytes =
        postRequest(allocationChassis, "allocate", allocationBody, "localhost", "");
    const std::string allocatedClearBytes =
        postRequest(allocationChassis, "clear", allocatedClearBody, "localhost", "");
    auto allocating = onTmpfs->local(context);
    std::string answer;
    const size_t allocationAnswerBytes = allocating.exchange(allocationBytes, 1, &answer);
    if (allocationAnswerBytes == 0)
        fail("the service refused the benchmark's allocation: " + answer);
    const nlohmann::json allocated = nlohmann::json::parse(answer, nullptr, false);
    if (!allocated.is_object() || allocated.value("line", -1) != 0)
        fail("the benchmark's allocation did not take line 0: " + answer);
    if (allocating.exchange(allocatedClearBytes, 1, &answer) == 0)
        fail("the service refused the clear of the benchmark's allocation: " + answer);
    const size_t changeAnswerBytes = changing.exchange(changeBytes, 1, &answer);
    if (changeAnswerBytes == 0)
        fail("the service refused the benchmark's change: " + answer);
    const nlohmann::json changed = nlohmann::json::parse(answer, nullptr, false);
    if (!changed.is_object() || !changed.value("done", false) ||
        changed.value("sent", nlohmann::json::array()).size() != size_t{2} * stepPairs)
        fail("the benchmark's change did not make its 8 calls: " + answer);
    const uint64_t allocationFloor = direct[allocationChassis + 1];
    const uint64_t changeFloor = direct[changeChassis + 1];
    const std::vector<tTurnKind> changeKinds = {
        {[&] {
             if (allocating.exchange(allocationBytes) == 0)
                 fail("an allocation through the service failed");
         },
         [&] {
             if (allocating.exchange(allocatedClearBytes) == 0)
                 fail("the clear of an allocation through the service failed");
         }},
        {[&] {
             if (ChassisRoute_SetRoute(allocationFloor, 1, 0, 2, 0, 0) != 0 ||
                 ChassisRoute_SetRoute(allocationFloor, 2, 0, 3, 0, 0) != 0)
                 fail("an allocation's floor failed");
         },
         // A route across both bridges is cleared in reverse order.
         [&] {
             if (ChassisRoute_ClearRoute(allocationFloor, 2, 0, 3, 0) != 0 ||
                 ChassisRoute_ClearRoute(allocationFloor, 1, 0, 2, 0) != 0)
                 fail("the clear of an allocation's floor failed");
         }},
        {[&] {
             if (changing.exchange(changeBytes) == 0)
                 fail("a change through the service failed");
         },
         {}},
        {[&] {
             for (int pair = 0; pair < stepPairs; ++pair)
                 if (ChassisRoute_SetRoute(changeFloor, 1, 5, 2, 5, 0) != 0 ||
                     ChassisRoute_ClearRoute(changeFloor, 1, 5, 2, 5) != 0)
                     fail("a change's floor failed");
         },
         {}},
    };
    // The hook keeps an allocation's spans in the allocations' turns and a change's in the
    // changes'; only answers with the figure's calls, so not those of the untimed clears.
    resetWords(bus, {allocationChassis, allocationChassis + 1, changeChassis, changeChassis + 1});
    sampling = tSampling::allocations;
    const std::vector<std::vector<double>> allocationTimes =
        inTurns({changeKinds[0], changeKinds[1]}, rounds);
    // The bare round trip takes its turns with the change too, for the bound it sets on it.
    sampling = tSampling::changes;
    const std::vector<std::vector<double>> changeTimes =
        inTurns({changeKinds[2], changeKinds[3], {[&] { bare.exchange(); }, {}}}, rounds);
    sampling = tSampling::none;
    checkSameWords(bus, allocationChassis, allocationChassis + 1, "allocations");
    checkSameWords(bus, changeChassis, changeChassis + 1, "changes of 8 steps");
    const double viaAllocation = median(allocationTimes[0]);
    const double allocationDirect = median(allocationTimes[1]);
    const double viaChange = median(changeTimes[0]);
    const double changeDirect = median(changeTimes[1]);

    // 8 clients, each sending changes of 8 steps one after another on a chassis of its own,
    // against 8 threads making the same calls on 8 chassis of their own, block by block in turn.
    std::vector<std::string> clientChanges;
    std::vector<cKeptConnection<tLocalSocket>> changeConnections;
    for (uint32_t client = 0; client < clients; ++client) {
        clientChanges.push_back(
            postRequest(changeClientsChassis + client, "changes", stepsBody(), "localhost", ""));
        changeConnections.push_back(onTmpfs->local(*contexts[client]));
        if (changeConnections.back().exchange(clientChanges.back(), 1, &answer) == 0)
            fail("a client's change through the service failed: " + answer);
        resetWords(bus, {changeClientsChassis + client, changeThreadsChassis + client});
    }
    // Each change's time and each thread's 8 calls' too, one list per thread: a block lasts as
    // long as its slowest thread, and these show how much of it the typical change took.
    std::vector<std::vector<double>> clientChangeTimes(clients);
    std::vector<std::vector<double>> threadChangeTimes(clients);
    sampling = tSampling::clientChanges;
    const tBlockRun changeRun = alternateBlocks(
        [&](int client) {
            for (int i = 0; i < changesPerBlock; ++i) {
                const auto start = tClock::now();
                if (changeConnections[client].exchange(clientChanges[client]) == 0)
                    fail("a change through the service failed");
                clientChangeTimes[client].push_back(microsecondsSince(start));
            }
        },
        [&](int thread) {
            const uint64_t handle = direct[changeThreadsChassis + thread];
            for (int i = 0; i < changesPerBlock; ++i) {
                const auto start = tClock::now();
                for (int pair = 0; pair < stepPairs; ++pair)
                    if (ChassisRoute_SetRoute(handle, 1, 5, 2, 5, 0) != 0 ||
                        ChassisRoute_ClearRoute(handle, 1, 5, 2, 5) != 0)
                        fail("a thread's calls failed");
                threadChangeTimes[thread].push_back(microsecondsSince(start));
            }
        });
    sampling = tSampling::none;
    const auto allOf = [](const std::vector<std::vector<double>>& lists) {
        std::vector<double> all;
        for (const std::vector<double>& list : lists)
            all.insert(all.end(), list.begin(), list.end());
        return all;
    };
    const double clientChange = median(allOf(clientChangeTimes));
    const double threadChange = median(allOf(threadChangeTimes));
    for (uint32_t client = 0; client < clients; ++client)
        checkSameWords(bus, changeClientsChassis + client, changeThreadsChassis + client,
                       "8 clients' changes");
    const double changesPerFigure = static_cast<double>(blockPairs) * clients * changesPerBlock;
    const double changeServiceRate = changesPerFigure / changeRun.serviceSeconds;
    const double changeDirectRate = changesPerFigure / changeRun.directSeconds;

    changeConnections.clear();
    connections.clear();
    cleanUp();
    const std::string loadAfter = loadAverage();

    const double roundTripBudget = roundTrip + roundTripAllowance;
    const double ratio = serviceRate / directRate;
    std::printf("load average before: %s\n", loadBefore.c_str());
    std::printf("bus stand-in: %.0f us per transaction; medians of %d requests of each kind on "
                "kept connections, the kinds in turn\n",
                busNanoseconds / 1000.0, rounds);
    std::printf("%-56s %9.1f us\n", "set through the service, Unix socket (state on tmpfs)",
                viaSocket);
    std::printf("  %-54s %9.1f us\n",
                ("floor: bare round trip around a " + std::to_string(static_cast<int>(wait)) +
                 " us wait (" + std::to_string(localRequest.size()) + " + " +
                 std::to_string(answerBytes) + " bytes)")
                    .c_str(),
                roundTrip);
    std::printf("  %-54s %9.1f us  %s (margin %.1f us)\n", "target: floor + 10 us", roundTripBudget,
                viaSocket <= roundTripBudget ? "met" : "MISSED", roundTripBudget - viaSocket);
    std::printf("%-56s %9.1f us\n", "direct library call (a set, 3 bus writes)", directCall);
    std::printf("%-56s %9.1f us\n", "set through the service, Unix socket (state on disk)",
                viaDisk);
    std::printf("%-56s %9.1f us\n", "set through the service, TCP (state on tmpfs)", viaTcp);
    std::printf("%-56s %9.1f us  %s (target <= %.0f us; median of %zu)\n",
                "the service's own work per set (server's side)", serviceOwn,
                serviceOwn <= ownWorkTarget ? "met" : "MISSED", ownWorkTarget, ownSamples);
    std::printf("  %-54s %9.1f us\n", "of it: request read to the library call", serviceBefore);
    std::printf("  %-54s %9.1f us\n", "        library call to the answer handed to the socket",
                serviceAfter);
    std::printf("  %-54s %9.1f us\n", "        the answer's write (wakes the client)",
                serviceWrite);
    std::printf("  %-54s %9.1f us\n", "beside it: the bare echo's write of the same size",
                bareWrite);
    std::printf("  %-54s %9.1f us\n", "the own work without the write", serviceOwn - serviceWrite);
    std::printf("%d clients on %d chassis, %d requests pipelined, sets and clears, %d blocks of "
                "each kind in turn:\n",
                clients, clients, pipelined, blockPairs);
    std::printf("  %-54s %9.0f requests/s\n", "through the service", serviceRate);
    std::printf("  %-54s %9.0f requests/s\n", "floor: 8 threads making the same library calls",
                directRate);
    std::printf("  %-54s %9.3f  %s (target >= %.1f; median of the blocks' ratios %.3f)\n", "ratio",
                ratio, ratio >= throughputTarget ? "met" : "MISSED", throughputTarget,
                median(blockRatios));
    // What a client's round trip costs beyond the work it waits for, as the bare one showed it
    // in the change's turns: the best ratio a service with no work of its own could reach.
    const double roundTripCost = median(changeTimes[2]) - wait;
    const auto bound = [roundTripCost](double floor) { return floor / (floor + roundTripCost); };
    const auto sizes = [](const std::string& request, size_t answerSize) {
        return "(" + std::to_string(request.size()) + " + " + std::to_string(answerSize) +
               " bytes)";
    };
    std::printf(
        "allocation 1>3 and change of 8 steps, each beside its floor, %d of each in turn:\n",
        rounds);
    std::printf(
        "  %-54s %9.1f us\n",
        ("allocation 1>3 through the service " + sizes(allocationBytes, allocationAnswerBytes))
            .c_str(),
        viaAllocation);
    std::printf("  %-54s %9.1f us\n", "floor: its 2 library calls direct (sets, 6 bus writes)",
                allocationDirect);
    std::printf("  %-54s %9.3f  (no target; the service's extra %.1f us)\n",
                "ratio floor / allocation", allocationDirect / viaAllocation,
                viaAllocation - allocationDirect);
    printSpans("the service's own work per allocation (server's side)", allocationSpans);
    std::printf(
        "  %-54s %9.1f us\n",
        ("change of 8 steps through the service " + sizes(changeBytes, changeAnswerBytes)).c_str(),
        viaChange);
    std::printf("  %-54s %9.1f us\n", "floor: its 8 library calls direct (16 bus writes)",
                changeDirect);
    const double changeRatio = changeDirect / viaChange;
    std::printf("  %-54s %9.3f  %s (target >= %.1f; the service's extra %.1f us)\n",
                "ratio floor / change", changeRatio, changeRatio >= changeTarget ? "met" : "MISSED",
                changeTarget, viaChange - changeDirect);
    std::printf("  %-54s %9.3f  (the bare round trip's %.1f us beyond its wait, and no work)\n",
                "bound: floor / (floor + a bare round trip's cost)", bound(changeDirect),
                roundTripCost);
    printSpans("the service's own work per change (server's side)", changeSpans);
    std::printf("%d clients on %d chassis, each sending changes of 8 steps, %d blocks of each kind "
                "in turn:\n",
                clients, clients, blockPairs);
    std::printf("  %-54s %9.0f changes/s\n", "through the service", changeServiceRate);
    std::printf("  %-54s %9.0f changes/s\n", "floor: 8 threads making the same 8 calls each",
                changeDirectRate);
    const double changeRateRatio = changeServiceRate / changeDirectRate;
    std::printf("  %-54s %9.3f  %s (target >= %.1f; median of the blocks' ratios %.3f)\n", "ratio",
                changeRateRatio, changeRateRatio >= changeTarget ? "met" : "MISSED", changeTarget,
                median(changeRun.ratios));
    std::printf("  %-54s %9.1f us\n", "a change, median of every client's", clientChange);
    std::printf("  %-54s %9.1f us  (ratio %.3f)\n", "its floor: 8 calls, median of every thread's",
                threadChange, threadChange / clientChange);
    std::printf("  %-54s %9.1f us\n", "the service's blocks' time per change of a client",
                changeRun.serviceSeconds * 1e6 / (blockPairs * changesPerBlock));
    std::printf("  %-54s %9.1f us\n", "the floor's blocks' time per change of a thread",
                changeRun.directSeconds * 1e6 / (blockPairs * changesPerBlock));
    printSpans("the service's own work per change (server's side)", clientChangeSpans);
    std::printf("load average after: %s\n", loadAfter.c_str());
    ChassisRoute_Finalize();
    return 0;
}
