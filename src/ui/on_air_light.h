#pragma once

#include <QLabel>
#include <QTimer>

#include <chrono>
#include <optional>

// Whether the show is on air, as the operator reads it from across the room.
enum class OnAirState {
    Off,        // no run
    Connecting, // a run with no connection open (starting, reconnecting)
    Live,       // speech is being translated
    Muted,      // on air, but the microphone is muted: nothing is translated
};

// "hh:mm:ss" since the run began; hours go past 99 if they must.
QString run_clock_text(std::chrono::seconds elapsed);

// The LIVE light and run timer at the head of the status row: large, bold, in the state's
// colour ("● LIVE 01:02:03" white on red; "● CONNECTING 00:00:04" on amber; "OFF AIR" grey). It
// keeps its own clock: started with the run, it counts until the run stops.
class OnAirLight : public QLabel {
    Q_OBJECT
  public:
    using Clock = std::chrono::steady_clock;
    explicit OnAirLight(QWidget* parent = nullptr);

    // The run began at `since` (a restart of the same run, e.g. a language switch, keeps it).
    void start_clock(Clock::time_point since);
    void stop_clock();
    bool clock_running() const { return since_.has_value(); }
    // When the run began; nothing while off.
    std::optional<Clock::time_point> since() const { return since_; }
    void set_state(OnAirState state);
    OnAirState state() const { return state_; }
    // The timer as shown; empty while off.
    QString clock_text() const;

  private:
    void refresh();

    OnAirState state_ = OnAirState::Off;
    std::optional<Clock::time_point> since_;
    QTimer tick_;
};
