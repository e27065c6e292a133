#include "outputs/caption_server.h"

#include "outputs/audience_page.h"
#include "outputs/caption_json.h"
#include "outputs/overlay_page.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <condition_variable>
#include <deque>
#include <ctime>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// ---------------------------------------------------------------------------------------------
// Routing and responses

std::string_view request_path(std::string_view target) {
    const auto cut = target.find_first_of("?#");
    if (cut != std::string_view::npos) {
        target = target.substr(0, cut);
    }
    // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!target.empty() && is_alpha(target.front())) {
        std::size_t i = 1;
        while (i < target.size() &&
               (is_alpha(target[i]) || is_digit(target[i]) || target[i] == '+' || target[i] == '-' ||
                target[i] == '.')) {
            ++i;
        }
        if (i < target.size() && target[i] == ':') {
            target.remove_prefix(i + 1);
        }
    }
    if (target.substr(0, 2) == "//") {
        const auto slash = target.find('/', 2);
        target = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
    }
    return target;
}

std::string http_date(std::chrono::system_clock::time_point now) {
    static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char out[40];
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[tm.tm_wday % 7], tm.tm_mday,
                  MONTHS[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return out;
}

CaptionHandler::CaptionHandler(std::function<QString()> caption_text, std::shared_ptr<const AudienceFeed> audience)
    : caption_text_(std::move(caption_text)), audience_(std::move(audience)) {}

namespace {

CaptionResponse ok_response(std::string type, std::string body, std::chrono::system_clock::time_point now) {
    CaptionResponse res{beast_http::status::ok, 10};
    res.set(beast_http::field::date, http_date(now));
    res.set(beast_http::field::content_type, type);
    res.set(beast_http::field::content_length, std::to_string(body.size()));
    res.set(beast_http::field::cache_control, "no-store");
    res.body() = std::move(body);
    return res;
}

} // namespace

CaptionResponse CaptionHandler::error_response(beast_http::status status, bool head_request,
                                               std::chrono::system_clock::time_point now) {
    CaptionResponse res{status, 10};
    std::string body = std::to_string(static_cast<unsigned>(status)) + " " +
                       std::string(beast_http::obsolete_reason(status)) + "\n";
    res.set(beast_http::field::date, http_date(now));
    res.set(beast_http::field::connection, "close");
    res.set(beast_http::field::content_type, "text/plain; charset=utf-8");
    res.set(beast_http::field::content_length, std::to_string(body.size()));
    // A response to HEAD carries the headers a GET would get, never a body.
    if (!head_request) {
        res.body() = std::move(body);
    }
    return res;
}

CaptionResponse CaptionHandler::operator()(const CaptionRequest& request,
                                           std::chrono::system_clock::time_point now) const {
    if (request.method() != beast_http::verb::get) {
        return error_response(beast_http::status::not_implemented, request.method() == beast_http::verb::head,
                              now);
    }
    const std::string_view path = request_path(std::string_view(request.target().data(), request.target().size()));
    if (path == "/" || path == "/index.html") {
        return ok_response("text/html; charset=utf-8", std::string(OBS_PAGE), now);
    }
    if (path == "/live") {
        return ok_response("text/html; charset=utf-8", std::string(AUDIENCE_PAGE), now);
    }
    if (path == "/captions" && audience_) {
        return ok_response("application/json",
                           audience_->captions_body(std::string_view(request.target().data(), request.target().size())),
                           now);
    }
    if (path.substr(0, 8) == "/caption") {
        const QString text = caption_text_ ? caption_text_().trimmed() : QString();
        return ok_response("application/json", caption_object_json(text), now);
    }
    CaptionResponse res{beast_http::status::not_found, 10};
    res.set(beast_http::field::date, http_date(now));
    return res;
}

std::string serialize_response(const CaptionResponse& response) {
    // Written by hand rather than through Beast's serializer so that the wire form is exactly the
    // fields set above: no header is added and none is reordered.
    std::string out;
    out.reserve(128 + response.body().size());
    out += "HTTP/1.0 ";
    out += std::to_string(response.result_int());
    out += ' ';
    out += std::string_view(response.reason().data(), response.reason().size());
    out += "\r\n";
    for (const auto& field : response) {
        out += std::string_view(field.name_string().data(), field.name_string().size());
        out += ": ";
        out += std::string_view(field.value().data(), field.value().size());
        out += "\r\n";
    }
    out += "\r\n";
    out += response.body();
    return out;
}

CaptionExchange::CaptionExchange(const CaptionHandler& handler, const CaptionServerLimits& limits)
    : handler_(handler), header_limit_(limits.header_limit) {
    parser_.header_limit(limits.header_limit);
    parser_.body_limit(limits.body_limit);
    parser_.eager(true);
}

std::optional<std::string> CaptionExchange::feed(std::string_view bytes, std::chrono::system_clock::time_point now) {
    if (finished_) {
        return std::nullopt;
    }
    pending_.append(bytes.data(), bytes.size());
    for (;;) {
        error_code ec;
        const bool header_was_done = parser_.is_header_done();
        const std::size_t used = parser_.put(asio::buffer(pending_.data(), pending_.size()), ec);
        pending_.erase(0, used);
        if (!header_was_done) {
            header_consumed_ += used;
        }
        // The parser checks its limit against each buffer it is given, and it consumes the start
        // line and whole fields as they come; the limit on the header as a whole is kept here.
        if ((!ec || ec == beast_http::error::need_more) && !parser_.is_header_done() &&
            header_consumed_ + pending_.size() > header_limit_) {
            ec = beast_http::error::header_limit;
        }
        if (ec == beast_http::error::need_more) {
            return std::nullopt;
        }
        if (ec) {
            finished_ = true;
            beast_http::status status = beast_http::status::bad_request;
            if (ec == beast_http::error::header_limit) {
                // No line end within the limit: the request line alone is too long.
                const auto line_end = pending_.find('\n');
                status = header_consumed_ == 0 && (line_end == std::string::npos || line_end >= header_limit_)
                             ? beast_http::status::uri_too_long
                             : beast_http::status::request_header_fields_too_large;
            } else if (ec == beast_http::error::body_limit) {
                status = beast_http::status::payload_too_large;
            }
            const bool head = parser_.is_header_done() && parser_.get().method() == beast_http::verb::head;
            return serialize_response(CaptionHandler::error_response(status, head, now));
        }
        if (parser_.is_done()) {
            finished_ = true;
            return serialize_response(handler_(parser_.get(), now));
        }
        if (used == 0) {
            return std::nullopt;
        }
    }
}

std::string answer_request_bytes(const CaptionHandler& handler, std::string_view bytes,
                                 const CaptionServerLimits& limits) {
    CaptionExchange exchange(handler, limits);
    return exchange.feed(bytes, std::chrono::system_clock::now()).value_or(std::string());
}

// ---------------------------------------------------------------------------------------------
// One connection, on its own thread: blocking in poll() with a deadline rather than in recv(),
// so a client that sends nothing, or dribbles, loses its thread when the time is up.

namespace {

using native_socket = tcp::socket::native_handle_type;

#ifdef _WIN32
constexpr int SEND_FLAGS = 0;
int last_socket_error() { return WSAGetLastError(); }
bool would_block(int e) { return e == WSAEWOULDBLOCK || e == WSAEINTR; }
void close_socket(native_socket s) { ::closesocket(s); }
int poll_one(native_socket s, short events, int timeout_ms) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = events;
    return ::WSAPoll(&p, 1, timeout_ms);
}
constexpr int SHUT_SEND = SD_SEND;
#else
#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0; // macOS: SO_NOSIGPIPE, set on accepted sockets
#endif
int last_socket_error() { return errno; }
bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }
void close_socket(native_socket s) { ::close(s); }
int poll_one(native_socket s, short events, int timeout_ms) {
    pollfd p{};
    p.fd = s;
    p.events = events;
    return ::poll(&p, 1, timeout_ms);
}
constexpr int SHUT_SEND = SHUT_WR;
#endif

// Waits until `s` is ready for `events` or the deadline passes.
bool wait_ready(native_socket s, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const int r = poll_one(s, events, static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
        if (r > 0) {
            return true;
        }
        if (r < 0 && !would_block(last_socket_error())) {
            return false;
        }
    }
}

bool send_all(native_socket s, std::string_view data, std::chrono::steady_clock::time_point deadline) {
    while (!data.empty()) {
        const auto n = ::send(s, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)),
                              SEND_FLAGS);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && would_block(last_socket_error())) {
            if (!wait_ready(s, POLLOUT, deadline)) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

void serve_connection(native_socket s, const std::shared_ptr<const CaptionHandler>& handler,
                      const CaptionServerLimits& limits) {
    try {
        CaptionExchange exchange(*handler, limits);
        std::optional<std::string> answer;
        std::array<char, 4096> chunk{};
        const auto read_deadline = std::chrono::steady_clock::now() + limits.read_timeout;
        while (!answer) {
            const auto n = ::recv(s, chunk.data(), static_cast<int>(chunk.size()), 0);
            if (n > 0) {
                answer = exchange.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)),
                                       std::chrono::system_clock::now());
                continue;
            }
            if (n == 0 || !would_block(last_socket_error()) || !wait_ready(s, POLLIN, read_deadline)) {
                // The client left, broke the connection or ran out of time: nothing to answer.
                close_socket(s);
                return;
            }
        }
        if (send_all(s, *answer, std::chrono::steady_clock::now() + limits.write_timeout)) {
            ::shutdown(s, SHUT_SEND);
            // Bytes the client sent beyond its request would turn the close into a reset that
            // can destroy the answer in flight; read off what is already here.
            for (int i = 0; i < 16; ++i) {
                if (::recv(s, chunk.data(), static_cast<int>(chunk.size()), 0) <= 0) {
                    break;
                }
            }
        }
    } catch (...) {
        // Only this request ends.
    }
    close_socket(s);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The server

CaptionServer::CaptionServer() : io_(1), acceptor_(io_), retry_timer_(io_) {
    loop_ended_future_ = loop_ended_.get_future().share();
    listener_closed_future_ = listener_closed_.get_future().share();
}

CaptionServer::~CaptionServer() = default;

std::shared_ptr<CaptionServer> CaptionServer::create(std::int64_t port, std::function<QString()> caption_text,
                                                     const CaptionServerLimits& limits, std::string& error,
                                                     std::shared_ptr<const AudienceFeed> audience) {
    if (port < 0 || port > 65535) {
        error = "port must be 0-65535";
        return nullptr;
    }
    std::shared_ptr<CaptionServer> server(new CaptionServer());
    server->handler_ = std::make_shared<const CaptionHandler>(std::move(caption_text), std::move(audience));
    server->threads_ = std::make_shared<ConnectionThreads>();
    server->limits_ = limits;
    error_code ec;
    auto& acceptor = server->acceptor_;
    acceptor.open(tcp::v4(), ec);
    if (!ec) {
#ifdef _WIN32
        // On Windows SO_REUSEADDR would let us take a port another program listens on.
        BOOL exclusive = TRUE;
        ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
#else
        // So that a restart can bind the port its predecessor just left.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    }
    if (!ec) {
        acceptor.bind(tcp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port)), ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (!ec) {
        // The serving loop takes every queued connection until none is left.
        acceptor.non_blocking(true, ec);
    }
    if (ec) {
        error = ec.message();
        return nullptr;
    }
    server->port_ = acceptor.local_endpoint(ec).port();
    server->listen_handle_ = acceptor.native_handle();
    server->listener_open_ = true;
    return server;
}

bool CaptionServer::start_serving() {
    auto self = shared_from_this();
    try {
        std::thread([self] {
            self->accept_next();
            for (;;) {
                try {
                    self->io_.run();
                    break;
                } catch (...) {
                    // A handler threw; keep serving unless we are stopping.
                    if (self->stopping_) {
                        break;
                    }
                }
            }
            self->close_listener();
            self->loop_ended_.set_value();
        }).detach();
    } catch (...) {
        return false;
    }
    serving_started_ = true;
    return true;
}

namespace {

// Connection threads need little stack; a small one keeps thread start-up cheap when many
// short connections come and go (the default 8 MiB stacks do not fit the C library's cache).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t CONNECTION_STACK = 4u << 20;
#else
constexpr std::size_t CONNECTION_STACK = 512u << 10;
#endif

struct ConnectionJob {
    native_socket socket;
    std::shared_ptr<const CaptionHandler> handler;
    CaptionServerLimits limits;
};

// Starts `body` on a new detached thread with a small stack. False when no thread could be had.
bool start_detached(std::function<void()> body) {
#ifdef _WIN32
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (...) {
        return false;
    }
#else
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, CONNECTION_STACK);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(arg));
            try {
                (*f)();
            } catch (...) {
            }
            return nullptr;
        },
        owned.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        return false;
    }
    owned.release(); // the thread owns it now
    return true;
#endif
}

} // namespace

// Every connection gets a thread to itself at once: an idle one when there is one, a new one
// otherwise, so no request ever waits behind another. Threads are kept for a while after their
// connection instead of being started and ended for each of the four polls a second that every
// open overlay makes. An idle thread ends after IDLE_LIFETIME.
class ConnectionThreads : public std::enable_shared_from_this<ConnectionThreads> {
  public:
    static constexpr std::chrono::seconds IDLE_LIFETIME{10};

    bool submit(ConnectionJob job) {
        {
            std::lock_guard lock(mutex_);
            // Hand over only when every job already waiting has an idle thread of its own.
            if (idle_ > jobs_.size()) {
                jobs_.push_back(std::move(job));
                wake_.notify_one();
                return true;
            }
        }
        auto self = shared_from_this();
        return start_detached([self, job = std::move(job)]() mutable { self->run(std::move(job)); });
    }

  private:
    void run(ConnectionJob job) {
        for (;;) {
            serve_connection(job.socket, job.handler, job.limits);
            job.handler.reset();
            std::unique_lock lock(mutex_);
            ++idle_;
            const bool got = wake_.wait_for(lock, IDLE_LIFETIME, [this] { return !jobs_.empty(); });
            --idle_;
            if (!got) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<ConnectionJob> jobs_;
    std::size_t idle_ = 0;
};

namespace {

bool spawn_connection_thread(const std::shared_ptr<ConnectionThreads>& threads, native_socket s,
                             const std::shared_ptr<const CaptionHandler>& handler, const CaptionServerLimits& limits) {
    return threads->submit(ConnectionJob{s, handler, limits});
}

} // namespace

void CaptionServer::accept_next() {
    if (stopping_) {
        return;
    }
    auto self = shared_from_this();
    // Wait until connections are queued, then take all of them at once.
    acceptor_.async_wait(tcp::acceptor::wait_read, [self](const error_code& ec) {
        if (self->stopping_ || ec == asio::error::operation_aborted || !self->acceptor_.is_open()) {
            return;
        }
        bool resource_shortage = false;
        for (int taken = 0; !ec && taken < 256; ++taken) {
#ifdef _WIN32
            error_code accept_ec;
            tcp::socket socket(self->io_);
            self->acceptor_.accept(socket, accept_ec);
            if (accept_ec) {
                resource_shortage = accept_ec == asio::error::no_descriptors ||
                                    accept_ec == asio::error::no_buffer_space || accept_ec == asio::error::no_memory;
                break;
            }
            socket.non_blocking(true, accept_ec);
            const native_socket s = accept_ec ? INVALID_SOCKET : socket.release(accept_ec);
            if (accept_ec) {
                continue;
            }
#else
#if defined(__linux__)
            const native_socket s = ::accept4(self->listen_handle_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
#else
            const native_socket s = ::accept(self->listen_handle_, nullptr, nullptr);
#endif
            if (s < 0) {
                const int e = errno;
                resource_shortage = e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
                if (e == ECONNABORTED || e == EINTR) {
                    continue;
                }
                break; // EAGAIN: the queue is empty
            }
#if !defined(__linux__)
            ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
            ::fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
#if defined(__APPLE__)
            int on = 1;
            ::setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
#endif
            if (!spawn_connection_thread(self->threads_, s, self->handler_, self->limits_)) {
                // No thread to be had: this client is refused, the server goes on.
                close_socket(s);
            }
        }
        if (resource_shortage) {
            // Out of descriptors or memory: try again shortly instead of spinning.
            self->retry_timer_.expires_after(std::chrono::milliseconds(50));
            self->retry_timer_.async_wait([self](const error_code& wait_ec) {
                if (!wait_ec) {
                    self->accept_next();
                }
            });
            return;
        }
        self->accept_next();
    });
}

void CaptionServer::release_listener() {
    stopping_ = true;
    std::lock_guard lock(listener_mutex_);
    if (listener_open_) {
        // Linux stops listening at once and lets a new socket with address reuse bind the port
        // while this one still exists; elsewhere this fails harmlessly and the port is freed when
        // the serving loop closes the socket a moment later.
        ::shutdown(listen_handle_,
#ifdef _WIN32
                   SD_BOTH
#else
                   SHUT_RDWR
#endif
        );
    }
}

void CaptionServer::close_listener() {
    stopping_ = true;
    std::lock_guard lock(listener_mutex_);
    retry_timer_.cancel();
    if (listener_open_) {
        error_code ec;
        acceptor_.close(ec);
        listener_open_ = false;
        listener_closed_.set_value();
    }
}

void CaptionServer::shutdown_and_wait() {
    stopping_ = true;
    if (!serving_started_) {
        close_listener();
        return;
    }
    // `self` keeps us alive until the loop has ended. The posted handler holds only `this`: when
    // the loop has already run out of work (a released listener ends it) the handler never
    // runs, and a shared pointer in it would keep this server alive for ever, since the
    // io_context that holds the handler is ours.
    auto self = shared_from_this();
    asio::post(io_, [this] { close_listener(); });
    loop_ended_future_.wait();
}

bool CaptionServer::wait_listener_closed(std::chrono::milliseconds timeout) {
    return listener_closed_future_.wait_for(timeout) == std::future_status::ready;
}
