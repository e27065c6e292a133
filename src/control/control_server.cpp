/*
 * One thread runs an io_context that carries an HTTP listener with its connections, the WebSocket
 * clients and a UDP socket for OSC. A request passes the refusal limiter, the access check and the
 * router; it is then answered from what the core holds, upgraded to a WebSocket session, or handed
 * to the application through run_command. Replies and new states come back from other threads by
 * way of post_from_outside, so they are worked on by the server's thread. Sessions stay alive
 * through their pending handlers, the core's socket set or an answer still awaited. Shutdown posts
 * the closing work, refuses further posts, then joins.
 */
#include "control/control_server.h"

#include "control/control_protocol.h"
#include "outputs/caption_handler.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t HEADER_LIMIT = 8 * 1024;
constexpr std::uint64_t BODY_LIMIT = 16 * 1024;
// Set anew before a request is read and again before its answer is written, so the time the
// application takes over an action counts in neither.
constexpr auto REQUEST_TIMEOUT = 5s;
constexpr std::size_t WEBSOCKET_MESSAGE_LIMIT = 16 * 1024;
constexpr auto PUSH_INTERVAL = 100ms; // at most ten state pushes a second
// Counted over a session's whole outgoing queue: state pushes as well as action replies, and the
// message being written.
constexpr std::size_t MAX_QUEUED_REPLIES = 32;

class WebSocketSession;
class HttpSession;

} // namespace

// What the server's thread, its connections and the application's pending completions share.
struct ControlCore : std::enable_shared_from_this<ControlCore> {
    ControlCore(const ControlServerSettings& s, ControlDispatch& d, std::shared_ptr<const ServedCaptions> c)
        : settings(s), dispatch(d), captions(std::move(c)), acceptor(io), osc_socket(io) {}

    // A copy, so the caller's settings may change or go away once the server has started.
    const ControlServerSettings settings;
    ControlDispatch& dispatch;
    const std::shared_ptr<const ServedCaptions> captions;
    // Declared before the acceptor and the OSC socket, which are built on it: members are
    // constructed in this order and destroyed in the reverse one.
    asio::io_context io;
    tcp::acceptor acceptor;
    udp::socket osc_socket;
    udp::endpoint osc_sender;
    // Larger than the payload of a UDP datagram can be (65,507 bytes over IPv4), so no packet is
    // cut short. One receive is outstanding at a time, which is why one buffer and one sender
    // address are enough.
    std::array<char, 64 * 1024> osc_buffer{};

    // The server's thread only.
    std::string state = "{}";
    ControlFailureLimiter limiter;
    // Counts HTTP and WebSocket sessions alike; an upgrade briefly has one of each for the same
    // client. accept_next compares it with max_connections.
    std::size_t connections = 0;
    std::size_t actions_in_flight = 0;
    // Owns the upgraded sessions, so that a publish reaches them and shutdown can close them. A
    // session takes itself out in end().
    std::unordered_set<std::shared_ptr<WebSocketSession>> sockets;
    bool stopping = false;

    // Every HTTP connection, so that the end closes them; a connection may be let go on
    // another thread (an answer the application gave after the end), hence the lock.
    std::mutex connections_mutex;
    // Plain pointers, which keep no session alive. A session enters itself in its constructor and
    // leaves in its destructor, both under the lock, so a pointer found here while the lock is
    // held belongs to a session that still exists.
    std::unordered_set<HttpSession*> open_http;

    // Guards handing work to `io` from other threads against the server's end.
    std::mutex post_mutex;
    bool taking_posts = true;

    // The check and the post share one lock, so once shutdown_and_wait has cleared taking_posts
    // nothing can slip in behind the closing work. Work that comes too late is dropped without
    // running.
    template <class F> void post_from_outside(F&& work) {
        std::lock_guard lock(post_mutex);
        if (taking_posts) {
            asio::post(io, std::forward<F>(work));
        }
    }

    // Hands `command` to the application; `answer` runs on the server's thread with the reply,
    // or never when the server ends first.
    template <class Answer> void run_command(const ControlCommand& command, Answer answer);
};

namespace {

std::string address_of(const tcp::endpoint& endpoint) {
    return endpoint.address().to_string();
}

// The view points into the request's own storage: it must not be used after that request is moved
// or destroyed.
std::string_view sv(beast::string_view text) {
    return {text.data(), text.size()};
}

http::response<http::string_body> json_response(const http::request<http::string_body>& request,
                                                http::status status, std::string body) {
    http::response<http::string_body> response{status, request.version()};
    response.set(http::field::server, "Vannor Live");
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    // Copied from the request, so a caller that wants the connection ended clears keep-alive on
    // the request first; answer() reads it back from the response.
    response.keep_alive(request.keep_alive());
    // HTTP allows no body in the answer to a HEAD request.
    if (request.method() != http::verb::head) {
        response.body() = std::move(body);
    }
    // Sets Content-Length from the body, so it has to come after the body is in place.
    response.prepare_payload();
    return response;
}

// One WebSocket client of /api/events: gets the state object at once and on every change
// (newest first, at most ten a second), and may send actions as JSON messages.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
  public:
    WebSocketSession(beast::tcp_stream stream, std::shared_ptr<ControlCore> core)
        : ws_(std::move(stream)), core_(std::move(core)), push_timer_(ws_.get_executor()) {
        ++core_->connections;
    }
    ~WebSocketSession() { --core_->connections; }

    void accept(http::request<http::string_body> request) {
        request_ = std::move(request);
        // The stream arrives with the deadline HttpSession set for reading the request. Left on,
        // it would cut off a healthy WebSocket; the WebSocket layer's own handshake and idle
        // timeouts take over.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(WEBSOCKET_MESSAGE_LIMIT);
        ws_.async_accept(request_, [self = shared_from_this()](error_code ec) {
            if (ec) {
                return self->end();
            }
            self->offer_state(self->core_->state);
            self->read();
        });
    }

    // The server's thread: a new state to send, soon.
    void offer_state(const std::string& state) {
        // Replaces a state still waiting, so a burst costs one message. With a push at 0 ms and
        // new states at 30 and 60 ms, the first arms the timer for 100 ms, the second just
        // overwrites this field, and the timer sends the second.
        pending_state_ = state;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_push_ >= PUSH_INTERVAL) {
            flush_state();
        } else if (!timer_armed_) {
            // One wait at a time: setting a new expiry on a timer that is being waited on would
            // cancel that wait.
            timer_armed_ = true;
            push_timer_.expires_at(last_push_ + PUSH_INTERVAL);
            push_timer_.async_wait([self = shared_from_this()](error_code ec) {
                self->timer_armed_ = false;
                if (!ec) {
                    self->flush_state();
                }
            });
        }
    }

    void close() {
        // Ends the TCP connection without a WebSocket close frame. The pending read or write then
        // completes with an error and goes through end().
        push_timer_.cancel();
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

  private:
    void flush_state() {
        // The timer can find nothing to send: when a new state arrives after the 100 ms are up but
        // before the timer's handler has run, offer_state has sent it already.
        if (!pending_state_) {
            return;
        }
        last_push_ = std::chrono::steady_clock::now();
        send(std::move(*pending_state_));
        // Moving the string out leaves the optional engaged, so without the reset the next timer
        // run would send a moved-from string.
        pending_state_.reset();
    }

    void send(std::string text) {
        if (outgoing_.size() >= MAX_QUEUED_REPLIES) {
            return; // a client that reads nothing gets no more
        }
        outgoing_.push_back(std::move(text));
        if (!writing_) {
            write_next();
        }
    }

    // Beast allows one write at a time on a stream, so messages go out one after another, each
    // completion starting the next. The front element stays in the queue until its write is done
    // because the buffer refers to its bytes; adding to the back of a deque does not move them.
    void write_next() {
        if (outgoing_.empty()) {
            writing_ = false;
            return;
        }
        writing_ = true;
        ws_.text(true);
        ws_.async_write(asio::buffer(outgoing_.front()),
                        [self = shared_from_this()](error_code ec, std::size_t) {
                            self->outgoing_.pop_front();
                            // After a failed write writing_ stays true, so later sends are queued
                            // at most and no write is started on the broken stream.
                            if (ec) {
                                return self->end();
                            }
                            self->write_next();
                        });
    }

    // The next read starts without waiting for the application's reply. A client may therefore
    // have several actions under way, and replies go out in the order they are completed.
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) {
                return self->end();
            }
            const std::string text = beast::buffers_to_string(self->buffer_.data());
            // async_read appends to the buffer, so the message just taken has to be removed or the
            // next one would be parsed together with it.
            self->buffer_.consume(self->buffer_.size());
            std::string error;
            const auto command = parse_control_message(text, error);
            if (!command) {
                // No action could be read, hence the empty name. The connection stays open and the
                // next message is read as usual.
                self->send(control_ws_reply("", ControlReply{400, error, {}}));
            } else {
                const std::string name = control_action_name(command->action);
                // A weak reference, so that a slow action does not keep a departed client's
                // session alive; its reply is then dropped.
                std::weak_ptr<WebSocketSession> weak = self;
                self->core_->run_command(*command, [weak, name](const ControlReply& reply) {
                    if (const auto session = weak.lock()) {
                        session->send(control_ws_reply(name, reply));
                    }
                });
            }
            self->read();
        });
    }

    // Reached from a failed handshake, read or write, and often from two of them in turn, so the
    // second call does nothing. Erasing the set's reference does not destroy the session here,
    // since the calling handler still holds one.
    void end() {
        if (ended_) {
            return;
        }
        ended_ = true;
        push_timer_.cancel();
        core_->sockets.erase(shared_from_this());
    }

    websocket::stream<beast::tcp_stream> ws_;
    std::shared_ptr<ControlCore> core_;
    http::request<http::string_body> request_;
    beast::flat_buffer buffer_;
    asio::steady_timer push_timer_;
    // Starts at the clock's epoch, long past, so the first state offered goes out without waiting
    // for the timer.
    std::chrono::steady_clock::time_point last_push_{};
    bool timer_armed_ = false;
    std::optional<std::string> pending_state_;
    std::deque<std::string> outgoing_;
    bool writing_ = false;
    bool ended_ = false;
};

// One HTTP connection: a request at a time, each within REQUEST_TIMEOUT, kept open while the
// client asks to.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket socket, std::shared_ptr<ControlCore> core)
        : stream_(std::move(socket)), core_(std::move(core)) {
        error_code ec;
        const auto remote = stream_.socket().remote_endpoint(ec);
        // The peer may be gone already, in which case no endpoint can be read and the limiter is
        // asked about an empty address.
        address_ = ec ? std::string() : address_of(remote);
        std::lock_guard lock(core_->connections_mutex);
        core_->open_http.insert(this);
        ++core_->connections;
    }
    ~HttpSession() {
        std::lock_guard lock(core_->connections_mutex);
        core_->open_http.erase(this);
        --core_->connections;
    }

    void read() {
        // A Beast parser reads one message, so each request gets a new one. buffer_ is kept
        // between requests because it may already hold the start of the next.
        parser_.emplace();
        parser_->header_limit(HEADER_LIMIT);
        parser_->body_limit(BODY_LIMIT);
        // On a connection kept open this also bounds the idle wait: a client that sends no further
        // request within five seconds is closed.
        stream_.expires_after(REQUEST_TIMEOUT);
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
            // The client has left, taken too long, or the socket was closed from this side: no
            // answer is due.
            if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
                ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
                return self->close();
            }
            if (ec) {
                // A request too large or malformed: one answer, then the connection ends.
                http::request<http::string_body> bad;
                bad.version(11);
                // Carried over into the response, which makes answer() close the connection after
                // writing instead of reading from a stream whose position is unknown.
                bad.keep_alive(false);
                return self->answer(json_response(bad, http::status::bad_request,
                                                  control_error_body("the request could not be read")));
            }
            self->handle(self->parser_->release());
        });
    }

  private:
    void handle(http::request<http::string_body> request) {
        const auto now = std::chrono::steady_clock::now();
        // Asked before the token is looked at, so even the right token gets 429 while the address
        // is blocked. These answers are not recorded as failures themselves, and they end the
        // connection.
        if (core_->limiter.blocked(address_, now)) {
            request.keep_alive(false);
            return answer(json_response(request, http::status::too_many_requests,
                                        control_error_body("too many refused requests; wait a few seconds")));
        }
        // The caller's fields are views into request, which therefore has to stay where it is
        // until the access check is done.
        const ControlCaller caller{core_->settings.lan, sv(request[http::field::authorization]),
                                   sv(request.target()), sv(request[http::field::origin]),
                                   sv(request[http::field::host])};
        switch (check_control_access(caller, core_->settings.token)) {
        case ControlAccess::Allowed:
            break;
        case ControlAccess::NeedsToken: {
            core_->limiter.record_failure(address_, now);
            auto response = json_response(
                request, http::status::unauthorized,
                control_error_body("a control token is needed (Authorization: Bearer <token>)"));
            response.set(http::field::www_authenticate, "Bearer realm=\"Vannor Live control\"");
            return answer(std::move(response));
        }
        case ControlAccess::Forbidden:
            core_->limiter.record_failure(address_, now);
            return answer(json_response(request, http::status::forbidden,
                                        control_error_body("requests from web pages are not taken")));
        }

        // Routing follows the access check, so a caller without access gets 401 or 403 whatever
        // the path. A refusal made here does not count with the limiter.
        const ControlRoute route = route_control_request(sv(request.method_string()), sv(request.target()),
                                                         request.body(), websocket::is_upgrade(request));
        switch (route.kind) {
        case ControlRoute::Kind::Refused: {
            auto response = json_response(request, static_cast<http::status>(route.status),
                                          control_error_body(route.error));
            if (!route.allow.empty()) {
                response.set(http::field::allow, route.allow);
            }
            return answer(std::move(response));
        }
        case ControlRoute::Kind::State:
            return answer(json_response(request, http::status::ok, core_->state));
        case ControlRoute::Kind::Caption:
            return answer(json_response(request, http::status::ok, caption_body(route.lang)));
        case ControlRoute::Kind::Events: {
            // The TCP stream moves to the new session and nothing more is read here, so this
            // HttpSession goes away when the current handler lets go of it. The set gets the
            // session before the handshake begins, so a shutdown in between closes it too.
            auto session = std::make_shared<WebSocketSession>(std::move(stream_), core_);
            core_->sockets.insert(session);
            session->accept(std::move(request));
            return;
        }
        case ControlRoute::Kind::Action:
            break;
        }
        // The response takes its version, keep-alive and method from the request, long after
        // handle() has returned, so the answer's closure holds the request.
        auto shared_request = std::make_shared<http::request<http::string_body>>(std::move(request));
        // The connection waits for the answer; the next request is read after it.
        core_->run_command(
            route.command, [self = shared_from_this(), shared_request](const ControlReply& reply) {
                if (reply.status == 200) {
                    self->answer(
                        json_response(*shared_request, http::status::ok, control_ok_body(reply.state_json)));
                } else {
                    self->answer(json_response(*shared_request, static_cast<http::status>(reply.status),
                                               control_error_body(reply.error)));
                }
            });
    }

    // "running" tells an empty caption from none: a caption that is present but empty gives true
    // with an empty text, while no caption source or no caption for the language gives false.
    std::string caption_body(const std::string& lang) const {
        nlohmann::ordered_json body;
        std::optional<QString> caption;
        if (core_->captions) {
            caption = lang.empty() ? std::optional<QString>(core_->captions->primary_caption())
                                   : core_->captions->caption_for(lang);
        }
        body["lang"] = lang;
        body["running"] = caption.has_value();
        body["text"] = caption ? caption->toStdString() : std::string();
        // A language or caption text with invalid UTF-8 would make dump() throw; the replace
        // handler puts U+FFFD in its place.
        return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    void answer(http::response<http::string_body> response) {
        // async_write keeps a reference to the response, so the handler owns it until the write
        // has finished.
        auto shared = std::make_shared<http::response<http::string_body>>(std::move(response));
        stream_.expires_after(REQUEST_TIMEOUT);
        http::async_write(stream_, *shared, [self = shared_from_this(), shared](error_code ec, std::size_t) {
            // A connection still being answered when the server ends is not kept open for another
            // request.
            if (ec || !shared->keep_alive() || self->core_->stopping) {
                return self->close();
            }
            self->read();
        });
    }

  public:
    void close() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

  private:
    beast::tcp_stream stream_;
    std::shared_ptr<ControlCore> core_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string address_;
};

void accept_next(const std::shared_ptr<ControlCore>& core) {
    core->acceptor.async_accept([core](error_code ec, tcp::socket socket) {
        if (core->stopping) {
            return;
        }
        if (!ec) {
            // A connection over the limit is accepted and closed at once without an HTTP answer.
            // With a limit of 64, the 65th is turned away while the others go on.
            if (core->connections >= core->settings.max_connections) {
                error_code ignored;
                socket.close(ignored);
            } else {
                // No one else stores the session: the handler of its pending read keeps it alive.
                std::make_shared<HttpSession>(std::move(socket), core)->read();
            }
        } else if (ec == asio::error::operation_aborted) {
            return;
        }
        accept_next(core);
    });
}

// With lan on, the list alone decides: an empty list admits nobody, not even this computer.
// Addresses are compared parsed rather than as text, and an entry that does not parse is passed
// over.
bool osc_sender_allowed(const ControlCore& core) {
    const auto address = core.osc_sender.address();
    if (!core.settings.lan) {
        return address.is_loopback();
    }
    const std::string text = address.to_string();
    for (const auto& allowed : core.settings.osc_allow) {
        error_code ec;
        const auto parsed = asio::ip::make_address(allowed, ec);
        if (!ec && parsed == address) {
            return true;
        }
    }
    return false;
}

// The next receive starts after the packet has been parsed, since it overwrites both the buffer
// and the sender's address. A receive error other than an abort costs that packet and reception
// goes on.
void receive_osc(const std::shared_ptr<ControlCore>& core) {
    core->osc_socket.async_receive_from(
        asio::buffer(core->osc_buffer), core->osc_sender, [core](error_code ec, std::size_t size) {
            if (core->stopping || ec == asio::error::operation_aborted) {
                return;
            }
            // OSC answers nothing: a packet from an address not allowed, or one that is no
            // command, is dropped.
            if (!ec && osc_sender_allowed(*core)) {
                std::string error;
                if (const auto command = parse_control_osc(core->osc_buffer.data(), size, error)) {
                    core->run_command(*command, [](const ControlReply&) {});
                }
            }
            receive_osc(core);
        });
}

} // namespace

template <class Answer> void ControlCore::run_command(const ControlCommand& command, Answer answer) {
    // Here the answer runs at once, inside the caller. With a limit of 16, the 17th action gets
    // 503 and is not counted; accepted ones give their place back when their completion runs on
    // the server's thread.
    if (actions_in_flight >= settings.max_actions_in_flight) {
        answer(ControlReply{503, "busy: too many actions at once", {}});
        return;
    }
    ++actions_in_flight;
    // The completion holds the core: the application may answer after the server has ended.
    dispatch.dispatch(command,
                      [core = shared_from_this(), answer = std::move(answer)](ControlReply reply) mutable {
                          // The shared pointer is moved into the posted work, so the pointer for
                          // the call itself is taken beforehand.
                          ControlCore* target = core.get();
                          target->post_from_outside([core = std::move(core), answer = std::move(answer),
                                                     reply = std::move(reply)]() mutable {
                              --core->actions_in_flight;
                              // An empty state_json leaves the stored state as it is. A new one is
                              // in place before the answer goes out, so a GET /api/state that
                              // follows sees it; the WebSocket clients hear of it through
                              // publish_state.
                              if (!reply.state_json.empty()) {
                                  core->state = reply.state_json;
                              }
                              answer(reply);
                          });
                      });
}

std::unique_ptr<ControlServer> ControlServer::start(const ControlServerSettings& settings,
                                                    ControlDispatch& dispatch,
                                                    std::shared_ptr<const ServedCaptions> captions,
                                                    std::string& error) {
    // The constructor is private, which rules out make_unique.
    std::unique_ptr<ControlServer> server(new ControlServer());
    server->core_ = std::make_shared<ControlCore>(settings, dispatch, std::move(captions));
    ControlCore& core = *server->core_;
    const auto address = settings.lan ? asio::ip::address(asio::ip::address_v4::any())
                                      : asio::ip::address(asio::ip::address_v4::loopback());
    error_code ec;
    const tcp::endpoint endpoint(address, settings.port);
    core.acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        core.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        core.acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        core.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    // The TCP port is bound first because OSC takes its number from it: with port 0 the system may
    // choose 50123, and OSC then asks for 50123 as well.
    if (!ec) {
        // OSC on the UDP port of the same number (the one bound, when the system chose it).
        const udp::endpoint osc(address, core.acceptor.local_endpoint().port());
        core.osc_socket.open(osc.protocol(), ec);
        if (!ec) {
            core.osc_socket.bind(osc, ec);
        }
    }
    // The thread has not been started yet, so destroying the half-built server has nothing to
    // join.
    if (ec) {
        error = ec.message();
        return nullptr;
    }
    server->port_ = core.acceptor.local_endpoint().port();
    // Both must be pending before the thread starts, or run() would find no work and return
    // immediately.
    accept_next(server->core_);
    receive_osc(server->core_);
    server->thread_ = std::thread([core = server->core_] { core->io.run(); });
    return server;
}

ControlServer::~ControlServer() {
    shutdown_and_wait();
}

void ControlServer::publish_state(std::string state_json) {
    if (!core_) {
        return;
    }
    // A plain pointer is enough: queued work runs on the server's thread, which holds the core
    // until run() returns.
    core_->post_from_outside([core = core_.get(), state = std::move(state_json)]() mutable {
        core->state = std::move(state);
        for (const auto& socket : core->sockets) {
            socket->offer_state(core->state);
        }
    });
}

void ControlServer::shutdown_and_wait() {
    // A repeated call, such as the destructor's after an explicit shutdown, finds the thread
    // joined and returns.
    if (!core_ || !thread_.joinable()) {
        return;
    }
    // Posted before taking_posts is cleared below; the other way round this work would itself be
    // dropped and join() would wait on open sockets.
    core_->post_from_outside([core = core_.get()] {
        core->stopping = true;
        error_code ignored;
        core->acceptor.close(ignored);
        core->osc_socket.close(ignored);
        // Iterates over a copy that holds its own references, so the sessions and the iteration do
        // not depend on the core's set.
        const auto sockets = core->sockets;
        for (const auto& socket : sockets) {
            socket->close();
        }
        core->sockets.clear();
        // Held over the loop so that no session can finish its destructor while its pointer is in
        // use.
        std::lock_guard lock(core->connections_mutex);
        for (HttpSession* session : core->open_http) {
            session->close();
        }
    });
    {
        // Whatever is still to come (an answer of the application's) is dropped from here on:
        // the thread runs what was handed to it so far, then finds no more work and ends.
        std::lock_guard lock(core_->post_mutex);
        core_->taking_posts = false;
    }
    // Every socket is closed by the work posted above: what waited on one ends at once, and
    // with nothing left to do the thread's run() returns.
    thread_.join();
}
