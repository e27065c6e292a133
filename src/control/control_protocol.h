#pragma once

#include "control/control_command.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// The control API's rules as plain functions: which request is which command, who may ask,
// and what a refused caller is told. The server (control_server.h) only moves bytes.

// What a request to the control server is.
struct ControlRoute {
    enum class Kind {
        Action,  // POST /api/<action>: `command`
        State,   // GET /api/state
        Caption, // GET /api/caption?lang=: `lang` (empty: the primary)
        Events,  // GET /api/events with a WebSocket upgrade
        Refused, // `status` with `error` (400, 404, 405)
    };
    Kind kind = Kind::Refused;
    ControlCommand command;
    std::string lang;
    int status = 404;
    std::string error;
    // For 405: the methods the path takes.
    std::string allow;
};

// `method` as the request line has it ("GET", "POST"), `target` the whole request target, `body`
// the request's body (a JSON object for /api/language and /api/languages; ignored elsewhere).
ControlRoute route_control_request(std::string_view method, std::string_view target, std::string_view body,
                                   bool websocket_upgrade);

// A WebSocket message: {"action": "start"}, {"action": "language", "target": "German"},
// {"action": "languages", "extra": ["French"]}. Nothing, with `error` set, for anything else.
std::optional<ControlCommand> parse_control_message(std::string_view text, std::string& error);

// An OSC packet (one message, not a bundle) at /vannor/<action>, parsed by liblo: the language
// action takes one string argument; the others take none or ignore what they get (a button
// panel may send 1 on press). Nothing, with `error` set, for anything else.
std::optional<ControlCommand> parse_control_osc(const void* data, std::size_t size, std::string& error);

// Who may ask. In loopback mode (`lan` off) the server listens on loopback only and no token is
// asked; a browser's request is refused all the same (any web page the operator opens could
// otherwise press Stop: a request that names an Origin other than this computer, or a Host
// that is not an address or "localhost", is not from a show-control tool). With `lan` on every request
// carries the token, as "Authorization: Bearer <token>" or "?token=".
struct ControlCaller {
    bool lan = false;
    std::string_view authorization; // the header's value
    std::string_view target;        // for ?token=
    std::string_view origin;        // the Origin header's value, if any
    std::string_view host;          // the Host header's value
};
enum class ControlAccess { Allowed, NeedsToken, Forbidden };
ControlAccess check_control_access(const ControlCaller& caller, std::string_view token);

// Comparison whose time does not depend on where the two first differ.
bool same_secret(std::string_view a, std::string_view b);

// Refused callers, by address: after FAILURES_ALLOWED refusals within WINDOW an address is
// turned away (429) without being looked at until the window has passed. Bounded: at most
// MAX_ADDRESSES are remembered, the stalest forgotten first.
class ControlFailureLimiter {
  public:
    static constexpr int FAILURES_ALLOWED = 5;
    static constexpr std::chrono::seconds WINDOW{10};
    static constexpr std::size_t MAX_ADDRESSES = 1024;

    bool blocked(const std::string& address, std::chrono::steady_clock::time_point now) const;
    void record_failure(const std::string& address, std::chrono::steady_clock::time_point now);
    std::size_t remembered() const { return entries_.size(); }

  private:
    struct Entry {
        std::chrono::steady_clock::time_point window_start;
        int failures = 0;
    };
    std::unordered_map<std::string, Entry> entries_;
};

// The bodies the server answers with.
std::string control_ok_body(const std::string& state_json);
std::string control_error_body(std::string_view error);
// A WebSocket reply to an action message.
std::string control_ws_reply(std::string_view action, const ControlReply& reply);
