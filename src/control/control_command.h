#pragma once

#include <functional>
#include <string>
#include <vector>

// What a remote (a show-control system, a button panel) can ask of the application: the
// window's own buttons, by name. Every action is idempotent: asking for what already holds
// (Mute while muted) succeeds and changes nothing.
enum class ControlAction {
    Start,
    Stop,
    Clear, // hide the captions
    Show,
    Mute,
    Unmute,
    SpeakOn,
    SpeakOff,
    ScreenToggle,
    Language,  // the quick switch of the primary language: `target`
    Languages, // the extra languages: `extra`
};

// The name an action has in every channel: the HTTP path after /api/ and the OSC address after
// /vannor/ ("speak/on"), and the "action" member of a WebSocket message.
const char* control_action_name(ControlAction action);

// Where a command came from, for the operator's note ("Stopped from the remote").
enum class ControlChannel { Http, WebSocket, Osc };

struct ControlCommand {
    ControlAction action = ControlAction::Start;
    std::string target;             // Language: a catalogue language's name
    std::vector<std::string> extra; // Languages: up to three names
    ControlChannel channel = ControlChannel::Http;
};

// The application's answer to a command, once it has been carried out on the UI thread.
struct ControlReply {
    // 200 done (or nothing to do), 409 it cannot be done now, 400 the arguments are wrong.
    int status = 200;
    std::string error;
    // The state object after the command.
    std::string state_json;
};

// What the control server asks of the application. Called on the server's thread; `done` is
// called exactly once, on any thread, after the command has been carried out (or refused).
class ControlDispatch {
  public:
    virtual ~ControlDispatch() = default;
    virtual void dispatch(const ControlCommand& command, std::function<void(ControlReply)> done) = 0;
};
