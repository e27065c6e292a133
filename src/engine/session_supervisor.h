#pragma once

#include "common/ui_message_queue.h"
#include "engine/mic_input.h"
#include "engine/live_caption.h"
#include "engine/run_state.h"
#include "engine/token_source.h"
#include "common/speech_chunk.h"
#include "settings/settings_record.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Opens the run's input on a device index; null, with the reason, when it cannot. The real
// one opens the microphone (MicInput); tests hand in scripted sources to play a bad device.
using ChunkSourceFactory = std::function<std::unique_ptr<ChunkSource>(int device_index, QString* error)>;
ChunkSourceFactory microphone_factory();

// Status texts of a run.
inline const QString STATUS_STARTING = QStringLiteral("🟡 Starting… speak when the status turns green");
inline const QString STATUS_STOPPED = QStringLiteral("⚪ Stopped — press ▶ Start to resume");
inline const QString STATUS_NO_INPUT = QStringLiteral("🔴 No audio input device found");
inline const QString RECONNECTING_MESSAGE = QStringLiteral("[STATUS]Connection lost — reconnecting…");
// The keys the running status advertises; F2 only where overlay mode exists.
#if defined(__APPLE__) || defined(_WIN32)
inline const QString KEY_HINTS =
    QStringLiteral(" | F1 settings | F2 overlay | F5 clear | F6 mute | F9 stop | ESC quit");
#else
inline const QString KEY_HINTS = QStringLiteral(" | F1 settings | F5 clear | F6 mute | F9 stop | ESC quit");
#endif

// Waits between connection attempts: 1 s, doubled after each failed attempt, at most 10 s.
inline constexpr std::chrono::seconds FIRST_BACKOFF{1};
inline constexpr std::chrono::seconds MAX_BACKOFF{10};
std::chrono::seconds next_backoff(std::chrono::seconds backoff);

// "🟢 {src} → {target}{pp}{spk}", src being "Speech" for "Auto-detect".
QString status_base_text(const QString& source_language, const QString& target_language, bool pp_enabled,
                         bool audio_out_enabled);

// Everything a run reaches beyond its own state. The references are owned by the application
// object, which lives for the whole process (session threads may outlive a stop).
struct EngineServices {
    EngineServices(SettingsRecord& config_, UiMessageQueue& text_queue_, SpeechQueue& audio_out_queue_,
                   LiveCaption& caption_, std::atomic<double>& audio_level_, std::atomic<double>& mic_gain_,
                   std::atomic<bool>& muted_)
        : config(config_), text_queue(text_queue_), audio_out_queue(audio_out_queue_), caption(caption_),
          audio_level(audio_level_), mic_gain(mic_gain_), muted(muted_) {}

    SettingsRecord& config;
    UiMessageQueue& text_queue;
    SpeechQueue& audio_out_queue;
    LiveCaption& caption;
    std::atomic<double>& audio_level;
    std::atomic<double>& mic_gain;
    std::atomic<bool>& muted;

    // Tests script the device; empty: find_device(config), the saved input or the default.
    std::function<std::optional<int>()> find_device;
    std::function<void()> setup_propresenter;                  // empty: nothing to do
    std::function<bool()> pp_enabled;                          // empty: off
    std::function<int()> pp_max_chars;                         // empty: PP_MAX_CHARS' default
    std::function<void(const QString&)> pp_send;               // returns at once
    std::function<void(const QString& target, bool enabled)> build_censor;
    CensorFn censor;                                           // empty: text unchanged
    std::function<void()> start_audio_output;
    // Ends the speech player's worker at a stop; empty: a plain end-of-stream marker is queued.
    std::function<void()> end_audio_output;
    std::function<TokenAnswer()> token_source;                 // may block; runs on a pool thread
    ChunkSourceFactory open_input;                             // empty: the microphone
    // The primary language's run speaks the translation when audio_out_enabled is on; the run
    // of an extra language never does.
    bool speaks = true;
};

// Timings of a run; only tests change them.
struct SupervisorTiming {
    std::chrono::milliseconds ready_delay{1000};
    std::chrono::milliseconds pump_interval{500};
    std::chrono::milliseconds open_timeout{10000};
    std::chrono::milliseconds keepalive_interval{20000};
};

struct RunShared;
class SharedMicrophone;

// The life of translation runs: Start, Stop, restarts, the session thread with its connection
// loop and reconnects with back-off. It writes the run's state (RunState, owned by the
// application object) and says what changed through its signals. All public operations are for
// the UI thread and return at once.
class SessionSupervisor : public QObject {
    Q_OBJECT
  public:
    // With a microphone of its own, opened through services.open_input.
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

  private:
    RunState& run_;
    std::shared_ptr<RunShared> shared_;
};
