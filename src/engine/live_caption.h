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

// The fields guarded by LiveCaption's mutex.
struct LiveCaptionState {
    // The caption being built: filtered text as appended. Outputs show it trimmed.
    QString current_segment;
    // A trailing unfinished word held back from the text so far: not yet filtered, shown or
    // appended. Always empty or a run of non-white-space characters.
    QString pending_word;
    // When translated text last arrived; absent counts as long ago.
    std::optional<SteadyTime> last_text_time;
};

// The live caption record that every caption output reads. Lives for the process. The session
// thread writes it (reader, caption tick); the UI thread empties it (run start, Clear/Show);
// the caption screen, the caption server and the relay publisher read it from their threads.
class LiveCaption {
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
    template <typename F> decltype(auto) with_state(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(state_);
    }

  private:
    mutable std::mutex mutex_;
    LiveCaptionState state_;
    std::atomic<bool> captions_hidden_{false};
};
