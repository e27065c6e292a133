#pragma once

#include "engine/engine_services.h"
#include "engine/reconnect.h"
#include "engine/run_state.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

// Status texts of a run.
inline const QString STATUS_STARTING = QStringLiteral("🟡 Starting… speak when the status turns green");
inline const QString STATUS_STOPPED = QStringLiteral("⚪ Stopped — press ▶ Start to resume");
inline const QString STATUS_NO_INPUT = QStringLiteral("🔴 No audio input device found");
// The keys the running status advertises; F2 only where overlay mode exists.
#if defined(__APPLE__) || defined(_WIN32)
inline const QString KEY_HINTS =
    QStringLiteral(" | F1 settings | F2 overlay | F5 clear | F6 mute | F9 stop | ESC quit");
#else
inline const QString KEY_HINTS = QStringLiteral(" | F1 settings | F5 clear | F6 mute | F9 stop | ESC quit");
#endif

// "🟢 {src} → {target}{pp}{spk}", src being "Speech" for "Auto-detect".
QString status_base_text(const QString& source_language, const QString& target_language, bool pp_enabled,
                         bool audio_out_enabled);

struct RunShared;
class SharedMicrophone;

// The life of translation runs: Start, Stop, restarts, the session thread with its connection
// loop and reconnects with back-off. It writes the run's state (RunState, owned by the
// application object) and says what changed through its signals. All public operations are for
// the UI thread and return at once.
class SessionSupervisor : public QObject {
    Q_OBJECT
  public:
    // With a microphone of its own, opened through services.input.
    SessionSupervisor(RunState& run, EngineServices services, SupervisorTiming timing = {},
                      QObject* parent = nullptr);
    // On a microphone shared with the runs of the other target languages: each language is one
    // RunState and one supervisor, all on `microphone`.
    SessionSupervisor(RunState& run, EngineServices services, std::shared_ptr<SharedMicrophone> microphone,
                      SupervisorTiming timing = {}, QObject* parent = nullptr);
    ~SessionSupervisor() override;

    // The Start button.
    void quick_start();
    void start_translation(int device_index, const QString& source_language, const QString& target_language);
    // The Stop button; also before a restart. Fine when no run is on.
    void stop_translation();
    // A quick switch changed while a run is on: stop, then start again for `target_language` on
    // the run's device (or the one found now); a run with no device stays stopped.
    void restart_run(const QString& target_language);
    // Quit: clears the running flag only; the caller ends the UI loop.
    void quit();

    // The input to use now: the saved one, else the preferred or first input; nothing when there
    // is none or the audio library cannot list devices. Safe from any thread.
    std::optional<int> find_input_device() const;

    const RunState& run() const { return run_; }
    bool is_running() const;
    int run_gen() const;
    bool session_ready() const;
    bool audio_out_enabled() const;
    std::optional<int> current_device() const { return run_.current_device; }
    std::optional<QString> status_base() const { return run_.status_base; }
    // The green status of a live run; what "[OK]" shows. Kept after the run ends.
    std::optional<QString> running_status() const { return run_.running_status; }
    // Session threads still running (old runs end by themselves after a stop).
    int live_session_threads() const;
    // The microphone this supervisor's runs listen to.
    std::shared_ptr<SharedMicrophone> microphone() const;

  Q_SIGNALS:
    // A status for the status line.
    void status_changed(const QString& text);
    // A run began (true: Start off, Stop on) or Stop was pressed (false: the other way round).
    void running_changed(bool running);
    // A run has started: its device and texts are in run(); the window empties its running text.
    void run_started();
    // The last session thread still running has ended (emitted on the UI thread, after the
    // thread's end; live_session_threads() is 0 then).
    void sessions_ended();

  private:
    void on_session_thread_ended();

    RunState& run_;
    std::shared_ptr<RunShared> shared_;
};
