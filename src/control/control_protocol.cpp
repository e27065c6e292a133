/*
 * Turns HTTP requests, WebSocket messages and OSC packets into the same ControlCommand, judges
 * whether a caller may send one, and builds the JSON answers. The three parsers look names up in
 * one action table, and HTTP and WebSocket also share the reading of arguments. Nothing here
 * carries a command out, and no parser checks access or counts failures: the caller has to combine
 * those steps itself. Only the failure limiter keeps state between calls.
 */
#include "control/control_protocol.h"

#include "outputs/caption_handler.h"

#include <lo/lo.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

struct NamedAction {
    std::string_view name;
    ControlAction action;
};

// Read in both directions, by action_named and control_action_name, so a name changed here changes
// in every channel. The count must match the rows: a larger one would add a row with an empty
// name, which "/api/" with nothing after it would then match as Start.
constexpr std::array<NamedAction, 11> ACTIONS{{
    {"start", ControlAction::Start},
    {"stop", ControlAction::Stop},
    {"clear", ControlAction::Clear},
    {"show", ControlAction::Show},
    {"mute", ControlAction::Mute},
    {"unmute", ControlAction::Unmute},
    {"speak/on", ControlAction::SpeakOn},
    {"speak/off", ControlAction::SpeakOff},
    {"screen/toggle", ControlAction::ScreenToggle},
    {"language", ControlAction::Language},
    {"languages", ControlAction::Languages},
}};

// The whole name has to match, case and slash included: "speak/on" is found, "speak" and "Start"
// are not.
std::optional<ControlAction> action_named(std::string_view name) {
    for (const auto& entry : ACTIONS) {
        if (entry.name == name) {
            return entry.action;
        }
    }
    return std::nullopt;
}

constexpr std::size_t MAX_EXTRA_LANGUAGES = 3;
// Counted in bytes of UTF-8, so a name in a non-Latin script reaches the limit with fewer
// characters.
constexpr std::size_t MAX_LANGUAGE_NAME = 64;

// Fills the arguments of the two actions that take any from a JSON object; false with `error`
// when they are missing or of the wrong kind.
bool read_arguments(const nlohmann::json& object, ControlCommand& command, std::string& error) {
    // Expects command.action to be set already, since it decides which member is read. Other
    // actions pass with their extra members ignored.
    if (command.action == ControlAction::Language) {
        const auto target = object.find("target");
        // The type is tested before get_ref, which throws when the value is not a string.
        if (target == object.end() || !target->is_string() || target->get_ref<const std::string&>().empty() ||
            target->get_ref<const std::string&>().size() > MAX_LANGUAGE_NAME) {
            error = "\"target\" must name a language, e.g. {\"target\": \"German\"}";
            return false;
        }
        command.target = target->get<std::string>();
    } else if (command.action == ControlAction::Languages) {
        const auto extra = object.find("extra");
        // An empty list passes and leaves command.extra empty, which is how a remote asks for no
        // extra languages.
        if (extra == object.end() || !extra->is_array() || extra->size() > MAX_EXTRA_LANGUAGES) {
            error = "\"extra\" must list up to three languages, e.g. {\"extra\": [\"French\"]}";
            return false;
        }
        for (const auto& name : *extra) {
            // A bad entry late in the list leaves the earlier names in command.extra; both callers
            // drop the command when this returns false.
            if (!name.is_string() || name.get_ref<const std::string&>().empty() ||
                name.get_ref<const std::string&>().size() > MAX_LANGUAGE_NAME) {
                error = "every entry of \"extra\" must name a language";
                return false;
            }
            command.extra.push_back(name.get<std::string>());
        }
    }
    return true;
}

bool takes_arguments(ControlAction action) {
    return action == ControlAction::Language || action == ControlAction::Languages;
}

// Builds the answer for a request that goes no further. The 405 answers also pass `allow`, the
// methods the path does take.
ControlRoute refused(int status, std::string error, std::string allow = {}) {
    ControlRoute route;
    route.kind = ControlRoute::Kind::Refused;
    route.status = status;
    route.error = std::move(error);
    route.allow = std::move(allow);
    return route;
}

bool is_loopback_or_address_host(std::string_view host) {
    // Host: "127.0.0.1:9899", "[::1]:9899", "localhost:9899", "192.168.1.20:9899".
    if (host.empty()) {
        return true; // HTTP/1.0 tools send none
    }
    std::string_view name = host;
    if (name.front() == '[') {
        // The colons inside the brackets are part of the address, so this form must be handled
        // before the port is cut at the last colon.
        const auto end = name.find(']');
        return end != std::string_view::npos; // an IPv6 literal
    }
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos) {
        name = name.substr(0, colon);
    }
    if (name == "localhost") {
        return true;
    }
    // A dotted IPv4 address; any other name may be a rebinding site's.
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// An Origin naming this computer itself ("http://127.0.0.1:9899", "http://localhost"): a tool
// on this computer that sends one (some WebSocket clients do) is no foreign web page.
bool is_local_origin(std::string_view origin) {
    const auto scheme_end = origin.find("://");
    if (scheme_end == std::string_view::npos) {
        return false; // "null" and the like: a sandboxed page or a file
    }
    std::string_view host = origin.substr(scheme_end + 3);
    if (host.empty() || host.find('/') != std::string_view::npos ||
        host.find('@') != std::string_view::npos) {
        return false;
    }
    if (host.front() == '[') {
        return host.substr(0, 5) == "[::1]";
    }
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    // Compared whole, so "localhost.example" is not local.
    return host == "localhost" || host == "127.0.0.1";
}

} // namespace

// The returned pointer is a C string only because every table name views a complete literal; a
// name cut from a longer string would run on past its end. An action without a row gives an empty
// string.
const char* control_action_name(ControlAction action) {
    for (const auto& entry : ACTIONS) {
        if (entry.action == action) {
            return entry.name.data();
        }
    }
    return "";
}

// Checks run from path to method to body: an unknown name is 404 whatever the method, and a known
// one with the wrong method is 405 before its body is looked at. Status 200 here means only that
// the request was understood; an action has yet to be carried out.
ControlRoute route_control_request(std::string_view method, std::string_view target, std::string_view body,
                                   bool websocket_upgrade) {
    const std::string_view path = request_path(target);
    constexpr std::string_view prefix = "/api/";
    // substr stops at the end of a short path, so "/ap" simply compares unequal.
    if (path.substr(0, prefix.size()) != prefix) {
        return refused(404, "no such path; the control API lives under /api/");
    }
    const std::string_view name = path.substr(prefix.size());
    if (name == "state" || name == "caption" || name == "events") {
        if (method != "GET" && method != "HEAD") {
            return refused(405, "use GET", "GET, HEAD");
        }
        ControlRoute route;
        if (name == "state") {
            route.kind = ControlRoute::Kind::State;
        } else if (name == "caption") {
            route.kind = ControlRoute::Kind::Caption;
            // Without a "lang" parameter the route carries an empty string.
            route.lang = query_value(target, "lang").value_or("");
        } else {
            if (!websocket_upgrade) {
                return refused(400, "/api/events is a WebSocket: connect with a WebSocket client");
            }
            route.kind = ControlRoute::Kind::Events;
        }
        route.status = 200;
        return route;
    }
    const auto action = action_named(name);
    if (!action) {
        return refused(404, "no such action");
    }
    if (method != "POST") {
        return refused(405, "actions take POST", "POST");
    }
    ControlRoute route;
    route.kind = ControlRoute::Kind::Action;
    route.status = 200;
    route.command.action = *action;
    route.command.channel = ControlChannel::Http;
    // The body is parsed just for the actions that need one, so "start" works with an empty body
    // or with one that is not JSON.
    if (takes_arguments(*action)) {
        // The last argument turns exceptions off: malformed or empty text gives a discarded value,
        // which is answered with 400.
        const auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) {
            return refused(400, "the body must be a JSON object");
        }
        std::string error;
        if (!read_arguments(parsed, route.command, error)) {
            return refused(400, error);
        }
    }
    return route;
}

// The action and its arguments sit side by side in one object, as in {"action": "language",
// "target": "German"}. Each refusal returns nothing and puts its reason in `error`.
std::optional<ControlCommand> parse_control_message(std::string_view text, std::string& error) {
    const auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        error = "a message is a JSON object such as {\"action\": \"start\"}";
        return std::nullopt;
    }
    const auto name = parsed.find("action");
    if (name == parsed.end() || !name->is_string()) {
        error = "the message names no \"action\"";
        return std::nullopt;
    }
    const auto action = action_named(name->get_ref<const std::string&>());
    if (!action) {
        error = "no such action";
        return std::nullopt;
    }
    ControlCommand command;
    command.action = *action;
    command.channel = ControlChannel::WebSocket;
    if (!read_arguments(parsed, command, error)) {
        return std::nullopt;
    }
    return command;
}

std::optional<ControlCommand> parse_control_osc(const void* data, std::size_t size, std::string& error) {
    // The lower bound holds because OSC pads its strings to four bytes; the upper one caps what is
    // handed to the parser.
    if (size < 4 || size > 64 * 1024) {
        error = "not an OSC message";
        return std::nullopt;
    }
    // Eight bytes are compared because the literal's closing zero is part of the OSC bundle
    // marker.
    if (size >= 8 && std::memcmp(data, "#bundle", 8) == 0) {
        error = "OSC bundles are not taken; send one message per action";
        return std::nullopt;
    }
    int result = 0;
    lo_message message = lo_message_deserialise(const_cast<void*>(data), size, &result);
    if (message == nullptr) {
        error = "not an OSC message";
        return std::nullopt;
    }
    // The path is the message's first string; deserialising has already checked it ends.
    const std::string path(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size));
    constexpr std::string_view prefix = "/vannor/";
    // From here on every branch only sets `command` or `error` and falls through to the end, where
    // the message is freed. An early return would leak it.
    std::optional<ControlCommand> command;
    if (path.compare(0, prefix.size(), prefix) != 0) {
        error = "OSC addresses begin /vannor/";
    } else if (const auto action = action_named(std::string_view(path).substr(prefix.size())); !action) {
        error = "no such action";
    } else if (*action == ControlAction::Languages) {
        error = "the extra languages are set over HTTP or WebSocket";
    } else {
        ControlCommand parsed;
        parsed.action = *action;
        parsed.channel = ControlChannel::Osc;
        if (*action == ControlAction::Language) {
            const char* types = lo_message_get_types(message);
            lo_arg** argv = lo_message_get_argv(message);
            // The count is checked before types[0] and argv[0] are used, as a message without
            // arguments has neither.
            if (lo_message_get_argc(message) != 1 || types == nullptr ||
                (types[0] != 's' && types[0] != 'S')) {
                error = "/vannor/language takes one string, the language's name";
            } else {
                // Copies the text into the command, which must not point into the message once
                // that is freed.
                parsed.target = &argv[0]->s;
                if (parsed.target.empty() || parsed.target.size() > MAX_LANGUAGE_NAME) {
                    error = "/vannor/language takes one string, the language's name";
                } else {
                    command = std::move(parsed);
                }
            }
        } else {
            // Arguments sent with these actions are not looked at.
            command = std::move(parsed);
        }
    }
    lo_message_free(message);
    return command;
}

// A caller with `lan` unset needs no token but must pass the Origin and Host checks, where a
// missing header passes. With `lan` set, neither header is consulted and the token alone decides.
ControlAccess check_control_access(const ControlCaller& caller, std::string_view token) {
    if (!caller.lan) {
        if ((!caller.origin.empty() && !is_local_origin(caller.origin)) ||
            !is_loopback_or_address_host(caller.host)) {
            return ControlAccess::Forbidden;
        }
        return ControlAccess::Allowed;
    }
    std::string_view given;
    constexpr std::string_view bearer = "Bearer ";
    // The size test comes first because std::equal reads as many characters as "Bearer " has. The
    // scheme's name matches in any case, the token after it only exactly.
    if (caller.authorization.size() > bearer.size() &&
        std::equal(bearer.begin(), bearer.end(), caller.authorization.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
        given = caller.authorization.substr(bearer.size());
    }
    // Declared outside the block because `given` may view this string until the comparison below.
    std::optional<std::string> from_query;
    // The header wins: a wrong token there is not made good by a right one in the query.
    if (given.empty()) {
        from_query = query_value(caller.target, "token");
        if (from_query) {
            given = *from_query;
        }
    }
    // same_secret finds two empty strings equal, so both are tested first; with no token
    // configured, each such caller is refused.
    if (token.empty() || given.empty() || !same_secret(given, token)) {
        return ControlAccess::NeedsToken;
    }
    return ControlAccess::Allowed;
}

// Gathers the differences over the longer length instead of stopping at the first, so the time
// taken does not tell how many leading characters were right. "abc" against "abd" leaves 7 in
// `differ`, hence false. Missing characters count as 0, so the length has its own flag: otherwise
// "ab" would equal "ab" followed by a zero byte.
bool same_secret(std::string_view a, std::string_view b) {
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        differ |= static_cast<unsigned char>(x ^ y);
    }
    return differ == 0;
}

// Only reads: an entry whose window has passed no longer blocks, though it stays in the map until
// record_failure resets or removes it. The failure that brings the count to FAILURES_ALLOWED is
// the one that starts the block.
bool ControlFailureLimiter::blocked(const std::string& address,
                                    std::chrono::steady_clock::time_point now) const {
    const auto it = entries_.find(address);
    return it != entries_.end() && now - it->second.window_start < WINDOW &&
           it->second.failures >= FAILURES_ALLOWED;
}

// The window is fixed, not sliding: it starts at an address's first failure, and later failures do
// not extend it.
void ControlFailureLimiter::record_failure(const std::string& address,
                                           std::chrono::steady_clock::time_point now) {
    auto it = entries_.find(address);
    if (it == entries_.end()) {
        // The sweep runs only when a new address finds the map full, and it makes room before the
        // insertion, so the map does not grow past MAX_ADDRESSES.
        if (entries_.size() >= MAX_ADDRESSES) {
            // Forget every address whose window has passed; failing that, the stalest one.
            std::erase_if(entries_,
                          [now](const auto& entry) { return now - entry.second.window_start >= WINDOW; });
            if (entries_.size() >= MAX_ADDRESSES) {
                entries_.erase(
                    std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                        return a.second.window_start < b.second.window_start;
                    }));
            }
        }
        // Starts at 0 because the increment at the end counts this failure too.
        it = entries_.emplace(address, Entry{now, 0}).first;
    }
    // The first failure after an expired window opens a new one and ends with a count of 1.
    if (now - it->second.window_start >= WINDOW) {
        it->second = Entry{now, 0};
    }
    ++it->second.failures;
}

// The state is pasted in unparsed, so it must already be valid JSON; an empty one becomes {}.
std::string control_ok_body(const std::string& state_json) {
    return "{\"ok\": true, \"state\": " + (state_json.empty() ? std::string("{}") : state_json) + "}";
}

std::string control_error_body(std::string_view error) {
    nlohmann::ordered_json body;
    body["ok"] = false;
    body["error"] = std::string(error);
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; by default dump
    // would throw on them.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string control_ws_reply(std::string_view action, const ControlReply& reply) {
    nlohmann::ordered_json body;
    body["ok"] = reply.status == 200;
    body["action"] = std::string(action);
    if (reply.status != 200) {
        body["error"] = reply.error;
    }
    std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // An empty state is left out here, whereas control_ok_body writes {}.
    if (reply.status == 200 && !reply.state_json.empty()) {
        // Drops the closing brace to add the ready-made state without parsing it:
        // {"ok":true,"action":"mute"} goes on with , "state": and the state, then is closed again.
        text.pop_back();
        text += ", \"state\": " + reply.state_json + "}";
    }
    return text;
}
