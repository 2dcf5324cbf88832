// serviceBench.cpp - the figures of chassisrouted, each beside the floors measured in the same
// run: a set through the service over its Unix socket and over TCP on kept connections, against
// the direct library call, a bare Unix-socket round trip of the same size and one journal commit
// on tmpfs (and on the build disk); then 8 clients on 8 chassis against 8 threads calling the
// library directly. The service runs in this process (its API, HTTP server, workers and journal,
// as the program builds them), so that the bus stand-in it loads is the one this program sets to
// 40 us per transaction.
#include "api.h"
#include "benchEnvironment.h"
#include "httpServer.h"
#include "journal.h"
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
#include <sstream>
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
constexpr int samples = 600;               // requests per latency figure
constexpr int throughputSets = 300;        // sets per thread in the throughput run
constexpr int clients = 8;
constexpr double allowanceMicroseconds = 15.0;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <class tAction>
double medianMicroseconds(int count, tAction&& action)
{
    std::vector<double> times;
    times.reserve(count);
    for (int i = 0; i < count; ++i) {
        const auto start = tClock::now();
        action();
        times.push_back(std::chrono::duration<double, std::micro>(tClock::now() - start).count());
    }
    return median(times);
}

void fail(const std::string& message)
{
    std::fprintf(stderr, "qv7730tr_service_bench: %s\n", message.c_str());
    std::exit(1);
}

std::string setBody(const char* client)
{
    return std::string("{\"client\":\"") + client +
           "\",\"sourceSegment\":1,\"sourceLine\":5,\"destinationSegment\":2,\"mode\":0}";
}

/// The bytes a client sends for one set on chassis index, as chassisroute's client sends them.
std::string setRequest(uint32_t index, const std::string& host, const std::string& token)
{
    http::request<http::string_body> request{
        http::verb::post,
        "/v1/chassis/" + nChassisRouted::encodePathSegment(chassisName(index)) + "/set", 11};
    request.set(http::field::host, host);
    request.set(http::field::user_agent, "chassisroute");
    request.set(http::field::accept, "application/json");
    request.set(http::field::content_type, "application/json");
    if (!token.empty())
        request.set(http::field::authorization, "Bearer " + token);
    request.body() = setBody("bench");
    request.prepare_payload();
    std::ostringstream bytes;
    bytes << request;
    return bytes.str();
}

/// One kept connection that sends a prepared request and reads its answer with Beast's parser.
template <class tSocket>
class cKeptConnection {
public:
    explicit cKeptConnection(tSocket&& socket) : socket(std::move(socket)) {}

    /// Sends request, reads the answer; returns its size in bytes, 0 when it was not 200.
    size_t exchange(const std::string& request)
    {
        asio::write(socket, asio::buffer(request));
        http::response_parser<http::string_body> parser;
        const size_t before = buffer.size();
        size_t read = http::read(socket, buffer, parser);
        (void)before;
        return parser.get().result_int() == 200 ? read : 0;
    }

private:
    tSocket socket;
    beast::flat_buffer buffer;
};

/// Reads exactly bytes->size() bytes; false at the end of the stream or on an error.
bool readAll(int descriptor, std::string* bytes)
{
    size_t got = 0;
    while (got < bytes->size()) {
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

/// The median of samples bare Unix-socket round trips of these sizes, the answering side
/// waiting (busy, as the bus stand-in does) wait microseconds before it answers.
double bareRoundTrip(size_t requestBytes, size_t answerBytes, double wait)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        fail("socketpair failed");
    std::thread echo([&] {
        std::string in(requestBytes, '\0');
        const std::string out(answerBytes, 'x');
        for (int i = 0; i < samples; ++i) {
            if (!readAll(pair[1], &in))
                return;
            busyWait(wait);
            if (write(pair[1], out.data(), out.size()) != static_cast<ssize_t>(out.size()))
                return;
        }
    });
    const std::string request(requestBytes, 'x');
    std::string reply(answerBytes, '\0');
    const double time = medianMicroseconds(samples, [&] {
        if (write(pair[0], request.data(), request.size()) < 0 || !readAll(pair[0], &reply))
            fail("a bare round trip failed");
    });
    echo.join();
    close(pair[0]);
    close(pair[1]);
    return time;
}

using tLocalSocket = asio::local::stream_protocol::socket;
using tTcpSocket = asio::ip::tcp::socket;

} // namespace

int main(int argc, char** argv)
{
    using namespace nChassisRouted;
    // "--sets N": N sets through the service over its Unix socket on the zero-time bus and
    // nothing else, for the instruction counts of bench/run.sh under callgrind.
    long countedSets = 0;
    if (argc == 3 && std::string(argv[1]) == "--sets")
        countedSets = std::atol(argv[2]);
    else if (argc != 1)
        fail("usage: qv7730tr_service_bench [--sets N]");
    cBenchRegistry registry;
    std::string error;
    if (!registry.create(benchBusPath(), &error))
        fail(error);
    if (!silenceStandardError())
        fail("cannot send standard error to /dev/null");
    if (ChassisRoute_Initialize() != 0)
        fail("ChassisRoute_Initialize failed");
    // Chassis 0 and 10 to 17 are the direct calls', 1 to 8 the service's.
    std::vector<uint64_t> direct(18, 0);
    for (uint32_t index : {0u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u})
        if (ChassisRoute_OpenChassis(chassisName(index).c_str(), &direct[index]) != 0)
            fail("cannot open " + chassisName(index));
    tBenchBus bus;
    if (!loadBenchBus(benchBusPath(), &bus, &error))
        fail(error);
    bus.setTransactionTime(countedSets > 0 ? 0 : busNanoseconds);

    // The state folders: tmpfs for the service, and the build disk for one more commit figure.
    char shmTemplate[] = "/dev/shm/qv7730tr-service-bench.XXXXXX";
    const char* shm = mkdtemp(shmTemplate);
    char diskTemplate[] = "qv7730tr-service-bench.XXXXXX";
    const char* disk = mkdtemp(diskTemplate);
    if (shm == nullptr || disk == nullptr)
        fail("cannot make the state folders");

    cExportedRouteLibrary library;
    tServiceSettings settings;
    settings.stateFolder = shm;
    cService service(library, settings);
    if (!service.start(&error))
        fail(error);
    tApiSettings apiSettings;
    apiSettings.token = std::string(64, 'a');
    apiSettings.listenHost = "127.0.0.1";
    apiSettings.version = "bench";
    cApi api(service, apiSettings);
    cHttpServer server(api, tServerLimits{});
    unsigned port = 0;
    const std::string socketPath = std::string(shm) + "/service.sock";
    if (!server.listenTcp("127.0.0.1", 0, &port, &error) || !server.listenUnix(socketPath, &error))
        fail(error);
    api.setPort(port);
    server.start(4); // as the program runs it
    // The same service on a second socket whose threads sleep at once after each answer: the
    // figure that the wait for the next request is weighed against.
    tServerLimits sleepingLimits;
    sleepingLimits.nextRequestWait = std::chrono::microseconds(0);
    cHttpServer sleepingServer(api, sleepingLimits);
    const std::string sleepingPath = std::string(shm) + "/sleeping.sock";
    if (!sleepingServer.listenUnix(sleepingPath, &error))
        fail(error);
    sleepingServer.start(1);

    asio::io_context context;
    const auto localConnection = [&] {
        tLocalSocket socket(context);
        socket.connect(asio::local::stream_protocol::endpoint(socketPath));
        return cKeptConnection<tLocalSocket>(std::move(socket));
    };
    const std::string localRequest = setRequest(1, "localhost", "");
    auto local = localConnection();
    const size_t answerBytes = local.exchange(localRequest); // opens the chassis, sets the route
    if (answerBytes == 0)
        fail("the service refused the benchmark's set");
    const auto cleanUp = [&] {
        server.stopAccepting();
        sleepingServer.stopAccepting();
        service.stop();
        server.stop();
        sleepingServer.stop();
        std::string ignored;
        std::vector<std::string> journals;
        osListFiles(osJoinPath(shm, "journal"), ".journal", &journals, &ignored);
        for (const std::string& name : journals)
            std::remove(osJoinPath(osJoinPath(shm, "journal"), name).c_str());
        for (const char* name : {"journal", "token", "port"})
            std::remove(osJoinPath(shm, name).c_str());
        rmdir(shm);
        rmdir(disk);
    };
    if (countedSets > 0) {
        for (long i = 0; i < countedSets; ++i)
            if (local.exchange(localRequest) == 0)
                fail("a set through the service failed");
        cleanUp();
        ChassisRoute_Finalize();
        return 0;
    }

    // Floors.
    const double directCall =
        medianMicroseconds(samples, [&] { ChassisRoute_SetRoute(direct[0], 1, 5, 2, 5, 0); });
    const double roundTrip = bareRoundTrip(localRequest.size(), answerBytes, 0);
    // Not a floor of the target, but what any service costs here beyond the floors: the client
    // sleeps through the bus time and is woken by the answer.
    const double roundTripAroundCall = bareRoundTrip(localRequest.size(), answerBytes, directCall);
    const std::string record =
        "{\"at\":\"2026-01-01T00:00:00.000Z\",\"ops\":[{\"at\":\"2026-01-01T00:00:00.000Z\","
        "\"client\":\"bench\",\"mode\":0,\"op\":\"set\",\"route\":[1,5,2,5]}]}";
    const auto commit = [&](const std::string& folder) {
        cJournal journal;
        std::vector<std::string> payloads;
        std::string reason;
        tJournalFault fault;
        const std::string path = osJoinPath(folder, "bench.journal");
        if (!journal.load(path, &payloads, &fault, &reason))
            fail(fault.message);
        if (!journal.rewrite({"header"}, &reason))
            fail(reason);
        const double time = medianMicroseconds(samples, [&] {
            if (!journal.append(record, &reason))
                fail(reason);
        });
        std::remove(path.c_str());
        return time;
    };
    const double commitTmpfs = commit(shm);
    // The chassis's own work without the transport: rules, library call, journal, JSON.
    double ownerWork = 0;
    {
        cChangeFeed feed(16, 1);
        cJobPool pool(1);
        cChassisOwner owner(chassisName(9), osJoinPath(shm, "owner.journal"), library, feed, pool,
                            tOwnerSettings{});
        std::string reason;
        std::string note;
        if (!owner.loadJournal(&reason, &note))
            fail(reason);
        tChangeBody body;
        body.client = "bench";
        body.route = tRouteValues{1, 5, 2, 5};
        owner.change(tEndpoint::set, body);
        ownerWork = medianMicroseconds(samples, [&] {
            if (owner.change(tEndpoint::set, body).status != 200)
                fail("a set of the chassis failed");
        });
        owner.closeSession();
        std::remove(osJoinPath(shm, "owner.journal").c_str());
    }
    const double commitDisk = commit(disk);

    // The service.
    const double viaSocket = medianMicroseconds(samples, [&] {
        if (local.exchange(localRequest) == 0)
            fail("a set through the service failed");
    });
    tLocalSocket sleepingSocket(context);
    sleepingSocket.connect(asio::local::stream_protocol::endpoint(sleepingPath));
    cKeptConnection<tLocalSocket> sleeping(std::move(sleepingSocket));
    const double viaSleeping = medianMicroseconds(samples, [&] {
        if (sleeping.exchange(localRequest) == 0)
            fail("a set through the service failed");
    });
    const std::string healthRequest =
        "GET /v1/health HTTP/1.1\r\nHost: localhost\r\nUser-Agent: chassisroute\r\n\r\n";
    const double health = medianMicroseconds(samples, [&] {
        if (local.exchange(healthRequest) == 0)
            fail("a read of the service failed");
    });
    tTcpSocket tcpSocket(context);
    tcpSocket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                              static_cast<unsigned short>(port)));
    cKeptConnection<tTcpSocket> tcp(std::move(tcpSocket));
    const std::string tcpRequest =
        setRequest(1, "127.0.0.1:" + std::to_string(port), apiSettings.token);
    const double viaTcp = medianMicroseconds(samples, [&] {
        if (tcp.exchange(tcpRequest) == 0)
            fail("a set through the service over TCP failed");
    });

    // Throughput: 8 clients on 8 chassis, against 8 threads on 8 chassis of their own.
    const auto rate = [&](auto&& work) {
        std::vector<std::thread> threads;
        const auto start = tClock::now();
        for (int thread = 0; thread < clients; ++thread)
            threads.emplace_back(work, thread);
        for (std::thread& thread : threads)
            thread.join();
        const double seconds = std::chrono::duration<double>(tClock::now() - start).count();
        return clients * throughputSets / seconds;
    };
    std::vector<std::string> requests;
    for (int thread = 0; thread < clients; ++thread) {
        requests.push_back(setRequest(1 + thread, "localhost", ""));
        auto warm = localConnection();
        if (warm.exchange(requests.back()) == 0)
            fail("a set through the service failed");
    }
    const double serviceRate = rate([&](int thread) {
        asio::io_context own;
        tLocalSocket socket(own);
        socket.connect(asio::local::stream_protocol::endpoint(socketPath));
        cKeptConnection<tLocalSocket> connection(std::move(socket));
        for (int i = 0; i < throughputSets; ++i)
            if (connection.exchange(requests[thread]) == 0)
                fail("a set of the throughput run failed");
    });
    const double directRate = rate([&](int thread) {
        for (int i = 0; i < throughputSets; ++i)
            ChassisRoute_SetRoute(direct[10 + thread], 1, 5, 2, 5, 0);
    });
    // What 8 clients can reach here with no service at all: each pair a bare round trip around
    // a wait as long as the direct call.
    const double bareRate = rate([&](int) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
            fail("socketpair failed");
        std::thread echo([&] {
            std::string in(localRequest.size(), '\0');
            const std::string out(answerBytes, 'x');
            for (int i = 0; i < throughputSets; ++i) {
                if (!readAll(pair[1], &in))
                    return;
                busyWait(directCall);
                if (write(pair[1], out.data(), out.size()) != static_cast<ssize_t>(out.size()))
                    return;
            }
        });
        std::string reply(answerBytes, '\0');
        for (int i = 0; i < throughputSets; ++i)
            if (write(pair[0], localRequest.data(), localRequest.size()) < 0 ||
                !readAll(pair[0], &reply))
                fail("a bare round trip failed");
        echo.join();
        close(pair[0]);
        close(pair[1]);
    });

    cleanUp();

    const double budget = directCall + roundTrip + commitTmpfs + allowanceMicroseconds;
    std::printf("bus stand-in: %.0f us per transaction; medians of %d requests on kept "
                "connections\n",
                busNanoseconds / 1000.0, samples);
    std::printf("%-52s %9.1f us\n", "set through the service, Unix socket (state on tmpfs)",
                viaSocket);
    std::printf("  %-50s %9.1f us\n", "floor: direct library call", directCall);
    std::printf("  %-50s %9.1f us\n",
                ("floor: bare Unix-socket round trip (" + std::to_string(localRequest.size()) +
                 " + " + std::to_string(answerBytes) + " bytes)")
                    .c_str(),
                roundTrip);
    std::printf("  %-50s %9.1f us\n", "floor: one journal commit on tmpfs", commitTmpfs);
    std::printf("  %-50s %9.1f us  %s (margin %.1f us)\n", "target: floors + 15 us", budget,
                viaSocket <= budget ? "met" : "MISSED", budget - viaSocket);
    std::printf("%-52s %9.1f us\n", "the same, the thread sleeping at once after an answer",
                viaSleeping);
    std::printf("%-52s %9.1f us\n", "bare round trip around a wait as long as the call",
                roundTripAroundCall);
    std::printf("%-52s %9.1f us\n", "a read through the service (GET /v1/health)", health);
    std::printf("%-52s %9.1f us\n", "a set on the chassis's owner, no transport", ownerWork);
    std::printf("%-52s %9.1f us\n", "set through the service, TCP (state on tmpfs)", viaTcp);
    std::printf("%-52s %9.1f us\n", "one journal commit on the build disk", commitDisk);
    std::printf("%-52s %9.0f sets/s\n", "8 clients on 8 chassis through the service", serviceRate);
    std::printf("%-52s %9.0f sets/s\n", "8 threads on 8 chassis calling the library", directRate);
    const double ratio = serviceRate / directRate;
    std::printf("  %-50s %9.2f  %s (target >= 0.80)\n", "ratio", ratio,
                ratio >= 0.8 ? "met" : "MISSED");
    std::printf("%-52s %9.0f sets/s\n", "8 bare round trips around a wait as long as the call",
                bareRate);
    std::printf("  %-50s %9.2f\n", "ratio", bareRate / directRate);
    ChassisRoute_Finalize();
    return 0;
}
