#pragma once

#include <QString>

#include <chrono>
#include <optional>

// What the status row shows: its text, the dot's colour and the text's colour.
struct StatusShown {
    QString text;
    QString dot_colour;
    QString text_colour;
};

// The note that the UI message queue let text go (a flood of fragments): the count since the
// flood began.
inline const QString QUEUE_DROPPED_PREFIX =
    QStringLiteral("🟡 Text came faster than the window can show it");
QString queue_dropped_status(qint64 fragments, qint64 status_lines);

// Notes that pass (a caption window opened, captions hidden, no overlay mode here): they show
// for a moment and never stand in for the state of the run.
bool is_transient_status(const QString& status_text);

// How a status text shows. A transient note during a ready run keeps the dot green, so a
// glance at the dot always tells whether the show is on air.
StatusShown status_shown(const QString& status_text, bool transient, bool run_ready);

// Which text the status row holds: the last lasting status, with a transient note over it for
// TRANSIENT_HOLD after it was set.
class TransientStatus {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds TRANSIENT_HOLD{4000};

    void set(const QString& status_text, Clock::time_point now);
    // The transient note ends once its time is up; true when that happened now.
    bool expire(Clock::time_point now);

    bool transient_shown() const { return expires_at_.has_value(); }
    std::optional<Clock::time_point> expires_at() const { return expires_at_; }
    // The text shown now, and what the row goes back to after a transient note.
    const QString& shown() const { return transient_shown() ? transient_ : lasting_; }
    const QString& lasting() const { return lasting_; }
    // The lasting status changes under a note still showing, which stays for its time.
    void set_under_note(const QString& status_text) { lasting_ = status_text; }

  private:
    QString lasting_;
    QString transient_;
    std::optional<Clock::time_point> expires_at_;
};
