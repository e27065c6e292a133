#pragma once

#include <QString>

#include <atomic>
#include <mutex>
#include <optional>

// The idle status the window falls back to after a transient status when no run is on.
inline const QString IDLE_STATUS = QStringLiteral("⚪ Ready — press ▶ Start");

// The state of one translation run, owned once by the application object for the whole
// process. The atomics are read and written by the UI thread and the run's threads; the
// rest is the UI thread's alone. A second run (another target language) is a second RunState.
class RunState {
  public:
    // --- shared with the run's threads ---
    std::atomic<bool> is_running{false};
    // Counts every Start; a thread whose generation is no longer current ends by itself.
    std::atomic<int> run_gen{0};
    // The session's set-up is done and the ready delay has passed.
    std::atomic<bool> session_ready{false};
    // Speech output is on for this run (fixed at its start).
    std::atomic<bool> speech_on{false};

    // --- UI thread only; kept after the run ends ---
    // The input device of the run last started.
    std::optional<int> current_device;
    // The target language of the run last started (what its captions are in).
    std::optional<QString> target_language;
    // "🟢 {src} → {target}{pp}{spk}" of the run last started.
    std::optional<QString> status_base;
    // The green status of a live run, what "[OK]" shows.
    std::optional<QString> running_status;

    // --- any thread ---
    // The translation code of the language the run last started translates into ("de"; empty
    // before the first start): the code its captions are served under. The settings may name
    // another target by then (a Save during the run); the captions are still in this one.
    QString caption_code() const;
    void set_caption_code(const QString& code);

    // Run `gen` is the one on now.
    bool current(int gen) const { return is_running.load() && run_gen.load() == gen; }

    // The status line after a transient status (captions shown again, input unmuted, caption
    // screen closed): a ready run gives its running status, no run gives IDLE_STATUS, a run still
    // connecting leaves the line as it is (nothing), and so does a ready run with no running
    // status composed yet.
    std::optional<QString> restored_status() const;

  private:
    mutable std::mutex code_mutex_;
    QString caption_code_; // under code_mutex_
};

// The restoration rule on plain values (RunState::restored_status reads them from the state).
std::optional<QString> restored_status(bool running, bool session_ready,
                                       const std::optional<QString>& running_status);
