#pragma once

#include "outputs/caption_server_limits.h"

class AudienceFeed;

#include <QString>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace beast_http = boost::beast::http;

using CaptionRequest = beast_http::request<beast_http::string_body>;
using CaptionResponse = beast_http::response<beast_http::string_body>;

// The request target reduced to its path: query and fragment dropped, an absolute URL (or a
// network-path reference) reduced to the path after its authority. Nothing is decoded.
std::string_view request_path(std::string_view target);

// IMF-fixdate for the Date header, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::chrono::system_clock::time_point now);

// `CaptionHandler`: answers one parsed request. Pure apart from reading the caption through
// `caption_text` (which must be safe to call from any thread), so tests and the fuzzer run it
// without sockets.
class CaptionHandler {
  public:
    // `audience`: what /captions answers for the audience page; without it /captions is the
    // caption object like every other path under /caption.
    explicit CaptionHandler(std::function<QString()> caption_text, std::shared_ptr<const AudienceFeed> audience = {});

    CaptionResponse operator()(const CaptionRequest& request, std::chrono::system_clock::time_point now) const;

    // The server's standard error response (plain text; no body for a HEAD request).
    static CaptionResponse error_response(beast_http::status status, bool head_request,
                                          std::chrono::system_clock::time_point now);

  private:
    std::function<QString()> caption_text_;
    std::shared_ptr<const AudienceFeed> audience_;
};

// One connection's request assembly: bytes go in as they arrive, and once the request is
// complete or broken the bytes of the answer come out. The socket path and the fuzzer share it.
class CaptionExchange {
  public:
    CaptionExchange(const CaptionHandler& handler, const CaptionServerLimits& limits);

    // Feeds the next bytes. Returns the whole response (status line, headers, body) once the
    // request is complete or cannot be parsed; nothing while more bytes are needed.
    std::optional<std::string> feed(std::string_view bytes, std::chrono::system_clock::time_point now);

  private:
    const CaptionHandler& handler_;
    beast_http::request_parser<beast_http::string_body> parser_;
    std::string pending_;
    std::size_t header_limit_;
    std::size_t header_consumed_ = 0;
    bool finished_ = false;
};

// Serialises a response exactly as it goes on the wire.
std::string serialize_response(const CaptionResponse& response);

// Everything a client could send on one connection, answered at once: the fuzz target and the
// corpus tests use it. Returns "" when the bytes end before the request does.
std::string answer_request_bytes(const CaptionHandler& handler, std::string_view bytes,
                                 const CaptionServerLimits& limits = {});

class ConnectionThreads;

// The caption server: a listening socket on all IPv4 interfaces, a serving loop on a daemon
// thread of its own, and for each connection a daemon thread to itself (a new one, or one kept
// idle from an earlier connection) that reads one request, answers it and closes (HTTP/1.0).
// Created on the UI thread; shut down from any other thread.
class CaptionServer : public std::enable_shared_from_this<CaptionServer> {
  public:
    // Binds 0.0.0.0:`port` with address reuse and listens. On failure returns null and sets
    // `error` to the system's text.
    static std::shared_ptr<CaptionServer> create(std::int64_t port, std::function<QString()> caption_text,
                                                 const CaptionServerLimits& limits, std::string& error,
                                                 std::shared_ptr<const AudienceFeed> audience = {});
    ~CaptionServer();
    CaptionServer(const CaptionServer&) = delete;
    CaptionServer& operator=(const CaptionServer&) = delete;

    // Starts the serving loop on a new daemon thread. Returns false when no thread could be made.
    bool start_serving();

    // Any thread: stop taking connections now. Where the system allows it this frees the port
    // at once, so a new server can bind it while this one winds down.
    void release_listener();
    // Any thread but the serving loop's: ends the serving loop and waits until it has ended.
    void shutdown_and_wait();
    // Any thread: waits until the listening socket is closed (after a shutdown request).
    bool wait_listener_closed(std::chrono::milliseconds timeout);

    std::uint16_t port() const { return port_; }

  private:
    CaptionServer();
    void accept_next();
    void close_listener();

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<const CaptionHandler> handler_;
    std::shared_ptr<ConnectionThreads> threads_;
    CaptionServerLimits limits_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> serving_started_{false};
    std::promise<void> loop_ended_;
    std::shared_future<void> loop_ended_future_;
    std::promise<void> listener_closed_;
    std::shared_future<void> listener_closed_future_;
    boost::asio::steady_timer retry_timer_;
    // Guards the listening socket's handle between release_listener() (any thread) and its
    // close on the serving thread.
    std::mutex listener_mutex_;
    boost::asio::ip::tcp::acceptor::native_handle_type listen_handle_{};
    bool listener_open_ = false;
};
