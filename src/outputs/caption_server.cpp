#include "outputs/caption_server.h"

#include "common/open_files.h"
#include "outputs/caption_server_platform.h"
#include "outputs/connection_roster.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

// Connections taken per wake-up of a listener. A connection is served by the thread that
// accepted it, so a long run of accepts would hold back the requests of the connections that
// thread already has (a poll behind a crowd would wait, and at the cap be the one shed); after
// this many the thread goes back to its queue, and accepting goes on at the next turn.
constexpr int ACCEPT_BATCH = 16;

// Connections shed to make room that may still be closing before accepting waits for them: half
// the cap, so that closing keeps pace with a crowd of newcomers; with the cap at most half the
// open-files limit, a quarter of the limit stays for the rest of the process even then.
std::size_t closing_slack(std::size_t cap) {
    return std::max<std::size_t>(8, cap / 2);
}

// Finding where a request's head ends ("\r\n\r\n") across reads: how much of that ending
// the bytes so far end with (0 to 3), or HEAD_ENDED once it has come.
constexpr std::uint8_t HEAD_ENDED = 4;
std::uint8_t scan_head_end(std::uint8_t matched, std::string_view bytes) {
    static constexpr char ending[] = "\r\n\r\n";
    for (const char c : bytes) {
        if (matched == HEAD_ENDED) {
            break;
        }
        matched = c == ending[matched] ? matched + 1 : (c == '\r' ? 1 : 0);
    }
    return matched;
}

class Connection;

} // namespace

// What the server and its connections share; it lives as long as the last of them.
struct CaptionServerState {
    CaptionServerState(std::shared_ptr<const ServedCaptions> captions, const CaptionServerLimits& l,
                       std::size_t cap)
        : handler(std::move(captions)), limits(l), roster(cap) {}

    const CaptionHandler handler;
    const CaptionServerLimits limits;
    std::atomic<bool> stopping{false};
    // Connection objects alive, closing ones included: what holds descriptors.
    std::atomic<std::size_t> alive{0};
    mutable std::mutex mutex;
    ConnectionRoster<std::weak_ptr<Connection>> roster; // under mutex
    std::uint64_t next_id = 1;                          // under mutex
    // Set while accepting waits for shed connections to finish closing; the last to close
    // calls resume_accepting (set once before serving, never called once stopping).
    std::atomic<bool> accept_waiting{false};
    std::function<void()> resume_accepting;
};

namespace {

// One client connection: reads a request within the read time-out, answers it within the write
// time-out, and on a kept connection waits for the next. All of it runs on the one serving
// thread whose io_context holds its socket; other threads reach it only through shed() and
// end_if_idle(), which post to it.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(tcp::socket socket, std::shared_ptr<CaptionServerState> state, std::uint64_t id)
        : handle_(socket.native_handle()), stream_(std::move(socket)), state_(std::move(state)), id_(id),
          exchange_(state_->handler, state_->limits) {
        state_->alive.fetch_add(1);
    }
    ~Connection() {
        {
            std::lock_guard lock(state_->mutex);
            state_->roster.remove(id_);
        }
        state_->alive.fetch_sub(1);
        if (state_->accept_waiting.load() && !state_->stopping.load() &&
            state_->accept_waiting.exchange(false)) {
            state_->resume_accepting();
        }
    }

    void start() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            // Once for the connection (each change is a system call): writes that do not fit at
            // once come back instead of blocking the thread.
            self->stream_.socket().non_blocking(true, self->non_blocking_ec_);
            self->begin_wait();
            self->read();
        });
    }

    // Any thread, under the state's lock, when the cap needs room and this connection waits
    // longest: whether the rest of a request head (all of it, if nothing was read yet) is
    // already in the socket, unread, so that reading would complete it. `scratch` holds a
    // head's worth of bytes. Answering yes marks the connection, to be told at its next read
    // whether what it found was a whole request after all.
    //
    // The socket is looked at by the number it had when accepted: should the connection's own
    // thread close it meanwhile (a time-out) and the number be reused, a peek reads nothing
    // away from anyone, and a closed connection leaves the roster as soon as its own thread
    // gets to it.
    bool request_arrived(std::vector<char>& scratch) {
        const std::uint8_t matched = head_matched_.load(std::memory_order_relaxed);
        if (matched == HEAD_ENDED) {
            return false; // its head came long ago; the body is what is missing
        }
        const std::size_t n = peek_received(handle_, scratch.data(), scratch.size());
        if (n == 0 || scan_head_end(matched, std::string_view(scratch.data(), n)) != HEAD_ENDED) {
            return false;
        }
        request_presumed_.store(true, std::memory_order_relaxed);
        return true;
    }

    // Any thread: closed to make room for a newer connection.
    void shed() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
    }

    // Any thread, at a stop: a connection waiting between requests ends now; one with a request
    // begun gets its answer first.
    void end_if_idle() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            if (self->phase_ == Phase::waiting && self->served_ > 0 &&
                !self->exchange_.has_partial_request()) {
                self->close();
            }
        });
    }

  private:
    enum class Phase { waiting, answering, lingering };

    void begin_wait() {
        phase_ = Phase::waiting;
        read_deadline_ = std::chrono::steady_clock::now() + state_->limits.read_timeout;
        if (served_ > 0) {
            std::lock_guard lock(state_->mutex);
            state_->roster.waiting_again(id_);
        }
    }

    void read() {
        // The deadline is for the whole request, not for each read.
        stream_.expires_at(read_deadline_);
        stream_.async_read_some(asio::buffer(buffer_),
                                [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                    if (ec) {
                                        // The client left, broke the connection or ran out of time.
                                        self->close();
                                        return;
                                    }
                                    self->take(std::string_view(self->buffer_.data(), n));
                                });
    }

    void take(std::string_view bytes) {
        if (state_->stopping.load()) {
            exchange_.make_next_answer_last();
        }
        auto answer = exchange_.feed(bytes, std::chrono::system_clock::now());
        if (!answer) {
            head_matched_.store(scan_head_end(head_matched_.load(std::memory_order_relaxed), bytes),
                                std::memory_order_relaxed);
            if (request_presumed_.exchange(false)) {
                // Passed over at the cap for what came in, which is not a whole request.
                std::lock_guard lock(state_->mutex);
                state_->roster.request_incomplete(id_);
            }
            read();
            return;
        }
        phase_ = Phase::answering;
        head_matched_.store(0, std::memory_order_relaxed);
        request_presumed_.store(false, std::memory_order_relaxed);
        {
            std::lock_guard lock(state_->mutex);
            state_->roster.request_complete(id_);
        }
        if (served_ == 0 && exchange_.keep_alive()) {
            // A kept connection carries request after request: no waiting on small segments.
            error_code ignored;
            stream_.socket().set_option(tcp::no_delay(true), ignored);
        }
        answer_ = std::move(*answer);
        // A small answer almost always fits the socket's buffer at once: try that first and
        // leave the time-out and the wait for when it does not.
        error_code write_ec = non_blocking_ec_;
        auto& socket = stream_.socket();
        const std::size_t sent = write_ec ? 0 : socket.write_some(asio::buffer(answer_), write_ec);
        if (!write_ec && sent == answer_.size()) {
            written({});
            return;
        }
        if (write_ec && write_ec != asio::error::would_block && write_ec != asio::error::try_again) {
            close();
            return;
        }
        answer_.erase(0, sent);
        stream_.expires_after(state_->limits.write_timeout);
        asio::async_write(
            stream_, asio::buffer(answer_),
            [self = shared_from_this()](const error_code& ec, std::size_t) { self->written(ec); });
    }

    void written(const error_code& ec) {
        if (ec) {
            close();
            return;
        }
        ++served_;
        if (!exchange_.keep_alive() || state_->stopping.load()) {
            linger();
            return;
        }
        begin_wait();
        // A client may have sent its next request already (pipelining).
        take({});
    }

    void linger() {
        phase_ = Phase::lingering;
        error_code ec;
        auto& socket = stream_.socket();
        socket.shutdown(tcp::socket::shutdown_send, ec);
        // Bytes the client sent beyond its request would turn the close into a reset that can
        // destroy the answer in flight: read off what is already here (without waiting; the
        // socket is non-blocking since the start).
        ec = non_blocking_ec_;
        for (int i = 0; i < 16 && !ec; ++i) {
            socket.read_some(asio::buffer(buffer_), ec);
        }
        close();
    }

    void close() { stream_.close(); }

    const tcp::socket::native_handle_type handle_;
    beast::tcp_stream stream_;
    std::shared_ptr<CaptionServerState> state_;
    const std::uint64_t id_;
    CaptionExchange exchange_;
    std::array<char, 4096> buffer_{};
    std::string answer_;
    std::chrono::steady_clock::time_point read_deadline_{};
    Phase phase_ = Phase::waiting;
    std::uint64_t served_ = 0;
    error_code non_blocking_ec_; // the socket could not be made non-blocking: no direct writes
    // Written on the connection's thread, read by whichever thread needs room at the cap.
    std::atomic<std::uint8_t> head_matched_{0}; // of the request being read, see scan_head_end
    std::atomic<bool> request_presumed_{false}; // passed over at the cap, see request_arrived
};

unsigned pool_size(unsigned wanted) {
    if (wanted == 0) {
        wanted = std::max(1u, std::thread::hardware_concurrency());
    }
    return std::clamp(wanted, 1u, MAX_SERVER_THREADS);
}

std::size_t effective_cap(std::size_t wanted) {
    const std::size_t files = open_files_limit();
    std::size_t cap = wanted == 0 ? CaptionServerLimits{}.max_connections : wanted;
    if (files > 0) {
        cap = std::min(cap, files / 2);
    }
    return std::max<std::size_t>(cap, 1);
}

} // namespace

// One serving thread's io_context: it runs the connections it accepted or was handed.
struct CaptionServer::Worker {
    // One thread runs it: the scheduler never wakes another for work posted here.
    asio::io_context io{1};
    // Keeps the thread running while it has no connection (and, with a lone listener, nothing
    // to wait on); released at the shutdown.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep{io.get_executor()};
};

// A listening socket and the accepting on it, all on its worker's thread.
struct CaptionServer::Listener {
    explicit Listener(Worker& w) : worker(w), acceptor(w.io), retry_timer(w.io) {}
    Worker& worker;
    tcp::acceptor acceptor;
    asio::steady_timer retry_timer;
    // Room for a request head, to look into a connection's socket before it is shed.
    std::vector<char> peek_scratch;
    // The connections looked into, held until the state's lock is let go: should one of them
    // end meanwhile, it must not be destroyed (and take that lock) from under it.
    std::vector<std::shared_ptr<Connection>> looked_into;
    tcp::acceptor::native_handle_type handle{};
    bool open = false; // under listener_mutex_
};

CaptionServer::CaptionServer(const CaptionServerLimits& limits,
                             std::shared_ptr<const ServedCaptions> captions)
    : state_(std::make_shared<CaptionServerState>(std::move(captions), limits,
                                                  effective_cap(limits.max_connections))),
      thread_count_(pool_size(limits.threads)) {
    listener_closed_future_ = listener_closed_.get_future().share();
    for (unsigned i = 0; i < thread_count_; ++i) {
        workers_.push_back(std::make_unique<Worker>());
    }
}

CaptionServer::~CaptionServer() {
    bool own_thread = false;
    for (const auto& t : threads_) {
        own_thread = own_thread || t.get_id() == std::this_thread::get_id();
    }
    if (own_thread) {
        // Never reached by the server's own design; should it be, the threads cannot be
        // joined from among themselves.
        for (auto& t : threads_) {
            t.detach();
        }
        return;
    }
    shutdown_and_wait();
}

bool CaptionServer::open_listeners(std::int64_t port, std::string& error) {
    const bool shared = listeners_share_port() && workers_.size() > 1;
    const std::size_t count = shared ? workers_.size() : 1;
    auto bound_port = static_cast<unsigned short>(port);
    for (std::size_t i = 0; i < count; ++i) {
        auto listener = std::make_unique<Listener>(*workers_[i]);
        listener->peek_scratch.resize(std::max<std::size_t>(state_->limits.header_limit, 1));
        auto& acceptor = listener->acceptor;
        error_code ec;
        acceptor.open(tcp::v4(), ec);
        if (!ec) {
            prepare_listener(acceptor, shared, ec);
        }
        if (!ec) {
            // The first binds the port asked for (0: any); the others join it.
            acceptor.bind(tcp::endpoint(asio::ip::address_v4::any(), bound_port), ec);
        }
        if (!ec) {
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        }
        if (!ec) {
            // Accepting takes every queued connection until none is left.
            acceptor.non_blocking(true, ec);
        }
        if (!ec && i == 0) {
            bound_port = acceptor.local_endpoint(ec).port();
        }
        if (ec) {
            error_code ignored;
            acceptor.close(ignored);
            if (i == 0) {
                error = ec.message();
                return false;
            }
            // A later one failing only means fewer threads accept; the first serves all.
            break;
        }
        listener->handle = acceptor.native_handle();
        listener->open = true;
        listeners_.push_back(std::move(listener));
    }
    port_ = bound_port;
    listeners_open_ = listeners_.size();
    return true;
}

std::shared_ptr<CaptionServer> CaptionServer::create(std::int64_t port,
                                                     std::shared_ptr<const ServedCaptions> captions,
                                                     const CaptionServerLimits& limits, std::string& error) {
    if (port < 0 || port > 65535) {
        error = "port must be 0-65535";
        return nullptr;
    }
    std::shared_ptr<CaptionServer> server(new CaptionServer(limits, std::move(captions)));
    if (!server->open_listeners(port, error)) {
        return nullptr;
    }
    return server;
}

bool CaptionServer::start_serving() {
    if (!threads_.empty()) {
        return true;
    }
    serving_workers_ = workers_.size();
    // Cutting the waits short: a waiting handler accepts again whether it ran out or was
    // cancelled.
    state_->resume_accepting = [this] {
        for (auto& listener : listeners_) {
            asio::post(listener->worker.io, [l = listener.get()] {
                error_code ignored;
                l->retry_timer.cancel(ignored);
            });
        }
    };
    for (auto& listener : listeners_) {
        asio::post(listener->worker.io, [this, l = listener.get()] { accept_next(*l); });
    }
    try {
        for (auto& worker : workers_) {
            // Kept running between connections; released at the shutdown.
            threads_.emplace_back([this, w = worker.get()] {
                for (;;) {
                    try {
                        w->io.run();
                        return;
                    } catch (...) {
                        // A handler threw: only its connection is affected; keep serving.
                    }
                }
            });
        }
    } catch (...) {
        // Fewer threads than asked for still serve; none at all cannot.
    }
    if (threads_.size() < workers_.size()) {
        // Work given to a worker without a thread would never run: the ones with a thread serve.
        const std::size_t running = threads_.size();
        serving_workers_ = std::max<std::size_t>(running, 1);
        if (running == 0) {
            return false;
        }
        for (std::size_t i = running; i < listeners_.size(); ++i) {
            asio::post(workers_[0]->io, [this, l = listeners_[i].get()] { close_listener(*l); });
        }
    }
    return true;
}

void CaptionServer::accept_next(Listener& listener) {
    if (stopping_) {
        return;
    }
    // Wait until connections are queued, then take them all at once.
    listener.acceptor.async_wait(tcp::acceptor::wait_read,
                                 [this, &listener](const error_code& ec) { on_acceptable(listener, ec); });
}

void CaptionServer::accept_later(Listener& listener, std::chrono::milliseconds delay) {
    listener.retry_timer.expires_after(delay);
    listener.retry_timer.async_wait([this, &listener](const error_code&) {
        if (!stopping_) {
            accept_next(listener);
        }
    });
}

void CaptionServer::on_acceptable(Listener& listener, const error_code& ec) {
    if (stopping_ || ec == asio::error::operation_aborted || !listener.acceptor.is_open()) {
        return;
    }
    if (ec) {
        accept_later(listener, 50ms);
        return;
    }
    const bool own_listener = listeners_.size() > 1;
    const std::size_t cap = state_->roster.cap();
    for (int taken = 0; taken < ACCEPT_BATCH; ++taken) {
        if (state_->alive.load() >= cap + closing_slack(cap)) {
            // Connections shed to make room are still closing: the first of them to finish
            // brings accepting back at once (a poll may be waiting in the queue behind a crowd
            // of hostile connections), with a timer as the safety net.
            state_->accept_waiting = true;
            if (state_->alive.load() >= cap + closing_slack(cap) || !state_->accept_waiting.exchange(false)) {
                accept_later(listener, 50ms);
                return;
            }
        }
        // Each thread serves what it accepts; a lone listener deals the connections out.
        Worker& target =
            own_listener ? listener.worker : *workers_[next_worker_.fetch_add(1) % serving_workers_.load()];
        error_code accept_ec;
        tcp::socket socket(target.io);
        listener.acceptor.accept(socket, accept_ec);
        if (accept_ec == asio::error::would_block || accept_ec == asio::error::try_again) {
            break;
        }
        if (accept_ec == asio::error::connection_aborted || accept_ec == asio::error::interrupted) {
            continue;
        }
        if (accept_ec) {
            // Out of descriptors or memory (or anything else): the queued connections wait
            // there; try again shortly instead of spinning, and never give up.
            accept_later(listener, 50ms);
            return;
        }
        std::shared_ptr<Connection> connection;
        ConnectionRoster<std::weak_ptr<Connection>>::Admission admission;
        {
            std::lock_guard lock(state_->mutex);
            const std::uint64_t id = state_->next_id++;
            try {
                connection = std::make_shared<Connection>(std::move(socket), state_, id);
                admission = state_->roster.admit(id, connection, [&](const std::weak_ptr<Connection>& weak) {
                    auto candidate = weak.lock();
                    if (!candidate) {
                        return false;
                    }
                    listener.looked_into.push_back(std::move(candidate));
                    return listener.looked_into.back()->request_arrived(listener.peek_scratch);
                });
            } catch (...) {
                // No memory for it: this client is refused, the server goes on.
            }
        }
        listener.looked_into.clear();
        if (admission.shed) {
            if (auto victim = admission.shed->lock()) {
                victim->shed();
            }
        }
        if (connection && admission.admitted) {
            connection->start();
        }
    }
    accept_next(listener);
}

void CaptionServer::release_listener() {
    stopping_ = true;
    state_->stopping = true;
    std::lock_guard lock(listener_mutex_);
    for (const auto& listener : listeners_) {
        if (listener->open) {
            stop_listening(listener->handle);
        }
    }
}

void CaptionServer::close_listener(Listener& listener) {
    std::lock_guard lock(listener_mutex_);
    error_code ignored;
    listener.retry_timer.cancel(ignored);
    if (listener.open) {
        listener.acceptor.close(ignored);
        listener.open = false;
        if (--listeners_open_ == 0) {
            listener_closed_.set_value();
        }
    }
}

void CaptionServer::end_idle_connections() {
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(state_->mutex);
        state_->roster.for_each([&](const std::weak_ptr<Connection>& weak) {
            if (auto c = weak.lock()) {
                open.push_back(std::move(c));
            }
        });
    }
    for (const auto& c : open) {
        c->end_if_idle();
    }
}

void CaptionServer::shutdown_and_wait() {
    std::lock_guard shutdown_lock(shutdown_mutex_);
    stopping_ = true;
    state_->stopping = true;
    if (!threads_.empty()) {
        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            Listener& listener = *listeners_[i];
            Worker& runs_it = i < threads_.size() ? listener.worker : *workers_[0];
            asio::post(runs_it.io, [this, &listener, last = i + 1 == listeners_.size()] {
                close_listener(listener);
                if (last) {
                    end_idle_connections();
                }
            });
        }
    }
    // The threads end by themselves once nothing is left to do.
    for (auto& worker : workers_) {
        worker->keep.reset();
    }
    for (auto& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
    // Whether or not the threads got to it.
    for (auto& listener : listeners_) {
        close_listener(*listener);
    }
}

bool CaptionServer::wait_listener_closed(std::chrono::milliseconds timeout) {
    return listener_closed_future_.wait_for(timeout) == std::future_status::ready;
}

std::size_t CaptionServer::open_connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->roster.open();
}

std::size_t CaptionServer::connection_cap() const {
    return state_->roster.cap();
}
