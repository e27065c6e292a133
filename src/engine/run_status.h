#pragma once

#include "engine/live_caption.h"

#include <QString>

#include <chrono>
#include <optional>

// Nothing read from an open input for this long: the microphone is dead, not quiet (a muted or
// gated input is still read). The first chunk of a stream can take a second or two.
inline constexpr std::chrono::seconds INPUT_SILENT_AFTER{3};

// What the run's status says, by its state.
enum class RunHealth {
    Live,       // green: a connection is set up and the input is read
    Connecting, // amber: no connection set up yet, or none again after a loss
    Failed,     // red: a cause stands (the input, the service's refusal, the credential)
};

enum class StatusColour { Green, Amber, Red };

// The microphone as the status sees it.
enum class InputState {
    Closed,  // not opened yet
    Waiting, // opened, nothing read yet (within INPUT_SILENT_AFTER)
    Flowing, // read lately (sent, or deliberately held back: muted, gated)
    Silent,  // open, and nothing read for INPUT_SILENT_AFTER
    Failed,  // a cause stands: cannot be opened, reads fail, a gate setting that cannot be used
};

struct RunStatus {
    RunHealth health = RunHealth::Connecting;
    QString text; // the operator's words; empty for Live (the window shows the run's own line)

    StatusColour colour() const;
    // The line for the UI message queue: "[OK]", "[STATUS]text" or "[ERROR]text".
    QString queue_item() const;
    bool operator==(const RunStatus&) const = default;
};

// The input's state from what the capture tells: whether it was opened and when, its last read,
// and the cause it reports.
InputState input_state(std::optional<SteadyTime> opened_at, std::optional<SteadyTime> last_read,
                       const QString& cause, SteadyTime now);

// The run's state as far as its status goes; the one owner is the session's RunStatusTracker.
struct RunFacts {
    // A connection is open and set up, past the ready delay and the outage's backlog.
    bool connection_ready = false;
    InputState input = InputState::Closed;
    QString input_cause; // why the input fails (InputState::Failed)
    // The service's refusal, a missing credential, a failed set-up: stands until a connection is
    // ready.
    QString run_cause;
    // Amber's words while no connection is ready and no cause stands.
    QString waiting_text;
};

// The one rule: red while a cause stands (the input's first), green only while a connection is
// ready and the input is read, amber otherwise.
RunStatus run_status(const RunFacts& facts);

// The run's facts as the session learns them, event by event; status() applies the rule.
class RunStatusTracker {
  public:
    // Amber's words from the start: what the supervisor shows at Start.
    static QString starting_text();

    void input_opened(SteadyTime now);
    void input_cannot_open(const QString& error);
    void input_failed(const QString& cause);
    void input_recovered();
    void input_read(std::optional<SteadyTime> last_read) { last_read_ = last_read; }

    // A connection is set up and ready (the first, after a reconnect, or a handover's next one):
    // a cause the service or the credential gave is over.
    void connection_ready();
    // No connection is ready any more, or an attempt failed without a refusal: amber with
    // `waiting_text` unless a cause stands.
    void connection_lost(const QString& waiting_text);
    // The service refused, the credential is missing, the run cannot go on: red until a
    // connection is ready.
    void run_failed(const QString& cause);

    RunFacts facts(SteadyTime now) const;
    RunStatus status(SteadyTime now) const { return run_status(facts(now)); }

  private:
    bool connection_ready_ = false;
    std::optional<SteadyTime> opened_at_;
    std::optional<SteadyTime> last_read_;
    QString open_error_;
    QString input_cause_;
    QString run_cause_;
    QString waiting_text_ = starting_text();
};
