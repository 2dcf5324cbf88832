// serviceClient.h - chassisroute's way to chassisrouted: one HTTP/1.1 connection over the Unix
// socket or loopback TCP, JSON answers, and the service's event stream.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace nChassisRoute {

/// The result of one request: reached or not, the HTTP status and the body.
struct tServiceReply {
    bool reached = false;
    std::string failure; // why the service was not reached
    unsigned status = 0;
    std::string body;
};

/// One event of the service's event stream.
struct tStreamEvent {
    std::string id;   // its "id:", empty when it has none (a gap)
    std::string type; // its "event:": "change", "gap"; "message" when it names none
    std::string data; // its data lines, joined
};

/// How following the event stream ended.
enum class tFollowEnd {
    stopped,     // the caller stopped it
    lost,        // the stream was open and then closed or broke
    unreachable, // no connection, or no answer to the request
    refused      // answered with another status than 200
};

class cServiceClient {
public:
    /// address: a socket path (or "unix:PATH") or "http://HOST:PORT"; token for TCP.
    cServiceClient(std::string address, std::string token);
    ~cServiceClient();
    cServiceClient(const cServiceClient&) = delete;
    cServiceClient& operator=(const cServiceClient&) = delete;

    /// True when something accepts a connection at the address.
    bool accepts();

    /// One request; body empty for a GET. Keeps the connection for the next one.
    tServiceReply request(const std::string& method, const std::string& target,
                          const std::string& body);

    /// Follows GET /v1/events, after the event lastEventId when it is not empty (sent as
    /// Last-Event-ID; empty: from what happens next). Calls onEvent with each event until it
    /// returns false (stopped) or the stream ends. *failure says why when it did not stop.
    tFollowEnd follow(const std::string& lastEventId,
                      const std::function<bool(const tStreamEvent& event)>& onEvent,
                      std::string* failure);

    const std::string& address() const { return serviceAddress; }
    bool overTcp() const { return tcp; }
    const std::string& host() const { return tcpHost; }
    const std::string& port() const { return tcpPort; }

private:
    struct tImpl;
    std::unique_ptr<tImpl> impl;
    std::string serviceAddress;
    std::string token;
    bool tcp = false;
    std::string tcpHost;
    std::string tcpPort;
    std::string socketPath;
};

} // namespace nChassisRoute
