#pragma once

#include "engine/spoken_times.h"
#include "settings/settings_keys.h"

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

// Roll-up instead of wipe: when paging takes a page away, its last line stays above the new text
// until that fills a line of its own or the segment ends, so the audience never sees a full
// caption jump to one word. Two lines at most, and with the line break between them never more
// than the paging limit in characters (code points), which is what ProPresenter allows.
struct RollUp {
    // The last line of the page that paging took away; empty when there is none.
    QString line;
    // The line length (code points) for the paging limit it was made for.
    int line_chars = 0;

    // `seg` (trimmed) as the outputs show it: the rolled line and a line break above it while seg
    // is non-empty and shorter than a line; seg alone otherwise.
    QString above(const QString& seg) const;
};

// Paging looks for the last space in the 30 characters before the limit.
inline constexpr int PAGING_WINDOW = 30;

// The first page of `seg` (trimmed) at `max_chars`: what paging would cut off its front (the cut
// page_segment makes), or all of it when it fits. Reads only the first max_chars + 1 code points,
// so a held page followed by a flood costs a page, not the flood.
QString first_page(const QString& seg, int max_chars);
// Half the paging limit: two lines and the break between them fit within it.
int roll_up_line_chars(int max_chars);
// The last line of `page`: the longest run of its trailing whole words that fits in `line_chars`
// code points, or the last `line_chars` code points when its last word alone is longer.
QString last_line(const QString& page, int line_chars);

// A caption that ended (turn end, silence gap, or the part a page cut off): its text as shown,
// trimmed, and when its first text arrived and when it ended; `spoken`, once LiveCaption has
// announced it, when its words were spoken (SpokenTimes' rule).
struct EndedCaption {
    QString text;
    SteadyTime start;
    SteadyTime end;
    std::optional<WallTime> spoken = std::nullopt;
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
    // What paging took away last, shown above the new text for a while.
    RollUp roll_up;
    // A line the operator sent to every output ("We'll be right back"): shown while no caption
    // is being built, until the next caption's first text or Clear.
    QString operator_line;
    // When the page on air went up (the caption's first text, or paging's last cut): it shows
    // for a while before the next.
    std::optional<SteadyTime> page_since;
    // The paging limit (code points) the caption pump last paged at; the reader pages at it too.
    int page_chars = settings_keys::PP_MAX_CHARS.fallback;

    // The caption segment ends (end of a turn, silence gap, Clear/Show, run start): it and its
    // roll-up are emptied.
    void end_segment() {
        current_segment.clear();
        roll_up = {};
        page_since.reset();
    }
    // Paging at `max_chars` has just cut `before` (current_segment as it was) down to
    // current_segment: the last line of what was cut off rolls up above the rest.
    void rolled_up_from(const QString& before, int max_chars);
    // The page on air: current_segment trimmed with the roll-up above it. Text that ran past a
    // held page waits for the next page, so only the caption's first page is on air then.
    QString page_on_air() const { return roll_up.above(first_page(current_segment.trimmed(), page_chars)); }
    // What every caption output shows while captions are shown: the page on air, or the
    // operator's line while no caption is being built.
    QString shown_text() const {
        return current_segment.trimmed().isEmpty() && !operator_line.isEmpty() ? operator_line
                                                                               : page_on_air();
    }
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
    // What every caption output shows: current_segment trimmed with the roll-up above it, or ""
    // while captions are hidden.
    QString output_text() const;

    // current_segment exactly as stored (untrimmed).
    QString current_segment() const;
    QString pending_word() const;
    std::optional<SteadyTime> last_text_time() const;
    LiveCaptionState snapshot() const;

    // The Clear/Show state. Lives for the process; run start and stop leave it alone. Changing
    // it changes what outputs see, not the stored caption; hidden_changed tells the record.
    void set_captions_hidden(bool hidden, SteadyTime now);
    void set_captions_hidden(bool hidden) { set_captions_hidden(hidden, SteadyClock::now()); }
    // Clear/Show as the operator presses it: what is on show (or, on Show, what was said while
    // hidden) first ends as a caption at `now`, so no caption spans the change.
    void end_caption_and_set_hidden(bool hidden, SteadyTime now);
    // When the Clear/Show state last changed; absent before it ever did.
    std::optional<SteadyTime> hidden_changed_at() const;
    bool captions_hidden() const;

    // Empties current_segment, its roll-up, pending_word and the operator's line (Clear/Show).
    // last_text_time stays.
    void reset();
    // Stop: the caption being built goes as reset() takes it; a line the operator sent stays
    // (a break announced, then the run stopped).
    void reset_keeping_operator_line();
    // The operator's line for every output (trimmed; empty takes it away).
    void set_operator_line(const QString& line);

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
    void turn_ended(SteadyTime now) {
        spoken_.turn_ended(now);
        Q_EMIT turn_complete(now);
    }
    // The audio the run of this language sent, from which each ended caption is given the time
    // its words were spoken. The run clears it at its start and tells it every chunk it sends.
    SpokenTimes& spoken_times() { return spoken_; }

  Q_SIGNALS:
    // Emitted on the thread that ended the caption (the session thread), outside the lock.
    void caption_ended(const EndedCaption& caption);
    void original_text(const QString& text, SteadyTime now);
    void turn_complete(SteadyTime now);
    // Emitted on the thread that hid or showed the captions, after the caption on show ended.
    void hidden_changed(bool hidden, SteadyTime at);

  private:
    void announce_ended(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    LiveCaptionState state_;
    SpokenTimes spoken_; // its own lock: taken after mutex_ is released
    std::atomic<bool> captions_hidden_{false};
    std::optional<SteadyTime> hidden_changed_at_; // under mutex_
};
