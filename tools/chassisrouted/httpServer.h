// httpServer.h - the HTTP/1.1 server of chassisrouted over TCP and (Linux) a Unix socket, with
// the limits that keep a slow or broken client from holding the others. Boost.Beast and Asio
// stay inside httpServer.cpp.
#pragma once

#include "httpTypes.h"
#include "serviceLimits.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace nChassisRouted {

struct tServerLimits {
    size_t bodyLimit = nLimits::bodyBytes;   // bytes of a request body
    size_t headerLimit = nLimits::headBytes; // bytes of a request's head
    // From a request's first byte to its end.
    std::chrono::milliseconds requestTimeout = nLimits::requestTime;
    // A kept-alive connection without a request.
    std::chrono::milliseconds idleTimeout = nLimits::idleTime;
    std::chrono::milliseconds writeTimeout = nLimits::writeTime; // one write to a client
    // Comment lines on an idle event stream.
    std::chrono::milliseconds heartbeat = nLimits::heartbeat;
    size_t connectionCap = nLimits::tcpConnections; // open TCP connections
    // TCP connections that have not shown the token yet: at most this many (a new one closes
    // the oldest), each closed once it sends no byte for waitingTimeout.
    size_t waitingConnectionCap = nLimits::waitingTcpConnections;
    std::chrono::milliseconds waitingTimeout = nLimits::waitingTime;
    size_t localConnectionCap = nLimits::localConnections;           // open Unix-socket connections
    size_t localConnectionsPerUid = nLimits::localConnectionsPerUid; // ... of one peer uid
};

class cHttpServer {
public:
    cHttpServer(iHttpHandler& handler, const tServerLimits& limits);
    ~cHttpServer();
    cHttpServer(const cHttpServer&) = delete;
    cHttpServer& operator=(const cHttpServer&) = delete;

    /// Listens on a loopback address (127.0.0.0/8 or ::1); port 0 picks a free one, stored in
    /// *boundPort. False with the reason in *error.
    bool listenTcp(const std::string& host, unsigned port, unsigned* boundPort, std::string* error);

    /// Listens on a Unix socket at path (mode 0660); a socket file that nothing answers on is
    /// replaced, one that answers is another service: false. Linux only.
    bool listenUnix(const std::string& path, std::string* error);

    /// Starts accepting on threads threads; each connection then runs on a thread of its own.
    void start(size_t threads);

    /// Blocks until SIGTERM or SIGINT (Windows: Ctrl-C) or requestStop.
    void waitForStop();
    /// Runs handler, on a thread of the server, at every SIGHUP (none on Windows).
    void onHangup(std::function<void()> handler);
    void requestStop();

    /// Closes the listeners: no new connections.
    void stopAccepting();

    /// Gives answers still being written a moment, closes every connection, joins the threads.
    void stop();

private:
    struct tImpl;
    std::unique_ptr<tImpl> impl;
};

#if defined(CHASSISROUTED_SERVER_TIMING)
/// The benchmark's measurement (a build of this server made with the definition, only by the
/// benchmark): called on the connection's thread after each answer is written, with the time
/// its request's bytes were in the server's buffer, the time its answer was handed to the
/// socket and the time that write returned.
void serverTimingHook(std::chrono::steady_clock::time_point requestRead,
                      std::chrono::steady_clock::time_point writeStarted,
                      std::chrono::steady_clock::time_point answerWritten);
#endif

/// True for 127.0.0.0/8 and ::1 written as addresses.
bool isLoopbackAddress(const std::string& host);

} // namespace nChassisRouted
