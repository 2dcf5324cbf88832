// serviceBench.cpp - the figures of chassisrouted, each measured beside its floor in the same
// run, the kinds taking turns request by request (or block by block for the throughput): a set
// through the service over its Unix socket (state on tmpfs, and on the build disk) and over TCP
// on kept connections, against the direct library call and a bare Unix-socket round trip around
// a wait as long as that call; the service's own work per set, as its connection's thread
// measured it; then 8 clients pipelining sets and clears on 8 chassis against 8 threads making
// the same library calls. The service runs in this process (its API, HTTP server, workers and
// journal, as the program builds them), so that the bus stand-in it loads is the one this
// program sets to 40 us per transaction. This program's copy of the HTTP server is built with
// CHASSISROUTED_SERVER_TIMING, the hook that reports each answer's span.
#include "api.h"
#include "benchEnvironment.h"
#include "httpServer.h"
#include "routeLibrary.h"
#include "service.h"
#include "serviceos.h"

#include "qv7730tr.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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
constexpr double roundTripAllowance = 10.0;
constexpr double ownWorkTarget = 15.0;
constexpr double throughputTarget = 0.9;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double microsecondsSince(tClock::time_point start)
{
    return std::chrono::duration<double, std::micro>(tClock::now() - start).count();
}

void fail(const std::string& message)
{
    std::fprintf(stderr, "qv7730tr_service_bench: %s\n", message.c_str());
    std::exit(1);
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string line;
    std::getline(file, line);
    return line;
}

/// The library as the service calls it, timing each route call on the thread that makes it, so
/// that the server's span of the same request can have the call taken out.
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
        note(start);
        return code;
    }
    int32_t clearRoute(uint64_t handle, const nChassisRouted::tRouteValues& route) override
    {
        const auto start = tClock::now();
        const int32_t code = exported.clearRoute(handle, route);
        note(start);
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

    // The last route call of this thread: its library, its start and its end.
    static thread_local const cTimedLibrary* lastCaller;
    static thread_local tClock::time_point lastStart;
    static thread_local tClock::time_point lastEnd;

private:
    void note(tClock::time_point start) const
    {
        lastEnd = tClock::now();
        lastStart = start;
        lastCaller = this;
    }
    nChassisRouted::cExportedRouteLibrary exported;
};
thread_local const cTimedLibrary* cTimedLibrary::lastCaller = nullptr;
thread_local tClock::time_point cTimedLibrary::lastStart;
thread_local tClock::time_point cTimedLibrary::lastEnd;

// The own work of each answered set of the measured library while collecting is on: the
// server's span minus the library call made for it on the same thread.
std::mutex ownWorkLock;
std::vector<double> ownWork;
std::vector<double> beforeCall;  // of it: from the request read to the library call,
std::vector<double> afterCall;   // from the call's end to the answer handed to the socket,
std::vector<double> answerWrite; // and that write
std::vector<double> echoWrite;   // the bare echo's write of an answer of the same size
const cTimedLibrary* measuredLibrary = nullptr;
std::atomic<bool> collecting{false};

std::string changeBody(bool set)
{
    return std::string("{\"client\":\"bench\",\"sourceSegment\":1,\"sourceLine\":5,"
                       "\"destinationSegment\":2") +
           (set ? ",\"mode\":0}" : "}");
}

/// The bytes a client sends for one set (or clear) on chassis index, as chassisroute's client
/// sends them.
std::string changeRequest(uint32_t index, const std::string& host, const std::string& token,
                          bool set = true)
{
    http::request<http::string_body> request{
        http::verb::post,
        "/v1/chassis/" + nChassisRouted::encodePathSegment(chassisName(index)) +
            (set ? "/set" : "/clear"),
        11};
    request.set(http::field::host, host);
    request.set(http::field::user_agent, "chassisroute");
    request.set(http::field::accept, "application/json");
    request.set(http::field::content_type, "application/json");
    if (!token.empty())
        request.set(http::field::authorization, "Bearer " + token);
    request.body() = changeBody(set);
    request.prepare_payload();
    std::ostringstream bytes;
    bytes << request;
    return bytes.str();
}

/// One kept connection that sends prepared requests and reads their answers with Beast's
/// parser, waiting in poll before it reads, as the project's clients do.
template <class tSocket>
class cKeptConnection {
public:
    explicit cKeptConnection(tSocket&& socket) : socket(std::move(socket)) {}

    /// Sends requests (count of them, one after another in one write) and reads count answers;
    /// returns the last answer's size in bytes, 0 when an answer was not 200.
    size_t exchange(const std::string& requests, int count = 1)
    {
        asio::write(socket, asio::buffer(requests));
        size_t read = 0;
        for (int i = 0; i < count; ++i) {
            if (buffer.size() == 0)
                socket.wait(tSocket::wait_read);
            http::response_parser<http::string_body> parser;
            read = http::read(socket, buffer, parser);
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
                if (collecting) {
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

} // namespace

namespace nChassisRouted {

void serverTimingHook(std::chrono::steady_clock::time_point requestRead,
                      std::chrono::steady_clock::time_point writeStarted,
                      std::chrono::steady_clock::time_point answerWritten)
{
    const cTimedLibrary* caller = cTimedLibrary::lastCaller;
    cTimedLibrary::lastCaller = nullptr;
    if (!collecting || caller == nullptr || caller != measuredLibrary)
        return;
    using tMicroseconds = std::chrono::duration<double, std::micro>;
    const double before = tMicroseconds(cTimedLibrary::lastStart - requestRead).count();
    const double after = tMicroseconds(writeStarted - cTimedLibrary::lastEnd).count();
    const double write = tMicroseconds(answerWritten - writeStarted).count();
    std::lock_guard<std::mutex> hold(ownWorkLock);
    ownWork.push_back(before + after + write);
    beforeCall.push_back(before);
    afterCall.push_back(after);
    answerWrite.push_back(write);
}

} // namespace nChassisRouted

int main(int argc, char** argv)
{
    using namespace nChassisRouted;
    // "--sets N": N sets through the service over its Unix socket on the zero-time bus and
    // nothing else, for the instruction and system-call counts of bench/run.sh.
    long countedSets = 0;
    if (argc == 3 && std::string(argv[1]) == "--sets")
        countedSets = std::atol(argv[2]);
    else if (argc != 1)
        fail("usage: qv7730tr_service_bench [--sets N]");
    const std::string loadBefore = loadAverage();
    cBenchRegistry registry;
    std::string error;
    if (!registry.create(benchBusPath(), &error))
        fail(error);
    if (!silenceStandardError())
        fail("cannot send standard error to /dev/null");
    if (ChassisRoute_Initialize() != 0)
        fail("ChassisRoute_Initialize failed");
    // Chassis 0 and 10 to 17 are the direct calls', 1 to 8 the service's on tmpfs, 9 the one
    // on the build disk.
    std::vector<uint64_t> direct(18, 0);
    for (uint32_t index : {0u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u})
        if (ChassisRoute_OpenChassis(chassisName(index).c_str(), &direct[index]) != 0)
            fail("cannot open " + chassisName(index));
    tBenchBus bus;
    if (!loadBenchBus(benchBusPath(), &bus, &error))
        fail(error);
    bus.setTransactionTime(countedSets > 0 ? 0 : busNanoseconds);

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
    if (countedSets > 0) {
        for (long i = 0; i < countedSets; ++i)
            if (local.exchange(localRequest) == 0)
                fail("a set through the service failed");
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
    const std::vector<std::function<void()>> kinds = {
        [&] { ChassisRoute_SetRoute(direct[0], 1, 5, 2, 5, 0); },
        [&] { bare.exchange(); },
        [&] {
            if (local.exchange(localRequest) == 0)
                fail("a set through the service failed");
        },
        [&] {
            if (onDiskLocal.exchange(diskRequest) == 0)
                fail("a set through the service (state on the build disk) failed");
        },
        [&] {
            if (tcp.exchange(tcpRequest) == 0)
                fail("a set through the service over TCP failed");
        },
    };
    std::vector<std::vector<double>> times(kinds.size());
    collecting = true;
    for (int round = 0; round < rounds; ++round)
        for (size_t turn = 0; turn < kinds.size(); ++turn) {
            const size_t kind = (turn + static_cast<size_t>(round)) % kinds.size();
            const auto start = tClock::now();
            kinds[kind]();
            times[kind].push_back(microsecondsSince(start));
        }
    collecting = false;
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
        ownSamples = ownWork.size();
        if (ownSamples == 0 || echoWrite.empty())
            fail("the server's hook reported no set");
        serviceOwn = median(ownWork);
        serviceBefore = median(beforeCall);
        serviceAfter = median(afterCall);
        serviceWrite = median(answerWrite);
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
    const auto block = [&](const std::function<void(int)>& work) {
        std::vector<std::thread> threads;
        const auto start = tClock::now();
        for (int thread = 0; thread < clients; ++thread)
            threads.emplace_back(work, thread);
        for (std::thread& thread : threads)
            thread.join();
        return std::chrono::duration<double>(tClock::now() - start).count();
    };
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
    double serviceSeconds = 0;
    double directSeconds = 0;
    std::vector<double> blockRatios;
    for (int pair = 0; pair < blockPairs; ++pair) {
        double serviceTime = 0;
        double directTime = 0;
        if (pair % 2 == 0) {
            serviceTime = block(serviceBlock);
            directTime = block(directBlock);
        } else {
            directTime = block(directBlock);
            serviceTime = block(serviceBlock);
        }
        serviceSeconds += serviceTime;
        directSeconds += directTime;
        blockRatios.push_back(directTime / serviceTime);
    }
    const double perFigure =
        static_cast<double>(blockPairs) * clients * batchesPerBlock * pipelined;
    const double serviceRate = perFigure / serviceSeconds;
    const double directRate = perFigure / directSeconds;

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
    std::printf("load average after: %s\n", loadAfter.c_str());
    ChassisRoute_Finalize();
    return 0;
}
