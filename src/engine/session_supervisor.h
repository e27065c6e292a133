#pragma once

#include "app/ui_message_queue.h"
#include "engine/mic_input.h"
#include "engine/live_caption.h"
#include "engine/token_source.h"
#include "outputs/speech_chunk.h"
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

// The window as the supervisor sees it. Called on the UI thread only (the supervisor's own
// operations run there); workers reach the window through the UI message queue instead.
class SupervisorHost {
  public:
    virtual ~SupervisorHost() = default;
    virtual void set_status(const QString& text) = 0;
    virtual void set_start_enabled(bool enabled) = 0;
    virtual void set_stop_enabled(bool enabled) = 0;
    // Empties the operator window's running text (run start).
    virtual void clear_window_text() = 0;
    // A run has started: the window may mirror `current_device`, `_status_base` and
    // `_running_status` (what "[OK]" restores).
    virtual void run_started(int device_index, const QString& status_base, const QString& running_status) {}
};

// Everything a run reaches beyond its own state. The references are owned by the application
// object, which lives for the whole process (session threads may outlive a stop).
struct EngineServices {
    EngineServices(SettingsRecord& config_, UiMessageQueue& text_queue_, SpeechQueue& audio_out_queue_,
                   LiveCaption& caption_, std::atomic<double>& audio_level_, std::atomic<double>& mic_gain_,
                   std::atomic<bool>& muted_, std::atomic<bool>& is_running_, std::atomic<int>& run_gen_,
                   std::atomic<bool>& session_ready_)
        : config(config_), text_queue(text_queue_), audio_out_queue(audio_out_queue_), caption(caption_),
          audio_level(audio_level_), mic_gain(mic_gain_), muted(muted_), is_running(is_running_),
          run_gen(run_gen_), session_ready(session_ready_) {}

    SettingsRecord& config;
    UiMessageQueue& text_queue;
    SpeechQueue& audio_out_queue;
    LiveCaption& caption;
    std::atomic<double>& audio_level;
    std::atomic<double>& mic_gain;
    std::atomic<bool>& muted;
    // The run flags the rest of the product reads.
    std::atomic<bool>& is_running;
    std::atomic<int>& run_gen;
    std::atomic<bool>& session_ready;

    std::function<std::optional<int>()> find_device;          // empty or throwing: no device
    std::function<void()> setup_propresenter;                  // empty: nothing to do
    std::function<bool()> pp_enabled;                          // empty: off
    std::function<int()> pp_max_chars;                         // empty: 80
    std::function<void(const QString&)> pp_send;               // returns at once
    std::function<void(const QString& target, bool enabled)> build_censor;
    CensorFn censor;                                           // empty: text unchanged
    std::function<void()> start_audio_output;
    // Ends the speech player's worker at a stop; empty: a plain end-of-stream marker is queued.
    std::function<void()> end_audio_output;
    std::function<TokenAnswer()> token_source;                 // may block; runs on a pool thread
    ChunkSourceFactory open_input;                             // empty: the microphone
};

// Timings of a run; only tests change them.
struct SupervisorTiming {
    std::chrono::milliseconds ready_delay{1000};
    std::chrono::milliseconds pump_interval{500};
    std::chrono::milliseconds open_timeout{10000};
    std::chrono::milliseconds keepalive_interval{20000};
};

struct RunShared;

// The life of translation runs: Start, Stop, the session thread with its connection loop,
// reconnects with back-off, and the run flags the rest of the product reads. All public
// operations are for the UI thread and return at once.
class SessionSupervisor : public QObject {
    Q_OBJECT
  public:
    SessionSupervisor(SupervisorHost& host, EngineServices services, SupervisorTiming timing = {},
                      QObject* parent = nullptr);
    ~SessionSupervisor() override;

    // The Start button.
    void quick_start();
    void start_translation(int device_index, const QString& source_language, const QString& target_language);
    // The Stop button; also before a restart. Fine when no run is on.
    void stop_translation();
    // Quit: clears the running flag only; the caller ends the UI loop.
    void quit();

    bool is_running() const;
    int run_gen() const;
    bool session_ready() const;
    bool audio_out_enabled() const;
    std::optional<int> current_device() const { return current_device_; }
    std::optional<QString> status_base() const { return status_base_; }
    // The green status of a live run; what "[OK]" shows. Kept after the run ends.
    std::optional<QString> running_status() const { return running_status_; }
    // Session threads still running (old runs end by themselves after a stop).
    int live_session_threads() const;

  private:
    SupervisorHost& host_;
    std::shared_ptr<RunShared> shared_;
    std::optional<int> current_device_;
    std::optional<QString> status_base_;
    std::optional<QString> running_status_;
};
