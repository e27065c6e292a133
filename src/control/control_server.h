#pragma once

#include "control/control_command.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class ServedCaptions;
struct ControlCore;

struct ControlServerSettings {
    std::uint16_t port = 9899;
    // Off: listens on loopback only and asks no token. On: every interface, every HTTP and
    // WebSocket request carries `token`, and OSC is taken only from `osc_allow`.
    bool lan = false;
    std::string token;
    std::vector<std::string> osc_allow; // IPv4 addresses, as written
    // Actions handed to the application and not yet answered; more are answered 503.
    std::size_t max_actions_in_flight = 16;
    std::size_t max_connections = 64;
};

// The control server: HTTP and a WebSocket (/api/events) on a TCP port, OSC on the UDP port of
// the same number, served by one thread of its own (a remote sends a few commands a second; a
// flood of them must not reach the caption server's threads or the run). Every command goes to
// the application through `dispatch`, which must outlive the server; the state object the
// server answers with and pushes is what the application last published.
// Created and shut down on the UI thread; nothing here waits on the UI thread.
class ControlServer {
  public:
    // Binds both ports and starts serving; null with `error` (the system's words) when either
    // cannot be bound.
    static std::unique_ptr<ControlServer> start(const ControlServerSettings& settings,
                                                ControlDispatch& dispatch,
                                                std::shared_ptr<const ServedCaptions> captions,
                                                std::string& error);
    ~ControlServer(); // as shutdown_and_wait
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Any thread: the state object (JSON) after a change. WebSocket clients get it at most
    // ten times a second, the newest one when several came meanwhile.
    void publish_state(std::string state_json);

    // Any thread but the server's: closes the ports and every connection and waits for the
    // thread. Completions that arrive afterwards are dropped.
    void shutdown_and_wait();

    std::uint16_t port() const { return port_; }

  private:
    ControlServer() = default;
    std::shared_ptr<ControlCore> core_;
    std::thread thread_;
    std::uint16_t port_ = 0;
};
