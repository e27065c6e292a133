#pragma once

#include "outputs/caption_handler.h"
#include "outputs/caption_server_limits.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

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
// serving threads, each running an io_context of its own on which its connections are a few
// asynchronous reads and writes (no thread per connection, and no lock or hand-over between
// threads on the way of a request). Where the system spreads incoming connections over several
// sockets listening on one port (Linux), each thread listens for itself; elsewhere the first
// thread accepts for all and hands each connection to the next thread in turn. HTTP/1.1
// clients keep their connection for further requests; HTTP/1.0 clients get one answer and a
// close. At most `connection_cap()` connections are open; at the cap the one that has waited
// longest without a complete request is closed to make room (a request that has arrived but
// that its thread has not read yet counts as one: the socket is looked into before it is
// closed). Running out of descriptors only delays accepting.
// Created on the UI thread; shut down from any thread but the server's own.
class CaptionServer {
  public:
    // Binds 0.0.0.0:`port` with address reuse and listens. On failure returns null and sets
    // `error` to the system's text.
    static std::shared_ptr<CaptionServer> create(std::int64_t port,
                                                 std::shared_ptr<const ServedCaptions> captions,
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
    struct Worker;
    struct Listener;

    CaptionServer(const CaptionServerLimits& limits, std::shared_ptr<const ServedCaptions> captions);
    bool open_listeners(std::int64_t port, std::string& error);
    void accept_next(Listener& listener);
    void on_acceptable(Listener& listener, const boost::system::error_code& ec);
    void accept_later(Listener& listener, std::chrono::milliseconds delay);
    void close_listener(Listener& listener);
    void end_idle_connections();

    // Declared first, destroyed last: everything below may still have work queued in them.
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::shared_ptr<CaptionServerState> state_;
    std::vector<std::thread> threads_;
    unsigned thread_count_ = 0;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> next_worker_{0};
    std::atomic<std::size_t> serving_workers_{1}; // workers with a thread, set before they start
    std::mutex shutdown_mutex_;
    std::promise<void> listener_closed_;
    std::shared_future<void> listener_closed_future_;
    // Guards the listening sockets' handles between release_listener() (any thread) and their
    // close on the serving threads.
    std::mutex listener_mutex_;
    std::size_t listeners_open_ = 0;
};
