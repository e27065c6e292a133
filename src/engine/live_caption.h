#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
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

// Half the paging limit: two lines and the break between them fit within it.
int roll_up_line_chars(int max_chars);
// The last line of `page`: the longest run of its trailing whole words that fits in `line_chars`
// code points, or the last `line_chars` code points when its last word alone is longer.
QString last_line(const QString& page, int line_chars);

// The fields guarded by LiveCaption's mutex.
struct LiveCaptionState {
    // The caption being built: filtered text as appended. Outputs show it trimmed.
    QString current_segment;
    // A trailing unfinished word held back from the text so far: not yet filtered, shown or
    // appended. Always empty or a run of non-white-space characters.
    QString pending_word;
    // When translated text last arrived; absent counts as long ago.
    std::optional<SteadyTime> last_text_time;
    // What paging took away last, shown above the new text for a while.
    RollUp roll_up;

    // The caption segment ends (end of a turn, silence gap, Clear/Show, run start): it and its
    // roll-up are emptied.
    void end_segment() {
        current_segment.clear();
        roll_up = {};
    }
    // Paging at `max_chars` has just cut `before` (current_segment as it was) down to
    // current_segment: the last line of what was cut off rolls up above the rest.
    void rolled_up_from(const QString& before, int max_chars);
    // What every caption output shows while captions are shown: current_segment trimmed, with
    // the roll-up above it.
    QString shown_text() const { return roll_up.above(current_segment.trimmed()); }
};

// The live caption record that every caption output reads. Lives for the process. The session
// thread writes it (reader, caption tick); the UI thread empties it (run start, Clear/Show);
// the caption screen, the caption server and the relay publisher read it from their threads.
class LiveCaption {
  public:
    // What every caption output shows: current_segment trimmed with the roll-up above it, or ""
    // while captions are hidden.
    QString output_text() const;

    // current_segment exactly as stored (untrimmed).
    QString current_segment() const;
    QString pending_word() const;
    std::optional<SteadyTime> last_text_time() const;
    LiveCaptionState snapshot() const;

    // Clear/Show. Lives for the process; run start and stop leave it alone.
    void set_captions_hidden(bool hidden);
    bool captions_hidden() const;

    // Empties current_segment, its roll-up and pending_word (run start, Clear/Show).
    // last_text_time stays.
    void reset();

    // Runs `f(LiveCaptionState&)` under the mutex: one whole text step of the reader, one end of
    // turn, the paging and silence gap of one tick. Keep `f` short and never block in it.
    template <typename F> decltype(auto) with_state(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(state_);
    }

  private:
    mutable std::mutex mutex_;
    LiveCaptionState state_;
    std::atomic<bool> captions_hidden_{false};
};
