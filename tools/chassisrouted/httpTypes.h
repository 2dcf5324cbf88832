// httpTypes.h - the small interface between the HTTP server (Beast, in httpServer.cpp) and the
// API: a request as plain strings, a response, and the sink of an event stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nChassisRouted {

enum class tTransport { tcp, unixSocket };

// The peer of a Unix-socket connection as the kernel saw it at accept; known is false over TCP.
struct tPeer {
    bool known = false;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::int32_t pid = 0;
};

struct tHttpRequest {
    std::string method;
    std::string target;
    // Names in lower case, each once: the values of a repeated header are joined (cookies with
    // "; ", others with ", "). A request has a handful, so a list is quicker than a map.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    tTransport transport = tTransport::tcp;
    tPeer peer; // the connection's, the same for each of its requests

    /// The header's value, empty when absent.
    const std::string& header(std::string_view lowerCaseName) const
    {
        static const std::string absent;
        for (const auto& entry : headers)
            if (std::string_view(entry.first) == lowerCaseName)
                return entry.second;
        return absent;
    }
};

/// The writing end of an event stream; send may be called from any thread.
class iEventSink {
public:
    virtual void send(std::string text) = 0;

protected:
    ~iEventSink() = default;
};

struct tHttpResponse {
    unsigned status = 200;
    const char* contentType = "application/json"; // a literal, or the page's static table
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    /// Set for an event stream: called once the response's head is written; what it returns is
    /// kept while the stream lives.
    std::function<std::shared_ptr<void>(const std::shared_ptr<iEventSink>&)> stream;
};

class iHttpHandler {
public:
    /// Handles a request; respond is called exactly once, on any thread, possibly before
    /// handle returns. handle may run the request to its end on the calling thread, the
    /// connection's own.
    virtual void handle(const tHttpRequest& request,
                        std::function<void(tHttpResponse)> respond) = 0;

    /// True when a TCP request's head (its body is not read yet) shows what the listener asks
    /// for: the server then lifts the short limits of a connection that has not shown it yet.
    virtual bool authenticated(const tHttpRequest& request) const = 0;

protected:
    ~iHttpHandler() = default;
};

} // namespace nChassisRouted
