#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;

// The caption filter as the reader and the pump apply it; an empty function leaves text as is.
using CensorFn = std::function<QString(const QString&)>;

// A caption that ended (turn end, silence gap, or the part a page cut off): its text as shown,
// trimmed, and when its first text arrived and when it ended.
struct EndedCaption {
    QString text;
    SteadyTime start;
    SteadyTime end;
};

// The fields guarded by LiveCaption's mutex.
struct LiveCaptionState {
    // The caption being built: filtered text as appended. Outputs show it trimmed.
    QString current_segment;
    // A trailing unfinished word held back from the text so far: not yet filtered, shown or
    // appended. Always empty or a run of non-white-space characters.
    QString pending_word;
    // When translated text last arrived; absent counts as long ago.
    std::optional<SteadyTime> last_text_time;
    // When the caption being built got its first text; absent while it is empty.
    std::optional<SteadyTime> segment_start;
    // Captions that ended during the current step, handed on once the lock is released.
    QList<EndedCaption> ended;
};

// Records `text` (trimmed; nothing when blank) as a caption that ended at `now`, and starts the
// next caption afresh. The caller holds the lock and empties or cuts current_segment itself.
void end_caption(LiveCaptionState& state, const QString& text, SteadyTime now);

// The live caption record that every caption output reads. Lives for the process. The session
// thread writes it (reader, caption tick); the UI thread empties it (run start, Clear/Show);
// the caption screen, the caption server and the relay publisher read it from their threads.
class LiveCaption : public QObject {
    Q_OBJECT
  public:
    // What every caption output shows: current_segment trimmed, or "" while captions are hidden.
    QString output_text() const;

    // current_segment exactly as stored (untrimmed).
    QString current_segment() const;
    QString pending_word() const;
    std::optional<SteadyTime> last_text_time() const;
    LiveCaptionState snapshot() const;

    // Clear/Show. Lives for the process; run start and stop leave it alone.
    void set_captions_hidden(bool hidden);
    bool captions_hidden() const;

    // Empties current_segment and pending_word (run start, Clear/Show). last_text_time stays.
    void reset();

    // Runs `f(LiveCaptionState&)` under the mutex: one whole text step of the reader, one end of
    // turn, the paging and silence gap of one tick. Keep `f` short and never block in it.
    // Captions that ended in `f` are announced (caption_ended) after the lock is released.
    template <typename F> decltype(auto) with_state(F&& f) {
        std::unique_lock lock(mutex_);
        if constexpr (std::is_void_v<std::invoke_result_t<F, LiveCaptionState&>>) {
            std::forward<F>(f)(state_);
            announce_ended(lock);
        } else {
            decltype(auto) result = std::forward<F>(f)(state_);
            announce_ended(lock);
            return result;
        }
    }

    // The source language's own words as the service heard them (input transcription), and
    // the end of a turn: for the record of what was said, not for the caption outputs.
    void input_transcription(const QString& text, SteadyTime now) { Q_EMIT original_text(text, now); }
    void turn_ended(SteadyTime now) { Q_EMIT turn_complete(now); }

  Q_SIGNALS:
    // Emitted on the thread that ended the caption (the session thread), outside the lock.
    void caption_ended(const EndedCaption& caption);
    void original_text(const QString& text, SteadyTime now);
    void turn_complete(SteadyTime now);

  private:
    void announce_ended(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    LiveCaptionState state_;
    std::atomic<bool> captions_hidden_{false};
};
