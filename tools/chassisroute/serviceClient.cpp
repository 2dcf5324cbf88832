// serviceClient.cpp - Boost.Beast's synchronous client, the only file of chassisroute that
// includes it: a request written and its answer read on a kept connection, reconnecting once
// when the service closed an idle one.
#include "serviceClient.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <optional>
#include <type_traits>

namespace nChassisRoute {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// 8,388,608 bytes. A longer body makes the read in request() fail, which is reported as the
// service not answering.
constexpr size_t largestAnswer = size_t{8} * 1024 * 1024;

} // namespace

// Keeps the Boost types out of the header. At most one of the sockets is set, and a set one means
// that a connect succeeded, not that the peer is still there. The context is declared first so
// that it outlives the sockets built on it.
struct cServiceClient::tImpl {
    asio::io_context context;
    std::optional<asio::ip::tcp::socket> tcpSocket;
#if defined(BOOST_ASIO_HAS_LOCAL_SOCKETS) && !defined(_WIN32)
    std::optional<asio::local::stream_protocol::socket> localSocket;
#endif
    // Holds bytes read past the part being parsed, so it belongs to one connection and must live
    // as long as that does.
    beast::flat_buffer buffer;

    // Leaves the client ready to connect anew. The buffer is emptied too, or bytes left from the
    // old connection would be parsed as the start of the next answer.
    void close()
    {
        beast::error_code ignored;
        if (tcpSocket)
            tcpSocket->close(ignored);
        tcpSocket.reset();
#if defined(BOOST_ASIO_HAS_LOCAL_SOCKETS) && !defined(_WIN32)
        if (localSocket)
            localSocket->close(ignored);
        localSocket.reset();
#endif
        buffer.clear();
    }

    bool connected() const
    {
#if defined(BOOST_ASIO_HAS_LOCAL_SOCKETS) && !defined(_WIN32)
        if (localSocket)
            return true;
#endif
        return tcpSocket.has_value();
    }

    // Calls action with whichever socket is set, so callers write one generic lambda for both
    // kinds. It needs connected() to be true: with neither set, it would dereference an empty
    // optional.
    template <class tAction>
    auto onSocket(tAction&& action)
    {
#if defined(BOOST_ASIO_HAS_LOCAL_SOCKETS) && !defined(_WIN32)
        if (localSocket)
            return action(*localSocket);
#endif
        return action(*tcpSocket);
    }
};

cServiceClient::cServiceClient(std::string address, std::string token)
    : impl(std::make_unique<tImpl>()), serviceAddress(std::move(address)), token(std::move(token))
{
    const std::string http = "http://";
    if (serviceAddress.compare(0, http.size(), http) == 0) {
        tcp = true;
        std::string rest = serviceAddress.substr(http.size());
        rest = rest.substr(0, rest.find('/'));
        const size_t colon = rest.rfind(':');
        const bool bracketed = !rest.empty() && rest.front() == '[';
        // The colons inside a bracketed IPv6 host are no port separators: the last colon counts
        // only when ']' stands right before it. Otherwise the whole rest is the host and the port
        // is 7730.
        if (colon != std::string::npos && (!bracketed || rest[colon - 1] == ']')) {
            tcpHost = rest.substr(0, colon);
            tcpPort = rest.substr(colon + 1);
        } else {
            tcpHost = rest;
            tcpPort = "7730";
        }
        // The resolver takes an IPv6 address without brackets; request() puts them back for the
        // Host header.
        if (tcpHost.size() >= 2 && tcpHost.front() == '[' && tcpHost.back() == ']')
            tcpHost = tcpHost.substr(1, tcpHost.size() - 2);
        return;
    }
    const std::string unix = "unix:";
    socketPath = serviceAddress.compare(0, unix.size(), unix) == 0
                     ? serviceAddress.substr(unix.size())
                     : serviceAddress;
}

// Defined here because the header only declares tImpl, and destroying the unique_ptr needs the
// complete type.
cServiceClient::~cServiceClient() { impl->close(); }

// Connects unless a connection is kept, and leaves the new one open for the next request. A kept
// one is not probed, so true can also describe a connection that the service has closed since.
bool cServiceClient::accepts()
{
    if (impl->connected())
        return true;
    beast::error_code error;
    if (tcp) {
        asio::ip::tcp::resolver resolver(impl->context);
        const auto endpoints = resolver.resolve(tcpHost, tcpPort, error);
        if (error)
            return false;
        impl->tcpSocket.emplace(impl->context);
        // Tries the resolved endpoints in turn until one connects.
        asio::connect(*impl->tcpSocket, endpoints, error);
    } else {
#if defined(BOOST_ASIO_HAS_LOCAL_SOCKETS) && !defined(_WIN32)
        impl->localSocket.emplace(impl->context);
        impl->localSocket->connect(asio::local::stream_protocol::endpoint(socketPath), error);
#else
        return false;
#endif
    }
    if (error) {
        // The socket was set before connecting, so a failed one must be reset or connected() would
        // report it as usable.
        impl->close();
        return false;
    }
    return true;
}

tServiceReply cServiceClient::request(const std::string& method, const std::string& target,
                                      const std::string& body)
{
    tServiceReply reply;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Read before accepts(), after which a new connection could not be told from a kept one.
        const bool reused = impl->connected();
        if (!accepts()) {
            reply.failure = "nothing accepts a connection at " + serviceAddress;
            return reply;
        }
        http::request<http::string_body> message{http::string_to_verb(method), target, 11};
        message.set(http::field::host,
                    tcp ? (tcpHost.find(':') != std::string::npos ? "[" + tcpHost + "]:" + tcpPort
                                                                  : tcpHost + ":" + tcpPort)
                        : std::string("localhost"));
        message.set(http::field::user_agent, "chassisroute");
        message.set(http::field::accept, "application/json");
        // The token goes out over TCP only; a Unix socket request carries none.
        if (tcp && !token.empty())
            message.set(http::field::authorization, "Bearer " + token);
        if (!body.empty() || method == "POST") {
            message.set(http::field::content_type, "application/json");
            message.body() = body;
        }
        // Derives Content-Length from the body, so it must follow the assignment of the body.
        message.prepare_payload();
        message.keep_alive(true);
        beast::error_code error;
        // Made anew for each attempt, since a parser takes a single message.
        http::response_parser<http::string_body> parser;
        parser.body_limit(largestAnswer);
        impl->onSocket([&](auto& socket) {
            http::write(socket, message, error);
            // Waiting in poll first: a read asleep on the socket is woken when the service
            // takes the request, a poll for input is not.
            if (!error && impl->buffer.size() == 0)
                socket.wait(std::decay_t<decltype(socket)>::wait_read, error);
            if (!error)
                http::read(socket, impl->buffer, parser, error);
            return 0;
        });
        if (error) {
            impl->close();
            // A kept connection the service closed while idle: once more on a new one.
            if (reused && attempt == 0)
                continue;
            reply.failure =
                "the service at " + serviceAddress + " did not answer: " + error.message();
            return reply;
        }
        const auto& answer = parser.get();
        // An HTTP error status counts as reached too; the caller judges status.
        reply.reached = true;
        reply.status = answer.result_int();
        reply.body = answer.body();
        // The service announced that it will close, so the next request starts on a new connection
        // at once.
        if (!answer.keep_alive())
            impl->close();
        return reply;
    }
    return reply;
}

tFollowEnd cServiceClient::follow(const std::string& lastEventId,
                                  const std::function<bool(const tStreamEvent& event)>& onEvent,
                                  std::string* failure)
{
    // The stream occupies its connection to the end, so it starts on a new one with an empty
    // buffer rather than on what request() kept.
    impl->close();
    if (!accepts()) {
        *failure = "nothing accepts a connection at " + serviceAddress;
        return tFollowEnd::unreachable;
    }
    http::request<http::empty_body> message{http::verb::get, "/v1/events", 11};
    message.set(http::field::host, tcp ? tcpHost + ":" + tcpPort : std::string("localhost"));
    message.set(http::field::accept, "text/event-stream");
    if (!lastEventId.empty())
        message.set("Last-Event-ID", lastEventId);
    if (tcp && !token.empty())
        message.set(http::field::authorization, "Bearer " + token);
    beast::error_code error;
    // Only the header is parsed; the body has no known end and is read piecemeal below.
    http::response_parser<http::empty_body> head;
    impl->onSocket([&](auto& socket) {
        http::write(socket, message, error);
        if (!error)
            http::read_header(socket, impl->buffer, head, error);
        return 0;
    });
    if (error) {
        impl->close();
        *failure = "the service at " + serviceAddress + " did not answer: " + error.message();
        return tFollowEnd::unreachable;
    }
    // Kept apart from unreachable: the service did answer, so the caller can tell a refusal from a
    // failure worth another try.
    if (head.get().result_int() != 200) {
        impl->close();
        *failure = "the service refused the event stream (HTTP " +
                   std::to_string(head.get().result_int()) + ")";
        return tFollowEnd::refused;
    }
    // The stream's body runs until the connection closes: Server-Sent Events, line by line.
    std::string pending(static_cast<const char*>(impl->buffer.data().data()), impl->buffer.size());
    // Reading the header may already have taken in the first events; pending holds them now.
    impl->buffer.clear();
    // Lives outside the loop because one event may be spread over several reads.
    tStreamEvent event;
    for (;;) {
        size_t end;
        // Takes complete lines only; an unfinished one waits in pending for the next chunk.
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // "data: x" gives the field "data" and the value "x", without the one space after the
            // colon. A line starting with a colon gives an empty field and is ignored.
            const size_t colon = line.find(':');
            const std::string field = line.substr(0, colon);
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            if (!value.empty() && value[0] == ' ')
                value.erase(0, 1);
            if (line.empty()) {
                // A blank line ends an event. One that gathered no data is dropped without a call
                // of onEvent.
                if (!event.data.empty()) {
                    if (event.type.empty())
                        event.type = "message";
                    if (!onEvent(event)) {
                        impl->close();
                        return tFollowEnd::stopped;
                    }
                }
                event = tStreamEvent();
            } else if (field == "data") {
                event.data += value;
            } else if (field == "id") {
                event.id = value;
            } else if (field == "event") {
                event.type = value;
            }
        }
        char chunk[4096];
        // Returns as soon as some bytes are there, so an event is not held back until the chunk is
        // full.
        const size_t got = impl->onSocket(
            [&](auto& socket) { return socket.read_some(asio::buffer(chunk), error); });
        // The end of the stream counts as lost as well; stopped is returned only when onEvent says
        // so.
        if (error) {
            impl->close();
            *failure = error == asio::error::eof ? "the service closed the event stream"
                                                 : "the event stream broke: " + error.message();
            return tFollowEnd::lost;
        }
        pending.append(chunk, got);
    }
}

} // namespace nChassisRoute
