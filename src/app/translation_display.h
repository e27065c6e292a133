#pragma once

#include "app/transient_status.h"
#include "audio/meter_input.h"
#include "common/later_level.h"
#include "common/speech_chunk.h"
#include "common/ui_message_queue.h"
#include "engine/live_caption.h"
#include "engine/run_state.h"
#include "engine/token_source.h"
#include "filter/caption_filter.h"
#include "settings/settings_record.h"
#include "ui/settings_dialog.h"
#include "ui/update_check.h"

#include <QFuture>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class AudienceWindow;
class CaptionHistory;
class CaptionOutputs;
class CaptionScreen;
class TranscriptWriter;
class IdleMeterWorker;
class LevelMeterDriver;
class ObsServerController;
class OperatorControls;
class OperatorWindow;
class ProPresenterClient;
class RelayPublisher;
class LanguageRuns;
class SessionSupervisor;
class SpeechPlayer;
class WindowModes;
class WindowPlacement;
class QuitGuard;
class RemoteControl;
class WindowRemoteActions;

// The application object: owns the operator window, the run state, the live caption state,
// the settings record and every output, for the whole process. Its components meet in one
// place, translation_display_wiring.cpp.
class TranslationDisplay : public QObject {
    Q_OBJECT
  public:
    TranslationDisplay();
    // `relay_url`: where the relay publisher posts captions (the hosted relay when not given;
    // tests give a fake one on loopback).
    explicit TranslationDisplay(const QUrl& relay_url);
    // With the operator window made beforehand (start-up builds it while the library check
    // is still out; it is not shown until run()).
    explicit TranslationDisplay(std::unique_ptr<OperatorWindow> window);
    TranslationDisplay(std::unique_ptr<OperatorWindow> window, const QUrl& relay_url);
    ~TranslationDisplay() override;

    // Shows the window and runs the UI event loop until quit.
    void run();
    // Stores the window's place, clears is_running and ends the event loop; nothing else is
    // torn down.
    void quit();

    // Reads the settings file into the record; empty, or the line that says why the file could
    // not be read (the record then holds the defaults and the file is left as it is).
    QString load_config();
    // One drain of the UI message queue; schedules the next one only while items are left.
    void poll_queue();
    // A drain is armed (an item waits for it).
    bool drain_pending() const { return drain_timer_.isActive(); }
    // Writes the status (UI thread only) and recolours the dot with it.
    void set_status(const QString& text);
    void _update_status_dot();

    // The window; every widget is reached through it.
    OperatorWindow& window() { return *root; }
    const OperatorWindow& window() const { return *root; }
    // The idle level meter's worker while it runs (null before the window is up).
    const IdleMeterWorker* idle_meter_worker() const { return idle_meter.get(); }

    // The state the remote and tests read; writable where they set it (a record entry, a run
    // flag, a queued item).
    SettingsRecord& config() { return config_; }
    const SettingsRecord& config() const { return config_; }
    RunState& run_state() { return run_state_; }
    const RunState& run_state() const { return run_state_; }
    UiMessageQueue& text_queue() { return text_queue_; }
    bool muted() const { return muted_.load(); }
    double audio_level() const { return audio_level_.load(); }
    double mic_gain() const { return mic_gain_.load(); }
    LiveCaption& live_caption() { return live_caption_; }
    const LiveCaption& live_caption() const { return live_caption_; }
    SpeechQueue& audio_out_queue() { return audio_out_queue_; }
    // The status line: as set (with its leading dot), and as shown (without it).
    const QString& status() const { return status_var_; }
    const QString& status_text() const { return status_text_var_; }
    const TransientStatus& status_rule() const { return status_rule_; }
    const UiMessageQueue::Dropped& dropped_pending() const { return dropped_pending_; }
    const UiMessageQueue::Dropped& dropped_shown() const { return dropped_shown_; }
    const QTimer& first_start_recheck() const { return first_start_recheck_; }
    // The devices the settings dialog lists when it next opens.
    void set_settings_devices(std::shared_ptr<const DeviceLists> devices) {
        settings_devices_ = std::move(devices);
    }
    // The open settings dialog, if any.
    SettingsDialog* settings_dialog() const { return settings_dialog_; }
    const OperatorControls& operator_controls() const { return *operator_controls_; }
    const WindowModes& window_modes() const { return *window_modes_; }
    CaptionScreen& caption_screen() { return *caption_screen_; }
    const CaptionScreen& caption_screen() const { return *caption_screen_; }
    const QuitGuard& quit_guard() const { return *quit_guard_; }
    WindowPlacement& window_placement() { return *window_placement_; }

  private:
    std::unique_ptr<OperatorWindow> root;

    // --- state shared with workers ---
    SettingsRecord config_;
    // The translation run: its flags, generation, device and status texts.
    RunState run_state_;
    UiMessageQueue text_queue_;
    std::atomic<bool> muted_{false};
    std::atomic<double> audio_level_{0.0};
    LaterLevel idle_later_level; // the idle meter's second level of each block
    std::atomic<double> mic_gain_{1.0};
    // The caption every output shows; also whether captions are hidden.
    LiveCaption live_caption_;
    SpeechQueue audio_out_queue_;
    CaptionFilter caption_filter;
    // The original words of a run are in the source language: masked with its words (and the
    // operator's own), as each translation is masked with the words of its language.
    CaptionFilter original_filter;

    // --- status line ---
    QString status_var_;      // with its leading dot
    QString status_text_var_; // as shown, without it
    // Passing notes over the lasting status, and their 4 s (app/transient_status).
    TransientStatus status_rule_;
    QTimer transient_timer_;

  public:
    void _transient_status_over();

  private:
    // The next drain of text_queue_: armed only while an item waits, for what is left of
    // DRAIN_INTERVAL_MS since the last drain, or at once after a drain that ran out of its time
    // with items left.
    QTimer drain_timer_;
    std::chrono::steady_clock::time_point last_drain_{};
    // What the bounded queue let go: said on the status line as a passing note, at most once
    // a second, with the count since the flood began.
    UiMessageQueue::Dropped dropped_pending_;
    UiMessageQueue::Dropped dropped_shown_;
    QTimer drop_notice_timer_;

  public:
    void _note_dropped(const UiMessageQueue::Dropped& dropped);
    void _show_drop_notice();

  private:
    // Since when the run has had no connection after trouble (lost, or never made); the status
    // line counts it every second, and the caption area marks the last caption as old.
    std::optional<SteadyTime> outage_since_;
    QTimer outage_tick_;

  public:
    // The run stopped (or ended by itself): the LIVE light and its clock go off.
    void _run_over();
    // Once the window is on screen: whether a key is stored and a microphone can be found;
    // what is missing replaces the idle status (if it still shows). The returned future ends
    // when the status has been decided. Asked again after the dialog's Save or Start and, while
    // no microphone is found, every FIRST_START_RECHECK (a device plugged in later): the idle
    // status says what is true now, ready or the next thing missing. Only the latest check
    // decides.
    QFuture<void> _check_first_start();
    static constexpr std::chrono::milliseconds FIRST_START_RECHECK{3000};

  private:
    QTimer first_start_recheck_;
    bool first_start_rechecking_ = false; // the timer's look: the level meter may answer it
    std::uint64_t first_start_checks_ = 0;
    // What every language's run asks for its credential (one source: a store that stops
    // answering mid-run does not stop its reconnects) and where it finds and opens the
    // microphone. Used only through EngineServices; declared before the runs so that they
    // outlive every run's session thread.
    TokenSource run_tokens_;
    MicrophoneMeterInput run_input_{config_};

  public:
    // --- translation engine (engine/) ---
    // The Start button.
    void quick_start();
    void start_translation(int device_index, const QString& source_language, const QString& target_language);
    // The Stop button; also before a restart.
    void stop_translation();

  private:
    // Every language's run and the microphone they share (engine/language_runs.h); declared
    // before the outputs, which read its captions until they are gone.
    std::unique_ptr<LanguageRuns> language_runs;

  public:
    LanguageRuns& runs() { return *language_runs; }
    // The extra languages' runs (LanguageRuns::start does them with the primary).
    void start_extra_languages();
    void stop_extra_languages();
    QStringList extra_language_slots() const;
    void restart_primary(const QString& target_language);
    // An extra language's row in the operator window follows its run.
    void update_language_row(std::size_t index);
    void apply_extra_languages();
    // Shown in the status line over a live primary, whose dot stays as it is.
    QString extra_language_notice() const;

    // --- caption outputs (outputs/) and the idle level meter ---
    void start_obs_server();
    void stop_obs_server();
    void restart_obs_server();
    void start_cloud_overlay();
    void stop_cloud_overlay();
    void restart_cloud_overlay();
    void setup_propresenter();
    void _clear_propresenter();

  private:
    // Every caption output: the caption record and transcripts, ProPresenter, speech, the
    // caption server, the relay, OBS stream captions, the vMix title, the live stream's and the
    // meeting's captions.
    std::unique_ptr<CaptionOutputs> caption_outputs;

  public:
    CaptionOutputs& outputs() { return *caption_outputs; }

  private:
    std::shared_ptr<IdleMeterWorker> idle_meter;
    // The remote control (control/): its server while `control_enabled`, and what its
    // commands do in this window.
    std::unique_ptr<WindowRemoteActions> remote_actions;
    std::unique_ptr<RemoteControl> remote_control;

  public:
    // Shows `line` (trimmed; empty takes it away) on every output: each language's caption
    // (caption server, audience feed, relay, caption screen) and ProPresenter, until ✕ Clear or
    // the next caption.
    void send_operator_line(const QString& line);
    // One sample line to every enabled output; within TEST_CAPTION_WAIT the status says which
    // answered. The returned future ends when it has.
    QFuture<void> send_test_caption();
    static constexpr int TEST_CAPTION_WAIT_MS = 3000;
    // The run has ended (Stop, or a run that cannot go on): every output shows nothing, the
    // caption fading as at a sentence's end. The operator's own window keeps what was said.
    void empty_outputs();
    // A run's captions are recorded from its start to its Stop.
    void begin_caption_record();
    void end_caption_record();
    // 📱 Audience: the audience page's address and QR code (one window, raised when open).
    void show_audience_window();
    void refresh_audience_window();
    // 📄 Transcripts: the transcripts folder in the system's file manager.
    void open_transcripts_folder();

  private:
    QPointer<AudienceWindow> audience_window;

  public:
    // --- settings dialog, help, notices, update check ---
    // Opens the settings dialog (F1, ⚙ Settings) and, after a Start, applies its result.
    void show_settings();
    // The eight steps after a Start: stop, merge into the record, the quick switches (set from
    // code, their handlers do not run), ProPresenter, caption server, relay, and a new run on
    // the chosen device. After a Save (`start_run` false) the run is neither stopped nor started.
    void apply_settings_result(const Json& result, bool start_run = true);
    void show_help();
    void open_online_guide();
    void _show_ai_notice();
    // Starts the one update check of this launch; the returned check is gone once it ends.
    UpdateCheck* _check_for_update();
    void _show_update_prompt(const UpdateOffer& offer);
    void _set_app_icon();

    // A window of the operator's (the settings dialog) put beside or below the operator window
    // on its display, never over its control bar, as the small caption window is.
    void place_beside_window(QWidget* window);

  private:
    std::shared_ptr<const DeviceLists> settings_devices_ = system_device_lists();
    QPointer<SettingsDialog> settings_dialog_;

  public:
    // --- operator controls, window modes, caption screen (ui/) ---
    void clear_output();
    void toggle_mute();
    void toggle_overlay();
    void toggle_fullscreen();
    void toggle_caption_screen();
    void close_caption_screen();
    // The audience QR code on the caption screen: the address given (the Audience window's
    // choice), else the first of this computer's; said on the status line when there is none.
    void show_qr_on_caption_screen(const QString& audience_address = {});
    // The caption as every output shows it: trimmed, empty while captions are hidden.
    QString caption_output_text() const;

  private:
    // Built after the fields above, destroyed before them.
    std::unique_ptr<OperatorControls> operator_controls_;
    std::unique_ptr<LevelMeterDriver> level_meter_driver;
    std::unique_ptr<WindowModes> window_modes_;
    std::unique_ptr<CaptionScreen> caption_screen_;
    // Escape and the close button: asks before ending a run (ui/quit_guard).
    std::unique_ptr<QuitGuard> quit_guard_;
    // The window's place, put back at start-up and stored at quit (`window_geometry`).
    std::unique_ptr<WindowPlacement> window_placement_;

    // Builds each component (translation_display_wiring.cpp, beside the connections).
    void build_runs_and_outputs(const QUrl& relay_url);
    void build_operator_controls();
    void start_idle_meter();
    void start_outputs_at_start_up();
    // Every connect of the application, one block per subsystem.
    void wire_supervisor();
    void wire_operator_controls();
    void wire_window_modes_and_caption_screen();
    void wire_settings_and_help();
    void wire_caption_record();
    void wire_caption_outputs();
    void wire_extra_languages();
    void wire_remote_control();
    void wire_settings_dialog(SettingsDialog* dialog);
    void wire_update_check(UpdateCheck* check);
    void wire_audience_window(AudienceWindow* window);
    void bind_keys();
    void handle_queue_item(const QString& item);
    void _start_notice_and_update_check();

    QIcon _icon_img;
};
