// httpServer.cpp - Boost.Beast over Boost.Asio: a listener per socket that accepts, a session
// per connection that reads a request, hands it to the API and writes the answer, and event
// streams that write what the change feed delivers. The only file that includes Beast.
#include "httpServer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nChassisRouted {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t largestStreamBacklog = 1 << 20; // bytes an event stream may owe its reader

struct tShared {
    tShared(iHttpHandler& handler, const tServerLimits& limits) : handler(handler), limits(limits)
    {
    }
    iHttpHandler& handler;
    tServerLimits limits;
    std::atomic<size_t> connections{0};
    std::atomic<size_t> busy{0}; // requests handed to the API and not yet answered
    std::atomic<bool> stopping{false};
};

template <class tProtocol>
class cSession : public std::enable_shared_from_this<cSession<tProtocol>> {
public:
    using tStream = beast::basic_stream<tProtocol>;
    using tSocket = typename tProtocol::socket;

    cSession(tSocket&& socket, std::shared_ptr<tShared> shared, tTransport transport)
        : stream(std::move(socket)), shared(std::move(shared)), transport(transport)
    {
    }
    ~cSession() { --shared->connections; }

    void start()
    {
        asio::dispatch(stream.get_executor(),
                       [self = this->shared_from_this()] { self->waitForRequest(); });
    }

    // An event stream's sink: queues text for the session's strand.
    class cSink final : public iEventSink {
    public:
        explicit cSink(std::weak_ptr<cSession> session) : session(std::move(session)) {}
        void send(std::string text) override
        {
            auto alive = session.lock();
            if (!alive)
                return;
            asio::post(alive->stream.get_executor(), [alive, text = std::move(text)]() mutable {
                alive->queue(std::move(text));
            });
        }

    private:
        std::weak_ptr<cSession> session;
    };

private:
    void waitForRequest()
    {
        if (shared->stopping) {
            close();
            return;
        }
        if (buffer.size() > 0) {
            readRequest();
            return;
        }
        // Between requests a connection may idle; once a request starts, it has a short while.
        stream.expires_after(shared->limits.idleTimeout);
        stream.async_read_some(buffer.prepare(4096), [self = this->shared_from_this()](
                                                         beast::error_code error, size_t bytes) {
            if (error) {
                self->close();
                return;
            }
            self->buffer.commit(bytes);
            self->readRequest();
        });
    }

    void readRequest()
    {
        parser.emplace();
        parser->body_limit(shared->limits.bodyLimit);
        parser->header_limit(static_cast<uint32_t>(shared->limits.headerLimit));
        stream.expires_after(shared->limits.requestTimeout);
        http::async_read(stream, buffer, *parser,
                         [self = this->shared_from_this()](beast::error_code error, size_t) {
                             self->onRead(error);
                         });
    }

    void onRead(beast::error_code error)
    {
        if (error == http::error::body_limit || error == http::error::header_limit) {
            refuseAndClose(413, "too_large",
                           error == http::error::body_limit
                               ? "the request body is larger than " +
                                     std::to_string(shared->limits.bodyLimit) + " bytes"
                               : "the request head is larger than " +
                                     std::to_string(shared->limits.headerLimit) + " bytes");
            return;
        }
        if (error == beast::error::timeout || error == http::error::end_of_stream ||
            error == asio::error::eof || error == asio::error::connection_reset) {
            close();
            return;
        }
        if (error) {
            refuseAndClose(400, "bad_request", "the request is not well-formed HTTP/1.1");
            return;
        }
        stream.expires_never();
        const auto& message = parser->get();
        tHttpRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        request.transport = transport;
        for (const auto& field : message) {
            std::string name(field.name_string());
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string& value = request.headers[name];
            value += (value.empty() ? "" : (name == "cookie" ? "; " : ", ")) +
                     std::string(field.value());
        }
        request.body = message.body();
        keepAlive = message.keep_alive();
        version = message.version();
        head = request.method == "HEAD";
        auto self = this->shared_from_this();
        ++shared->busy;
        answering = true;
        shared->handler.handle(request, [self](tHttpResponse response) {
            asio::post(self->stream.get_executor(),
                       [self, response = std::move(response)]() { self->write(response); });
        });
    }

    void refuseAndClose(unsigned status, const char* code, const std::string& message)
    {
        tHttpResponse response;
        response.status = status;
        response.body = "{\"error\":{\"kind\":\"service\",\"code\":\"" + std::string(code) +
                        "\",\"message\":\"" + message + "\"}}\n";
        keepAlive = false;
        version = 11;
        write(response);
    }

    void fillHead(http::response_header<>& fields, const tHttpResponse& response)
    {
        fields.result(response.status);
        fields.version(version);
        fields.set(http::field::server, "chassisrouted");
        fields.set(http::field::content_type, response.contentType);
        fields.set("X-Content-Type-Options", "nosniff");
        for (const auto& header : response.headers)
            fields.insert(header.first, header.second);
    }

    void write(const tHttpResponse& response)
    {
        if (answering) {
            answering = false;
            --shared->busy;
        }
        if (response.stream) {
            startStream(response);
            return;
        }
        auto message = std::make_shared<http::response<http::string_body>>();
        fillHead(message->base(), response);
        if (!head)
            message->body() = response.body;
        message->prepare_payload();
        if (head)
            message->content_length(response.body.size());
        message->keep_alive(keepAlive && !shared->stopping);
        stream.expires_after(shared->limits.writeTimeout);
        http::async_write(
            stream, *message,
            [self = this->shared_from_this(), message](beast::error_code error, size_t) {
                if (error || !message->keep_alive()) {
                    self->close();
                    return;
                }
                self->waitForRequest();
            });
    }

    void startStream(const tHttpResponse& response)
    {
        auto message = std::make_shared<http::response<http::empty_body>>();
        fillHead(message->base(), response);
        // The stream's body ends when the connection closes.
        message->keep_alive(false);
        auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*message);
        stream.expires_after(shared->limits.writeTimeout);
        auto starter = response.stream;
        http::async_write_header(stream, *serializer,
                                 [self = this->shared_from_this(), message, serializer,
                                  starter](beast::error_code error, size_t) {
                                     if (error) {
                                         self->close();
                                         return;
                                     }
                                     self->stream.expires_never();
                                     self->streaming = true;
                                     auto sink = std::make_shared<cSink>(self);
                                     self->streamState = starter(sink);
                                     self->scheduleHeartbeat();
                                 });
    }

    void scheduleHeartbeat()
    {
        if (!heartbeat)
            heartbeat.emplace(stream.get_executor());
        heartbeat->expires_after(shared->limits.heartbeat);
        heartbeat->async_wait([self = this->shared_from_this()](beast::error_code error) {
            if (error || self->closed)
                return;
            if (self->shared->stopping) {
                self->close();
                return;
            }
            self->queue(": heartbeat\n\n");
            self->scheduleHeartbeat();
        });
    }

    void queue(std::string text)
    {
        if (closed)
            return;
        owed += text.size();
        if (owed > largestStreamBacklog) {
            close(); // a reader that does not read
            return;
        }
        pending.push_back(std::move(text));
        if (!writing)
            writeNext();
    }

    void writeNext()
    {
        if (pending.empty()) {
            writing = false;
            return;
        }
        writing = true;
        stream.expires_after(shared->limits.writeTimeout);
        asio::async_write(stream, asio::buffer(pending.front()),
                          [self = this->shared_from_this()](beast::error_code error, size_t) {
                              if (error) {
                                  self->close();
                                  return;
                              }
                              self->stream.expires_never();
                              self->owed -= self->pending.front().size();
                              self->pending.pop_front();
                              self->writeNext();
                          });
    }

    void close()
    {
        if (closed)
            return;
        closed = true;
        streamState.reset();
        if (heartbeat)
            heartbeat->cancel();
        beast::error_code ignored;
        stream.socket().shutdown(tSocket::shutdown_both, ignored);
        stream.close();
    }

    tStream stream;
    std::shared_ptr<tShared> shared;
    const tTransport transport;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    bool keepAlive = false;
    bool head = false;
    unsigned version = 11;
    bool closed = false;
    bool answering = false; // counted in busy
    // An event stream.
    bool streaming = false;
    std::shared_ptr<void> streamState;
    std::optional<asio::steady_timer> heartbeat;
    std::deque<std::string> pending;
    size_t owed = 0;
    bool writing = false;
};

template <class tProtocol>
class cListener : public std::enable_shared_from_this<cListener<tProtocol>> {
public:
    cListener(asio::io_context& context, typename tProtocol::acceptor&& acceptor,
              std::shared_ptr<tShared> shared, tTransport transport)
        : context(context), acceptor(std::move(acceptor)), shared(std::move(shared)),
          transport(transport)
    {
    }

    void accept()
    {
        acceptor.async_accept(asio::make_strand(context), [self = this->shared_from_this()](
                                                              beast::error_code error,
                                                              typename tProtocol::socket socket) {
            if (error == asio::error::operation_aborted || !self->acceptor.is_open())
                return;
            if (!error) {
                if (self->shared->connections.fetch_add(1) >= self->shared->limits.connectionCap) {
                    --self->shared->connections; // over the cap: closed at once
                    beast::error_code ignored;
                    socket.close(ignored);
                } else {
                    std::make_shared<cSession<tProtocol>>(std::move(socket), self->shared,
                                                          self->transport)
                        ->start();
                }
            }
            self->accept();
        });
    }

    void close()
    {
        asio::post(acceptor.get_executor(), [self = this->shared_from_this()] {
            beast::error_code ignored;
            self->acceptor.close(ignored);
        });
    }

private:
    asio::io_context& context;
    typename tProtocol::acceptor acceptor;
    std::shared_ptr<tShared> shared;
    const tTransport transport;
};

} // namespace

struct cHttpServer::tImpl {
    asio::io_context context;
    std::shared_ptr<tShared> shared;
    std::vector<std::function<void()>> closeListeners;
    std::vector<std::thread> threads;
    asio::signal_set signals{context, SIGINT, SIGTERM};
    std::mutex stopLock;
    std::condition_variable stopChanged;
    bool stopRequested = false;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::string unixPath;
};

bool isLoopbackAddress(const std::string& host)
{
    beast::error_code error;
    const auto address = asio::ip::make_address(host, error);
    return !error && address.is_loopback();
}

cHttpServer::cHttpServer(iHttpHandler& handler, const tServerLimits& limits)
    : impl(std::make_unique<tImpl>())
{
    impl->shared = std::make_shared<tShared>(handler, limits);
    impl->signals.async_wait([this](beast::error_code error, int) {
        if (!error)
            requestStop();
    });
}

cHttpServer::~cHttpServer() { stop(); }

bool cHttpServer::listenTcp(const std::string& host, unsigned port, unsigned* boundPort,
                            std::string* error)
{
    beast::error_code code;
    const auto address = asio::ip::make_address(host, code);
    if (code || !address.is_loopback() || port > 65535) {
        *error = "--listen takes a loopback address (127.0.0.0/8 or ::1) and a port, not " + host +
                 ":" + std::to_string(port);
        return false;
    }
    tcp::acceptor acceptor(impl->context);
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol(), code);
    if (!code)
        acceptor.set_option(asio::socket_base::reuse_address(true), code);
    if (!code)
        acceptor.bind(endpoint, code);
    if (!code)
        acceptor.listen(asio::socket_base::max_listen_connections, code);
    if (code) {
        *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + code.message();
        return false;
    }
    *boundPort = acceptor.local_endpoint().port();
    auto listener = std::make_shared<cListener<tcp>>(impl->context, std::move(acceptor),
                                                     impl->shared, tTransport::tcp);
    listener->accept();
    impl->closeListeners.push_back([listener] { listener->close(); });
    return true;
}

bool cHttpServer::listenUnix(const std::string& path, std::string* error)
{
#if defined(BOOST_ASIO_HAS_LOCAL_SOCKETS) && !defined(_WIN32)
    using local = asio::local::stream_protocol;
    beast::error_code code;
    {
        // A socket that answers belongs to a running service; one that does not is left over.
        local::socket probe(impl->context);
        probe.connect(local::endpoint(path), code);
        if (!code) {
            *error = "another service answers on " + path;
            return false;
        }
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) {
            if (!S_ISSOCK(status.st_mode)) {
                *error = path + " exists and is not a socket";
                return false;
            }
            ::unlink(path.c_str());
        }
    }
    local::acceptor acceptor(impl->context);
    acceptor.open(local::endpoint(path).protocol(), code);
    // Created 0660 at once: no moment in which others may connect.
    const mode_t previous = ::umask(0117);
    if (!code)
        acceptor.bind(local::endpoint(path), code);
    ::umask(previous);
    if (!code)
        acceptor.listen(asio::socket_base::max_listen_connections, code);
    if (code) {
        *error = "cannot listen on " + path + ": " + code.message();
        return false;
    }
    impl->unixPath = path;
    auto listener = std::make_shared<cListener<local>>(impl->context, std::move(acceptor),
                                                       impl->shared, tTransport::unixSocket);
    listener->accept();
    impl->closeListeners.push_back([listener] { listener->close(); });
    return true;
#else
    *error = "Unix sockets are not available on this system: " + path;
    return false;
#endif
}

void cHttpServer::start(size_t threads)
{
    impl->work.emplace(asio::make_work_guard(impl->context));
    for (size_t i = 0; i < threads; ++i)
        impl->threads.emplace_back([this] {
            // After each piece of work the thread stays awake for a moment: a client's next
            // request, or a worker's answer, usually follows within it, and waking a sleeping
            // thread costs more than the whole round trip.
            constexpr auto spin = std::chrono::microseconds(200);
            auto lastWork = std::chrono::steady_clock::now();
            while (!impl->context.stopped()) {
                if (impl->context.poll() > 0) {
                    lastWork = std::chrono::steady_clock::now();
                    continue;
                }
                if (std::chrono::steady_clock::now() - lastWork < spin) {
                    std::this_thread::yield();
                    continue;
                }
                impl->context.run_one();
                lastWork = std::chrono::steady_clock::now();
            }
        });
}

void cHttpServer::waitForStop()
{
    std::unique_lock<std::mutex> guard(impl->stopLock);
    impl->stopChanged.wait(guard, [this] { return impl->stopRequested; });
}

void cHttpServer::requestStop()
{
    std::lock_guard<std::mutex> guard(impl->stopLock);
    impl->stopRequested = true;
    impl->stopChanged.notify_all();
}

void cHttpServer::stopAccepting()
{
    for (auto& close : impl->closeListeners)
        close();
    impl->closeListeners.clear();
    impl->shared->stopping = true;
#if !defined(_WIN32)
    if (!impl->unixPath.empty())
        ::unlink(impl->unixPath.c_str());
#endif
}

void cHttpServer::stop()
{
    if (!impl || impl->threads.empty())
        return;
    stopAccepting();
    // Answers still being made get a moment to be written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (impl->shared->busy > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    impl->work.reset();
    impl->context.stop();
    for (std::thread& thread : impl->threads)
        thread.join();
    impl->threads.clear();
}

} // namespace nChassisRouted
