#pragma once

#include "outputs/caption_handler.h"
#include "outputs/caption_server_limits.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CaptionServerState;

// The caption server: a listening socket on all IPv4 interfaces and a small fixed pool of
// threads running one io_context, on which every connection is a few asynchronous reads and
// writes (no thread of its own). HTTP/1.1 clients keep their connection for further requests;
// HTTP/1.0 clients get one answer and a close. At most `connection_cap()` connections are
// open; at the cap the one that has waited longest without a complete request is closed to
// make room. Running out of descriptors only delays accepting.
// Created on the UI thread; shut down from any thread but the server's own.
class CaptionServer {
  public:
    // Binds 0.0.0.0:`port` with address reuse and listens. On failure returns null and sets
    // `error` to the system's text.
    static std::shared_ptr<CaptionServer> create(std::int64_t port, std::shared_ptr<const ServedCaptions> captions,
                                                 const CaptionServerLimits& limits, std::string& error);
    // Shuts down (as shutdown_and_wait) if that has not been done.
    ~CaptionServer();
    CaptionServer(const CaptionServer&) = delete;
    CaptionServer& operator=(const CaptionServer&) = delete;

    // Starts the serving threads. Returns false when none could be made.
    bool start_serving();

    // Any thread: stop taking connections now. Where the system allows it this frees the port
    // at once, so a new server can bind it while this one winds down.
    void release_listener();
    // Any thread but the server's own: stops taking connections, closes the connections that
    // wait idle between requests, lets every request already begun get its answer (within the
    // time-outs), and waits until the threads have ended. Afterwards nothing of the server runs.
    void shutdown_and_wait();
    // Any thread: waits until the listening socket is closed (after a shutdown request).
    bool wait_listener_closed(std::chrono::milliseconds timeout);

    std::uint16_t port() const { return port_; }
    // Connections open now (on the roster), and the most there may be.
    std::size_t open_connections() const;
    std::size_t connection_cap() const;
    std::size_t thread_count() const { return thread_count_; }

  private:
    CaptionServer(const CaptionServerLimits& limits, std::shared_ptr<const ServedCaptions> captions);
    void accept_next();
    void on_acceptable(const boost::system::error_code& ec);
    void accept_later(std::chrono::milliseconds delay);
    void close_listener();
    void end_idle_connections();

    // Declared first, destroyed last: everything below may still have work queued in it.
    boost::asio::io_context io_;
    boost::asio::strand<boost::asio::io_context::executor_type> accept_strand_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_timer_;
    std::shared_ptr<CaptionServerState> state_;
    std::vector<std::thread> threads_;
    unsigned thread_count_ = 0;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex shutdown_mutex_;
    std::promise<void> listener_closed_;
    std::shared_future<void> listener_closed_future_;
    // Guards the listening socket's handle between release_listener() (any thread) and its
    // close on the serving threads.
    std::mutex listener_mutex_;
    boost::asio::ip::tcp::acceptor::native_handle_type listen_handle_{};
    bool listener_open_ = false;
};
