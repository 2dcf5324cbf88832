// httpServer.cpp - Boost.Beast over Boost.Asio: a listener per socket that accepts, a session
// per connection that reads a request, hands it to the API and writes the answer, and event
// streams that write what the change feed delivers. Each connection has an io_context and a
// thread of its own: a request on an idle chassis is read, run and answered on that one thread,
// with no hand-over between threads, and a request that waits for its chassis holds up no other
// connection (the thread that finishes the chassis's earlier work runs it and hands the answer
// back). The only file that includes Beast but responseHead.cpp, which takes its reason phrases.
#include "httpServer.h"

#include "answers.h"
#include "fieldAllocator.h"
#include "responseHead.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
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

using nLimits::largestStreamBacklog;
using nLimits::refusalDrainTime;

// How long answers ready to go wait for the answer of a request that came with them.
constexpr std::chrono::milliseconds holdLimit{1};

char asciiLowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// True when lower is name in lower case (header names are ASCII).
bool sameLowerCase(const std::string& lower, boost::beast::string_view name)
{
    if (lower.size() != name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (lower[i] != asciiLowerCase(name[i]))
            return false;
    return true;
}

/// The io_context of one connection. Its session keeps it, so it outlives the session's socket
/// and timers; its thread runs it until the session ends.
struct tConnection {
    asio::io_context context{1};
    std::function<void()> close; // posted to context at shutdown; set by the session
    // Its slot, guarded by the lock of cConnectionSlots.
    bool waiting = false; // a TCP connection that has not shown the token yet
    std::list<std::shared_ptr<tConnection>>::iterator waitingAt;
    bool trusted = false; // a TCP connection that showed it
    bool local = false;   // a Unix-socket connection, counted for peerUid
    std::uint32_t peerUid = 0;
};

/// The slots of both listeners, each with limits of its own so that neither can take the
/// other's. Over TCP the connections that have not shown the token are few and the oldest of
/// them gives way to a new one, so that unauthenticated connections never lock out a token
/// holder; over the Unix socket each peer uid has a share.
class cConnectionSlots {
public:
    explicit cConnectionSlots(const tServerLimits& limits) : limits(limits) {}

    /// False when every TCP slot holds a connection that showed the token. Closes the oldest
    /// waiting connection when the waiting ones or all together are at their limit.
    bool admitTcp(const std::shared_ptr<tConnection>& connection)
    {
        std::lock_guard<std::mutex> guard(lock);
        while (!waiting.empty() && (waiting.size() >= limits.waitingConnectionCap ||
                                    trusted + waiting.size() >= limits.connectionCap)) {
            const std::shared_ptr<tConnection> oldest = waiting.front();
            waiting.pop_front();
            oldest->waiting = false;
            if (oldest->close)
                asio::post(oldest->context, oldest->close);
        }
        if (trusted + waiting.size() >= limits.connectionCap)
            return false;
        waiting.push_back(connection);
        connection->waitingAt = std::prev(waiting.end());
        connection->waiting = true;
        return true;
    }

    /// Moves a waiting connection to the trusted ones; false when it was closed as the oldest
    /// meanwhile.
    bool trust(tConnection& connection)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!connection.waiting)
            return false;
        waiting.erase(connection.waitingAt);
        connection.waiting = false;
        connection.trusted = true;
        ++trusted;
        return true;
    }

    /// False when the Unix socket is at its limit, or the peer's uid at its share.
    bool admitLocal(tConnection& connection, const tPeer& peer)
    {
        // A peer whose credentials could not be read shares one count.
        const std::uint32_t uid = peer.known ? peer.uid : UINT32_MAX;
        std::lock_guard<std::mutex> guard(lock);
        size_t& ofUid = localByUid[uid];
        if (local >= limits.localConnectionCap || ofUid >= limits.localConnectionsPerUid) {
            if (ofUid == 0)
                localByUid.erase(uid);
            return false;
        }
        ++ofUid;
        ++local;
        connection.local = true;
        connection.peerUid = uid;
        return true;
    }

    /// Gives the connection's slot back; nothing when it holds none.
    void release(tConnection& connection)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (connection.waiting) {
            waiting.erase(connection.waitingAt);
            connection.waiting = false;
        }
        if (connection.trusted) {
            --trusted;
            connection.trusted = false;
        }
        if (connection.local) {
            --local;
            const auto entry = localByUid.find(connection.peerUid);
            if (entry != localByUid.end() && --entry->second == 0)
                localByUid.erase(entry);
            connection.local = false;
        }
    }

private:
    const tServerLimits& limits;
    std::mutex lock; // guards everything below and the slot fields of every tConnection
    std::list<std::shared_ptr<tConnection>> waiting; // oldest first
    size_t trusted = 0;
    size_t local = 0;
    std::map<std::uint32_t, size_t> localByUid;
};

/// The connections' threads: started when a connection is accepted, joined once it has ended.
class cConnectionThreads {
public:
    /// Runs connection's context on a new thread; joins the threads that have ended.
    void start(const std::shared_ptr<tConnection>& connection)
    {
        std::lock_guard<std::mutex> guard(lock);
        for (auto entry = entries.begin(); entry != entries.end();) {
            if (entry->ended->load()) {
                entry->thread.join();
                entry = entries.erase(entry);
            } else {
                ++entry;
            }
        }
        if (stopped)
            return;
        auto ended = std::make_shared<std::atomic<bool>>(false);
        tConnection* running = connection.get();
        entries.push_back(tEntry{connection, ended, std::thread([running, ended] {
                                     running->context.run();
                                     *ended = true;
                                 })});
    }

    /// Closes every connection and joins its thread.
    void stop()
    {
        std::list<tEntry> ending;
        {
            std::lock_guard<std::mutex> guard(lock);
            stopped = true;
            ending.swap(entries);
        }
        for (tEntry& entry : ending)
            if (entry.connection->close)
                asio::post(entry.connection->context, entry.connection->close);
        for (tEntry& entry : ending)
            entry.thread.join();
    }

private:
    struct tEntry {
        std::shared_ptr<tConnection> connection;
        std::shared_ptr<std::atomic<bool>> ended;
        std::thread thread;
    };
    std::mutex lock; // guards entries and stopped
    std::list<tEntry> entries;
    bool stopped = false;
};

struct tShared {
    tShared(iHttpHandler& handler, const tServerLimits& limits) : handler(handler), limits(limits)
    {
    }
    iHttpHandler& handler;
    tServerLimits limits;
    cConnectionSlots slots{limits};
    std::atomic<size_t> busy{0}; // requests handed to the API and not yet answered
    std::atomic<bool> stopping{false};
    cConnectionThreads threads;
};

template <class tProtocol>
class cSession : public std::enable_shared_from_this<cSession<tProtocol>> {
public:
    using tSocket = typename tProtocol::socket;
    using tClock = std::chrono::steady_clock;

    cSession(tSocket&& accepted, std::shared_ptr<tShared> shared,
             std::shared_ptr<tConnection> connection, tTransport transport, const tPeer& peer)
        : connection(std::move(connection)), running(this->connection->context.get_executor()),
          socket(std::move(accepted)), timer(socket.get_executor()), shared(std::move(shared)),
          transport(transport), peer(peer), trusted(transport == tTransport::unixSocket)
    {
    }
    ~cSession() { shared->slots.release(*connection); }

    /// What closes the session from another thread, posted to its context.
    std::function<void()> closer()
    {
        std::weak_ptr<cSession> session = this->shared_from_this();
        return [session] {
            if (auto alive = session.lock())
                alive->close();
        };
    }

    void start()
    {
        // Reads and writes are tried at once and only wait in the reactor when the socket is
        // not ready; Asio's own operations are not changed by this.
        beast::error_code ignored;
        socket.non_blocking(true, ignored);
        asio::post(socket.get_executor(),
                   [self = this->shared_from_this()] { self->waitForRequest(); });
    }

    // An event stream's sink: queues text for the session's thread.
    class cSink final : public iEventSink {
    public:
        explicit cSink(std::weak_ptr<cSession> session) : session(std::move(session)) {}
        void send(std::string text) override
        {
            auto alive = session.lock();
            if (!alive)
                return;
            asio::post(alive->socket.get_executor(), [alive, text = std::move(text)]() mutable {
                alive->queue(std::move(text));
            });
        }

    private:
        std::weak_ptr<cSession> session;
    };

private:
    /// The connection is closed once the deadline passes. The timer is set again only when
    /// the deadline comes before the time it is set for; otherwise it goes off early and is set
    /// for the deadline then. So a request on a kept connection changes no timer.
    void expireAt(tClock::time_point when)
    {
        deadline = when;
        if (timerSet && timerAt <= when)
            return;
        timerSet = true;
        timerAt = when;
        timer.expires_at(when);
        timer.async_wait([self = this->shared_from_this(), set = ++timerSets](
                             beast::error_code error) { self->onTimer(error, set); });
    }
    void expireAfter(std::chrono::milliseconds timeout) { expireAt(tClock::now() + timeout); }
    void expireNever() { deadline = tClock::time_point::max(); }

    void onTimer(beast::error_code error, uint64_t set)
    {
        if (error == asio::error::operation_aborted || set != timerSets || closed)
            return; // set again since, or the session is over
        timerSet = false;
        if (deadline == tClock::time_point::max())
            return;
        if (tClock::now() >= deadline) {
            close(); // what waits for the client ends with the socket
            return;
        }
        expireAt(deadline);
    }

    void waitForRequest()
    {
        if (shared->stopping) {
            beast::error_code ignored;
            if (!writingHeld)
                asio::write(socket, asio::buffer(held), ignored); // as far as it goes at once
            close();
            return;
        }
        if (buffer.size() > 0) {
            // Requests that follow one another at once are read in this loop, not one inside
            // the other's call, so that the stack stays as deep as for one request.
            if (serving) {
                readAgain = true;
                return;
            }
            serving = true;
            do {
                readAgain = false;
                readRequest();
            } while (readAgain && !closed);
            serving = false;
            return;
        }
        // Between requests a connection may idle; once a request starts, it has a short while.
        // One that has not shown the token yet is closed much sooner.
        expireAfter(trusted ? shared->limits.idleTimeout : shared->limits.waitingTimeout);
        socket.async_read_some(buffer.prepare(4096), [self = this->shared_from_this()](
                                                         beast::error_code error, size_t bytes) {
            if (error || self->closed) {
                self->close();
                return;
            }
            self->buffer.commit(bytes);
            self->readRequest();
        });
    }

    void readRequest()
    {
#if defined(CHASSISROUTED_SERVER_TIMING)
        requestRead = tClock::now();
#endif
        parser.reset();
        fieldMemory.reset();
        parser.emplace(std::piecewise_construct, std::make_tuple(),
                       std::make_tuple(tFieldAllocator<char>(&fieldMemory)));
        parser->body_limit(shared->limits.bodyLimit);
        parser->header_limit(static_cast<uint32_t>(shared->limits.headerLimit));
        readingHead = true;
        requestTimed = false;
        readMore();
    }

    /// Parses what the buffer holds, then reads from the socket until the head, then the body,
    /// is whole. The head comes first on its own, so that the connection's limits and an
    /// interim answer are decided before any of the body is read. A request that came whole is
    /// parsed without waiting; the rest of one that did not is waited for.
    void readMore()
    {
        for (;;) {
            const beast::error_code error = parseBuffered();
            if (!error) {
                if (!readingHead) {
                    onRequest();
                    return;
                }
                readingHead = false;
                if (!onHead())
                    return;
                continue;
            }
            if (error != http::error::need_more) {
                onReadError(error);
                return;
            }
            // No further whole request is buffered: the answers held for the ones before go out
            // before the socket is read, so that a client waiting for them is not kept waiting.
            if (!held.empty()) {
                beast::error_code writeError;
                if (!flush(writeError, [self = this->shared_from_this()](beast::error_code error) {
                        if (error || self->closed) {
                            self->close();
                            return;
                        }
                        self->readMore();
                    }))
                    return;
                if (writeError) {
                    close();
                    return;
                }
            }
            beast::error_code readError;
            const size_t bytes = socket.read_some(buffer.prepare(4096), readError);
            if (!readError) {
                buffer.commit(bytes);
                continue;
            }
            if (readError != asio::error::would_block) {
                onReadError(readError);
                return;
            }
            waitForMore();
            return;
        }
    }

    /// need_more until the part being read (head or whole request) is in the parser.
    beast::error_code parseBuffered()
    {
        beast::error_code error;
        while (!(readingHead ? parser->is_header_done() : parser->is_done())) {
            if (buffer.size() == 0)
                return http::error::need_more;
            const size_t used = parser->put(buffer.data(), error);
            buffer.consume(used);
            if (error)
                return error;
            if (used == 0)
                return http::error::need_more;
        }
        return error;
    }

    void waitForMore()
    {
        // The request's time runs from the first wait; before the token is shown, each wait
        // for a byte is short as well.
        const auto now = tClock::now();
        if (!requestTimed) {
            requestTimed = true;
            requestDeadline = now + shared->limits.requestTimeout;
        }
        expireAt(trusted ? requestDeadline
                         : std::min(requestDeadline, now + shared->limits.waitingTimeout));
        socket.async_read_some(buffer.prepare(4096), [self = this->shared_from_this()](
                                                         beast::error_code error, size_t bytes) {
            if (self->closed)
                return; // timed out
            if (error) {
                self->onReadError(error);
                return;
            }
            self->buffer.commit(bytes);
            self->readMore();
        });
    }

    void onReadError(beast::error_code error)
    {
        if (closed)
            return;
        if (error == http::error::body_limit || error == http::error::header_limit) {
            refuseAndClose(413, "too_large",
                           error == http::error::body_limit
                               ? "the request body is larger than " +
                                     std::to_string(shared->limits.bodyLimit) + " bytes"
                               : "the request head is larger than " +
                                     std::to_string(shared->limits.headerLimit) + " bytes");
            return;
        }
        if (error == asio::error::eof && parser->got_some()) {
            refuseAndClose(400, "bad_request", "the request ends before its end");
            return;
        }
        if (error == asio::error::eof || error == asio::error::connection_reset ||
            error == asio::error::operation_aborted) {
            close();
            return;
        }
        refuseAndClose(400, "bad_request", "the request is not well-formed HTTP/1.1");
    }

    /// Takes the head's fields into the request and decides what the body needs; false when
    /// the request was refused or the reading goes on later.
    bool onHead()
    {
        // The request's strings keep their room from one request to the next.
        auto& message = parser->get();
        request.method.assign(message.method_string().data(), message.method_string().size());
        request.target.assign(message.target().data(), message.target().size());
        request.transport = transport;
        request.peer = peer;
        size_t count = 0;
        for (const auto& field : message) {
            const auto name = field.name_string();
            const auto value = field.value();
            size_t index = 0;
            while (index < count && !sameLowerCase(request.headers[index].first, name))
                ++index;
            if (index == count) {
                if (count == request.headers.size())
                    request.headers.emplace_back();
                std::string& lower = request.headers[count].first;
                lower.resize(name.size());
                for (size_t i = 0; i < name.size(); ++i)
                    lower[i] = asciiLowerCase(name[i]);
                request.headers[count++].second.assign(value.data(), value.size());
                continue;
            }
            std::string& joined = request.headers[index].second;
            if (!joined.empty())
                joined += request.headers[index].first == "cookie" ? "; " : ", ";
            joined.append(value.data(), value.size());
        }
        request.headers.resize(count);
        keepAlive = message.keep_alive();
        version = message.version();
        head = request.method == "HEAD";
        if (!transferCodingServed())
            return false;
        if (!trusted && shared->handler.authenticated(request)) {
            if (!shared->slots.trust(*connection)) {
                close(); // closed as the oldest waiting one meanwhile
                return false;
            }
            trusted = true;
        }
        // Not when the client sent some of the body already.
        if (!parser->is_done() && buffer.size() == 0 && version >= 11 &&
            beast::iequals(request.header("expect"), "100-continue"))
            return sendContinue();
        return true;
    }

    /// Only chunked is served, and only on its own: Beast takes a body with another last coding
    /// as empty, and its bytes would be read as the next request.
    bool transferCodingServed()
    {
        const std::string& codings = request.header("transfer-encoding");
        if (codings.empty() &&
            parser->get().find(http::field::transfer_encoding) == parser->get().end())
            return true;
        std::vector<beast::string_view> list;
        for (const auto coding : http::token_list(codings))
            list.push_back(coding);
        if (list.empty() || !beast::iequals(list.back(), "chunked")) {
            refuseAndClose(400, "bad_request",
                           "the request's Transfer-Encoding does not end in chunked");
            return false;
        }
        if (list.size() > 1) {
            refuseAndClose(501, "bad_request",
                           "no transfer coding but chunked is served: the request's "
                           "Transfer-Encoding has another one before it");
            return false;
        }
        return true;
    }

    /// Answers Expect: 100-continue before the body is read; false when the answer waits for
    /// the socket and reading goes on after it.
    bool sendContinue()
    {
        // After the answers held for earlier requests, so that the order stays.
        held += "HTTP/1.1 100 Continue\r\n\r\n";
        beast::error_code error;
        if (!flush(error, [self = this->shared_from_this()](beast::error_code error) {
                if (error || self->closed) {
                    self->close();
                    return;
                }
                self->readMore();
            }))
            return false; // reading goes on once the client took it
        if (error) {
            close();
            return false;
        }
        return true;
    }

    void onRequest()
    {
        expireNever();
        request.body = std::move(parser->get().body());
        auto self = this->shared_from_this();
        ++shared->busy;
        answering = true;
        ++requestNumber;
        // An answer made on this thread, inside this handler, is written at once; one made on
        // another thread (its chassis was busy) is handed to this one.
        shared->handler.handle(request, [self](tHttpResponse response) {
            asio::dispatch(self->socket.get_executor(),
                           [self, response = std::move(response)]() mutable {
                               self->write(std::move(response));
                           });
        });
        // The answer comes later, from the thread that ran its chassis's job: the answers held
        // for the requests before it usually go out with it, but wait for it no longer than
        // holdLimit, so that a slow chassis does not keep back answers that are ready.
        if (answering && !held.empty() && !closed)
            holdUntilAnswered();
    }

    void holdUntilAnswered()
    {
        if (!holdTimer)
            holdTimer.emplace(socket.get_executor());
        holdTimer->expires_after(holdLimit);
        holdTimer->async_wait(
            [self = this->shared_from_this(), number = requestNumber](beast::error_code error) {
                if (error || self->closed || number != self->requestNumber || !self->answering ||
                    self->writingHeld)
                    return; // answered meanwhile, or the session is over
                // As far as the socket takes them at once; the rest goes with the answer.
                beast::error_code ignored;
                const size_t sent = asio::write(self->socket, asio::buffer(self->held), ignored);
                self->held.erase(0, sent);
            });
    }

    void refuseAndClose(unsigned status, const char* code, const std::string& message)
    {
        tAnswer answer = errorAnswer(status, "service", code, message);
        tHttpResponse response;
        response.status = answer.status;
        response.body = std::move(answer.body);
        response.body.push_back('\n');
        keepAlive = false;
        version = 11;
        head = false;
        refused = true;
        // Nothing the client sent after a refused request is read as a request.
        buffer.consume(buffer.size());
        write(std::move(response));
    }

    void write(tHttpResponse response)
    {
        if (answering) {
            answering = false;
            --shared->busy;
        }
        if (closed)
            return;
        if (response.stream) {
            startStream(response);
            return;
        }
        const bool keep = keepAlive && !shared->stopping;
        // The answer's head and body follow those held, so that answers cost one write.
        appendResponseHead(response, version, response.body.size(), keep, &held);
        if (!head)
            held += response.body;
        // A further request is buffered already (it came with this one): its answer goes out
        // with this one, so that the client is woken once for both.
        if (keep && !refused && buffer.size() > 0) {
            waitForRequest();
            return;
        }
#if defined(CHASSISROUTED_SERVER_TIMING)
        writeStarted = tClock::now();
#endif
        beast::error_code error;
        if (flush(error, [self = this->shared_from_this(), keep](beast::error_code error) {
                self->written(error, keep);
            }))
            written(error, keep);
    }

    /// Writes the answers held. True when they were written at once or the write failed
    /// (error says which); false when the rest is written as the client reads it, under the
    /// write timeout, and then(error) runs once it is.
    template <class tThen>
    bool flush(beast::error_code& error, tThen then)
    {
        const size_t sent = asio::write(socket, asio::buffer(held), error);
        if (error != asio::error::would_block) {
            emptyHeld();
            return true;
        }
        held.erase(0, sent);
        writingHeld = true;
        expireAfter(shared->limits.writeTimeout);
        asio::async_write(socket, asio::buffer(held),
                          [self = this->shared_from_this(),
                           then = std::move(then)](beast::error_code error, size_t) mutable {
                              self->writingHeld = false;
                              self->emptyHeld();
                              then(error);
                          });
        return false;
    }

    /// Empties held; it keeps its room for the next answers unless a large answer grew it.
    void emptyHeld()
    {
        if (held.capacity() > 65536)
            std::string().swap(held);
        held.clear();
    }

    void written(beast::error_code error, bool keep)
    {
#if defined(CHASSISROUTED_SERVER_TIMING)
        if (!error)
            serverTimingHook(requestRead, writeStarted, tClock::now());
#endif
        if (!error && refused) {
            // What the client still sends is read and dropped for a moment before the close,
            // so that bytes left unread do not turn the close into a reset that loses the
            // refusal on the client's side.
            beast::error_code ignored;
            socket.shutdown(tSocket::shutdown_send, ignored);
            expireAfter(refusalDrainTime);
            drain();
            return;
        }
        if (error || !keep) {
            close();
            return;
        }
        // The next request is waited for in the reactor: a look in a loop would cost a read
        // per turn while the client is still busy with the answer.
        waitForRequest();
    }

    void drain()
    {
        buffer.consume(buffer.size());
        socket.async_read_some(buffer.prepare(4096),
                               [self = this->shared_from_this()](beast::error_code error, size_t) {
                                   if (error || self->closed) {
                                       self->close();
                                       return;
                                   }
                                   self->drain();
                               });
    }

    void startStream(const tHttpResponse& response)
    {
        // The stream's body ends when the connection closes: no length, and not kept alive.
        // After the answers held for earlier requests, in the same write.
        auto bytes = std::make_shared<std::string>(std::move(held));
        held.clear();
        appendResponseHead(response, version, std::nullopt, false, bytes.get());
        expireAfter(shared->limits.writeTimeout);
        auto starter = response.stream;
        asio::async_write(
            socket, asio::buffer(*bytes),
            [self = this->shared_from_this(), bytes, starter](beast::error_code error, size_t) {
                // A HEAD gets the stream's head alone.
                if (error || self->closed || self->head) {
                    self->close();
                    return;
                }
                self->expireNever();
                self->streaming = true;
                auto sink = std::make_shared<cSink>(self);
                self->streamState = starter(sink);
                self->scheduleHeartbeat();
                self->watchForClose();
            });
    }

    /// A reader that closes its end gives the stream's slot back at once, not at the next
    /// write. What it sends on a stream is dropped.
    void watchForClose()
    {
        buffer.consume(buffer.size());
        socket.async_read_some(buffer.prepare(512),
                               [self = this->shared_from_this()](beast::error_code error, size_t) {
                                   if (self->closed)
                                       return;
                                   if (error) {
                                       self->close();
                                       return;
                                   }
                                   self->watchForClose();
                               });
    }

    void scheduleHeartbeat()
    {
        if (!heartbeat)
            heartbeat.emplace(socket.get_executor());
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
        expireAfter(shared->limits.writeTimeout);
        asio::async_write(socket, asio::buffer(pending.front()),
                          [self = this->shared_from_this()](beast::error_code error, size_t) {
                              if (error || self->closed) {
                                  self->close();
                                  return;
                              }
                              self->expireNever();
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
        shared->slots.release(*connection);
        streamState.reset();
        if (heartbeat)
            heartbeat->cancel();
        if (holdTimer)
            holdTimer->cancel();
        timer.cancel();
        beast::error_code ignored;
        socket.shutdown(tSocket::shutdown_both, ignored);
        socket.close(ignored);
    }

    const std::shared_ptr<tConnection> connection; // first: it outlives the socket
    // The connection's thread runs while the session lives, also while no operation is
    // pending: an answer may still come from another thread.
    const asio::executor_work_guard<asio::io_context::executor_type> running;
    tSocket socket;
    // The idle, request and write timeouts: one deadline at a time.
    asio::steady_timer timer;
    tClock::time_point deadline = tClock::time_point::max();
    tClock::time_point timerAt;
    bool timerSet = false;
    uint64_t timerSets = 0; // the last wait's number; earlier ones are stale
    std::shared_ptr<tShared> shared;
    const tTransport transport;
    const tPeer peer;
    bool trusted; // a Unix-socket connection, or a TCP one that showed the token
    beast::flat_buffer buffer;
    cFieldMemory fieldMemory; // before the parser, which gives it back
    std::optional<http::request_parser<http::string_body, tFieldAllocator<char>>> parser;
    tHttpRequest request;
    bool readingHead = false;
    bool requestTimed = false;
    tClock::time_point requestDeadline;
    bool refused = false; // the last answer refused the request: the connection ends
    bool keepAlive = false;
    bool head = false;
    unsigned version = 11;
    bool closed = false;
    bool answering = false; // counted in busy
    bool serving = false;   // in the loop of waitForRequest
#if defined(CHASSISROUTED_SERVER_TIMING)
    tClock::time_point requestRead;  // when the request's first bytes were in the buffer
    tClock::time_point writeStarted; // when the answer was handed to the socket
#endif
    bool readAgain = false; // ... which reads the next request
    // Answers not written yet: those of requests that came together go out in one write.
    std::string held;
    bool writingHeld = false;   // held is being written as the client reads it
    uint64_t requestNumber = 0; // of the request being answered
    std::optional<asio::steady_timer> holdTimer;
    // An event stream.
    bool streaming = false;
    std::shared_ptr<void> streamState;
    std::optional<asio::steady_timer> heartbeat;
    std::deque<std::string> pending;
    size_t owed = 0;
    bool writing = false;
};

tPeer peerOf(const tcp::socket&) { return {}; }

#if defined(BOOST_ASIO_HAS_LOCAL_SOCKETS) && defined(SO_PEERCRED)
/// The credentials the kernel took at the peer's connect.
tPeer peerOf(asio::local::stream_protocol::socket& socket)
{
    tPeer peer;
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
        size == sizeof credentials) {
        peer.known = true;
        peer.uid = credentials.uid;
        peer.gid = credentials.gid;
        peer.pid = credentials.pid;
    }
    return peer;
}
#endif

template <class tProtocol>
class cListener : public std::enable_shared_from_this<cListener<tProtocol>> {
public:
    cListener(typename tProtocol::acceptor&& acceptor, std::shared_ptr<tShared> shared,
              tTransport transport)
        : acceptor(std::move(acceptor)), shared(std::move(shared)), transport(transport)
    {
    }

    void accept()
    {
        // The connection's socket belongs to its own io_context from the start.
        auto connection = std::make_shared<tConnection>();
        acceptor.async_accept(connection->context, [self = this->shared_from_this(),
                                                    connection](beast::error_code error,
                                                                typename tProtocol::socket socket) {
            if (error == asio::error::operation_aborted || !self->acceptor.is_open())
                return;
            if (!error) {
                const tPeer peer = peerOf(socket);
                auto session = std::make_shared<cSession<tProtocol>>(
                    std::move(socket), self->shared, connection, self->transport, peer);
                connection->close = session->closer();
                cConnectionSlots& slots = self->shared->slots;
                // Over a limit the connection is closed at once, with its session.
                if (self->transport == tTransport::tcp ? slots.admitTcp(connection)
                                                       : slots.admitLocal(*connection, peer)) {
                    session->start();
                    self->shared->threads.start(connection);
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
    typename tProtocol::acceptor acceptor;
    std::shared_ptr<tShared> shared;
    const tTransport transport;
};

} // namespace

struct cHttpServer::tImpl {
    asio::io_context context;
    std::shared_ptr<tShared> shared;
    std::vector<std::function<void()>> closeListeners;
    std::mutex threadsLock; // guards threads
    std::vector<std::thread> threads;
    asio::signal_set signals{context, SIGINT, SIGTERM};
    std::function<void()> hangup; // set before the server starts
    void waitForSignal(cHttpServer& server);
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
#if defined(SIGHUP)
    // Caught from now on: the default action of SIGHUP would end the service.
    beast::error_code ignored;
    impl->signals.add(SIGHUP, ignored);
#endif
    impl->waitForSignal(*this);
}

void cHttpServer::tImpl::waitForSignal(cHttpServer& server)
{
    signals.async_wait([this, &server](beast::error_code error, int number) {
        if (error)
            return;
#if defined(SIGHUP)
        if (number == SIGHUP) {
            if (hangup)
                hangup();
            waitForSignal(server);
            return;
        }
#endif
        (void)number;
        server.requestStop();
    });
}

void cHttpServer::onHangup(std::function<void()> handler) { impl->hangup = std::move(handler); }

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
    auto listener =
        std::make_shared<cListener<tcp>>(std::move(acceptor), impl->shared, tTransport::tcp);
    listener->accept();
    impl->closeListeners.push_back([listener] { listener->close(); });
    return true;
}

bool cHttpServer::listenUnix(const std::string& path, std::string* error)
{
#if defined(BOOST_ASIO_HAS_LOCAL_SOCKETS) && !defined(_WIN32)
    using local = asio::local::stream_protocol;
    beast::error_code code;
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode)) {
            *error = path + " exists and is not a socket; it is left as it is";
            return false;
        }
        // Only a socket that refuses the connection is left over from a service that ended. One
        // that answers is a running service's, and one we may not connect to may be another
        // user's running service: neither is ours to remove.
        local::socket probe(impl->context);
        probe.connect(local::endpoint(path), code);
        if (!code) {
            *error = "another service answers on " + path;
            return false;
        }
        if (code != boost::system::errc::connection_refused) {
            *error = "cannot tell whether a service listens on " + path + " (" + code.message() +
                     "); it is left as it is";
            return false;
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            *error = "cannot remove the stale socket " + path + ": " + std::strerror(errno);
            return false;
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
        // Usually the run-time folder that the service's unit makes, missing on a start by hand.
        const size_t slash = path.rfind('/');
        struct stat folder {};
        if (code == boost::system::errc::no_such_file_or_directory && slash != std::string::npos &&
            slash > 0 && ::stat(path.substr(0, slash).c_str(), &folder) != 0)
            *error += " (the folder " + path.substr(0, slash) +
                      " does not exist: make it, or give --socket PATH or --socket none)";
        return false;
    }
    impl->unixPath = path;
    auto listener = std::make_shared<cListener<local>>(std::move(acceptor), impl->shared,
                                                       tTransport::unixSocket);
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
    std::lock_guard<std::mutex> guard(impl->threadsLock);
    for (size_t i = 0; i < threads; ++i)
        impl->threads.emplace_back([this] { impl->context.run(); });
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
    if (!impl)
        return;
    std::vector<std::thread> ending;
    {
        std::lock_guard<std::mutex> guard(impl->threadsLock);
        if (impl->threads.empty())
            return;
        ending.swap(impl->threads);
    }
    stopAccepting();
    // Answers still being made get a moment to be written.
    const auto deadline = std::chrono::steady_clock::now() + nLimits::stopGrace;
    while (impl->shared->busy > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    impl->shared->threads.stop();
    impl->work.reset();
    impl->context.stop();
    for (std::thread& thread : ending)
        thread.join();
}

} // namespace nChassisRouted
